"""Writes TarnixService's images into OUTDIR.

  png_2000.png .. png_2050.png  the idle animation: 160 x 160 RGBA, a ring of
                                dots with a highlight going round once in the
                                51 frames, a fading tail behind it
  png_128.png .. png_132.png    the "Tarnix" word-mark at five sizes
  program_images.rc             the Windows resources (type "PNG")
  program_images.cpp            RegisterProgramImages() for the other
                                builds: the same bytes in the process's
                                resource table

Every edge is antialiased, so each animation frame holds transparent,
opaque and partly transparent pixels; the corners are transparent.
Python 3 standard library only; the output is the same on every run.
"""
import math
import os
import struct
import sys
import zlib

ANIMATION_FIRST = 2000
ANIMATION_FRAMES = 51
ANIMATION_SIDE = 160
LOGO_IDS = (128, 129, 130, 131, 132)


class Canvas:
    """Straight (not premultiplied) RGBA in floats 0..1, drawn with "over"."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.rgb = [(0.0, 0.0, 0.0)] * (width * height)
        self.alpha = [0.0] * (width * height)

    def blend(self, x, y, colour, coverage):
        if coverage <= 0.0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        i = y * self.width + x
        a_d = self.alpha[i]
        a = coverage + a_d * (1.0 - coverage)
        if a <= 0.0:
            return
        d = self.rgb[i]
        self.rgb[i] = tuple((colour[c] * coverage + d[c] * a_d * (1.0 - coverage)) / a for c in range(3))
        self.alpha[i] = a

    def disc(self, cx, cy, radius, colour, opacity):
        """A disc with a one-pixel antialiased rim."""
        for y in range(int(cy - radius - 1), int(cy + radius + 2)):
            for x in range(int(cx - radius - 1), int(cx + radius + 2)):
                distance = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                coverage = min(1.0, max(0.0, radius + 0.5 - distance))
                self.blend(x, y, colour, coverage * opacity)

    def rgba_rows(self):
        rows = []
        for y in range(self.height):
            row = bytearray()
            for x in range(self.width):
                i = y * self.width + x
                a = round(self.alpha[i] * 255)
                rgb = self.rgb[i] if a > 0 else (0.0, 0.0, 0.0)
                row += bytes([round(c * 255) for c in rgb] + [a])
            rows.append(bytes(row))
        return rows


def png_bytes(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + row for row in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def mix(a, b, t):
    return tuple(a[c] + (b[c] - a[c]) * t for c in range(3))


def animation_frame(index):
    side = ANIMATION_SIDE
    canvas = Canvas(side, side)
    centre = side / 2.0
    ring, dots, dot_radius = 56.0, 12, 8.5
    calm, bright = (0.30, 0.38, 0.52), (1.0, 0.66, 0.16)
    head = 2.0 * math.pi * index / ANIMATION_FRAMES  # clockwise from the top
    for k in range(dots):
        angle = 2.0 * math.pi * k / dots
        behind = (head - angle) % (2.0 * math.pi) / (2.0 * math.pi)  # 0 at the head, towards 1 far behind
        glow = max(0.0, 1.0 - behind * 2.5)
        x = centre + ring * math.sin(angle)
        y = centre - ring * math.cos(angle)
        canvas.disc(x, y, dot_radius, mix(calm, bright, glow), 0.35 + 0.45 * glow)
    # The highlight itself: opaque at its core.
    x = centre + ring * math.sin(head)
    y = centre - ring * math.cos(head)
    canvas.disc(x, y, 10.5, (1.0, 0.93, 0.80), 1.0)
    # A small pulse in the middle: one disc whose size follows the head.
    canvas.disc(centre, centre, 6.0 + 4.0 * math.sin(head) ** 2, (0.85, 0.88, 0.95), 0.9)
    return png_bytes(side, side, canvas.rgba_rows())


# The word-mark's letters on a 5 x 7 grid ('#' marks a cell).
GLYPHS = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "n": [".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    "i": ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."],
    "x": [".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"],
}


def logo(cell, colour):
    """"Tarnix" as rounded cells of cell pixels, with a one-cell margin."""
    text = "Tarnix"
    width = (len(text) * 6 + 1) * cell
    height = 9 * cell
    canvas = Canvas(width, height)
    for n, letter in enumerate(text):
        for row, line in enumerate(GLYPHS[letter]):
            for column, mark in enumerate(line):
                if mark == "#":
                    cx = (1 + n * 6 + column + 0.5) * cell
                    cy = (1 + row + 0.5) * cell
                    canvas.disc(cx, cy, cell * 0.62, colour, 1.0)
    return png_bytes(width, height, canvas.rgba_rows())


def cpp_source(images):
    lines = [
        "// Generated by app/program/make_program_images.py: the program's PNG",
        "// images, registered in the process's resource table.",
        '#include "app/program/program_images.h"',
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "#include <vector>",
        "",
        '#include "platform/picture_source.h"',
        "",
        "namespace {",
        "",
    ]
    for image_id, data in images:
        lines.append("const uint8_t kProgramImage%d[] = {" % image_id)
        for start in range(0, len(data), 24):
            lines.append("    " + ",".join(str(b) for b in data[start:start + 24]) + ",")
        lines.append("};")
    lines += [
        "",
        "struct ProgramImage {",
        "  int32_t id;",
        "  const uint8_t* bytes;",
        "  size_t size;",
        "};",
        "",
        "const ProgramImage kProgramImages[] = {",
    ]
    for image_id, _ in images:
        lines.append("    {%d, kProgramImage%d, sizeof(kProgramImage%d)}," % (image_id, image_id, image_id))
    lines += [
        "};",
        "",
        "}  // namespace",
        "",
        "void RegisterProgramImages() {",
        "  for (const ProgramImage& image : kProgramImages) {",
        "    RegisterPngResource(image.id, std::vector<uint8_t>(image.bytes, image.bytes + image.size));",
        "  }",
        "}",
        "",
    ]
    return "\n".join(lines)


def rc_source(outdir, images):
    lines = ["// Generated by app/program/make_program_images.py: the program's PNG images."]
    for image_id, _ in images:
        path = os.path.abspath(os.path.join(outdir, "png_%d.png" % image_id))
        lines.append('%d PNG "%s"' % (image_id, path.replace("\\", "/").replace('"', '""')))
    return "\n".join(lines) + "\n"


def write_file(path, data):
    with open(path, "wb") as out:
        out.write(data.encode() if isinstance(data, str) else data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_program_images.py OUTDIR")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    images = [(ANIMATION_FIRST + i, animation_frame(i)) for i in range(ANIMATION_FRAMES)]
    logo_looks = {
        128: (3, (0.95, 0.95, 0.95)),
        129: (2, (0.95, 0.95, 0.95)),
        130: (4, (0.16, 0.50, 0.90)),
        131: (6, (0.95, 0.62, 0.12)),
        132: (3, (0.95, 0.62, 0.12)),
    }
    images += [(image_id, logo(*logo_looks[image_id])) for image_id in LOGO_IDS]
    for image_id, data in images:
        write_file(os.path.join(outdir, "png_%d.png" % image_id), data)
    write_file(os.path.join(outdir, "program_images.rc"), rc_source(outdir, images))
    write_file(os.path.join(outdir, "program_images.cpp"), cpp_source(images))


if __name__ == "__main__":
    main()
