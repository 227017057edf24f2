# Float loops: points of a grid inside the Mandelbrot set, and a midpoint-rule integral.
def main():
    size, max_iter = 250, 100
    inside = 0
    for py in range(size):
        ci = py * 2.0 / size - 1.0
        for px in range(size):
            cr = px * 3.0 / size - 2.0
            zr, zi = 0.0, 0.0
            n = 0
            while n < max_iter and zr * zr + zi * zi <= 4.0:
                zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
                n = n + 1
            if n == max_iter:
                inside = inside + 1

    steps = 4000000
    h = 1.0 / steps
    area = 0.0
    for k in range(steps):
        x = (k + 0.5) * h
        area = area + 4.0 / (1.0 + x * x)

    print(inside, int((area * h * 1e9) // 1))


main()
