# Building lists: table.insert at the end, table.remove from the end, table.pack of a few
# values and table.insert at the front of short lists.


def pack(*values):
    return {"n": len(values), "values": values}


def main():
    total = 0
    for _ in range(5):
        t = []
        for i in range(1, 200001):
            t.append(i)
        while len(t) > 0:
            total = total + t.pop()
    for i in range(1, 200001):
        p = pack(i, i + 1, i + 2)
        total = total + p["n"] + p["values"][2]
    for _ in range(2000):
        t = []
        for i in range(1, 51):
            t.insert(0, i)
        total = total + t[0] + t.pop(0)
    print(total)


main()
