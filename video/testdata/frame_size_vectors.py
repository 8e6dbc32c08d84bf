#!/usr/bin/env python3
"""Frame size vectors: the bytes of every plane of a raw video frame, from
the plane rules of the raw file layout, written independently of the C++
image traits.

A picture of format F has N planes (the digit at 2F + 1 of the model
string); plane i uses the digits at k = 4F + i of the width-code, height-code
and bytes-per-unit tables:
  columns C: forced width, else the plane's allocation width, else the width
    rounded up to 2^(width alignment); with decoder overscan less twice the
    smaller of the left margin and the right slack (each truncated, then
    floored to 16, or 32 when the geometry halves the width); halved when the
    geometry is 4 or above; rounded up to 32 with flag bit 1.
  rows R: forced height, else the plane's allocation height, else the height
    rounded up to 2^(height alignment), less twice the smaller of the top
    margin and the bottom slack (floored to 16) with decoder overscan, halved
    when geometry & 3, plus 2 when not 0.
  B(i) = u x rows x columns, rows = R >> v, columns = C >> (3 - w).
The shifts round up here: a subsampled plane of an odd-sized picture needs
its last row and column (our frame library allocates them, and the file
holds each plane's whole block). For sizes that divide evenly that is the
plain shift.

Each line:  F W H WALIGN HALIGN FLAGS GEOM OL OT OR OB FW FH PW0..3 PH0..3 : N B0 B1 B2 B3
(B of absent planes is 0; -1 where a size would be negative).
"""
import math
import random
import sys

MODELS = "_0y3y3y3y1r1r1r1r1r1y1r3y2y2y2y2y1y2r1y1"
WIDTH = "00003220322033302000300030003000300030003000333032003200320032002000320030003000"
HEIGHT = "00000330011000000000000000000000000000000000000003000300030003000000030000000000"
BYTES = "00001110111011104000300040004000400020003000111012001200120012004000240080001000"


def round_up(v, bits):
    m = 1 << bits
    return (v + m - 1) // m * m


def shift_up(v, s):
    return (v + (1 << s) - 1) >> s


def plane_bytes(t, i):
    f = t["F"]
    k = 4 * f + i
    w, hcode, u = int(WIDTH[k]), int(HEIGHT[k]), int(BYTES[k])
    v = 1 if hcode in (2, 3) else 0
    geom = t["geom"]
    if t["FW"]:
        c = t["FW"]
    elif t["PW"][i]:
        c = t["PW"][i]
    else:
        wr = round_up(t["W"], t["walign"])
        if t["flags"] & 1:
            mask = -16 if geom < 4 else -32
            left = int(t["OL"]) & mask
            right = int(wr - t["W"] + t["OR"]) & mask
            c = wr - 2 * min(left, right)
        else:
            c = wr
        if geom >= 4:
            c >>= 1
        if t["flags"] & 2:
            c = round_up(c, 5)
    if t["FH"]:
        r = t["FH"]
    elif t["PH"][i]:
        r = t["PH"][i]
    else:
        hr = round_up(t["H"], t["halign"])
        if t["flags"] & 1:
            top = int(t["OT"]) & ~15
            bottom = int(hr - t["H"] + t["OB"]) & ~15
            r = hr - 2 * min(top, bottom)
        else:
            r = hr
        if geom & 3:
            r >>= 1
        if r != 0:
            r += 2
    if r < 0 or c < 0:
        return -1
    return u * shift_up(r, v) * shift_up(c, 3 - w)


def case(rng, f):
    t = {
        "F": f,
        "W": rng.choice([0, 1, 2, 15, 16, 17, 63, 64, 65, 640, 1279, 1280, 1920]),
        "H": rng.choice([0, 1, 3, 16, 31, 48, 49, 480, 719, 720, 1080]),
        "walign": rng.choice([0, 1, 2, 4, 5, 6]),
        "halign": rng.choice([0, 1, 3, 4, 5]),
        "flags": rng.choice([0, 0, 1, 2, 3]),
        "geom": rng.choice([0, 0, 1, 2, 4, 5, 6]),
        "OL": rng.choice([0.0, 3.5, 16.0, 40.75]),
        "OT": rng.choice([0.0, 8.25, 16.0, 33.5]),
        "OR": rng.choice([0.0, 5.5, 32.0, 64.0]),
        "OB": rng.choice([0.0, 2.5, 16.0, 48.0]),
        "FW": rng.choice([0] * 6 + [33, 640]),
        "FH": rng.choice([0] * 6 + [17, 482]),
        "PW": [rng.choice([0] * 5 + [31, 96]) for _ in range(4)],
        "PH": [rng.choice([0] * 5 + [9, 50]) for _ in range(4)],
    }
    return t


def line(t):
    n = int(MODELS[2 * t["F"] + 1])
    sizes = [plane_bytes(t, i) if i < n else 0 for i in range(4)]
    fields = [t["F"], t["W"], t["H"], t["walign"], t["halign"], t["flags"], t["geom"],
              repr(t["OL"]), repr(t["OT"]), repr(t["OR"]), repr(t["OB"]), t["FW"], t["FH"]]
    fields += t["PW"] + t["PH"]
    return " ".join(str(x) for x in fields) + " : " + " ".join(str(x) for x in [n] + sizes)


def main():
    rng = random.Random(108)
    lines = []
    # The worked case: 64 x 48 planar 4:2:0 with the default traits.
    lines.append(line({"F": 1, "W": 64, "H": 48, "walign": 4, "halign": 4, "flags": 0, "geom": 0,
                       "OL": 0.0, "OT": 0.0, "OR": 0.0, "OB": 0.0, "FW": 0, "FH": 0,
                       "PW": [0] * 4, "PH": [0] * 4}))
    for f in range(1, 20):
        for _ in range(60):
            lines.append(line(case(rng, f)))
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
