# table.sort with a comparison function (descending order) on a million pseudo-random
# integers, against Python's list.sort with the same comparison through cmp_to_key.
from functools import cmp_to_key


def descending(a, b):
    return (a < b) - (a > b)


def main():
    n = 1000000
    t = []
    x = 12345
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        t.append(x)
    t.sort(key=cmp_to_key(descending))
    print(t[0], t[n // 2 - 1], t[n - 1])


main()
