#!/usr/bin/env python3
"""The plane resizer's 16-bit arithmetic in numpy, on random planes.

One plane of B-byte samples (each byte its own 8-bit channel) is filtered
across, then down, by polyphase tables of Q15 coefficients:
- output column x: phase (x * Mh) mod Lh, taps on source columns
  X - (Th/2 - 1) + floor(x * Mh / Lh) + t; taps left of column 0 or right
  of column Ws - 1 are folded onto the edge column (their sum with the edge
  tap saturated at +-32767, the excess carried on to the next tap inward
  the same way, what is left after the last dropped), then the set moves
  onto the plane;
- across: B = 1: sat16((sum s*c + 512) >> 10); B = 2, 4: groups of taps
  (t mod 4 for B = 2 with 8 taps, else t mod 2), each
  sat16((sum 32*s*c + 16384) >> 15), added with saturation, four groups as
  (G0 + G1) + (G2 + G3); without a horizontal filter 32*s of column X + x
  (0 outside the row);
- down: rows Y - (Tv/2 - 1) + floor(y * Mv / Lv) + t clamped into the
  plane, clamp8(sat16(wrap32(sum V*c + 524288) >> 20)); without a vertical
  filter clamp8(H >> 5) of row Y + y (clamped); when the first row read is
  Hs or more the whole output is 0.

Each case: "case NAME SHAPE Lh Mh Lv Mv Ws Hs Wd Hd X Y PITCH", then lines
"h", "v" (coefficients), "s" (source rows, hex, PITCH bytes each) and "d"
(expected output rows, hex, Wd * B bytes each).
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from resampling_coefficients_vectors import coefficients  # noqa: E402

# (B, Th, Tv, strip bytes) in the kernels' table order.
SHAPES = [(b, h, v, 8) for (h, v) in [(8, 8), (8, 4), (8, 2), (8, 1), (4, 8), (4, 4), (4, 2), (4, 1),
                                      (1, 8), (1, 4), (1, 2)] for b in (1, 2, 4)]
SHAPES += [(b, 1, v, 16) for v in (8, 4, 2) for b in (1, 2, 4)]


def sat16(v):
    return np.clip(v, -32768, 32767)


def fold(c, taps, first, width):
    c = [int(v) for v in c]

    def add(at, v, step):
        j = at
        while 0 <= j < taps and v != 0:
            s = c[j] + v
            c[j] = max(-32767, min(32767, s))
            v = s - c[j]
            j += step

    if first < 0:
        k = min(-first, taps - 1)
        total = sum(c[:k + 1])
        c[k] = 0
        add(k, total, 1)
        return c[k:] + [0] * k, 0
    if first > width - taps:
        k = min(first - (width - taps), taps - 1)
        total = sum(c[taps - 1 - k:])
        c[taps - 1 - k] = 0
        add(taps - 1 - k, total, -1)
        return [0] * k + c[:taps - k], width - taps
    return c, first


def across(src, b, th, x0, lh, mh, table, wd):
    """Intermediate values (rows, wd, b) of every source row."""
    rows, ws = src.shape[0], src.shape[1]
    out = np.zeros((rows, wd, b), dtype=np.int64)
    for x in range(wd):
        if th == 1:
            col = x0 + x
            if 0 <= col < ws:
                out[:, x, :] = 32 * src[:, col, :]
            continue
        phase, first = (x * mh) % lh, x0 - (th // 2 - 1) + (x * mh) // lh
        c, start = fold(table[phase * th:(phase + 1) * th], th, first, ws)
        c = np.array(c, dtype=np.int64)
        window = src[:, start:start + th, :]  # rows, taps, channels
        if b == 1:
            out[:, x, 0] = sat16((window[:, :, 0] @ c + 512) >> 10)
            continue
        groups = 4 if (b == 2 and th == 8) else 2
        g = [sat16((np.einsum("rtc,t->rc", 32 * window[:, k::groups, :], c[k::groups]) + 16384) >> 15)
             for k in range(groups)]
        if groups == 2:
            out[:, x, :] = sat16(g[0] + g[1])
        else:
            out[:, x, :] = sat16(sat16(g[0] + g[1]) + sat16(g[2] + g[3]))
    return out


def resample(src, b, th, tv, lh, mh, lv, mv, htab, vtab, wd, hd, x0, y0):
    hs = src.shape[0]
    first_row = y0 - (tv // 2 - 1) if tv > 1 else y0
    if first_row >= hs:
        return np.zeros((hd, wd, b), dtype=np.uint8)
    h = across(src, b, th, x0, lh, mh, htab, wd)
    out = np.zeros((hd, wd, b), dtype=np.int64)
    for y in range(hd):
        if tv == 1:
            out[y] = np.clip(h[min(max(y0 + y, 0), hs - 1)] >> 5, 0, 255)
            continue
        phase, first = (y * mv) % lv, y0 - (tv // 2 - 1) + (y * mv) // lv
        rows = np.clip(np.arange(first, first + tv), 0, hs - 1)
        taps = np.array(vtab[phase * tv:(phase + 1) * tv], dtype=np.int64)
        total = np.einsum("txc,t->xc", h[rows], taps) + 524288
        total = ((total + 2**31) % 2**32) - 2**31  # 32-bit sums wrap
        out[y] = np.clip(sat16(total >> 20), 0, 255)
    return out.astype(np.uint8)


def hann_table(n, m, taps):
    return coefficients(n, m, taps) if taps > 1 else []


def exact_table(n, m, taps):
    """The Hann table with each phase's truncation given back to the tap
    next to its centre, so that every phase adds up to 32767."""
    table = hann_table(n, m, taps)
    for p in range(n):
        phase = table[p * taps:(p + 1) * taps]
        table[p * taps + taps // 2 - 1] += 32767 - sum(phase)
    return table


def write_case(out, name, shape, lh, mh, lv, mv, ws, hs, wd, hd, x0, y0, src, htab, vtab):
    b, th, tv, _ = SHAPES[shape]
    pitch = src.shape[1]
    plane = src[:, :ws * b].reshape(hs, ws, b).astype(np.int64)
    result = resample(plane, b, th, tv, lh, mh, lv, mv, htab, vtab, wd, hd, x0, y0)
    out.write("case %s %d %d %d %d %d %d %d %d %d %d %d %d\n" %
              (name, shape, lh, mh, lv, mv, ws, hs, wd, hd, x0, y0, pitch))
    out.write("h %s\n" % " ".join(map(str, htab)))
    out.write("v %s\n" % " ".join(map(str, vtab)))
    out.write("s %s\n" % src.tobytes().hex())
    out.write("d %s\n" % result.reshape(hd, wd * b).tobytes().hex())


RATIOS = [(2, 3), (3, 2), (1, 2), (4, 3), (9, 16), (5, 7), (1, 1)]


def main():
    rng = np.random.default_rng(20261218)
    out = open(sys.argv[1], "w")

    def plane(ws, hs, b, pad=None, flat=None):
        pitch = ws * b + (pad if pad is not None else int(rng.integers(0, 9)))
        if flat is not None:
            return np.full((hs, pitch), flat, dtype=np.uint8)
        return rng.integers(0, 256, size=(hs, pitch), dtype=np.uint8)

    def table(n, taps, real_ratio):
        if taps == 1:
            return []
        if real_ratio:
            return hann_table(n, real_ratio[1], taps)
        return [int(v) for v in rng.integers(-32767, 32768, size=n * taps)]

    for shape, (b, th, tv, strip) in enumerate(SHAPES):
        for k in range(5):
            hr = RATIOS[int(rng.integers(0, len(RATIOS)))] if th > 1 else (1, 1)
            vr = RATIOS[int(rng.integers(0, len(RATIOS)))] if tv > 1 else (1, 1)
            random_taps = k == 4  # saturating sums, spilled folds, wrapped 32-bit sums
            ws = int(rng.integers(max(th, 1), 41))
            hs = int(rng.integers(1, 24))
            wd = int(rng.integers(1, 37))
            hd = int(rng.integers(1, 19))
            x0 = int(rng.integers(0, ws + 3)) if k != 1 else 0
            y0 = int(rng.integers(0, hs + 1)) if k != 1 else 0
            if k == 2:
                y0 = min(y0, hs - 1)
            htab = table(hr[0], th, None if random_taps else hr)
            vtab = table(vr[0], tv, None if random_taps else vr)
            write_case(out, "random%d" % k, shape, hr[0], hr[1], vr[0], vr[1], ws, hs, wd, hd, x0, y0,
                       plane(ws, hs, b), htab, vtab)

    # The cases the rules call out, on a few shapes each.
    def named(name, shape, lh, mh, lv, mv, ws, hs, wd, hd, x0, y0, htab=None, vtab=None, flat=None):
        b, th, tv, _ = SHAPES[shape]
        if htab is None:
            htab = hann_table(lh, mh, th) if th > 1 else []
        if vtab is None:
            vtab = hann_table(lv, mv, tv) if tv > 1 else []
        write_case(out, name, shape, lh if th > 1 else 1, mh if th > 1 else 1, lv if tv > 1 else 1,
                   mv if tv > 1 else 1, ws, hs, wd, hd, x0, y0, plane(ws, hs, b, flat=flat), htab, vtab)

    index = {s: i for i, s in enumerate(SHAPES)}
    h8v8 = [index[(b, 8, 8, 8)] for b in (1, 2, 4)]
    h4v2 = [index[(b, 4, 2, 8)] for b in (1, 2, 4)]
    v8 = [index[(b, 1, 8, 8)] for b in (1, 2, 4)]
    wide = [index[(b, 1, t, 16)] for b in (1, 2, 4) for t in (8, 4, 2)]
    for s in h8v8 + h4v2:
        named("beyond_right", s, 2, 3, 2, 3, 12, 9, 10, 6, 30, 2)
        named("below_bottom", s, 2, 3, 2, 3, 12, 9, 10, 6, 1, 12)
        named("above_top", s, 3, 2, 3, 2, 12, 9, 10, 6, 0, 0)
        named("big_steps", s, 3, 17, 3, 17, 120, 60, 9, 7, 3, 2)
        named("ragged_width", s, 2, 3, 2, 3, 31, 9, 13, 5, 2, 1)
    for s in v8 + wide:
        named("columns_past_the_row", s, 1, 1, 2, 3, 11, 9, 19, 6, 4, 1)
        named("ragged_width", s, 1, 1, 3, 4, 40, 9, 21, 5, 0, 0)
    # Lh = Mh = 1 with a set of four taps and X = 0: column 0 takes the set
    # folded to [c0 + c1, c2, c3, 0].
    for s in [index[(b, 4, 2, 8)] for b in (1, 2, 4)]:
        named("one_phase_fold", s, 1, 1, 1, 1, 16, 4, 8, 4, 0, 0, htab=[-2000, 9000, 30000, -4233],
              vtab=[20000, 12767])
    # Flat planes stay flat through the 1-byte kernels with real tables.
    for s in [i for i, sh in enumerate(SHAPES) if sh[0] == 1]:
        sh = SHAPES[s]
        named("flat", s, 2, 3, 3, 2, 20, 12, 17, 11, 2, 3, flat=173,
              htab=exact_table(2, 3, sh[1]) if sh[1] > 1 else [], vtab=exact_table(3, 2, sh[2]) if sh[2] > 1 else [])
    out.close()


if __name__ == "__main__":
    main()
