// JSON: a generated document of records encoded to text, decoded back and encoded again
// (string scanning with indexOf and regular expressions, formatting, join).
const ESCAPES = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\t": "\\t"};
const UNESCAPES = {'"': '"', "\\": "\\", n: "\n", t: "\t"};
const SPACE = /[ \n\t]*/y;
const STRING_STOP = /["\\]/g;
const NUMBER = /-?[0-9.]+/y;

function encodeString(s, out) {
  out.push('"' + s.replace(/[\\"\n\t]/g, (c) => ESCAPES[c]) + '"');
}

function encodeValue(v, out) {
  if (typeof v === "string") encodeString(v, out);
  else if (typeof v === "boolean") out.push(v ? "true" : "false");
  else if (typeof v === "number") out.push(v === Math.floor(v) ? String(v) : v.toFixed(2));
  else if (Array.isArray(v)) {
    out.push("[");
    v.forEach((item, i) => { if (i > 0) out.push(","); encodeValue(item, out); });
    out.push("]");
  } else {
    const keys = Object.keys(v).sort();
    if (keys.length === 0) { out.push("[]"); return; }
    out.push("{");
    keys.forEach((k, i) => {
      if (i > 0) out.push(",");
      encodeString(k, out);
      out.push(":");
      encodeValue(v[k], out);
    });
    out.push("}");
  }
}

function encode(v) {
  const out = [];
  encodeValue(v, out);
  return out.join("");
}

function skipSpace(s, i) {
  SPACE.lastIndex = i;
  SPACE.exec(s);
  return SPACE.lastIndex;
}

function decodeString(s, i) {
  const parts = [];
  i += 1;
  for (;;) {
    STRING_STOP.lastIndex = i;
    const j = STRING_STOP.exec(s).index;
    parts.push(s.slice(i, j));
    if (s[j] === '"') return [parts.join(""), j + 1];
    parts.push(UNESCAPES[s[j + 1]]);
    i = j + 2;
  }
}

function decodeArray(s, i) {
  const result = [];
  i = skipSpace(s, i + 1);
  if (s[i] === "]") return [result, i + 1];
  for (;;) {
    let v;
    [v, i] = decodeValue(s, i);
    result.push(v);
    i = skipSpace(s, i);
    const c = s[i];
    i += 1;
    if (c === "]") return [result, i];
  }
}

function decodeObject(s, i) {
  const result = {};
  i = skipSpace(s, i + 1);
  if (s[i] === "}") return [result, i + 1];
  for (;;) {
    let k, v;
    [k, i] = decodeString(s, skipSpace(s, i));
    i = skipSpace(s, i) + 1; // the colon
    [v, i] = decodeValue(s, i);
    result[k] = v;
    i = skipSpace(s, i);
    const c = s[i];
    i += 1;
    if (c === "}") return [result, i];
  }
}

function decodeValue(s, i) {
  i = skipSpace(s, i);
  const c = s[i];
  if (c === '"') return decodeString(s, i);
  if (c === "[") return decodeArray(s, i);
  if (c === "{") return decodeObject(s, i);
  if (c === "t") return [true, i + 4];
  if (c === "f") return [false, i + 5];
  NUMBER.lastIndex = i;
  NUMBER.exec(s);
  const e = NUMBER.lastIndex;
  return [Number(s.slice(i, e)), e];
}

function documentOf(n) {
  const records = [];
  for (let i = 1; i <= n; i++) {
    records.push({
      id: i,
      name: "item " + i,
      note: 'say "hi"\n\tto ' + (i % 97),
      price: i * 0.25,
      active: i % 3 === 0,
      tags: ["t" + (i % 7), "u" + (i % 11), "v" + (i % 13)],
      position: {x: i % 100, y: Math.floor(i / 100), z: [i, -i, i * 2]},
    });
  }
  return {title: "generated", count: n, records};
}

const text = encode(documentOf(8000));
let total = 0;
for (let round = 0; round < 2; round++) {
  const doc = decodeValue(text, 0)[0];
  const again = encode(doc);
  if (again !== text) throw new Error("round trip differs");
  for (const r of doc.records) total += r.id + r.note.length + r.position.z[2];
}
console.log(text.length, total);
