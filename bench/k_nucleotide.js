// K-nucleotide: a DNA sequence from the fasta generator, then the frequency of every
// substring of lengths 1, 2, 3, 4, 6, 12 and 18 (slice, maps keyed by short strings, sort).
const LINE = 60;
const IM = 139968, IA = 3877, IC = 29573;
let last = 42;
function random(max) {
  last = (last * IA + IC) % IM;
  return max * last / IM;
}

function sequence(n) {
  const chars = ["A", "C", "G", "T"];
  const cumulative = [0.3029549426680, 0.3029549426680 + 0.1979883004921];
  cumulative.push(cumulative[1] + 0.1975473066391);
  cumulative.push(cumulative[2] + 0.3015094502008);
  const lines = [], line = new Array(LINE).fill("");
  while (n > 0) {
    const len = n < LINE ? n : LINE;
    for (let i = 0; i < len; i++) {
      const r = random(1.0);
      for (let j = 0; j < 4; j++) {
        if (r < cumulative[j]) { line[i] = chars[j]; break; }
      }
    }
    lines.push(line.slice(0, len).join(""));
    n -= len;
  }
  return lines.join("");
}

function frequencies(seq, k) {
  const counts = new Map();
  for (let i = 0; i <= seq.length - k; i++) {
    const key = seq.slice(i, i + k);
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  return counts;
}

function sortedCounts(seq, k) {
  const entries = [...frequencies(seq, k).entries()];
  entries.sort((a, b) => (a[1] !== b[1] ? b[1] - a[1] : (a[0] < b[0] ? -1 : 1)));
  for (const [key, count] of entries) console.log(key, count);
}

const seq = sequence(250000);
sortedCounts(seq, 1);
sortedCounts(seq, 2);
for (const probe of ["GGT", "GGTA", "GGTATT", "GGTATTTTAATT", "GGTATTTTAATTTATAGT"]) {
  const counts = frequencies(seq, probe.length);
  console.log(probe, counts.get(probe) || 0, counts.size);
}
