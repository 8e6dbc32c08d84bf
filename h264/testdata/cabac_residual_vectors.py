#!/usr/bin/env python3
"""Macroblock residuals in CABAC, written with the arithmetic coder of
cabac_model.py from residual() of ITU-T H.264 clause 7.3.5.3 (4:2:0, 8-bit)
and the coded_block_flag contexts of clause 9.3.3.1.1.9, for the kernels'
residual parse.

Neighbour caches: 16 bytes, above (luma columns 0-3, Cb 0-1, Cr 0-1) then
left (luma rows 0-3, Cb rows 0-1, Cr rows 0-1); per byte the high nibble is
the 4x4 / 8x8 / chroma AC block there, the low nibble of the first luma,
Cb and Cr bytes the Intra 16x16 DC and chroma DC blocks; nibble bits:
1 coded, 2 I_PCM, 4 not available, 8 inside a coded 8x8 block.

One case per line, fields separated by single spaces:
  kind cbp transform8x8 intra field caches_in contexts_in data_hex ok
  coded_mask caches_out levels
kind: 0 Intra 16x16, 1 other; levels: "index:value" pairs joined by ","
(or "-" for none) over the coefficient record as 408 signed 16-bit entries
(luma 256: pairs of side-by-side 4x4 blocks, 32 entries each, the level
in column x, row y of the pair's block b at 2 (4x + y) + b, or 64 per 8x8
block, raster; chroma AC 2 x 64 in the same pairs; luma DC 16, entry 4x + y
of block column x, row y; chroma DC 8: Cb c0 c1, Cr c0 c1, Cb c2 c3, Cr c2
c3); ok 0 for a case whose escape suffix is too long (the rest of the
line is then not checked).
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cabac_model  # noqa: E402

# Raster position (4y + x, 8y + x) of each scan position (clause 8.5.6).
ZIGZAG_4X4 = [0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15]
FIELD_4X4 = [0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15]


def zigzag_8x8():
    order = []
    for d in range(15):
        cells = [(x, d - x) for x in range(8) if 0 <= d - x < 8]
        # Even diagonals run up to the right, odd ones down to the left.
        cells.sort(key=lambda c: -c[0] if d % 2 else c[0])
        order += [8 * y + x for x, y in cells]
    return order


FIELD_8X8_XY = [
    (0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (0, 3), (0, 4), (1, 2), (2, 0), (1, 3), (0, 5), (0, 6),
    (0, 7), (1, 4), (2, 1), (3, 0), (2, 2), (1, 5), (1, 6), (1, 7), (2, 3), (3, 1), (4, 0), (3, 2),
    (2, 4), (2, 5), (2, 6), (2, 7), (3, 3), (4, 1), (5, 0), (4, 2), (3, 4), (3, 5), (3, 6), (3, 7),
    (4, 3), (5, 1), (6, 0), (5, 2), (4, 4), (4, 5), (4, 6), (4, 7), (5, 3), (6, 1), (6, 2), (5, 4),
    (5, 5), (5, 6), (5, 7), (6, 3), (7, 0), (7, 1), (6, 4), (6, 5), (6, 6), (6, 7), (7, 2), (7, 3),
    (7, 4), (7, 5), (7, 6), (7, 7),
]
SCANS_8X8 = (zigzag_8x8(), [8 * y + x for x, y in FIELD_8X8_XY])
SCANS_4X4 = (ZIGZAG_4X4, FIELD_4X4)

LUMA = 0
CHROMA_AC = 256


def pair_entries(block, raster_scan):
    """The record entries of a 4x4 block's scan positions: block k of a
    run of blocks lies in pair k >> 1 as its left (even) or right block."""
    return [32 * (block >> 1) + 2 * (4 * (r & 3) + (r >> 2)) + (block & 1) for r in raster_scan]

LUMA_DC = 384
CHROMA_DC = 400


def cond(nibble, intra):
    """condTermFlagN from a neighbour block's nibble."""
    if nibble & 4:
        return intra
    return 1 if nibble & 3 else 0


class Caches:
    def __init__(self, data):
        self.above = list(data[:8])
        self.left = list(data[8:12]) + [0] * 4  # luma rows 0-3
        self.cb = list(data[12:14])
        self.cr = list(data[14:16])

    def dump(self):
        return bytes(self.above + self.left[:4] + self.cb + self.cr)


def random_levels(rng, count, special=None):
    levels = [0] * count
    if special == "last-only":
        levels[-1] = rng.choice([1, -1, 2, -9])
        return levels
    for _ in range(rng.randint(1, count)):
        r = rng.random()
        magnitude = 1 if r < 0.5 else rng.randint(2, 14) if r < 0.9 else rng.choice([15, 16, 17, 300, 4000, 40000])
        levels[rng.randrange(count)] = magnitude if rng.random() < 0.5 else -magnitude
    if not any(levels):
        levels[rng.randrange(count)] = 1
    return levels


def stored(value):
    """A level as the kernels keep it: signed 16 bits."""
    return (value + 32768) % 65536 - 32768


