#!/usr/bin/env python3
"""Checksums and component histograms of random pictures.

Pictures use 16 x 16 alignment, no decoder overscan, no geometry and no
plane allocation widths, so plane p's row pitch is
(aligned width >> width shift) * bytes per element and the region is the
picture less its overscan; the scanned region starts at
(overscan left rounded down to 16, overscan top).

Checksum: h = 0; per plane, per row of Q bytes, per started 16 bytes:
h = rotl2(h + sum of those bytes) mod 2^32; result h, or 1 for 0.
Histograms: 4 x 256 counters, the sample of each group counted in the
table of its component.

One case per line:
  format width height left top right bottom trimW trimH
  then per plane of the format: its bytes in hex (the whole plane)
  then: checksum, and the non-zero counters as index:count
"""
import random
import sys

rng = random.Random(20261217)

# format: [(width shift, height shift, bytes per element)] per plane
LAYOUTS = {
    1: [(0, 0, 1), (1, 1, 1), (1, 1, 1)],
    2: [(0, 0, 1), (1, 0, 1), (1, 0, 1)],
    3: [(0, 0, 1), (0, 0, 1), (0, 0, 1)],
    4: [(1, 0, 4)],
    5: [(0, 0, 3)],
    6: [(0, 0, 4)],
    7: [(0, 0, 4)],
    9: [(0, 0, 2)],
    11: [(0, 0, 1), (0, 0, 1), (0, 0, 1)],
    12: [(0, 0, 1), (1, 1, 2)],
    13: [(0, 0, 1), (1, 1, 2)],
    15: [(0, 0, 1), (1, 1, 2)],
    16: [(1, 0, 4)],
    17: [(0, 0, 2), (1, 1, 4)],
    18: [(0, 0, 8)],
    19: [(0, 0, 1)],
}


def rotl2(h):
    return ((h << 2) | (h >> 30)) & 0xFFFFFFFF


def row_checksum(h, row):
    for i in range(0, len(row), 16):
        h = rotl2((h + sum(row[i:i + 16])) & 0xFFFFFFFF)
    return h


def count_row(fmt, plane, row, t):
    if fmt in (6, 7, 8):
        for i in range(0, len(row) - 3, 4):
            for c in range(4):
                t[c][row[i + c]] += 1
    elif fmt == 9:
        for i in range(0, len(row) - 1, 2):
            k = row[i] | (row[i + 1] << 8)
            t[0][(k >> 11) << 3] += 1
            t[1][((k >> 5) & 63) << 2] += 1
            t[2][(k & 31) << 3] += 1
    elif fmt == 4:  # U Y V Y
        for i in range(0, len(row) - 3, 4):
            t[1][row[i]] += 1
            t[0][row[i + 1]] += 1
            t[2][row[i + 2]] += 1
            t[0][row[i + 3]] += 1
    elif fmt == 16:  # Y U Y V
        for i in range(0, len(row) - 3, 4):
            t[0][row[i]] += 1
            t[1][row[i + 1]] += 1
            t[0][row[i + 2]] += 1
            t[2][row[i + 3]] += 1
    elif fmt in (12, 13, 14, 15):
        if plane == 0:
            for b in row:
                t[0][b] += 1
        else:
            first, second = (2, 1) if fmt == 13 else (1, 2)
            for i in range(0, len(row) - 1, 2):
                t[first][row[i]] += 1
                t[second][row[i + 1]] += 1
    elif fmt == 17:
        if plane == 0:
            for i in range(0, len(row) - 1, 2):
                t[0][row[i + 1]] += 1
        else:
            for i in range(0, len(row) - 3, 4):
                t[1][row[i + 1]] += 1
                t[2][row[i + 3]] += 1
    elif fmt == 18:
        for i in range(0, len(row) - 7, 8):
            for c in range(4):
                t[c][row[i + 2 * c + 1]] += 1
    else:
        for b in row:
            t[plane][b] += 1


def case(fmt, width, height, left, top, right, bottom, trim_w, trim_h, fill):
    aw = (width + 15) // 16 * 16
    ah = (height + 15) // 16 * 16
    planes = []
    for ws, hs, nb in LAYOUTS[fmt]:
        pitch = (aw >> ws) * nb
        rows = (ah >> hs) + 2
        planes.append((pitch, bytes(fill(pitch * rows))))
    w = width - left - right - trim_w
    h = height - top - bottom - trim_h
    x0 = left & ~15
    checksum = 0
    t = [[0] * 256 for _ in range(4)]
    if w > 0 and h > 0:
        for p, (ws, hs, nb) in enumerate(LAYOUTS[fmt]):
            pitch, data = planes[p]
            q = (w >> ws) * nb
            start = pitch * (top >> hs) + (x0 >> ws) * nb
            for r in range(h >> hs):
                row = data[start + r * pitch:start + r * pitch + q]
                if q > 0:
                    checksum = row_checksum(checksum, row)
                count_row(fmt, p, row, t)
    counts = ["%d:%d" % (c * 256 + v, n) for c in range(4) for v, n in enumerate(t[c]) if n]
    fields = [fmt, width, height, left, top, right, bottom, trim_w, trim_h]
    return (" ".join(map(str, fields)) + " " + " ".join(d.hex() for _, d in planes) +
            " %d " % (checksum or 1) + " ".join(counts))


def random_bytes(n):
    return [rng.randrange(256) for _ in range(n)]


lines = []
# Every format, small random sizes, overscan and trims.
for fmt in sorted(LAYOUTS):
    for _ in range(6):
        width, height = rng.randrange(1, 80), rng.randrange(1, 40)
        left, top = rng.randrange(0, 20), rng.randrange(0, 6)
        right, bottom = rng.randrange(0, 5), rng.randrange(0, 5)
        trim_w, trim_h = rng.choice([0, 0, 1, 3, 16]), rng.choice([0, 0, 1, 2])
        lines.append(case(fmt, width, height, left, top, right, bottom, trim_w, trim_h, random_bytes))
# Saturated bytes: chunk sums up to 16 x 255, and a long row (17 steps).
lines.append(case(6, 67, 3, 0, 0, 0, 0, 0, 0, lambda n: [255] * n))
lines.append(case(19, 272, 2, 0, 0, 0, 0, 0, 0, lambda n: [255] * n))
# All zeros: checksum 1.
lines.append(case(1, 32, 16, 0, 0, 0, 0, 0, 0, lambda n: [0] * n))
# Trims beyond the region scan nothing.
lines.append(case(12, 32, 16, 0, 0, 0, 0, 40, 0, random_bytes))

with open(sys.argv[1], "w") as out:
    out.write("\n".join(lines) + "\n")
