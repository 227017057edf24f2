# Many short-lived coroutines: each one is created, yields twice and finishes.


def small(a):
    yield a
    yield a * 2 % 7


def main():
    total = 0
    for i in range(1, 300001):
        for v in small(i):
            total = total + v
    print(total)


main()
