"""A model of the slice kernels' direct output, written from the output
rules as whole-picture operations on the planes a plain decode gives: the
window of whole macroblocks left after the margins, the "YUV 4:2:0 Planar"
copy, the "UYVY Interleaved" packing (Cb, Y0, Cr, Y1; 4:2:0 chroma repeated
on two rows, 4:2:2 chroma row by row, the MPEG-1 half-macroblock offset),
the one-fourth reductions, the vertical blend avg(x, avg(a, c)) of the
planar output with its edge rules, and the adaptive UYVY blend given the
macroblocks' decisions (all blended, or read back from the output where
either form fits). The output frame is laid out as the test gives it:
guard bytes, rows of a pitch, guard bytes, every byte the kernels must not
write holding the fill.

  md_direct_output_model.py --jobs FILE (one job's arguments a line), or
  md_direct_output_model.py --pictures FILE --actual FILE --expected FILE
      --unit 1|2 --variant 1..6 --mb COLUMNS ROWS --chroma 1|2 (4:2:0, 4:2:2)
      --margin X Y --flip 0|1 --fill BYTE --guard BYTES
      --coded "pitch,lines;pitch,lines;pitch,lines"
      --layout "rows,rowbytes,pitch;..." (one per output plane)
      [--decisions all|infer]

The pictures file holds, per picture in decoding order, an int32 picture
type and the three coded planes; the actual file the output planes the
kernels wrote, as the expected file gets them. Prints "pictures N blended
B plain P" (variant 5: macroblocks of each form).
"""
import argparse
import shlex
import sys

import numpy as np

B_PICTURE = 3


def avg(a, b):
    return ((a.astype(np.uint16) + b.astype(np.uint16) + 1) >> 1).astype(np.uint8)


def blend(a, x, c):
    return avg(x, avg(a, c))


def pair_averages(rows):
    return avg(rows[..., 0::2], rows[..., 1::2])


def pack_uyvy(y, cb, cr):
    """Rows of luma and chroma (one chroma sample per luma pair) as UYVY."""
    out = np.empty(y.shape[:-1] + (2 * y.shape[-1],), np.uint8)
    out[..., 0::4] = cb
    out[..., 1::4] = y[..., 0::2]
    out[..., 2::4] = cr
    out[..., 3::4] = y[..., 1::2]
    return out


class Window:
    def __init__(self, args):
        self.columns, self.rows = args.mb
        self.left = max(args.margin[0], 0) >> 4
        self.top = max(args.margin[1], 0) >> 4
        self.width = self.columns - 2 * self.left
        self.height = self.rows - 2 * self.top
        self.half_shift = (args.unit == 1 and args.variant in (4, 5) and args.margin[0] > 0
                           and (args.margin[0] & 8) != 0)

    def crop(self, plane, sx, sy):
        """The window's part of a plane with sx x sy samples per macroblock."""
        return plane[sy * self.top:sy * (self.rows - self.top), sx * self.left:sx * (self.columns - self.left)]


def planar_blend(src, is_b, fill):
    """Every window row blended with the rows above and below it, the row
    above the window's first being that row itself. The window's lowest row
    waits for a macroblock below that never comes: unwritten in I and P
    pictures, the unblended row in B pictures."""
    above = np.vstack([src[:1], src[:-1]])
    below = np.vstack([src[1:], src[-1:]])
    out = blend(above, src, below)
    out[-1] = src[-1] if is_b else fill
    return out


