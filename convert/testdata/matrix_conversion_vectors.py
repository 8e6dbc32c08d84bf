#!/usr/bin/env python3
"""A BT.709 full-range NV12 picture and the 32-bit BGRA picture a camera
that reads RGB32 should receive, in numpy floats.

The model is the composed colour conversion written out from the matrix
coefficients alone: Kr = 0.2126, Kb = 0.0722, Kg = 1 - Kr - Kb; full-range
luma (0 to 255) and chroma centred on 128;
  R = Y + 2 (1 - Kr) Cr,  B = Y + 2 (1 - Kb) Cb,
  G = Y - 2 Kb (1 - Kb) / Kg Cb - 2 Kr (1 - Kr) / Kg Cr,
each rounded to nearest and limited to 0..255; alpha 255.

Lines:
  size <W> <H>
  source <hex bytes of the luma rows, then the interleaved chroma rows>
  expect <hex bytes of the BGRA rows>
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
    with open(path, "w") as out:
        out.write(f"size {w} {h}\n")
        out.write("source " + bytes(y).hex() + bytes(uv).hex() + "\n")
        out.write("expect " + bytes(bgra).hex() + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
