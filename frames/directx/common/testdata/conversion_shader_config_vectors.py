#!/usr/bin/env python3
"""Constant data of Direct3D 11 conversion shaders, from the standards.

For a conversion of one output plane the shader reads a 400-byte constant
buffer (HLSL packing, little-endian):
    0   float4x4 colour transform, column-major: float index c*4 + r holds
        M[r][c], r the input component (the planes' components in binding
        order, then the constant 1), c the output component in the order the
        texture view presents it (R, G, B, A for BGRA and RGBA views)
    64  float4 clamp minimum, 80 float4 clamp maximum: the destination's
        lowest and highest codes / (2^bits - 1), four times
    96  uint2 destination offset, 104 uint2 destination size: the rectangle
        scaled by the plane's subsampling (0.5 on a halved axis), truncated
    368 float4 key value: the key colour's components of the plane / (2^bits - 1)
    384 float4 key thresholds: 1e-4 per compared component, 2048 for
        components that are not compared (alpha, beyond the plane)
Thread groups: (size + 15) // 16 on each axis.

The colour matrices come from the luma weights published in ITU-R BT.601
(Kr 0.299, Kb 0.114) and BT.709 (Kr 0.2126, Kb 0.0722) with normalised
8-bit codes (code / 255): studio range Y 16..235 and Cb, Cr 16..240 about 128.
(The sampling matrices at 112 come from the plane geometry and are checked
against it in the test.)

Lines:
  config <src> <src matrix> <src full> <dst> <dst matrix> <dst full> <sw> <sh>
         <dw> <dh> <plane> <left> <top> <right> <bottom> <key0..3>
         <colour matrix hex> <clamps hex> <rect hex> <key hex> <gx> <gy>
"""
import struct
import sys

NV12, I420, BGRA, RGBA, ARGB, UYVY = 12, 1, 7, 8, 6, 4
WEIGHTS = {1: (0.2126, 0.0722), 6: (0.299, 0.114)}
HALF = {NV12: {1: (0.5, 0.5)}, I420: {1: (0.5, 0.5), 2: (0.5, 0.5)}}


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def yuv_to_rgb(matrix, full):
    """Rows Y, Cb, Cr, 1; columns R, G, B, A (normalised codes in and out)."""
    kr, kb = WEIGHTS[matrix]
    kg = 1 - kr - kb
    ys = 1.0 if full else 255 / 219
    cs = 1.0 if full else 255 / 224
    y0 = 0.0 if full else 16 / 255
    c0 = 128 / 255
    # R = Y' + 2(1-Kr) Pr; B = Y' + 2(1-Kb) Pb; G = (Y' - Kr R - Kb B) / Kg
    pr = [2 * (1 - kr), -2 * kr * (1 - kr) / kg, 0.0]
    pb = [0.0, -2 * kb * (1 - kb) / kg, 2 * (1 - kb)]
    rows = [[ys, ys, ys, 0.0],
            [cs * pb[0], cs * pb[1], cs * pb[2], 0.0],
            [cs * pr[0], cs * pr[1], cs * pr[2], 0.0]]
    const = [-y0 * ys - c0 * cs * (pb[j] + pr[j]) for j in range(3)] + [1.0]
    return rows + [const]


def rgb_to_yuv(matrix, full):
    """Rows R, G, B, A (the homogeneous component); columns Y, Cb, Cr, 1."""
    kr, kb = WEIGHTS[matrix]
    kg = 1 - kr - kb
    ys = 1.0 if full else 219 / 255
    cs = 1.0 if full else 224 / 255
    y0 = 0.0 if full else 16 / 255
    c0 = 128 / 255
    y = [kr, kg, kb]
    cb = [-kr / (2 * (1 - kb)), -kg / (2 * (1 - kb)), 0.5]
    cr = [0.5, -kg / (2 * (1 - kr)), -kb / (2 * (1 - kr))]
    rows = [[ys * y[i], cs * cb[i], cs * cr[i], 0.0] for i in range(3)]
    return rows + [[y0, c0, c0, 1.0]]


def identity():
    return [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]


def select_columns(m, columns):
    """The listed columns (None: zero), then column 3."""
    out = [[0.0] * 4 for _ in range(4)]
    for r in range(4):
        for j, c in enumerate(columns):
            out[r][j] = 0.0 if c is None else m[r][c]
        out[r][3] = m[r][3]
    return out


