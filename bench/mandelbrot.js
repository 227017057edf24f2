// Mandelbrot: the set on a square grid, one bit per point packed into bytes row by row
// (float loops, byte arithmetic), with a checksum over the bytes.
const size = 500;
const limit2 = 4.0;
let checksum = 0, ones = 0;
for (let y = 0; y < size; y++) {
  const ci = 2.0 * y / size - 1.0;
  let bits = 0, bitCount = 0;
  for (let x = 0; x < size; x++) {
    const cr = 2.0 * x / size - 1.5;
    let zr = 0.0, zi = 0.0, tr = 0.0, ti = 0.0;
    let i = 0;
    while (i < 50 && tr + ti <= limit2) {
      zi = 2.0 * zr * zi + ci;
      zr = tr - ti + cr;
      tr = zr * zr;
      ti = zi * zi;
      i++;
    }
    bits <<= 1;
    if (tr + ti <= limit2) { bits |= 1; ones++; }
    bitCount++;
    if (bitCount === 8 || x === size - 1) {
      bits <<= 8 - bitCount;
      checksum = (checksum * 31 + bits) % 1000000007;
      bits = 0; bitCount = 0;
    }
  }
}
console.log(ones, checksum);
