#!/usr/bin/env python3
"""Reads a screenshot of the demo and checks it.

    check_png.py image.png [--same other.png] [--probe X,Y=R,G,B | X,Y!=R,G,B ...] [--tolerance N]

The PNG is decoded independently of the writer: every chunk's CRC is checked, the zlib
stream is inflated (which checks its Adler-32), and the rows must be 8-bit RGB. --same
requires a second file with identical pixels (a deterministic render); each --probe
requires the pixel at X,Y (from the top left) to be within the tolerance of R,G,B in
every channel, and X,Y!=R,G,B to be farther than the tolerance from it in some channel
(something was drawn over the background there).
"""
import argparse
import struct
import sys
import zlib


def decode(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    at, idat, header = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if crc != zlib.crc32(kind + body):
            raise ValueError(f"{path}: bad CRC in chunk {kind!r}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 2, 0):
        raise ValueError(f"{path}: expected 8-bit RGB without interlacing")
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    if len(raw) != stride * height:
        raise ValueError(f"{path}: {len(raw)} bytes of rows, expected {stride * height}")
    rows = []
    for y in range(height):
        if raw[y * stride] != 0:
            raise ValueError(f"{path}: row {y} uses filter {raw[y * stride]}")
        rows.append(raw[y * stride + 1:(y + 1) * stride])
    return width, height, rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("--same")
    parser.add_argument("--probe", action="append", default=[])
    parser.add_argument("--tolerance", type=int, default=24)
    args = parser.parse_args()

    width, height, rows = decode(args.image)
    failures = []
    if args.same and decode(args.same) != (width, height, rows):
        failures.append(f"{args.image} and {args.same} differ")
    for probe in args.probe:
        differs = "!=" in probe
        where, expected = probe.split("!=" if differs else "=")
        x, y = (int(v) for v in where.split(","))
        want = tuple(int(v) for v in expected.split(","))
        got = tuple(rows[y][x * 3:x * 3 + 3])
        close = all(abs(g - w) <= args.tolerance for g, w in zip(got, want))
        if close == differs:
            relation = "other than" if differs else "within the tolerance of"
            failures.append(f"pixel {x},{y} is {got}, expected {relation} {want} ({args.tolerance})")
    for failure in failures:
        print(failure)
    print(f"{args.image}: {width}x{height}, {len(args.probe)} probes, "
          f"{'failed' if failures else 'ok'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
