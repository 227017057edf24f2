# Building text: lines joined with +, runs made with * (and join for a separator), a long
# text doubled with +, and slices of it.
def main():
    total = 0
    for i in range(1, 400001):
        line = "item " + str(i) + ": " + "=" * (i % 20) + "|"
        total = total + len(line)

    separated = 0
    for i in range(1, 40001):
        run = "-".join(["xy"] * (i % 50 + 1))
        separated = separated + len(run)

    text = "seed:"
    for _ in range(20):
        text = text + text

    slices = 0
    for i in range(1, 400001):
        piece = text[i - 1:i + i % 64]
        slices = slices + len(piece)

    print(total, separated, len(text), slices)


main()
