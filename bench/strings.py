# String building with the concatenation operator: keys from numbers, and lines built piecewise.
def main():
    total = 0
    for i in range(1, 300001):
        key = "key" + str(i) + "=" + str(i % 97) + ";"
        total = total + len(key)

    lines = 0
    for i in range(1, 3001):
        line = ""
        for j in range(1, 41):
            line = line + str(j) + ","
        lines = lines + len(line)

    seen = {}
    distinct = 0
    for i in range(1, 200001):
        word = "w" + str(i % 5000)
        if not seen.get(word):
            seen[word] = True
            distinct = distinct + 1

    print(total, lines, distinct)


main()
