# table.sort without a comparison function on a million pseudo-random integers, against
# Python's built-in list.sort (a C routine on both sides).
def main():
    n = 1000000
    t = []
    x = 12345
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        t.append(x)
    t.sort()
    print(t[0], t[n // 2 - 1], t[n - 1])


main()
