# Patterns over generated text: words and numbers counted with finditer, a plain needle
# found repeatedly with find, lines split and matched with match, substitutions with subn
# by string and by function.
import re


def main():
    line = "alpha beta 12 gamma delta 345 epsilon zeta 6789 eta theta\n"
    counter = 0

    def renumber(m):
        nonlocal counter
        counter = counter + 1
        return m.group(0) + str(counter % 1000)

    text = re.sub(r"[0-9]+", renumber, line * 40000)

    words = 0
    for _ in re.finditer(r"[A-Za-z]+", text):
        words = words + 1

    total = 0
    for m in re.finditer(r"[0-9]+", text):
        total = total + int(m.group(0))

    needles, position = 0, 0
    while True:
        start = text.find("delta", position)
        if start < 0:
            break
        needles = needles + 1
        position = start + 5

    pairs_found = 0
    row_pattern = re.compile(r"([A-Za-z]+) ([A-Za-z]+)")
    for row in re.finditer(r"[^\n]+", text):
        m = row_pattern.match(row.group(0))
        if m and m.group(1) == "alpha" and m.group(2) == "beta":
            pairs_found = pairs_found + 1

    upper, replaced = re.subn("beta", "BETA", text)
    doubled = re.sub(r"([A-Za-z]+) ([0-9]+)", r"\2 \1", text)

    print(words, total, needles, pairs_found, replaced, len(upper), len(doubled))


main()
