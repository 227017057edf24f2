# Byte-level loops: summing bytes, building with chr, scanning slices, and case mapping
# and reversal of a longer text.
def main():
    text = "The quick brown fox jumps over the lazy dog. " * 2000

    total = 0
    for i in range(len(text)):
        total = total + ord(text[i])

    letters = 0
    for i in range(1, 600001):
        c = chr(65 + i % 26)
        if c == "Q":
            letters = letters + 1

    found = 0
    for i in range(len(text) - 4):
        if text[i:i + 5] == "quick":
            found = found + 1

    codes = 0
    for i in range(0, len(text), 3):
        chunk = text[i:i + 3]
        for c in chunk:
            codes = codes + ord(c)

    mapped = 0
    for _ in range(200):
        mapped = mapped + len(text.upper()) + len(text.lower()[::-1])

    print(total, letters, found, codes, mapped)


main()