def pack_matrix(m):
    return struct.pack("<16f", *[m[r][c] for c in range(4) for r in range(4)])


CASES = [
    # name, src, src matrix, src full, dst, dst matrix, dst full, src size, dst size,
    # plane, rect, key, matrix model
    ("nv12_709_to_bgra", NV12, 1, False, BGRA, 1, False, (1920, 1080), (1920, 1080), 0,
     (0, 0, 1920, 1080), (10, 20, 30, 255), lambda: yuv_to_rgb(1, False)),
    ("nv12_601_to_argb", NV12, 6, False, ARGB, 6, False, (1280, 720), (1280, 720), 0,
     (0, 0, 1280, 720), (255, 10, 20, 30),
     lambda: [[row[3], row[0], row[1], row[2]] for row in yuv_to_rgb(6, False)]),
    ("i420_601_full_to_rgba", I420, 6, True, RGBA, 6, True, (641, 361), (641, 361), 0,
     (0, 0, 641, 361), (1, 2, 3, 4), lambda: yuv_to_rgb(6, True)),
    ("bgra_to_nv12_601_y", BGRA, 6, False, NV12, 6, False, (1920, 1080), (1920, 1080), 0,
     (10, 6, 1910, 1074), (81, 90, 240, 0),
     lambda: select_columns(rgb_to_yuv(6, False), [0, None, None])),
    ("bgra_to_nv12_709_uv", BGRA, 1, False, NV12, 1, False, (1920, 1080), (1920, 1080), 1,
     (10, 6, 1910, 1074), (81, 90, 240, 0),
     lambda: select_columns(rgb_to_yuv(1, False), [1, 2, None])),
    ("bgra_to_bgra", BGRA, 1, True, BGRA, 1, True, (17, 16), (17, 16), 0,
     (0, 0, 17, 16), (0, 0, 255, 255), identity),
    ("nv12_scaled_uv", NV12, 1, False, NV12, 1, False, (1920, 1080), (1280, 720), 1,
     (33, 17, 1247, 703), (16, 128, 128, 0),
     # The one feeding plane (UV) gives rows 0 and 1; the constant stays last.
     lambda: [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0] * 4, [0.0, 0.0, 0.0, 1.0]]),
]


def bits_and_components(fmt, plane):
    if fmt in (BGRA, RGBA, ARGB):
        return 8, 0, 4
    if fmt == NV12:
        return (8, 0, 1) if plane == 0 else (8, 1, 2)
    raise ValueError(fmt)


def clamp_codes(fmt, full):
    if fmt in (BGRA, RGBA, ARGB) or full:
        return 0, 255
    return 16, 235


def thresholds(fmt):
    if fmt == ARGB:
        return [2048.0, 1e-4, 1e-4, 1e-4]
    if fmt in (UYVY, 16):
        return [1e-4] * 4
    return [1e-4, 1e-4, 1e-4, 2048.0]


def main(path):
    lines = []
    for (name, src, sm, sf, dst, dm, df, ssize, dsize, plane, rect, key, model) in CASES:
        bits, first, count = bits_and_components(dst, plane)
        g = 1.0 / (2 ** bits - 1)
        low, high = clamp_codes(dst, df)
        clamps = struct.pack("<4f", *[low * g] * 4) + struct.pack("<4f", *[high * g] * 4)
        h, v = HALF.get(dst, {}).get(plane, (1.0, 1.0))
        left, top, right, bottom = rect
        w = int(h * right - h * left)
        hh = int(v * bottom - v * top)
        geometry = struct.pack("<4I", int(h * left), int(v * top), w, hh)
        t = thresholds(dst)
        keys = [f32(key[first + k]) * g if k < count else 0.0 for k in range(4)]
        limits = [t[first + k] if k < count else 2048.0 for k in range(4)]
        keydata = struct.pack("<4f", *keys) + struct.pack("<4f", *limits)
        fields = [name, src, sm, int(sf), dst, dm, int(df), ssize[0], ssize[1], dsize[0],
                  dsize[1], plane, left, top, right, bottom, *key,
                  pack_matrix(model()).hex(), clamps.hex(), geometry.hex(), keydata.hex(),
                  (w + 15) // 16, (hh + 15) // 16]
        lines.append("config " + " ".join(str(f) for f in fields))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
