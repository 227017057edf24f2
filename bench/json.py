# JSON: a generated document of records encoded to text, decoded back and encoded again
# (string scanning with find and regular expressions, formatting, join).
import math
import re

ESCAPES = str.maketrans({'"': '\\"', "\\": "\\\\", "\n": "\\n", "\t": "\\t"})
UNESCAPES = {'"': '"', "\\": "\\", "n": "\n", "t": "\t"}
SPACE = re.compile(r"[ \n\t]*")
STRING_STOP = re.compile(r'["\\]')
NUMBER = re.compile(r"-?[0-9.]+")


def encode_string(s, out):
    out.append('"' + s.translate(ESCAPES) + '"')


def encode_value(v, out):
    if isinstance(v, str):
        encode_string(v, out)
    elif isinstance(v, bool):
        out.append("true" if v else "false")
    elif isinstance(v, (int, float)):
        out.append("%d" % v if v == math.floor(v) else "%.2f" % v)
    elif isinstance(v, list):
        out.append("[")
        for i, item in enumerate(v):
            if i > 0:
                out.append(",")
            encode_value(item, out)
        out.append("]")
    elif not v:
        out.append("[]")
    else:
        out.append("{")
        for i, k in enumerate(sorted(v)):
            if i > 0:
                out.append(",")
            encode_string(k, out)
            out.append(":")
            encode_value(v[k], out)
        out.append("}")


def encode(v):
    out = []
    encode_value(v, out)
    return "".join(out)


def skip_space(s, i):
    return SPACE.match(s, i).end()


def decode_string(s, i):
    parts = []
    i += 1
    while True:
        j = STRING_STOP.search(s, i).start()
        parts.append(s[i:j])
        if s[j] == '"':
            return "".join(parts), j + 1
        parts.append(UNESCAPES[s[j + 1]])
        i = j + 2


def decode_array(s, i):
    result = []
    i = skip_space(s, i + 1)
    if s[i] == "]":
        return result, i + 1
    while True:
        v, i = decode_value(s, i)
        result.append(v)
        i = skip_space(s, i)
        c = s[i]
        i += 1
        if c == "]":
            return result, i


def decode_object(s, i):
    result = {}
    i = skip_space(s, i + 1)
    if s[i] == "}":
        return result, i + 1
    while True:
        k, i = decode_string(s, skip_space(s, i))
        i = skip_space(s, i) + 1  # the colon
        v, i = decode_value(s, i)
        result[k] = v
        i = skip_space(s, i)
        c = s[i]
        i += 1
        if c == "}":
            return result, i


def decode_value(s, i):
    i = skip_space(s, i)
    c = s[i]
    if c == '"':
        return decode_string(s, i)
    if c == "[":
        return decode_array(s, i)
    if c == "{":
        return decode_object(s, i)
    if c == "t":
        return True, i + 4
    if c == "f":
        return False, i + 5
    e = NUMBER.match(s, i).end()
    number = s[i:e]
    return (float(number) if "." in number else int(number)), e


def document(n):
    records = []
    for i in range(1, n + 1):
        records.append({
            "id": i,
            "name": "item " + str(i),
            "note": 'say "hi"\n\tto ' + str(i % 97),
            "price": i * 0.25,
            "active": i % 3 == 0,
            "tags": ["t" + str(i % 7), "u" + str(i % 11), "v" + str(i % 13)],
            "position": {"x": i % 100, "y": i // 100, "z": [i, -i, i * 2]},
        })
    return {"title": "generated", "count": n, "records": records}


text = encode(document(8000))
total = 0
for _ in range(2):
    doc = decode_value(text, 0)[0]
    again = encode(doc)
    assert again == text
    for r in doc["records"]:
        total += r["id"] + len(r["note"]) + r["position"]["z"][2]
print(len(text), total)
