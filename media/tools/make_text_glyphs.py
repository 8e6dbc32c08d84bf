#!/usr/bin/env python3
"""Renders the 96 text glyphs used by CImageBufferSpec::DrawText.

Glyphs 0-94 are the characters 32-126 of DejaVu Sans Mono, rasterised with
anti-aliasing into the top-left 28 x 40 pixels of a cell; glyph 95 is an
outlined box. Coverage is quantised to 16 levels and written run-length
encoded into media/text_glyphs.cpp. Run once by hand when the glyphs change:

    python3 media/tools/make_text_glyphs.py \
        /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf media/text_glyphs.cpp

The font is read with the standard library only (TrueType tables head, hhea,
hmtx, maxp, cmap, loca, glyf; quadratic outlines, simple and composite
glyphs); the rasteriser is an exact-area horizontal coverage over 16
sub-scanlines per pixel with the non-zero winding rule.
"""
import struct
import sys

CELL_W, CELL_H, STRIDE = 28, 40, 32
SUBROWS = 16


class Font:
    def __init__(self, data):
        self.data = data
        num_tables = struct.unpack_from('>H', data, 4)[0]
        self.tables = {}
        for i in range(num_tables):
            tag, _, off, length = struct.unpack_from('>4sIII', data, 12 + 16 * i)
            self.tables[tag.decode('latin-1')] = (off, length)
        head = self.tables['head'][0]
        self.units_per_em = struct.unpack_from('>H', data, head + 18)[0]
        self.loca_long = struct.unpack_from('>h', data, head + 50)[0] == 1
        hhea = self.tables['hhea'][0]
        self.ascent, self.descent = struct.unpack_from('>hh', data, hhea + 4)
        self.num_hmetrics = struct.unpack_from('>H', data, hhea + 34)[0]
        self.num_glyphs = struct.unpack_from('>H', data, self.tables['maxp'][0] + 4)[0]
        self.cmap = self._read_cmap()

    def advance(self, gid):
        hmtx = self.tables['hmtx'][0]
        i = min(gid, self.num_hmetrics - 1)
        return struct.unpack_from('>H', self.data, hmtx + 4 * i)[0]

    def _read_cmap(self):
        base = self.tables['cmap'][0]
        count = struct.unpack_from('>H', self.data, base + 2)[0]
        for i in range(count):
            pid, eid, off = struct.unpack_from('>HHI', self.data, base + 4 + 8 * i)
            sub = base + off
            if pid == 3 and eid in (0, 1) and struct.unpack_from('>H', self.data, sub)[0] == 4:
                return self._read_format4(sub)
        raise ValueError('no format 4 cmap')

    def _read_format4(self, sub):
        d = self.data
        segx2 = struct.unpack_from('>H', d, sub + 6)[0]
        n = segx2 // 2
        ends = struct.unpack_from('>%dH' % n, d, sub + 14)
        starts = struct.unpack_from('>%dH' % n, d, sub + 16 + segx2)
        deltas = struct.unpack_from('>%dh' % n, d, sub + 16 + 2 * segx2)
        ro_base = sub + 16 + 3 * segx2
        offsets = struct.unpack_from('>%dH' % n, d, ro_base)
        mapping = {}
        for s in range(n):
            for c in range(starts[s], ends[s] + 1):
                if c == 0xFFFF or c > 127:
                    continue
                if offsets[s] == 0:
                    g = (c + deltas[s]) & 0xFFFF
                else:
                    addr = ro_base + 2 * s + offsets[s] + 2 * (c - starts[s])
                    g = struct.unpack_from('>H', d, addr)[0]
                    if g:
                        g = (g + deltas[s]) & 0xFFFF
                mapping[c] = g
        return mapping

    def _glyph_range(self, gid):
        loca = self.tables['loca'][0]
        if self.loca_long:
            a, b = struct.unpack_from('>II', self.data, loca + 4 * gid)
        else:
            a, b = struct.unpack_from('>HH', self.data, loca + 2 * gid)
            a, b = a * 2, b * 2
        return self.tables['glyf'][0] + a, b - a

    def contours(self, gid, depth=0):
        """Closed contours as lists of (x, y, on_curve) in font units."""
        off, length = self._glyph_range(gid)
        if length == 0:
            return []
        d = self.data
        n = struct.unpack_from('>h', d, off)[0]
        p = off + 10
        if n >= 0:
            ends = struct.unpack_from('>%dH' % n, d, p)
            p += 2 * n
            ilen = struct.unpack_from('>H', d, p)[0]
            p += 2 + ilen
            npts = ends[-1] + 1 if n else 0
            flags = []
            while len(flags) < npts:
                f = d[p]
                p += 1
                flags.append(f)
                if f & 8:
                    r = d[p]
                    p += 1
                    flags.extend([f] * r)
            xs, ys = [], []
            for coords, short_bit, same_bit in ((xs, 2, 16), (ys, 4, 32)):
                v = 0
                for f in flags:
                    if f & short_bit:
                        dv = d[p]
                        p += 1
                        v += dv if f & same_bit else -dv
                    elif not f & same_bit:
                        v += struct.unpack_from('>h', d, p)[0]
                        p += 2
                    coords.append(v)
            out, start = [], 0
            for e in ends:
                out.append([(xs[i], ys[i], bool(flags[i] & 1)) for i in range(start, e + 1)])
                start = e + 1
            return out
        # Composite glyph.
        out = []
        while True:
            flags, cid = struct.unpack_from('>HH', d, p)
            p += 4
            if flags & 1:
                a1, a2 = struct.unpack_from('>hh', d, p)
                p += 4
            else:
                a1, a2 = struct.unpack_from('>bb', d, p)
                p += 2
            xx, xy, yx, yy = 1.0, 0.0, 0.0, 1.0
            if flags & 8:
                xx = yy = struct.unpack_from('>h', d, p)[0] / 16384.0
                p += 2
            elif flags & 0x40:
                xx, yy = (v / 16384.0 for v in struct.unpack_from('>hh', d, p))
                p += 4
            elif flags & 0x80:
                xx, xy, yx, yy = (v / 16384.0 for v in struct.unpack_from('>hhhh', d, p))
                p += 8
            dx, dy = (a1, a2) if flags & 2 else (0, 0)
            for c in self.contours(cid, depth + 1):
                out.append([(x * xx + y * yx + dx, x * xy + y * yy + dy, on) for x, y, on in c])
            if not flags & 0x20:
                break
        return out


