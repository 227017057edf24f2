# Mandelbrot: the set on a square grid, one bit per point packed into bytes row by row
# (float loops, byte arithmetic), with a checksum over the bytes.
size = 500
limit2 = 4.0
checksum = ones = 0
for y in range(size):
    ci = 2.0 * y / size - 1.0
    bits = bit_count = 0
    for x in range(size):
        cr = 2.0 * x / size - 1.5
        zr = zi = tr = ti = 0.0
        i = 0
        while i < 50 and tr + ti <= limit2:
            zi = 2.0 * zr * zi + ci
            zr = tr - ti + cr
            tr = zr * zr
            ti = zi * zi
            i += 1
        bits <<= 1
        if tr + ti <= limit2:
            bits |= 1
            ones += 1
        bit_count += 1
        if bit_count == 8 or x == size - 1:
            bits <<= 8 - bit_count
            checksum = (checksum * 31 + bits) % 1000000007
            bits = bit_count = 0
print(ones, checksum)
