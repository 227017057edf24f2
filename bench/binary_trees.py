# Binary trees: builds and drops many complete binary trees (allocation and collection)
# while one long-lived tree stays reachable throughout.
def make(depth):
    if depth == 0:
        return (None, None)
    depth -= 1
    return (make(depth), make(depth))


def check(tree):
    left = tree[0]
    if left is None:
        return 1
    return 1 + check(left) + check(tree[1])


max_depth = 15
print("stretch", max_depth + 1, check(make(max_depth + 1)))
long_lived = make(max_depth)
for depth in range(4, max_depth + 1, 2):
    iterations = 1 << (max_depth - depth + 4)
    total = 0
    for _ in range(iterations):
        total += check(make(depth))
    print(iterations, depth, total)
print("long-lived", max_depth, check(long_lived))
