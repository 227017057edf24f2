# Iterators made from generators: an in-order walk of a binary tree that yields from every
# depth, and a filtered range.


# A balanced tree over lo..hi: [value, left, right].
def build(lo, hi):
    if lo > hi:
        return None
    mid = (lo + hi) // 2
    return [mid, build(lo, mid - 1), build(mid + 1, hi)]


def walk(node):
    if node:
        yield from walk(node[1])
        yield node[0]
        yield from walk(node[2])


def in_order(tree):
    return walk(tree)


def multiples(n, k):
    for i in range(1, n + 1):
        if i % k == 0:
            yield i


def main():
    tree = build(1, 100000)
    total, count = 0, 0
    for _ in range(5):
        for v in in_order(tree):
            total = (total + v * count) % 1000000007
            count = count + 1
    for k in range(2, 7):
        for v in multiples(200000, k):
            total = (total + v) % 1000000007
    print(count, total)


main()
