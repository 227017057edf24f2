# Integer loops: total Collatz path lengths, with a mixing sum in a counted loop.
def collatz_steps(n):
    steps = 0
    while n != 1:
        if n % 2 == 0:
            n = n // 2
        else:
            n = 3 * n + 1
        steps = steps + 1
    return steps


def main():
    total = 0
    for i in range(1, 100001):
        total = total + collatz_steps(i)

    mix = 0
    for i in range(1, 3000001):
        mix = (mix + i * 31) & 0xFFFFFF ^ (i >> 3)

    print(total, mix)


main()
