# Coroutine pipeline: a producer, two filters and a consumer, each stage a generator that
# asks the one before it for its next value.


def producer(n):
    for i in range(1, n + 1):
        yield i


# Passes on f(v) for each value v of source that keep(v) accepts.
def filter_stage(source, keep, f):
    for v in source:
        if keep(v):
            yield f(v)


def consume(source):
    count, total = 0, 0
    for v in source:
        count = count + 1
        total = (total + v) % 1000000007
    return count, total


def main():
    total_count, total_sum = 0, 0
    for round_ in range(1, 5):
        stage = producer(250000)
        stage = filter_stage(stage, lambda v: v % 3 != 0, lambda v, r=round_: v * 2 + r)
        stage = filter_stage(stage, lambda v: v % 5 != 1, lambda v: v // 2)
        count, total = consume(stage)
        total_count = total_count + count
        total_sum = (total_sum + total) % 1000000007
    print(total_count, total_sum)


main()