class Adaptive:
    """Variant 5 over the window, given each window macroblock's decision.
    Rows above a macroblock are the picture's (the planes hold them)."""

    def __init__(self, planes, win, chroma, is_b):
        self.planes, self.win, self.chroma, self.is_b = planes, win, chroma, is_b
        self.chroma_rows = 8 if chroma == 1 else 16

    def block(self, plane, mx, my):
        rows = 16 if plane == 0 else self.chroma_rows
        width = 16 if plane == 0 else 8
        py, px = self.win.top + my, self.win.left + mx
        return self.planes[plane][rows * py:rows * py + rows, width * px:width * px + width], \
            self.planes[plane][rows * py - 1:rows * py, width * px:width * px + width] if py > 0 else None

    def render(self, decisions):
        """The window's UYVY rows."""
        win = self.win
        y = np.zeros((16 * win.height, 16 * win.width), np.uint8)
        cb = np.zeros((16 * win.height, 8 * win.width), np.uint8)
        cr = np.zeros_like(cb)
        for my in range(win.height):
            for mx in range(win.width):
                out = [p[16 * my:16 * my + 16, w * mx:w * mx + w] for p, w in ((y, 16), (cb, 8), (cr, 8))]
                for plane in range(3):
                    src, above = self.block(plane, mx, my)
                    if not decisions[my, mx]:
                        out[plane][:] = np.repeat(src, 2, axis=0) if plane > 0 and self.chroma == 1 else src
                    elif self.chroma == 1:
                        out[plane][:] = self.blended_420(plane, src, above, my)
                    else:
                        # 4:2:2: every plane alike; the picture's row above
                        # except in its first row, and never in B pictures.
                        real = not self.is_b and above is not None
                        rows = np.vstack([above if real else src[1:2], src, src[14:15]])
                        out[plane][:] = blend(rows[0:16], rows[1:17], rows[2:18])
        if self.chroma == 1:
            # A blended macroblock completes the last luma row of the one
            # above from that macroblock's rows 14 and 15 and its own row 0.
            for my in range(1, win.height):
                for mx in range(win.width):
                    if decisions[my, mx]:
                        src, _ = self.block(0, mx, my)
                        upper, _ = self.block(0, mx, my - 1)
                        y[16 * my - 1, 16 * mx:16 * mx + 16] = blend(upper[14], upper[15], src[0])
        return pack_uyvy(y, cb, cr)

    def blended_420(self, plane, src, above, my):
        below_first = my > 0
        if plane == 0:
            # One row behind: the last row stays as it is.
            rows = np.vstack([above if below_first else src[1:2], src])
            out = src.copy()
            out[0:15] = blend(rows[0:15], rows[1:16], rows[2:17])
            return out
        real = not self.is_b and below_first
        rows = np.vstack([above if real else src[1:2], src, src[6:7]])
        return np.repeat(blend(rows[0:8], rows[1:9], rows[2:10]), 2, axis=0)

    def infer(self, actual):
        """The decisions read back from the output: blended where a
        macroblock's own rows match the blended form only; where both forms
        match, blended when the row above it shows the rewrite."""
        win = self.win
        on = self.render(np.ones((win.height, win.width), bool))
        off = self.render(np.zeros((win.height, win.width), bool))
        decisions = np.zeros((win.height, win.width), bool)
        own = 15 if self.chroma == 1 else 16
        for my in range(win.height):
            for mx in range(win.width):
                rows, cols = slice(16 * my, 16 * my + own), slice(32 * mx, 32 * mx + 32)
                blended = np.array_equal(actual[rows, cols], on[rows, cols])
                plain = np.array_equal(actual[rows, cols], off[rows, cols])
                if blended and not plain:
                    decisions[my, mx] = True
                elif blended and plain and my > 0 and self.chroma == 1:
                    src, _ = self.block(0, mx, my)
                    upper, _ = self.block(0, mx, my - 1)
                    rewritten = blend(upper[14], upper[15], src[0])
                    decisions[my, mx] = (not np.array_equal(rewritten, upper[15])
                                         and np.array_equal(actual[16 * my - 1, cols][1::2], rewritten))
        return decisions


class Output:
    """The output planes of one picture as memory, with their guards."""

    def __init__(self, layout, guard, fill, flip):
        self.layout, self.guard, self.fill, self.flip = layout, guard, fill, flip
        self.buffers = [np.full(2 * guard + rows * pitch, fill, np.uint8) for rows, _, pitch in layout]

    def size(self):
        return sum(b.size for b in self.buffers)

    def rows(self, plane):
        """Output row r of the plane (stored bottom-up when flipped)."""
        rows, _, pitch = self.layout[plane]
        view = self.buffers[plane][self.guard:self.guard + rows * pitch].reshape(rows, pitch)
        return view[::-1] if self.flip else view

    def put(self, plane, data):
        self.rows(plane)[:data.shape[0], :data.shape[1]] = data

    def load(self, raw):
        offset = 0
        for b in self.buffers:
            b[:] = raw[offset:offset + b.size]
            offset += b.size

    def tobytes(self):
        return b''.join(b.tobytes() for b in self.buffers)


