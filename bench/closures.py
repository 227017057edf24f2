# Closures: make counters over captured variables, call them, and fold with a callback.
def make_counter(step):
    count = 0

    def counter():
        nonlocal count
        count = count + step
        return count

    return counter


def fold(f, acc, n):
    for i in range(1, n + 1):
        acc = f(acc, i)
    return acc


def main():
    total = 0
    for i in range(1, 300001):
        counter = make_counter(i % 7)
        for _ in range(8):
            total = total + counter()

    for i in range(1, 21):
        bias = i
        total = total + fold(lambda acc, x: (acc + x * bias) % 1000003, 0, 100000)

    print(total)


main()
