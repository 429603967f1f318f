#!/usr/bin/env python3
"""Packs PNG images into one Windows .ico (PNG entries, read by Windows Vista on).

make_ico.py OUT.ico A.png B.png ...: each PNG's size is read from its header; 256
is written as 0, as the format wants."""
import struct
import sys


def main(out, pngs):
    images = []
    for name in pngs:
        with open(name, "rb") as f:
            data = f.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
            sys.exit(f"{name}: not a PNG")
        width, height = struct.unpack(">II", data[16:24])
        if not (0 < width <= 256 and 0 < height <= 256):
            sys.exit(f"{name}: {width}x{height} is larger than an icon can be")
        images.append((width, height, data))
    offset = 6 + 16 * len(images)
    head = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    for width, height, data in images:
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32,
                               len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(head + entries + b"".join(d for _, _, d in images))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: make_ico.py OUT.ico A.png [B.png ...]")
    main(sys.argv[1], sys.argv[2:])
