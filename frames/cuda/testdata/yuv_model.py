#!/usr/bin/env python3
"""Reference pictures for the CUDA blits, from the standards' equations.

  yuv_model.py nv12|nv12fixed 601|709 WIDTH HEIGHT BGRA_FILE
      limited-range NV12 of a tight BGRA picture: luma per pixel, Cb and Cr
      from the average of each 2 x 2 block, clamped to 16..235 (the clamp
      range the matrix kernels get; 16..224 for nv12fixed, the bound of the
      fixed kernels) and truncated toward zero.
  yuv_model.py bgra 601 WIDTH HEIGHT NV12_FILE
      BGRA of a tight NV12 picture with nearest chroma, clamped to 0..255,
      truncated, alpha 255.

Each output sample is printed as its value, followed by "~" when the exact
value lies so near an integer that the coefficients' rounding in single
precision may move the truncation by one.
"""
import sys

KR_KB = {"601": (0.299, 0.114), "709": (0.2126, 0.0722)}
NEAR = 0.15


def token(exact, low, high):
    clamped = min(max(exact, low), high)
    value = int(clamped)
    frac = clamped - value
    near = low < exact < high and (frac < NEAR or frac > 1 - NEAR)
    return "%d%s" % (value, "~" if near else "")


def nv12(matrix, width, height, data, fixed):
    kr, kb = KR_KB[matrix]
    kg = 1 - kr - kb
    yhigh = 224.0 if fixed else 235.0
    chigh = 224.0 if fixed else 235.0
    out = []

    def px(x, y):
        o = 4 * (y * width + x)
        return data[o + 2], data[o + 1], data[o]  # R, G, B

    for y in range(height):
        for x in range(width):
            r, g, b = px(x, y)
            luma = 16 + 219 * (kr * r + kg * g + kb * b) / 255
            out.append(token(luma, 16.0, yhigh))
    for y in range(height // 2):
        for x in range(width // 2):
            block = [px(2 * x + i, 2 * y + j) for j in (0, 1) for i in (0, 1)]
            r = sum(p[0] for p in block) / 4
            g = sum(p[1] for p in block) / 4
            b = sum(p[2] for p in block) / 4
            yy = kr * r + kg * g + kb * b
            cb = 128 + 224 * (b - yy) / (2 * (1 - kb)) / 255
            cr = 128 + 224 * (r - yy) / (2 * (1 - kr)) / 255
            out.append(token(cb, 16.0, chigh))
            out.append(token(cr, 16.0, chigh))
    return out


def bgra(matrix, width, height, data):
    kr, kb = KR_KB[matrix]
    kg = 1 - kr - kb
    out = []
    chroma = width * height
    for y in range(height):
        for x in range(width):
            luma = (data[y * width + x] - 16) * 255 / 219
            o = chroma + (y // 2) * width + (x & ~1)
            cb = (data[o] - 128) * 255 / 224
            cr = (data[o + 1] - 128) * 255 / 224
            r = luma + 2 * (1 - kr) * cr
            b = luma + 2 * (1 - kb) * cb
            g = (luma - kr * r - kb * b) / kg
            out += [token(b, 0.0, 255.0), token(g, 0.0, 255.0), token(r, 0.0, 255.0), "255"]
    return out


def main():
    mode, matrix, width, height, path = sys.argv[1:6]
    width, height = int(width), int(height)
    with open(path, "rb") as f:
        data = f.read()
    if mode.startswith("nv12"):
        tokens = nv12(matrix, width, height, data, fixed=mode == "nv12fixed")
    else:
        tokens = bgra(matrix, width, height, data)
    print(" ".join(tokens))


if __name__ == "__main__":
    main()