def encode_case(rng, kind, cbp, t8x8, intra, field, caches_in, special=None):
    ctx_bytes = bytes(rng.randrange(126) for _ in range(1024))
    ctx = [[b >> 1, b & 1] for b in ctx_bytes]
    bits = []
    enc = cabac_model.Encoder(bits)
    caches = Caches(caches_in)
    record = [0] * 408
    coded_mask = 0
    scan = SCANS_4X4[field]
    luma_cbp, chroma_cbp = cbp & 15, cbp >> 4
    i16 = kind == 0

    def flag(cat, a, b, value):
        enc.decision(ctx[cabac_model.BLOCK_CATS[cat][0] + cond(a, intra) + 2 * cond(b, intra)], value)

    def block(cat, count, positions, base, special_block=None):
        levels = random_levels(rng, count, special_block)
        cabac_model.write_block(enc, ctx, cat, levels, field)
        for i, v in enumerate(levels):
            if v:
                record[base + positions[i]] = stored(v)

    # Intra 16x16 DC block.
    a, b = caches.left[0] & 15, caches.above[0] & 15
    caches.left[0] &= 0xF0
    caches.above[0] &= 0xF0
    if i16:
        coded = rng.random() < 0.7
        flag(0, a, b, 1 if coded else 0)
        if coded:
            caches.left[0] |= 1
            caches.above[0] |= 1
            block(0, 16, [4 * (r & 3) + (r >> 2) for r in scan], LUMA_DC)
    # Luma.
    for k in range(16):
        present = (luma_cbp >> (k >> 2)) & 1
        if t8x8:
            if k & 3:
                continue
            row, col = 2 * (k >> 3), 2 * ((k >> 2) & 1)
            high = 0x90 if present else 0
            for j in range(2):
                caches.left[row + j] = (caches.left[row + j] & 15) | high
                caches.above[col + j] = (caches.above[col + j] & 15) | high
            if present:
                coded_mask |= 0xF << k
                block(5, 64, SCANS_8X8[field], LUMA + 16 * k, special if special == "last-only" else None)
            continue
        x = (k & 1) + ((k >> 1) & 2)
        y = ((k >> 1) & 1) + ((k >> 2) & 2)
        a, b = caches.left[y] >> 4, caches.above[x] >> 4
        caches.left[y] &= 15
        caches.above[x] &= 15
        if not present:
            continue
        coded = rng.random() < 0.75
        flag(1 if i16 else 2, a, b, 1 if coded else 0)
        if not coded:
            continue
        caches.left[y] |= 0x10
        caches.above[x] |= 0x10
        coded_mask |= 1 << k
        if i16:
            block(1, 15, pair_entries(k, scan[1:]), LUMA, special)
        else:
            block(2, 16, pair_entries(k, scan), LUMA, special)
    # Chroma DC, then AC.
    chroma = [(caches.cb, 4), (caches.cr, 6)]
    for c, (left, at) in enumerate(chroma):
        a, b = left[0] & 15, caches.above[at] & 15
        left[0] &= 0xF0
        caches.above[at] &= 0xF0
        if chroma_cbp:
            coded = rng.random() < 0.8
            flag(3, a, b, 1 if coded else 0)
            if coded:
                left[0] |= 1
                caches.above[at] |= 1
                block(3, 4, [4 * (i >> 1) + 2 * c + (i & 1) for i in range(4)], CHROMA_DC, special)
    for c, (left, at) in enumerate(chroma):
        for blk in range(4):
            x, y = blk & 1, blk >> 1
            a, b = left[y] >> 4, caches.above[at + x] >> 4
            left[y] &= 15
            caches.above[at + x] &= 15
            if chroma_cbp != 2:
                continue
            coded = rng.random() < 0.7
            flag(4, a, b, 1 if coded else 0)
            if coded:
                left[y] |= 0x10
                caches.above[at + x] |= 0x10
                block(4, 15, pair_entries(blk, scan[1:]), CHROMA_AC + 64 * c, special)
    enc.terminate(1)
    while len(bits) % 8:
        bits.append(0)
    data = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    levels = ",".join("%d:%d" % (i, v) for i, v in enumerate(record) if v) or "-"
    return "%d %d %d %d %d %s %s %s 1 %d %s %s" % (
        kind, cbp, t8x8, intra, field, bytes(caches_in).hex(), ctx_bytes.hex(), data.hex(), coded_mask,
        caches.dump().hex(), levels)


def escape_case(rng):
    """A luma 4x4 block whose coeff_abs_level_minus1 suffix starts with 16
    bins of 1: the parse fails."""
    ctx_bytes = bytes(rng.randrange(126) for _ in range(1024))
    ctx = [[b >> 1, b & 1] for b in ctx_bytes]
    bits = []
    enc = cabac_model.Encoder(bits)
    caches = bytes([0x44] * 16)
    enc.decision(ctx[93 + 0], 1)  # coded_block_flag, inter macroblock, nothing around
    levels = [0] * 16
    levels[0] = 14 + (1 << 16) + 5
    cabac_model.write_block(enc, ctx, 2, levels)
    enc.terminate(1)
    while len(bits) % 8:
        bits.append(0)
    data = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    return "1 1 0 0 0 %s %s %s 0 0 - -" % (caches.hex(), ctx_bytes.hex(), data.hex())


CACHE_BYTES = [0x44, 0x00, 0x22, 0x10, 0x01, 0x11, 0x90, 0x91]


def main(path):
    rng = random.Random(9312)
    lines = []
    for n in range(120):
        kind = 0 if n % 5 == 0 else 1
        t8x8 = 1 if kind == 1 and n % 3 == 0 else 0
        luma = rng.choice([0, 15]) if kind == 0 else rng.randrange(16)
        chroma = rng.randrange(3)
        if kind == 1 and luma == 0 and chroma == 0:
            luma = 5
        intra = 1 if kind == 0 else rng.randrange(2)
        caches = bytes(rng.choice(CACHE_BYTES) for _ in range(16))
        special = "last-only" if n % 7 == 3 else None
        lines.append(encode_case(rng, kind, chroma << 4 | luma, t8x8, intra, n % 4 == 1, caches, special))
    # Nothing available around: coded_block_flag conditions 1 for intra,
    # 0 for inter.
    for intra in (0, 1):
        lines.append(encode_case(rng, 1, 0x2F, 0, intra, 0, bytes([0x44] * 16)))
    lines.append(escape_case(rng))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
