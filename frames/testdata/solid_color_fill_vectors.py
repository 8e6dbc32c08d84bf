#!/usr/bin/env python3
"""Bytes of pictures filled with one colour, by the textbook formulas.

YCbCr from R'G'B' (0..1) with the luma weights of the matrix coefficients
(ITU-T H.273: 1 BT.709, 6 BT.601/SMPTE 170M; 2 "unspecified" is taken as
BT.601, the standard-definition default):
    Y  = Kr R + Kg G + Kb B,   Kg = 1 - Kr - Kb
    Pb = (B - Y) / (2 (1 - Kb)),   Pr = (R - Y) / (2 (1 - Kr))
quantised to 8 bits (BT.601 / BT.709 section 4, and JFIF for full range):
    limited: Y' = 16 + 219 Y,  Cb = 128 + 224 Pb,  Cr = 128 + 224 Pr
    full:    Y' = 255 Y,       Cb = 128 + 255 Pb,  Cr = 128 + 255 Pr
then held in the code range (16..235 for limited range, 0..255 for full;
the fill holds chroma to the luma range too) and rounded half up.
RGB formats carry R, G, B, A times 255 rounded half up, whatever the range.

Byte order of each plane's element, by the formats' ffmpeg names:
    1 yuv420p, 2 yuv422p, 3 yuv444p: planes Y, Cb, Cr
    4 uyvy422: Cb Y Cr Y      16 yuyv422: Y Cb Y Cr
    5 rgb24: R G B    6 argb: A R G B    7 bgra: B G R A    8 rgba: R G B A
    12 nv12: Y, then Cb Cr    13 nv21: Y, then Cr Cb    19 gray: Y

Lines:
  fill <format> <matrix> <full 0/1> <r> <g> <b> <a> <plane 0..3 element bytes in hex, "-" when absent>
"""
import math
import sys

WEIGHTS = {1: (0.2126, 0.0722), 2: (0.299, 0.114), 6: (0.299, 0.114)}

COLORS = [
    (0.0, 0.0, 0.0, 1.0),
    (1.0, 1.0, 1.0, 1.0),
    (1.0, 0.0, 0.0, 1.0),
    (0.0, 1.0, 0.0, 1.0),
    (0.0, 0.0, 1.0, 1.0),
    (0.25, 0.5, 0.75, 1.0),
    (0.8, 0.2, 0.4, 1.0),
]
# Alpha is stored by the formats that have it.
RGB_ONLY_COLORS = [(0.8, 0.2, 0.4, 0.5), (0.1, 0.9, 0.3, 0.0)]


def round_half_up(v):
    return int(math.floor(v + 0.5))


def ycbcr(rgb, matrix, full):
    kr, kb = WEIGHTS[matrix]
    kg = 1.0 - kr - kb
    r, g, b = rgb
    y = kr * r + kg * g + kb * b
    pb = (b - y) / (2.0 * (1.0 - kb))
    pr = (r - y) / (2.0 * (1.0 - kr))
    if full:
        values, low, high = (255.0 * y, 128.0 + 255.0 * pb, 128.0 + 255.0 * pr), 0, 255
    else:
        values, low, high = (16.0 + 219.0 * y, 128.0 + 224.0 * pb, 128.0 + 224.0 * pr), 16, 235
    return [round_half_up(min(max(v, low), high)) for v in values]


def planes(fmt, color, matrix, full):
    r, g, b, a = color
    if fmt in (5, 6, 7, 8):
        R, G, B, A = (round_half_up(255.0 * v) for v in (r, g, b, a))
        return {5: [[R, G, B]], 6: [[A, R, G, B]], 7: [[B, G, R, A]], 8: [[R, G, B, A]]}[fmt]
    y, cb, cr = ycbcr((r, g, b), matrix, full)
    return {
        1: [[y], [cb], [cr]],
        2: [[y], [cb], [cr]],
        3: [[y], [cb], [cr]],
        4: [[cb, y, cr, y]],
        16: [[y, cb, y, cr]],
        12: [[y], [cb, cr]],
        13: [[y], [cr, cb]],
        19: [[y]],
    }[fmt]


def main(path):
    lines = []
    for fmt in (1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 16, 19):
        colors = COLORS + (RGB_ONLY_COLORS if fmt in (6, 7, 8) else [])
        for matrix in (1, 2, 6):
            for full in (0, 1):
                for color in colors:
                    elements = planes(fmt, color, matrix, full)
                    cells = ["".join("%02x" % v for v in e) for e in elements]
                    cells += ["-"] * (4 - len(cells))
                    lines.append("fill %d %d %d %s %s" % (fmt, matrix, full, " ".join(repr(c) for c in color),
                                                        " ".join(cells)))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
