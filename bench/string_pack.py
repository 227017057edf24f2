# Binary records: fixed-size records packed and unpacked in a loop, with counted strings,
# and a table of values packed into one string and read back field by field.
import struct


def main():
    total = 0
    for i in range(1, 200001):
        name = ("name" + str(i % 10)).encode()
        record = struct.pack("<id", i, i / 4) + struct.pack("<B", len(name)) + name
        ident, weight = struct.unpack_from("<id", record)
        (length,) = struct.unpack_from("<B", record, 12)
        name = record[13:13 + length]
        total = total + ident + weight + len(name)

    header = 0
    for i in range(1, 200001):
        data = struct.pack(">HHq", i % 65536, 7, -i)
        a, b, c = struct.unpack(">HHq", data)
        header = header + a + b + c

    stream = b""
    chunk = b""
    for i in range(1, 40001):
        chunk = chunk + struct.pack("<h", i % 30000)
        if i % 1000 == 0:
            stream = stream + chunk
            chunk = b""
    total_sum, position = 0, 0
    while position < len(stream):
        (value,) = struct.unpack_from("<h", stream, position)
        position = position + 2
        total_sum = total_sum + value

    print(total, header, len(stream), total_sum)


main()