def model_picture(args, win, kind, planes, actual, stats):
    out = Output(args.layout, args.guard, args.fill, args.flip)
    full_y, full_cb, full_cr = planes
    chroma = args.chroma
    is_b = kind == B_PICTURE
    sy_c = 8 if chroma == 1 else 16
    y = win.crop(full_y, 16, 16)
    cb = win.crop(full_cb, 8, sy_c)
    cr = win.crop(full_cr, 8, sy_c)
    v = args.variant
    if win.width <= 0 or win.height <= 0:
        return out
    if v in (1, 2, 3) and chroma != 1:
        return out
    if v == 1:
        out.put(0, y)
        out.put(1, cb)
        out.put(2, cr)
    elif v == 2:
        out.put(0, planar_blend(y, is_b, args.fill))
        out.put(1, planar_blend(cb, is_b, args.fill))
        out.put(2, planar_blend(cr, is_b, args.fill))
    elif v == 3:
        # The vertical averages first, then the horizontal ones.
        out.put(0, pair_averages(avg(y[0::2], y[1::2])))
        out.put(1, pair_averages(avg(cb[0::2], cb[1::2])))
        out.put(2, pair_averages(avg(cr[0::2], cr[1::2])))
    elif v == 4 or (v == 5 and win.half_shift):
        rows_cb = np.repeat(cb, 2, axis=0) if chroma == 1 else cb
        rows_cr = np.repeat(cr, 2, axis=0) if chroma == 1 else cr
        packed = pack_uyvy(y, rows_cb, rows_cr)
        if win.half_shift:
            # Output pixel j is window pixel j + 8; the outer halves are cut.
            packed = packed[:, 16:packed.shape[1] - 16]
        out.put(0, packed)
    elif v == 5:
        adaptive = Adaptive(planes, win, chroma, is_b)
        if args.decisions == 'all':
            decisions = np.ones((win.height, win.width), bool)
        else:
            decisions = adaptive.infer(actual.rows(0)[:16 * win.height, :32 * win.width])
        out.put(0, adaptive.render(decisions))
        stats['blended'] += int(decisions.sum())
        stats['plain'] += int(decisions.size - decisions.sum())
    elif v == 6:
        rows_c = slice(None) if chroma == 1 else slice(0, None, 2)
        out.put(0, pack_uyvy(pair_averages(y[0::2]), pair_averages(cb[rows_c]), pair_averages(cr[rows_c])))
    return out


def job_parser():
    parser = argparse.ArgumentParser()
    parser.add_argument('--pictures', required=True)
    parser.add_argument('--actual', required=True)
    parser.add_argument('--expected', required=True)
    parser.add_argument('--unit', type=int, required=True)
    parser.add_argument('--variant', type=int, required=True)
    parser.add_argument('--mb', type=int, nargs=2, required=True)
    parser.add_argument('--chroma', type=int, required=True)
    parser.add_argument('--margin', type=int, nargs=2, required=True)
    parser.add_argument('--flip', type=int, default=0)
    parser.add_argument('--fill', type=int, required=True)
    parser.add_argument('--guard', type=int, required=True)
    parser.add_argument('--coded', required=True)
    parser.add_argument('--layout', required=True)
    parser.add_argument('--decisions', default='infer')
    return parser


def run_job(argv):
    args = job_parser().parse_args(argv)
    args.coded = [tuple(int(v) for v in p.split(',')) for p in args.coded.split(';')]
    args.layout = [tuple(int(v) for v in p.split(',')) for p in args.layout.split(';')]
    win = Window(args)
    pictures = np.fromfile(args.pictures, np.uint8)
    actual_all = np.fromfile(args.actual, np.uint8)
    stats = {'blended': 0, 'plain': 0}
    expected = []
    offset = 0
    actual_offset = 0
    count = 0
    while offset < pictures.size:
        kind = int(pictures[offset:offset + 4].view(np.int32)[0])
        offset += 4
        planes = []
        for pitch, lines in args.coded:
            planes.append(pictures[offset:offset + pitch * lines].reshape(lines, pitch))
            offset += pitch * lines
        actual = Output(args.layout, args.guard, args.fill, args.flip)
        actual.load(actual_all[actual_offset:actual_offset + actual.size()])
        actual_offset += actual.size()
        expected.append(model_picture(args, win, kind, planes, actual, stats).tobytes())
        count += 1
    with open(args.expected, 'wb') as f:
        f.write(b''.join(expected))
    print('pictures %d blended %d plain %d' % (count, stats['blended'], stats['plain']))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--jobs':
        with open(sys.argv[2]) as jobs:
            for line in jobs:
                if line.strip():
                    run_job(shlex.split(line))
    else:
        run_job(sys.argv[1:])
    return 0


if __name__ == '__main__':
    sys.exit(main())
