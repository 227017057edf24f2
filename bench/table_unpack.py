# table.unpack: long lists spread into a function that collects and sums its arguments,
# and short lists unpacked into locals.


def total_of(*values):
    total = 0
    for v in values:
        total = total + v
    return total


def main():
    long = [i % 7 for i in range(1, 10001)]
    total = 0
    for _ in range(1000):
        total = total + total_of(*long)
    short = [1, 2, 3, 4, 5]
    for _ in range(1000000):
        a, b, c, d, e = short
        total = total + a + b + c + d + e
    print(total)


main()
