#!/usr/bin/env python3
"""Writes a 16x16, 32-bit icon file (a plain square) for the icon-resource test."""
import struct
import sys

SIZE = 16
pixels = bytes([0x20, 0x80, 0xE0, 0xFF]) * (SIZE * SIZE)  # blue, green, red, alpha
mask = bytes(4 * SIZE)  # one 32-bit padded row of AND bits per line, all opaque
header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0, len(pixels) + len(mask),
                     0, 0, 0, 0)
image = header + pixels + mask
directory = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
with open(sys.argv[1], "wb") as out:
    out.write(directory + entry + image)
