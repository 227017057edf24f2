// Spectral norm: the largest eigenvalue of an infinite matrix by power iteration (float
// arithmetic over arrays, small function calls).
function a(i, j) {
  const ij = i + j - 1;
  return 1.0 / (ij * (ij - 1) * 0.5 + i);
}

function times(out, v, n) {
  for (let i = 1; i <= n; i++) {
    let sum = 0;
    for (let j = 1; j <= n; j++) sum = sum + a(i, j) * v[j - 1];
    out[i - 1] = sum;
  }
}

function timesTransposed(out, v, n) {
  for (let i = 1; i <= n; i++) {
    let sum = 0;
    for (let j = 1; j <= n; j++) sum = sum + a(j, i) * v[j - 1];
    out[i - 1] = sum;
  }
}

function timesAtA(out, v, scratch, n) {
  times(scratch, v, n);
  timesTransposed(out, scratch, n);
}

const n = 350;
const u = new Array(n).fill(1), v = new Array(n).fill(0), scratch = new Array(n).fill(0);
for (let k = 0; k < 10; k++) {
  timesAtA(v, u, scratch, n);
  timesAtA(u, v, scratch, n);
}
let vbv = 0, vv = 0;
for (let i = 0; i < n; i++) {
  vbv = vbv + u[i] * v[i];
  vv = vv + v[i] * v[i];
}
console.log(Math.floor(Math.sqrt(vbv / vv) * 1e9));
