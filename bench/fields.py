# Table-heavy work, hash parts: records with named fields, and a table keyed by sparse integers.
def main():
    records = []
    for i in range(1, 100001):
        records.append({"id": i, "score": i % 100, "hits": 0, "name": "r"})

    for rnd in range(1, 21):
        for i in range(len(records)):
            r = records[i]
            r["hits"] = r["hits"] + 1
            r["score"] = (r["score"] * 7 + r["id"] + rnd) % 1009

    sparse = {}
    for i in range(1, 300001):
        key = i * 7919 % 1000003
        sparse[key] = sparse.get(key, 0) + i

    total = 0
    for i in range(len(records)):
        total = total + records[i]["score"] + records[i]["hits"]
    for i in range(1, 300001):
        value = sparse.get(i * 7919 % 1000003)
        if value is not None:
            total = total + value % 17

    print(total)


main()
