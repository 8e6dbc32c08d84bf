#!/usr/bin/env python3
"""Start-code search cases answered by python's own bytes.find.

Each line, fields separated by ':':
  kind | code (hex, 0 for the fixed patterns) | buffer (hex) | expected offset
kind is start (00 00 01), start_or_escape (00 00 01 or 00 00 03),
escape (00 00 followed by 00, 01, 02 or 03), code3 or code4; the expected
offset is the first position of the pattern in the buffer, -1 for none.
Buffers are mostly non-zero noise with patterns, near misses (00 00 04,
00 01, lone zeros) and runs of zeros planted at random places, from 0 to
700 bytes long.
"""
import random
import sys

rng = random.Random(1849202391)

FIXED = {
    "start": [b"\x00\x00\x01"],
    "start_or_escape": [b"\x00\x00\x01", b"\x00\x00\x03"],
    "escape": [b"\x00\x00" + bytes([x]) for x in range(4)],
}
DECOYS = [b"\x00\x00\x04", b"\x00\x01", b"\x00", b"\x00\x00", b"\x01\x00\x00", b"\x00\x00\xff",
          b"\x00\x00\x00\x00\x00"]


def first(buffer, needles):
    found = [buffer.find(n) for n in needles]
    found = [f for f in found if f >= 0]
    return min(found) if found else -1


def noise(length):
    return bytearray(rng.randrange(1, 256) for _ in range(length))


def plant(buffer, chunk):
    if len(chunk) <= len(buffer):
        at = rng.randrange(len(buffer) - len(chunk) + 1)
        buffer[at:at + len(chunk)] = chunk


def make(needles):
    length = rng.choice([rng.randrange(0, 100), rng.randrange(90, 300), rng.randrange(0, 701)])
    buffer = noise(length)
    for _ in range(rng.randrange(0, 6)):
        plant(buffer, rng.choice(DECOYS))
    for _ in range(rng.choice([0, 0, 1, 1, 2, 3])):
        plant(buffer, rng.choice(needles))
    # Sometimes a pattern right at the end, or cut by it.
    if needles and rng.randrange(4) == 0 and length >= 4:
        chunk = rng.choice(needles)
        cut = rng.randrange(0, 2)
        tail = chunk[:len(chunk) - cut]
        buffer[length - len(tail):] = tail
    return bytes(buffer)


lines = []
for kind, needles in FIXED.items():
    for _ in range(300):
        buffer = make(needles)
        lines.append("%s:0:%s:%d" % (kind, buffer.hex(), first(buffer, needles)))
for kind, size in (("code3", 3), ("code4", 4)):
    for _ in range(300):
        # Codes with zero bytes (start codes and their relatives) and any others.
        if rng.randrange(2):
            code = bytes([0, 0, 1, rng.randrange(256)])[4 - size:]
        else:
            code = bytes(rng.randrange(256) for _ in range(size))
        buffer = make([code])
        lines.append("%s:%s:%s:%d" % (kind, code.hex(), buffer.hex(), first(buffer, [code])))

with open(sys.argv[1], "w") as out:
    out.write("\n".join(lines) + "\n")
