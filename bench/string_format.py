# Formatting numbers: integers with and without width, fixed and exponent floats,
# hexadecimal, and strings, as a report would.
def main():
    total = 0
    for i in range(1, 600001):
        row = "%d:%5.2f|%x|%s" % (i, i / 7, i, "k")
        total = total + len(row)

    padded = 0
    for i in range(1, 600001):
        padded = padded + len("[%8d] [%-6s] %.3e" % (i * 37, "v" + str(i % 10), i * 1.5))

    checksum = 0
    for i in range(1, 200001):
        text = "%g" % (i / 8)
        checksum = checksum + len(text) + len("%03d" % (i % 1000))

    print(total, padded, checksum)


main()
