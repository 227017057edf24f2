# Table-heavy work: the sieve of Eratosthenes over a list of booleans, run a few times.
def sieve(n):
    composite = [False] * (n + 1)
    count = 0
    for i in range(2, n + 1):
        if not composite[i]:
            count = count + 1
            for j in range(i * i, n + 1, i):
                composite[j] = True
    return count


def main():
    count = 0
    for _ in range(5):
        count = count + sieve(1000000)
    print(count)


main()
