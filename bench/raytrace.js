// Ray tracer: spheres and a plane lit by two lights, with shadows and one reflection
// (method calls on small vector objects, closures for the materials).
const sqrt = Math.sqrt, floor = Math.floor;

class Vec {
  constructor(x, y, z) { this.x = x; this.y = y; this.z = z; }
  add(b) { return new Vec(this.x + b.x, this.y + b.y, this.z + b.z); }
  sub(b) { return new Vec(this.x - b.x, this.y - b.y, this.z - b.z); }
  scale(k) { return new Vec(this.x * k, this.y * k, this.z * k); }
  dot(b) { return this.x * b.x + this.y * b.y + this.z * b.z; }
  norm() { return this.scale(1 / sqrt(this.dot(this))); }
}

class Sphere {
  constructor(center, radius, shade) { this.center = center; this.r2 = radius * radius; this.shade = shade; }
  hit(origin, dir) {
    const oc = this.center.sub(origin);
    const b = oc.dot(dir);
    const disc = b * b - oc.dot(oc) + this.r2;
    if (disc < 0) return null;
    const t = b - sqrt(disc);
    if (t > 1e-6) return t;
    return null;
  }
  normal(p) { return p.sub(this.center).norm(); }
}

class Plane {
  constructor(n, offset, shade) { this.n = n; this.offset = offset; this.shade = shade; }
  hit(origin, dir) {
    const denom = this.n.dot(dir);
    if (denom > -1e-9) return null;
    const t = -(this.n.dot(origin) + this.offset) / denom;
    if (t > 1e-6) return t;
    return null;
  }
  normal() { return this.n; }
}

const flat = (r, g, b) => () => [r, g, b];
function checker(p) {
  // floor-mod, as in the other two versions
  if ((((floor(p.x) + floor(p.z)) % 2) + 2) % 2 === 0) return [0.9, 0.9, 0.9];
  return [0.2, 0.2, 0.2];
}

const scene = [
  new Sphere(new Vec(0, 1, 3), 1, flat(0.9, 0.2, 0.2)),
  new Sphere(new Vec(-2, 0.7, 4), 0.7, flat(0.2, 0.9, 0.2)),
  new Sphere(new Vec(1.8, 0.5, 2.2), 0.5, flat(0.3, 0.3, 0.9)),
  new Plane(new Vec(0, 1, 0), 0, checker),
];
const lights = [new Vec(-3, 5, -2).norm(), new Vec(4, 3, -1).norm()];

function nearest(origin, dir) {
  let best = null, bestT = Infinity;
  for (const thing of scene) {
    const t = thing.hit(origin, dir);
    if (t !== null && t < bestT) { best = thing; bestT = t; }
  }
  return [best, bestT];
}

function trace(origin, dir, depth) {
  const [thing, t] = nearest(origin, dir);
  if (thing === null) return [0.1, 0.1, 0.2];
  const p = origin.add(dir.scale(t));
  const n = thing.normal(p);
  let [r, g, b] = thing.shade(p);
  let light = 0.1;
  for (const l of lights) {
    const lambert = n.dot(l);
    if (lambert > 0 && nearest(p, l)[0] === null) light = light + lambert * 0.6;
  }
  r = r * light; g = g * light; b = b * light;
  if (depth > 0) {
    const reflected = dir.sub(n.scale(2 * n.dot(dir)));
    const [rr, rg, rb] = trace(p, reflected, depth - 1);
    r = r * 0.7 + rr * 0.3; g = g * 0.7 + rg * 0.3; b = b * 0.7 + rb * 0.3;
  }
  return [r, g, b];
}

function byte(c) {
  if (c > 1) c = 1;
  return floor(c * 255);
}

const width = 320, height = 240;
const eye = new Vec(0, 1.5, -3);
let checksum = 0;
for (let y = 0; y < height; y++) {
  for (let x = 0; x < width; x++) {
    const dir = new Vec((x - width / 2) / height, (height / 2 - y) / height, 1).norm();
    const [r, g, b] = trace(eye, dir, 2);
    checksum = (checksum * 7 + byte(r) * 65536 + byte(g) * 256 + byte(b)) % 1000000007;
  }
}
console.log(checksum);
