#!/usr/bin/env python3
"""Plane layouts of frames in system memory, by ffmpeg's picture arithmetic.

For each plane ffmpeg's av_image_fill_linesizes / av_image_fill_plane_sizes
give the row bytes and the rows of a picture of w x h pixels from the pixel
format's descriptor (libavutil/pixdesc.c): the row is max_step bytes for each
pixel, or for each group of 2^log2_chroma_w pixels when the component with
the largest step is a chroma component; planes 1 and 2 have
ceil(h / 2^log2_chroma_h) rows, planes 0 and 3 have h. With align 1 the sum of
the plane sizes is av_image_get_buffer_size.

A memory frame lays its planes one after another in plane order (the order
word's nibbles from the top name the plane at each position), each plane's
size rounded up to a multiple of 2^e bytes; e = 0 is ffmpeg's tight buffer.

Lines:
  layout <format> <order hex> <w> <h> <e> <total> <offset of plane 0..3>
      offsets by plane index, "-" for a plane the format lacks
"""
import sys

# Our format number: (ffmpeg name, log2_chroma_w, log2_chroma_h, planes),
# each plane (max_step bytes, max_step component is chroma).
FORMATS = {
    1: ("yuv420p", 1, 1, [(1, False), (1, True), (1, True)]),
    2: ("yuv422p", 1, 0, [(1, False), (1, True), (1, True)]),
    3: ("yuv444p", 0, 0, [(1, False), (1, True), (1, True)]),
    4: ("uyvy422", 1, 0, [(4, True)]),
    5: ("rgb24", 0, 0, [(3, False)]),
    6: ("argb", 0, 0, [(4, False)]),
    7: ("bgra", 0, 0, [(4, False)]),
    8: ("rgba", 0, 0, [(4, False)]),
    9: ("rgb565le", 0, 0, [(2, False)]),
    11: ("gbrp", 0, 0, [(1, False), (1, False), (1, False)]),
    12: ("nv12", 1, 1, [(1, False), (2, True)]),
    13: ("nv21", 1, 1, [(1, False), (2, True)]),
    16: ("yuyv422", 1, 0, [(4, True)]),
    17: ("p010le", 1, 1, [(2, False), (4, True)]),
    18: ("rgba64le", 0, 0, [(8, False)]),
    19: ("gray", 0, 0, [(1, False)]),
}

SIZES = [(1920, 1080), (1280, 720), (641, 361), (2, 2), (1, 1)]
EXPONENTS = [0, 4, 6]


def ceil_rshift(v, s):
    return -((-v) >> s)


def plane_sizes(fmt, w, h):
    _, cw, ch, planes = FORMATS[fmt]
    sizes = []
    for i, (step, chroma) in enumerate(planes):
        linesize = step * ceil_rshift(w, cw if chroma else 0)
        rows = ceil_rshift(h, ch) if i in (1, 2) else h
        sizes.append(linesize * rows)
    return sizes


def layout(fmt, order, w, h, e):
    sizes = plane_sizes(fmt, w, h)
    count = len(sizes)
    offsets = [None] * 4
    total = 0
    for position in range(count):
        plane = (order >> (12 - 4 * position)) & 0xF
        offsets[plane] = total
        total += (sizes[plane] + (1 << e) - 1) & ~((1 << e) - 1)
    return total, offsets


def main():
    lines = []
    cases = [(fmt, 0x0123) for fmt in sorted(FORMATS)] + [(1, 0x0213)]  # and YV12
    for fmt, order in cases:
        for w, h in SIZES:
            for e in EXPONENTS:
                total, offsets = layout(fmt, order, w, h, e)
                text = " ".join("-" if o is None else str(o) for o in offsets)
                lines.append(f"layout {fmt} {order:04x} {w} {h} {e} {total} {text}")
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
