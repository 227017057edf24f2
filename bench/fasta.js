// Fasta: DNA sequences by repeating a text and by drawing from weighted alphabets with a
// linear congruential generator, cut into 60-character lines (string building with slice and
// join, maps keyed by the lines).
const ALU = "GGCCGGGCGCGGTGGCTCACGCCTGTAATCCCAGCACTTTGGGAGGCCGAGGCGGGCGGATCACCTGAGGTCAGGAGTTCGAGA" +
            "CCAGCCTGGCCAACATGGTGAAACCCCGTCTCTACTAAAAATACAAAAATTAGCCGGGCGTGGTGGCGCGCGCCTGTAATCCCA" +
            "GCTACTCGGGAGGCTGAGGCAGGAGAATCGCTTGAACCCGGGAGGCGGAGGTTGCAGTGAGCCGAGATCGCGCCACTGCACTCC" +
            "AGCCTGGGCGACAGAGCGAGACTCCGTCTCAAAAA";
const IUB = [["a", 0.27], ["c", 0.12], ["g", 0.12], ["t", 0.27], ["B", 0.02], ["D", 0.02],
             ["H", 0.02], ["K", 0.02], ["M", 0.02], ["N", 0.02], ["R", 0.02], ["S", 0.02],
             ["V", 0.02], ["W", 0.02], ["Y", 0.02]];
const HOMO_SAPIENS = [["a", 0.3029549426680], ["c", 0.1979883004921],
                      ["g", 0.1975473066391], ["t", 0.3015094502008]];
const LINE = 60;
const IM = 139968, IA = 3877, IC = 29573;
let last = 42;

function random(max) {
  last = (last * IA + IC) % IM;
  return max * last / IM;
}

const lines = new Map();
let distinct = 0, total = 0;
function emit(line) {
  total += line.length;
  if (!lines.has(line)) { lines.set(line, 0); distinct++; }
  lines.set(line, lines.get(line) + 1);
}

function repeatFasta(src, n) {
  const width = src.length;
  const doubled = src + src;
  let start = 0;
  while (n > 0) {
    const len = n < LINE ? n : LINE;
    emit(doubled.slice(start, start + len));
    start += len;
    if (start >= width) start -= width;
    n -= len;
  }
}

function randomFasta(alphabet, n) {
  const chars = [], cumulative = [];
  let p = 0;
  for (const [c, prob] of alphabet) { p = p + prob; chars.push(c); cumulative.push(p); }
  const count = alphabet.length, buffer = new Array(LINE).fill("");
  while (n > 0) {
    const len = n < LINE ? n : LINE;
    for (let i = 0; i < len; i++) {
      const r = random(1.0);
      for (let j = 0; j < count; j++) {
        if (r < cumulative[j]) { buffer[i] = chars[j]; break; }
      }
    }
    emit(buffer.slice(0, len).join(""));
    n -= len;
  }
}

const n = 200000;
repeatFasta(ALU, n * 2);
randomFasta(IUB, n * 3);
randomFasta(HOMO_SAPIENS, n * 5);
console.log(total, distinct, lines.get(ALU.slice(0, LINE)));
