# K-nucleotide: a DNA sequence from the fasta generator, then the frequency of every
# substring of lengths 1, 2, 3, 4, 6, 12 and 18 (slices, dicts keyed by short strings, sort).
LINE = 60
IM, IA, IC = 139968, 3877, 29573
last = 42


def random(mx):
    global last
    last = (last * IA + IC) % IM
    return mx * last / IM


def sequence(n):
    chars = ["A", "C", "G", "T"]
    cumulative = [0.3029549426680, 0.3029549426680 + 0.1979883004921]
    cumulative.append(cumulative[1] + 0.1975473066391)
    cumulative.append(cumulative[2] + 0.3015094502008)
    lines, line = [], [""] * LINE
    while n > 0:
        length = n if n < LINE else LINE
        for i in range(length):
            r = random(1.0)
            for j in range(4):
                if r < cumulative[j]:
                    line[i] = chars[j]
                    break
        lines.append("".join(line[:length]))
        n -= length
    return "".join(lines)


def frequencies(seq, k):
    counts = {}
    for i in range(len(seq) - k + 1):
        key = seq[i:i + k]
        counts[key] = counts.get(key, 0) + 1
    return counts


def sorted_counts(seq, k):
    entries = sorted(frequencies(seq, k).items(), key=lambda e: (-e[1], e[0]))
    for key, count in entries:
        print(key, count)


seq = sequence(250000)
sorted_counts(seq, 1)
sorted_counts(seq, 2)
for probe in ["GGT", "GGTA", "GGTATT", "GGTATTTTAATT", "GGTATTTTAATTTATAGT"]:
    counts = frequencies(seq, len(probe))
    print(probe, counts.get(probe, 0), len(counts))
