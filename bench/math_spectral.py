# The spectral norm of an infinite matrix, by power iteration on its first n rows; the
# result through math.sqrt and math.floor, printed as an integer.
import math


def a(i, j):
    ij = i + j - 1
    return 1.0 / (ij * (ij - 1) * 0.5 + i)


def multiply(n, x, y):
    for i in range(1, n + 1):
        total = 0.0
        for j in range(1, n + 1):
            total = total + a(i, j) * x[j]
        y[i] = total


def multiply_transposed(n, x, y):
    for i in range(1, n + 1):
        total = 0.0
        for j in range(1, n + 1):
            total = total + a(j, i) * x[j]
        y[i] = total


def multiply_both(n, x, y, t):
    multiply(n, x, t)
    multiply_transposed(n, t, y)


def main():
    n = 400
    u = [1.0] * (n + 1)
    v = [0.0] * (n + 1)
    t = [0.0] * (n + 1)
    for _ in range(10):
        multiply_both(n, u, v, t)
        multiply_both(n, v, u, t)
    vbv = vv = 0.0
    for i in range(1, n + 1):
        ui, vi = u[i], v[i]
        vbv = vbv + ui * vi
        vv = vv + vi * vi
    print(math.floor(math.sqrt(vbv / vv) * 1e9))


main()
