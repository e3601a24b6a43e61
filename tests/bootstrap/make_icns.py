#!/usr/bin/env python3
"""Writes a small icns icon (one 256x256 PNG element, 'ic08') for the tests:
a blue disc with an orange bar, easy to spot on a screenshot."""
import struct
import sys
import zlib

size = 256
rows = []
for y in range(size):
    row = bytearray([0])
    for x in range(size):
        dx, dy = x - size / 2, y - size / 2
        if 100 <= y < 156 and 40 <= x < 216:
            row += bytes([255, 140, 0, 255])
        elif dx * dx + dy * dy < (size / 2 - 8) ** 2:
            row += bytes([30, 90, 200, 255])
        else:
            row += bytes([0, 0, 0, 0])
    rows.append(bytes(row))
raw = b"".join(rows)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
element = b"ic08" + struct.pack(">I", 8 + len(png)) + png
icns = b"icns" + struct.pack(">I", 8 + len(element)) + element
with open(sys.argv[1], "wb") as f:
    f.write(icns)