def flatten(contour, steps=8):
    """Polyline of a quadratic TrueType contour."""
    pts = list(contour)
    if not pts:
        return []
    # Start on an on-curve point (insert a midpoint when none is).
    if not pts[0][2]:
        if pts[-1][2]:
            pts = [pts[-1]] + pts[:-1]
        else:
            mid = ((pts[0][0] + pts[-1][0]) / 2, (pts[0][1] + pts[-1][1]) / 2, True)
            pts = [mid] + pts
    out = [(pts[0][0], pts[0][1])]
    n = len(pts)
    i = 1
    cur = pts[0]
    while i <= n:
        p = pts[i % n]
        if p[2]:
            out.append((p[0], p[1]))
            cur = p
            i += 1
            continue
        nxt = pts[(i + 1) % n]
        end = nxt if nxt[2] else ((p[0] + nxt[0]) / 2, (p[1] + nxt[1]) / 2, True)
        for s in range(1, steps + 1):
            t = s / steps
            x = (1 - t) ** 2 * cur[0] + 2 * (1 - t) * t * p[0] + t * t * end[0]
            y = (1 - t) ** 2 * cur[1] + 2 * (1 - t) * t * p[1] + t * t * end[1]
            out.append((x, y))
        cur = end
        i += 1 if not nxt[2] else 2
        if nxt[2] and (i - 1) % n == 0:
            break
    return out


def rasterise(polys):
    cov = [[0.0] * CELL_W for _ in range(CELL_H)]
    edges = []
    for poly in polys:
        for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]):
            if y0 != y1:
                edges.append((x0, y0, x1, y1))
    for row in range(CELL_H):
        for k in range(SUBROWS):
            y = row + (k + 0.5) / SUBROWS
            xs = []
            for x0, y0, x1, y1 in edges:
                if (y0 <= y < y1) or (y1 <= y < y0):
                    x = x0 + (y - y0) * (x1 - x0) / (y1 - y0)
                    xs.append((x, 1 if y1 > y0 else -1))
            xs.sort()
            wind = 0
            for j, (x, w) in enumerate(xs):
                before = wind
                wind += w
                if before == 0 and wind != 0:
                    left = x
                elif before != 0 and wind == 0:
                    right = x
                    for px in range(max(int(left), 0), min(int(right) + 1, CELL_W)):
                        a = max(left, px)
                        b = min(right, px + 1)
                        if b > a:
                            cov[row][px] += (b - a) / SUBROWS
    return cov


