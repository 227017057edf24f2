# table.sort on sorted, reversed, all-equal and pseudo-random input, against the same
# quicksort written in Python (median of three, recursion into the smaller part).


def sort_range(a, lo, up):
    while lo < up:
        if a[up] < a[lo]:
            a[lo], a[up] = a[up], a[lo]
        if up - lo == 1:
            return
        p = (lo + up) // 2
        if a[p] < a[lo]:
            a[p], a[lo] = a[lo], a[p]
        elif a[up] < a[p]:
            a[p], a[up] = a[up], a[p]
        if up - lo == 2:
            return
        pivot = a[p]
        a[p], a[up - 1] = a[up - 1], pivot
        i, j = lo, up - 1
        while True:
            i += 1
            while a[i] < pivot:
                i += 1
            j -= 1
            while pivot < a[j]:
                j -= 1
            if j < i:
                break
            a[i], a[j] = a[j], a[i]
        a[up - 1], a[i] = a[i], pivot
        p = i
        if p - lo < up - p:
            sort_range(a, lo, p - 1)
            lo = p + 1
        else:
            sort_range(a, p + 1, up)
            up = p - 1


def main():
    n = 200000
    shapes = [lambda i: i, lambda i: n - i, lambda i: 7]
    for shape in shapes:
        t = [0] + [shape(i) for i in range(1, n + 1)]
        sort_range(t, 1, n)
        print(t[1], t[n // 2], t[n])
    x = 12345
    t = [0]
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        t.append(x)
    sort_range(t, 1, n)
    print(t[1], t[n // 2], t[n])


main()
