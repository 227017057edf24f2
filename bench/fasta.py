# Fasta: DNA sequences by repeating a text and by drawing from weighted alphabets with a
# linear congruential generator, cut into 60-character lines (string building with slices and
# join, dicts keyed by the lines).
ALU = ("GGCCGGGCGCGGTGGCTCACGCCTGTAATCCCAGCACTTTGGGAGGCCGAGGCGGGCGGATCACCTGAGGTCAGGAGTTCGAGA"
       "CCAGCCTGGCCAACATGGTGAAACCCCGTCTCTACTAAAAATACAAAAATTAGCCGGGCGTGGTGGCGCGCGCCTGTAATCCCA"
       "GCTACTCGGGAGGCTGAGGCAGGAGAATCGCTTGAACCCGGGAGGCGGAGGTTGCAGTGAGCCGAGATCGCGCCACTGCACTCC"
       "AGCCTGGGCGACAGAGCGAGACTCCGTCTCAAAAA")
IUB = [("a", 0.27), ("c", 0.12), ("g", 0.12), ("t", 0.27), ("B", 0.02), ("D", 0.02),
       ("H", 0.02), ("K", 0.02), ("M", 0.02), ("N", 0.02), ("R", 0.02), ("S", 0.02),
       ("V", 0.02), ("W", 0.02), ("Y", 0.02)]
HOMO_SAPIENS = [("a", 0.3029549426680), ("c", 0.1979883004921),
                ("g", 0.1975473066391), ("t", 0.3015094502008)]
LINE = 60
IM, IA, IC = 139968, 3877, 29573
last = 42


def random(mx):
    global last
    last = (last * IA + IC) % IM
    return mx * last / IM


lines = {}
distinct = total = 0


def emit(line):
    global distinct, total
    total += len(line)
    if line not in lines:
        lines[line] = 0
        distinct += 1
    lines[line] += 1


def repeat_fasta(src, n):
    width = len(src)
    doubled = src + src
    start = 0
    while n > 0:
        length = n if n < LINE else LINE
        emit(doubled[start:start + length])
        start += length
        if start >= width:
            start -= width
        n -= length


def random_fasta(alphabet, n):
    chars, cumulative, p = [], [], 0
    for c, prob in alphabet:
        p = p + prob
        chars.append(c)
        cumulative.append(p)
    count = len(alphabet)
    buffer = [""] * LINE
    while n > 0:
        length = n if n < LINE else LINE
        for i in range(length):
            r = random(1.0)
            for j in range(count):
                if r < cumulative[j]:
                    buffer[i] = chars[j]
                    break
        emit("".join(buffer[:length]))
        n -= length


n = 200000
repeat_fasta(ALU, n * 2)
random_fasta(IUB, n * 3)
random_fasta(HOMO_SAPIENS, n * 5)
print(total, distinct, lines[ALU[:LINE]])