def render(font, ch):
    gid = font.cmap.get(ord(ch), 0)
    span = font.ascent - font.descent
    scale = CELL_H / span
    width = font.advance(gid) * scale
    dx = (CELL_W - width) / 2
    polys = []
    for c in font.contours(gid):
        poly = [(dx + x * scale, (font.ascent - y) * scale) for x, y in flatten(c)]
        if len(poly) > 2:
            polys.append(poly)
    return rasterise(polys)


def box():
    cov = [[0.0] * CELL_W for _ in range(CELL_H)]
    left, top, right, bottom, t = 3, 4, 24, 35, 2
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x < left + t or x > right - t or y < top + t or y > bottom - t:
                cov[y][x] = 1.0
    return cov


def encode(cov):
    """One character per pixel, '0'-'9', 'A'-'F' (coverage / 17); 'a'-'z' a
    run of 2 to 27 zero pixels."""
    out = []
    zeros = 0
    def flush():
        nonlocal zeros
        while zeros >= 2:
            n = min(zeros, 27)
            out.append(chr(ord('a') + n - 2))
            zeros -= n
        if zeros == 1:
            out.append('0')
            zeros = 0
    for row in cov:
        for v in row:
            q = max(0, min(15, int(round(v * 15))))
            if q == 0:
                zeros += 1
                continue
            flush()
            out.append('0123456789ABCDEF'[q])
    flush()
    return ''.join(out)


def main():
    font = Font(open(sys.argv[1], 'rb').read())
    glyphs = [render(font, chr(c)) for c in range(32, 127)] + [box()]
    lines = []
    for i, g in enumerate(glyphs):
        code = encode(g)
        label = {0: 'space', 60: 'backslash'}.get(i, chr(32 + i)) if i < 95 else 'box'
        pieces = [code[j:j + 90] for j in range(0, len(code), 90)] or ['']
        lines.append('    // %d %s' % (i, label))
        for piece in pieces:
            lines.append('    "%s"' % piece)
        lines.append('    "|"')
    src = '''// Generated by media/tools/make_text_glyphs.py from DejaVu Sans Mono
// (Bitstream Vera derived, free licence); do not edit by hand.
#include "media/image_buffer_spec.h"

namespace {

// Per glyph, row by row over 28 x 40 pixels: '0'-'9', 'A'-'F' a coverage of
// value x 17; 'a'-'z' a run of 2 to 27 empty pixels; '|' ends the glyph.
const char kEncodedGlyphs[] =
%s;

struct CGlyphTable {
  uint8_t bytes[kGlyphCount][kGlyphRows][kGlyphStride] = {};

  CGlyphTable() {
    const char* p = kEncodedGlyphs;
    for (int32_t g = 0; g < kGlyphCount && *p != '\\0'; ++g) {
      int32_t pixel = 0;
      for (; *p != '\\0' && *p != '|'; ++p) {
        const char c = *p;
        if (c >= 'a' && c <= 'z') {
          pixel += c - 'a' + 2;
          continue;
        }
        const int32_t v = c >= 'A' ? c - 'A' + 10 : c - '0';
        if (pixel < kGlyphRows * kGlyphWidth)
          bytes[g][pixel / kGlyphWidth][pixel %% kGlyphWidth] = uint8_t(v * 17);
        ++pixel;
      }
      if (*p == '|') ++p;
    }
  }
};

}  // namespace

const uint8_t* GetTextGlyph(int32_t index) {
  static const CGlyphTable table;
  if (index < 0 || index >= kGlyphCount) index = kGlyphCount - 1;
  return &table.bytes[index][0][0];
}
''' % '\n'.join(lines)
    open(sys.argv[2], 'w').write(src)


if __name__ == '__main__':
    main()
