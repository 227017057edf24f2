# table.concat: long lists of words and of integers joined with a separator, and many short
# lists joined without one.


def main():
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
    parts = []
    for i in range(1, 300001):
        parts.append(words[i % len(words)])
    total = 0
    for _ in range(10):
        total = total + len(", ".join(parts))
    numbers = []
    for i in range(1, 300001):
        numbers.append(i)
    for _ in range(3):
        total = total + len(" ".join(map(str, numbers)))
    for _ in range(200000):
        total = total + len("".join(words))
    print(total)


main()
