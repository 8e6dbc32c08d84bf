#!/usr/bin/env python3
"""A BT.709 full-range NV12 picture and the 32-bit BGRA picture a camera
that reads RGB32 should receive, in numpy floats.

The model is the composed colour conversion written out from the matrix
coefficients alone: Kr = 0.2126, Kb = 0.0722, Kg = 1 - Kr - Kb; full-range
luma (0 to 255) and chroma centred on 128;
  R = Y + 2 (1 - Kr) Cr,  B = Y + 2 (1 - Kb) Cb,
  G = Y - 2 Kb (1 - Kb) / Kg Cb - 2 Kr (1 - Kr) / Kg Cr,
each rounded to nearest and limited to 0..255; alpha 255.

A second picture, with the default colour description (BT.601, studio
range), goes through a colour adjustment (brightness b, contrast c,
saturation s): the studio-range equations give R, G, B in 0..1, then each
becomes ((s + 1) 2/3 + 1/3)(c + 1) times itself plus -s/3 (c + 1) times each
of the other two, plus b - c/2 (saturation -1 averages the three, contrast
scales about mid-grey, brightness adds).

Lines:
  size <W> <H>
  source <hex bytes of the luma rows, then the interleaved chroma rows>
  expect <hex bytes of the BGRA rows>
  adjust <brightness> <contrast> <saturation>
  adjusted_source <hex bytes>
  adjusted_expect <hex bytes>
"""
import sys

import numpy as np


def main(path):
    w, h = 64, 32
    rng = np.random.default_rng(7090)
    y = rng.integers(0, 256, (h, w)).astype(np.uint8)
    uv = rng.integers(0, 256, (h // 2, w)).astype(np.uint8)
    kr, kb = 0.2126, 0.0722
    kg = 1.0 - kr - kb
    cb = np.repeat(np.repeat(uv[:, 0::2].astype(np.float64) - 128.0, 2, 0), 2, 1)
    cr = np.repeat(np.repeat(uv[:, 1::2].astype(np.float64) - 128.0, 2, 0), 2, 1)
    yy = y.astype(np.float64)
    r = yy + 2 * (1 - kr) * cr
    b = yy + 2 * (1 - kb) * cb
    g = yy - 2 * kb * (1 - kb) / kg * cb - 2 * kr * (1 - kr) / kg * cr
    to8 = lambda v: np.clip(np.floor(v + 0.5), 0, 255).astype(np.uint8)
    bgra = np.stack([to8(b), to8(g), to8(r), np.full((h, w), 255, np.uint8)], -1)
    # The adjusted picture: BT.601 studio range, then the adjustment.
    b_, c_, s_ = 0.1, 0.25, -0.4
    y2 = rng.integers(16, 236, (h, w)).astype(np.uint8)
    uv2 = rng.integers(16, 241, (h // 2, w)).astype(np.uint8)
    kr, kb = 0.299, 0.114
    kg = 1.0 - kr - kb
    cb = np.repeat(np.repeat(uv2[:, 0::2].astype(np.float64) - 128.0, 2, 0), 2, 1) * 255.0 / 224.0
    cr = np.repeat(np.repeat(uv2[:, 1::2].astype(np.float64) - 128.0, 2, 0), 2, 1) * 255.0 / 224.0
    yy = (y2.astype(np.float64) - 16.0) * 255.0 / 219.0
    rgb = [yy + 2 * (1 - kr) * cr, yy - 2 * kb * (1 - kb) / kg * cb - 2 * kr * (1 - kr) / kg * cr,
           yy + 2 * (1 - kb) * cb]
    rgb = [v / 255.0 for v in rgb]
    own = ((s_ + 1) * 2 / 3 + 1 / 3) * (c_ + 1)
    other = -s_ / 3 * (c_ + 1)
    adjusted = [own * rgb[i] + other * (rgb[(i + 1) % 3] + rgb[(i + 2) % 3]) + (b_ - c_ / 2) for i in range(3)]
    r2, g2, b2 = (255.0 * v for v in adjusted)
    bgra2 = np.stack([to8(b2), to8(g2), to8(r2), np.full((h, w), 255, np.uint8)], -1)
    with open(path, "w") as out:
        out.write(f"size {w} {h}\n")
        out.write("source " + bytes(y).hex() + bytes(uv).hex() + "\n")
        out.write("expect " + bytes(bgra).hex() + "\n")
        out.write(f"adjust {b_} {c_} {s_}\n")
        out.write("adjusted_source " + bytes(y2).hex() + bytes(uv2).hex() + "\n")
        out.write("adjusted_expect " + bytes(bgra2).hex() + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
