#!/usr/bin/env python3
"""The fixed-point BT.601 YUV to RGB pipeline, step by step in integers.

mulhi(a, b) = floor(a * b / 65536) on signed 16-bit values; additions wrap
to 16 bits; shifts are arithmetic; sat8 clamps to 0..255. Constants are the
BT.601 factors rounded to nearest in Q13 and the offsets in units of 1/32.

Output lines (whitespace separated integers):
  luma <256 luma terms, y = 0..255>
  chromaR <256, v = 0..255>
  chromaB <256, u = 0..255>
  chromaG <65536, index u * 256 + v>
  range <lowest sum> <highest sum>
  shift <one byte per sum in the range>
  even <one byte per sum in the range>
  half <the blend form's per-row term h(x) per sum in the range>
The blend byte of two rows is sat8(2 * (h(xA) + h(xB))).
"""
import sys


def s16(x):
    x &= 0xFFFF
    return x - 0x10000 if x & 0x8000 else x


def mulhi(a, b):
    return s16((s16(a) * s16(b)) >> 16)


def add(a, b):
    return s16(a + b)


def sat8(x):
    return max(0, min(255, x))


# Derivations: round(1.164 * 8192) ... and the offsets as in the equations.
GAIN = round(1.164 * 8192)
V_R = round(1.596 * 8192)
V_G = -round(0.813 * 8192)
U_G = -round(0.391 * 8192)
U_B = round(2.018 * 8192)
R_OFF = round(-(1.164 * 16 + 1.596 * 128) * 32)
G_OFF = round((-1.164 * 16 + 0.813 * 128 + 0.391 * 128) * 32)
B_OFF = round(-(1.164 * 16 + 2.018 * 128) * 32)
STEP, HALF = 1024, 16383
assert (GAIN, V_R, V_G, U_G, U_B) == (9535, 13074, -6660, -3203, 16531)
assert (R_OFF, G_OFF, B_OFF) == (-7133, 4336, -8862)


def luma(y):
    m = mulhi(y << 7, GAIN)
    return add(m, m)


def chroma_r(v):
    m = mulhi(v << 7, V_R)
    return add(add(m, m), R_OFF)


def chroma_g(u, v):
    m = add(mulhi(v << 7, V_G), mulhi(u << 7, U_G))
    return add(add(m, m), G_OFF)


def chroma_b(u):
    m = mulhi(u << 7, U_B)
    return add(add(m, m), B_OFF)


def shift_form(x):
    return sat8(x >> 5)


def even_form(x):
    m = mulhi(x, STEP)
    return sat8(add(m, m))


def half(x):
    m = mulhi(x, STEP)
    return mulhi(add(m, m), HALF)


def blend_form(xa, xb):
    h = add(half(xa), half(xb))
    return sat8(add(h, h))


def pixel(y, u, v, form):
    sums = [add(luma(y), c) for c in (chroma_r(v), chroma_g(u, v), chroma_b(u))]
    if form == "shift":
        return tuple(shift_form(x) for x in sums)
    if form == "even":
        return tuple(even_form(x) for x in sums)
    return tuple(blend_form(x, x) for x in sums)


# The worked examples of the arithmetic, checked against the model itself.
EXAMPLES = [
    ((16, 128, 128), (0, 0, 0), (0, 0, 0), (0, 0, 0)),
    ((235, 128, 128), (254, 254, 254), (254, 254, 254), (252, 252, 252)),
    ((128, 128, 128), (130, 130, 130), (130, 130, 130), (128, 128, 128)),
    ((81, 90, 240), (254, 0, 0), (254, 0, 0), (252, 0, 0)),
    ((145, 54, 34), (0, 255, 0), (0, 254, 0), (0, 252, 0)),
    ((41, 240, 110), (0, 0, 255), (0, 0, 254), (0, 0, 252)),
    ((100, 100, 100), (53, 131, 41), (52, 130, 40), (48, 128, 36)),
    ((200, 60, 200), (255, 182, 76), (255, 182, 76), (255, 180, 72)),
]
for yuv, s, e, b in EXAMPLES:
    assert pixel(*yuv, "shift") == s, (yuv, pixel(*yuv, "shift"))
    assert pixel(*yuv, "even") == e, (yuv, pixel(*yuv, "even"))
    assert pixel(*yuv, "blend") == b, (yuv, pixel(*yuv, "blend"))

lumas = [luma(y) for y in range(256)]
rs = [chroma_r(v) for v in range(256)]
bs = [chroma_b(u) for u in range(256)]
gs = [chroma_g(u, v) for u in range(256) for v in range(256)]
sums = [add(l, c) for l in lumas for c in set(rs) | set(bs) | set(gs)]
low, high = min(sums), max(sums)

with open(sys.argv[1], "w") as out:
    out.write("luma " + " ".join(map(str, lumas)) + "\n")
    out.write("chromaR " + " ".join(map(str, rs)) + "\n")
    out.write("chromaB " + " ".join(map(str, bs)) + "\n")
    out.write("chromaG " + " ".join(map(str, gs)) + "\n")
    out.write("range %d %d\n" % (low, high))
    xs = range(low, high + 1)
    out.write("shift " + " ".join(str(shift_form(x)) for x in xs) + "\n")
    out.write("even " + " ".join(str(even_form(x)) for x in xs) + "\n")
    out.write("half " + " ".join(str(half(x)) for x in xs) + "\n")
