#!/usr/bin/env python3
"""Models of the two tiled picture layouts and the kernels that read or
write them, byte by byte from the layout rules alone.

64x32 Z-flipped (read): tiles of 32 rows of 64 bytes; tile rows in pairs,
pair k at k * 64 * pitch; in a pair, groups of four tile columns of 8 tiles
(16384 bytes), the upper row's columns in tile slots 0, 1, 6, 7, the lower
row's in 2, 3, 4, 5; an odd last tile row in plain order (column c at
c * 2048 of its pair).
64x16 raster (written): byte (x, y) at (y // 16) * 16 * pitch +
(x // 64) * 1024 + (y % 16) * 64 + x % 64, luma and chroma pairs alike.

Lines:
  case <kernel> <source format> <destination format> <W> <H> <source pitch>
       <source allocation height> <destination pitch> <destination allocation height>
  s<p> <hex bytes of source plane p>
  d<p> <hex bytes destination plane p must hold, every plane first filled with 0x5A>
"""
import sys

import numpy as np

FILL = 0x5A
RNG = np.random.default_rng(6432)


def z_offset(pitch, tile_rows, x, y):
    c, t = x // 64, y // 32
    pair = (t // 2) * 64 * pitch
    if t == tile_rows - 1 and tile_rows % 2 == 1:
        tile = pair + c * 2048
    else:
        slot = ([0, 1, 6, 7] if t % 2 == 0 else [2, 3, 4, 5])[c % 4]
        tile = pair + (c // 4) * 16384 + slot * 2048
    return tile + (y % 32) * 64 + x % 64


def raster_offset(pitch, x, y):
    return (y // 16) * 16 * pitch + (x // 64) * 1024 + (y % 16) * 64 + x % 64


def main(path):
    lines = []

    def emit(kernel, sf, df, w, h, sp, sa, dp, da, src, dst):
        lines.append(f"case {kernel} {sf} {df} {w} {h} {sp} {sa} {dp} {da}")
        for p, plane in enumerate(src):
            lines.append(f"s{p} " + bytes(plane).hex())
        for p, plane in enumerate(dst):
            lines.append(f"d{p} " + bytes(plane).hex())

    # Z-flipped tiles to 4:2:0 planar, plain copy: three luma tile rows (the
    # third in plain order), two chroma tile rows in Z order.
    w, h, sp, sa, dp, da = 128, 96, 128, 96, 128, 128
    n = sa // 32
    nc = (n + 1) // 2
    luma = RNG.integers(0, 256, n * 32 * sp, dtype=np.uint8)
    chroma = RNG.integers(0, 256, nc * 32 * sp, dtype=np.uint8)
    out = [np.full(da * dp, FILL, np.uint8), np.full(da // 2 * dp // 2, FILL, np.uint8),
           np.full(da // 2 * dp // 2, FILL, np.uint8)]
    for y in range(32 * n):
        for x in range(w):
            out[0][y * dp + x] = luma[z_offset(sp, n, x, y)]
    for y in range(32 * nc):
        for i in range(w // 2):
            out[1][y * (dp // 2) + i] = chroma[z_offset(sp, nc, 2 * i, y)]
            out[2][y * (dp // 2) + i] = chroma[z_offset(sp, nc, 2 * i + 1, y)]
    emit("VU_420SemiPlanarUVTiled64x32Swizzled_420Planar", 14, 1, w, h, sp, sa, dp, da, [luma, chroma], out)

    # NV12 to 64x16 tiles: whole tile columns only, luma bands of 16 rows
    # (the last one partial), chroma likewise.
    w, h, sp, dp, da = 100, 40, 100, 128, 48
    y_plane = RNG.integers(0, 256, h * sp, dtype=np.uint8)
    uv_plane = RNG.integers(0, 256, (h // 2) * sp, dtype=np.uint8)
    d0 = np.full((da + 15) // 16 * 16 * dp, FILL, np.uint8)
    d1 = np.full((da // 2 + 15) // 16 * 16 * dp, FILL, np.uint8)
    for y in range(h):
        for x in range(64 * (w // 64)):
            d0[raster_offset(dp, x, y)] = y_plane[y * sp + x]
    for y in range(h // 2):
        for x in range(64 * (w // 64)):
            d1[raster_offset(dp, x, y)] = uv_plane[y * sp + x]
    emit("VU_Planar_Tiled64x16", 12, 15, w, h, sp, 0, dp, da, [y_plane, uv_plane], [d0, d1])

    # 4:2:0 planar to 64x16 tiles: every luma column, U and V interleaved.
    w, h, sp, dp, da = 100, 21, 100, 128, 32
    hh = (h + 1) // 2
    planes = [RNG.integers(0, 256, h * sp, dtype=np.uint8),
              RNG.integers(0, 256, hh * (sp // 2), dtype=np.uint8),
              RNG.integers(0, 256, hh * (sp // 2), dtype=np.uint8)]
    d0 = np.full(da // 16 * 16 * dp, FILL, np.uint8)
    d1 = np.full((da // 2 + 15) // 16 * 16 * dp, FILL, np.uint8)
    for y in range(h):
        for x in range(w):
            d0[raster_offset(dp, x, y)] = planes[0][y * sp + x]
    for y in range(hh):
        for i in range(w // 2):
            d1[raster_offset(dp, 2 * i, y)] = planes[1][y * (sp // 2) + i]
            d1[raster_offset(dp, 2 * i + 1, y)] = planes[2][y * (sp // 2) + i]
    emit("VU_420Planar_420SemiPlanarUVTiled64x16", 1, 15, w, h, sp, 0, dp, da, planes, [d0, d1])

    # UYVY to 64x16 tiles, 21 rows: the odd last row has luma only after the
    # last whole tile column; chroma is the two rows' rounding average.
    w, h, sp, dp, da = 100, 21, 100, 128, 32
    packed = RNG.integers(0, 256, h * 2 * sp, dtype=np.uint8)
    d0 = np.full(da // 16 * 16 * dp, FILL, np.uint8)
    d1 = np.full((da // 2 + 15) // 16 * 16 * dp, FILL, np.uint8)
    row = lambda y: packed[y * 2 * sp: y * 2 * sp + 2 * w].astype(np.int64)
    for y in range(h):
        first = 0 if y < 2 * (h // 2) else 64 * (w // 64)
        for x in range(first, w):
            d0[raster_offset(dp, x, y)] = row(y)[2 * x + 1]
    for y in range(0, 2 * (h // 2), 2):
        for m in range(w):
            at = 4 * (m // 2) + 2 * (m % 2)
            d1[raster_offset(dp, m, y // 2)] = (row(y)[at] + row(y + 1)[at] + 1) >> 1
    emit("VU_422UYVY_420SemiPlanarUVTiled64x16", 4, 15, w, h, sp, 0, dp, da, [packed], [d0, d1])

    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
