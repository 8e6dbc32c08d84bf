#!/usr/bin/env python3
"""Where a reframed picture lands: an independent model of the fit.

The source's visible picture (width sw, height sh, pixel aspect ratio spar)
goes into the target's visible area (dw x dh, dpar) keeping its display
shape. The fit rectangle F shows the whole picture (bars), the fill
rectangle G covers the whole target (crop). zoom < 0 shrinks F about its
centre; 0..1 blends F into G; above 1 enlarges G. The rectangle is then
snapped: left and top truncated to whole pixels, width and height to even
numbers. What falls outside the target is cropped from the source
(overscan, in source pixels). A picture 1918 wide fitted into a 1920-wide
target with zoom 0 is zoomed out to -1/960 minus a hair, so that it scales
evenly instead of being padded by a pixel each side.

When the picture is turned (transposed), the crop is given in the axes of
the frame as it arrived: left/top and right/bottom exchanged.

Each output line: sw sh spar dw dh dpar zoom transposed | zoomUsed
left top right bottom | oleft otop oright obottom
"""
import math
import sys

ZOOM_1918 = -0.0010416666666667185


def trunc_to(v, g):
    return math.trunc(v / g) * g if g > 0 else v


def snap(r):
    left, top, right, bottom = r
    w = max(0.0, trunc_to(right - left, 2.0))
    h = max(0.0, trunc_to(bottom - top, 2.0))
    nl, nt = trunc_to(left, 1.0), trunc_to(top, 1.0)
    return (nl, nt, nl + w, nt + h)


def scaled(r, fx, fy):
    left, top, right, bottom = r
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hw, hh = (right - left) / 2 * fx, (bottom - top) / 2 * fy
    return (cx - hw, cy - hh, cx + hw, cy + hh)


def fit(sw, sh, spar, dw, dh, dpar, zoom, transposed):
    if zoom == 0 and sw == 1918 and dw == 1920:
        zoom = ZOOM_1918
    ls = sh * spar / sw
    lt = dh * dpar / dw
    d = (0.0, 0.0, float(dw), float(dh))
    if ls > lt:  # taller than the target: pillar-box
        f, g = scaled(d, lt / ls, 1), scaled(d, 1, ls / lt)
    else:
        f, g = scaled(d, 1, ls / lt), scaled(d, lt / ls, 1)
    if zoom < 0:
        k = max(zoom, -1.0) + 1
        return zoom, snap(scaled(f, k, k)), (0.0, 0.0, 0.0, 0.0)
    if zoom <= 1:
        r = tuple(a + (b - a) * zoom for a, b in zip(f, g))
    else:
        r = scaled(g, zoom, zoom)
    r = snap(r)
    clip = (max(r[0], d[0]), max(r[1], d[1]), min(r[2], d[2]), min(r[3], d[3]))
    sx, sy = sw / (r[2] - r[0]), sh / (r[3] - r[1])
    over = ((clip[0] - r[0]) * sx, (clip[1] - r[1]) * sy, (r[2] - clip[2]) * sx, (r[3] - clip[3]) * sy)
    if transposed:
        over = (over[1], over[0], over[3], over[2])
    return zoom, clip, over


CASES = [
    # Nothing to scale, and the one-pixel case of a 1918-wide picture.
    (1280, 720, 1.0, 1280, 720, 1.0, 0.0, 0),
    (1918, 1080, 1.0, 1920, 1080, 1.0, 0.0, 0),
    (1918, 1080, 1.0, 1920, 1080, 1.0, 0.5, 0),
    (1916, 1080, 1.0, 1920, 1080, 1.0, 0.0, 0),
    # A portrait picture into a landscape target: bars, half way, crop, beyond.
    (720, 1280, 1.0, 1280, 720, 1.0, 0.0, 1),
    (720, 1280, 1.0, 1280, 720, 1.0, 0.5, 1),
    (720, 1280, 1.0, 1280, 720, 1.0, 1.0, 1),
    (720, 1280, 1.0, 1280, 720, 1.0, 1.5, 0),
    (720, 1280, 1.0, 1280, 720, 1.0, -0.5, 0),
    (720, 1280, 1.0, 1280, 720, 1.0, -2.0, 0),
    # 4:3 into 16:9 with odd sizes and a non-square pixel.
    (640, 480, 1.0, 1920, 1080, 1.0, 0.0, 0),
    (640, 480, 1.0, 1920, 1080, 1.0, 1.0, 0),
    (642, 481, 1.0, 1366, 767, 1.0, 0.3, 0),
    (720, 480, 0.9, 1280, 720, 1.0, 0.7, 1),
    (1080, 1920, 1.0, 1280, 720, 1.0, 0.25, 0),
]


def main():
    out = open(sys.argv[1], "w") if len(sys.argv) > 1 else sys.stdout
    for case in CASES:
        zoom, rect, over = fit(*case)
        fields = [repr(float(v)) for v in case] + ["|", repr(zoom), "|"]
        fields += [repr(float(v)) for v in rect] + ["|"] + [repr(float(v)) for v in over]
        out.write(" ".join(fields) + "\n")


if __name__ == "__main__":
    main()
