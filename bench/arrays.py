# Table-heavy work, arrays: fill a sequence, sum it, transform it in place, append and pop.
def main():
    n = 1000000
    t = []
    for i in range(1, n + 1):
        t.append(i * 3 % 1000)

    total = 0
    for p in range(1, 6):
        for i in range(n):
            total = total + t[i]
        for i in range(n):
            t[i] = (t[i] + p) % 1000

    stack = []
    for _ in range(5):
        for i in range(1, 200001):
            stack.append(i)
        while len(stack) > 0:
            total = total + stack[len(stack) - 1]
            stack.pop()

    print(total)


main()
