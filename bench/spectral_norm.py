# Spectral norm: the largest eigenvalue of an infinite matrix by power iteration (float
# arithmetic over lists, small function calls).
import math


def a(i, j):
    ij = i + j - 1
    return 1.0 / (ij * (ij - 1) * 0.5 + i)


def times(out, v, n):
    for i in range(1, n + 1):
        total = 0
        for j in range(1, n + 1):
            total = total + a(i, j) * v[j - 1]
        out[i - 1] = total


def times_transposed(out, v, n):
    for i in range(1, n + 1):
        total = 0
        for j in range(1, n + 1):
            total = total + a(j, i) * v[j - 1]
        out[i - 1] = total


def times_at_a(out, v, scratch, n):
    times(scratch, v, n)
    times_transposed(out, scratch, n)


n = 350
u, v, scratch = [1] * n, [0] * n, [0] * n
for _ in range(10):
    times_at_a(v, u, scratch, n)
    times_at_a(u, v, scratch, n)
vbv = vv = 0
for i in range(n):
    vbv = vbv + u[i] * v[i]
    vv = vv + v[i] * v[i]
print(math.floor(math.sqrt(vbv / vv) * 1e9))
