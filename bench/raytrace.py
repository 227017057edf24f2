# Ray tracer: spheres and a plane lit by two lights, with shadows and one reflection
# (method calls on small vector objects, closures for the materials).
import math

sqrt, floor = math.sqrt, math.floor


class Vec:
    __slots__ = ("x", "y", "z")

    def __init__(self, x, y, z):
        self.x, self.y, self.z = x, y, z

    def __add__(a, b):
        return Vec(a.x + b.x, a.y + b.y, a.z + b.z)

    def __sub__(a, b):
        return Vec(a.x - b.x, a.y - b.y, a.z - b.z)

    def scale(self, k):
        return Vec(self.x * k, self.y * k, self.z * k)

    def dot(self, b):
        return self.x * b.x + self.y * b.y + self.z * b.z

    def norm(self):
        return self.scale(1 / sqrt(self.dot(self)))


class Sphere:
    def __init__(self, center, radius, shade):
        self.center, self.r2, self.shade = center, radius * radius, shade

    def hit(self, origin, direction):
        oc = self.center - origin
        b = oc.dot(direction)
        disc = b * b - oc.dot(oc) + self.r2
        if disc < 0:
            return None
        t = b - sqrt(disc)
        if t > 1e-6:
            return t
        return None

    def normal(self, p):
        return (p - self.center).norm()


class Plane:
    def __init__(self, n, offset, shade):
        self.n, self.offset, self.shade = n, offset, shade

    def hit(self, origin, direction):
        denom = self.n.dot(direction)
        if denom > -1e-9:
            return None
        t = -(self.n.dot(origin) + self.offset) / denom
        if t > 1e-6:
            return t
        return None

    def normal(self, p):
        return self.n


def flat(r, g, b):
    return lambda p: (r, g, b)


def checker(p):
    if (floor(p.x) + floor(p.z)) % 2 == 0:
        return 0.9, 0.9, 0.9
    return 0.2, 0.2, 0.2


scene = [
    Sphere(Vec(0, 1, 3), 1, flat(0.9, 0.2, 0.2)),
    Sphere(Vec(-2, 0.7, 4), 0.7, flat(0.2, 0.9, 0.2)),
    Sphere(Vec(1.8, 0.5, 2.2), 0.5, flat(0.3, 0.3, 0.9)),
    Plane(Vec(0, 1, 0), 0, checker),
]
lights = [Vec(-3, 5, -2).norm(), Vec(4, 3, -1).norm()]


def nearest(origin, direction):
    best, best_t = None, math.inf
    for thing in scene:
        t = thing.hit(origin, direction)
        if t is not None and t < best_t:
            best, best_t = thing, t
    return best, best_t


def trace(origin, direction, depth):
    thing, t = nearest(origin, direction)
    if thing is None:
        return 0.1, 0.1, 0.2
    p = origin + direction.scale(t)
    n = thing.normal(p)
    r, g, b = thing.shade(p)
    light = 0.1
    for l in lights:
        lambert = n.dot(l)
        if lambert > 0 and nearest(p, l)[0] is None:
            light = light + lambert * 0.6
    r, g, b = r * light, g * light, b * light
    if depth > 0:
        reflected = direction - n.scale(2 * n.dot(direction))
        rr, rg, rb = trace(p, reflected, depth - 1)
        r, g, b = r * 0.7 + rr * 0.3, g * 0.7 + rg * 0.3, b * 0.7 + rb * 0.3
    return r, g, b


def byte(c):
    if c > 1:
        c = 1
    return floor(c * 255)


width, height = 320, 240
eye = Vec(0, 1.5, -3)
checksum = 0
for y in range(height):
    for x in range(width):
        d = Vec((x - width / 2) / height, (height / 2 - y) / height, 1).norm()
        r, g, b = trace(eye, d, 2)
        checksum = (checksum * 7 + byte(r) * 65536 + byte(g) * 256 + byte(b)) % 1000000007
print(checksum)
