# The Mandelbrot set on a grid with smooth colouring: points that escape get the fractional
# iteration count k + 1 - log2(log |z|), through math.sqrt, math.log and math.floor.
import math


def main():
    sqrt, log, floor = math.sqrt, math.log, math.floor
    size, limit = 400, 100
    inside, shade = 0, 0
    for py in range(size):
        ci = 2.0 * py / size - 1.0
        for px in range(size):
            cr = 2.5 * px / size - 2.0
            zr, zi, k = 0.0, 0.0, 0
            while k < limit:
                zr2, zi2 = zr * zr, zi * zi
                if zr2 + zi2 > 16.0:
                    break
                zi = 2.0 * zr * zi + ci
                zr = zr2 - zi2 + cr
                k = k + 1
            if k == limit:
                inside = inside + 1
            else:
                modulus = sqrt(zr * zr + zi * zi)
                shade = shade + floor((k + 1 - log(log(modulus)) / log(2)) * 8)
    print(inside, shade)


main()
