"""Decodes a PNG file with the standard library alone, as an oracle for the
PNG files the Windows tests write.

Usage: png_readback.py PNG OUT

Writes OUT (through a temporary name and a rename, so that a reader never
sees half of it): a first line "ok <width> <height>" followed by the pixels
as 8-bit R, G, B, A rows, or a single line "error <reason>". Handles what an
encoder of 8-bit RGB or RGBA pictures writes: colour types 2 and 6 at bit
depth 8, not interlaced, every filter type.
"""

import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Far above any test picture; bounds what a broken file can make us allocate.
MAX_SIDE = 1 << 14


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(data):
    if not data.startswith(SIGNATURE):
        raise ValueError("no PNG signature")
    pos = len(SIGNATURE)
    header = None
    idat = b""
    while True:
        if pos + 8 > len(data):
            raise ValueError("truncated chunk header")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc) != 4:
            raise ValueError("truncated chunk " + repr(kind))
        if zlib.crc32(kind + body) != struct.unpack(">I", crc)[0]:
            raise ValueError("bad CRC in chunk " + repr(kind))
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("no IHDR")
    width, height, depth, colour, _, _, interlace = header
    if not (1 <= width <= MAX_SIDE and 1 <= height <= MAX_SIDE):
        raise ValueError("size %dx%d out of range" % (width, height))
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("unsupported depth %d colour %d interlace %d" % (depth, colour, interlace))
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    if len(raw) != height * (stride + 1):
        raise ValueError("image data of %d bytes, expected %d" % (len(raw), height * (stride + 1)))
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[x] = (line[x] + paeth(left, up, corner)) & 0xFF
            elif kind != 0:
                raise ValueError("filter type %d" % kind)
        rows.append(bytes(line))
        previous = line
    rgba = bytearray()
    for line in rows:
        if channels == 4:
            rgba += line
        else:
            for x in range(width):
                rgba += line[x * 3:x * 3 + 3] + b"\xff"
    return width, height, bytes(rgba)


def main():
    source, target = sys.argv[1], sys.argv[2]
    try:
        with open(source, "rb") as f:
            width, height, rgba = decode(f.read())
        result = b"ok %d %d\n" % (width, height) + rgba
    except Exception as e:  # every failure is the reader's to report
        result = ("error %s\n" % e).encode()
    temporary = target + ".part"
    with open(temporary, "wb") as f:
        f.write(result)
    os.replace(temporary, target)


if __name__ == "__main__":
    main()
