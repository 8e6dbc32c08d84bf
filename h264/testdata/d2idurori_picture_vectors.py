#!/usr/bin/env python3
"""Per-picture tables of the software blitter, modelled from ITU-T H.264:
the co-located picture of Table 8-6 (clause 8.4.1.2.1) per macroblock kind,
the map from the co-located picture's reference indices to the current
list 0, DistScaleFactor of clause 8.4.1.2.3 (stored times 32), and
LevelScale4x4 / LevelScale8x8 of clause 8.5.9 from random scaling lists.

Output (whitespace-separated tokens, one record per line):
  case <n>
  cur <structure> <poc> <top> <bottom> <mbaff> <spatial> <slice_type>
  pic <id> <structure> <coded_as_frame> <poc> <top> <bottom> <marking>
      <frame_view> <top_view> <bottom_view> <n0> <ids0...> <n1> <ids1...>
  list <l> <n> <ids...>
  col <id0> <id1> <id2>             (-1: entry not filled)
  map <entry> <list> <n> <values...>
  dist <entry> <n> <values...>
  colpoc <poc>
  end
  dq <transform_8x8_mode_flag>
  lists <96 4x4 values (six lists)> <128 8x8 values (two lists)>   (zig-zag order)
  ls4 <576 values: [intra, inter][qP % 6][Y, Cb, Cr][16, column by column]>
  ls8 <2304 values: [intra, inter][qP % 6][Y, Cb, Cr][64, row by row]>  (flag set only)
  end
Usage: d2idurori_picture_vectors.py OUT.txt
"""
import random
import sys

LONG_TERM = 3

# Frame zig-zag scans (Tables 8-12 and 8-13): raster position of scan index k.
ZIGZAG_4X4 = [0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15]
ZIGZAG_8X8 = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
V4 = [[10, 16, 13], [11, 18, 14], [13, 20, 16], [14, 23, 18], [16, 25, 20], [18, 29, 23]]
V8 = [[20, 18, 32, 19, 25, 24], [22, 19, 35, 21, 28, 26], [26, 23, 42, 24, 33, 31],
      [28, 25, 45, 26, 35, 33], [32, 28, 51, 30, 40, 38], [36, 32, 58, 34, 46, 43]]


def clip3(lo, hi, v):
    return max(lo, min(hi, v))


def div_trunc(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def dist_scale(cur, ref, second, long_term):
    if ref == second or long_term:
        return 256
    tb = clip3(-128, 127, cur - ref)
    td = clip3(-128, 127, second - ref)
    tx = div_trunc(16384 + abs(div_trunc(td, 2)), td)
    return clip3(-1024, 1023, (tb * tx + 32) >> 6)


class Pic:
    def __init__(self, pid, structure, coded_as_frame, poc, top, bottom, marking):
        self.id, self.structure, self.coded_as_frame = pid, structure, coded_as_frame
        self.poc, self.top, self.bottom, self.marking = poc, top, bottom, marking
        self.frame_view = self.top_view = self.bottom_view = None
        self.ids = [[], []]

    def is_field(self):
        return self.structure != 3


def make_dpb(rng, count, next_id):
    frames = []
    for _ in range(count):
        top = rng.randrange(-300, 300)
        bottom = top + rng.choice([-3, -1, 1, 2, 5])
        coded = rng.random() < 0.5
        marking = LONG_TERM if rng.random() < 0.2 else 2
        f = Pic(next_id, 3, coded, min(top, bottom), top, bottom, marking)
        t = Pic(next_id + 1, 1, coded, top, top, top, marking)
        b = Pic(next_id + 2, 2, coded, bottom, bottom, bottom, marking)
        next_id += 3
        f.top_view, f.bottom_view = t, b
        t.frame_view = b.frame_view = f
        frames.append(f)
    return frames, next_id


def fill_ref_ids(rng, pictures, next_id):
    every = [p.id for p in pictures]
    for p in pictures:
        for lst in range(2):
            n = rng.randrange(0, 6)
            p.ids[lst] = [rng.choice(every) if rng.random() < 0.85 else next_id + rng.randrange(1000)
                          for _ in range(n)]


def colocated(cur, r, mbaff):
    if cur.is_field():
        chosen = r.frame_view if (r.is_field() and r.coded_as_frame) else r
        return [chosen, chosen, chosen]
    if r.coded_as_frame:
        return [r, r, r]
    e0 = r.top_view if abs(r.top - cur.poc) < abs(r.bottom - cur.poc) else r.bottom_view
    if mbaff:
        return [e0, r.top_view, r.bottom_view]
    return [e0, e0, e0]


def matches(cur, entry, ident, same_kind):
    if same_kind:
        return entry.id == ident
    if cur.is_field():
        return entry.frame_view is not None and entry.frame_view.id == ident and \
            entry.structure == cur.structure
    return entry.top_view.id == ident or entry.bottom_view.id == ident


def field_index(list0, ident, bottom):
    """A field macroblock of a frame over a co-located field: the index of
    the referenced field in the macroblock's field list (clause 8.2.4.2.5:
    2i the field of frame i with the macroblock's parity, 2i + 1 the other)."""
    for i, entry in enumerate(list0):
        same, other = (entry.bottom_view, entry.top_view) if bottom else (entry.top_view, entry.bottom_view)
        if same.id == ident:
            return 2 * i
        if other.id == ident:
            return 2 * i + 1
    return -1


def one_case(rng, out, n):
    frames, next_id = make_dpb(rng, rng.randrange(2, 7), 1)
    pictures = []
    for f in frames:
        pictures += [f, f.top_view, f.bottom_view]
    fill_ref_ids(rng, pictures, next_id)
    structure = rng.choice([1, 2, 3, 3])
    mbaff = 1 if structure == 3 and rng.random() < 0.5 else 0
    spatial = 1 if rng.random() < 0.3 else 0
    slice_type = 1 if rng.random() < 0.9 else 0
    ctop = rng.randrange(-300, 300)
    cbottom = ctop + 1
    cpoc = {1: ctop, 2: cbottom, 3: min(ctop, cbottom)}[structure]
    cur = Pic(9999, structure, 1, cpoc, ctop, cbottom, 2)

    def pick(count):
        chosen = []
        for _ in range(count):
            f = rng.choice(frames)
            if structure == 3:
                chosen.append(f)
            else:
                chosen.append(rng.choice([f.top_view, f.bottom_view]))
        return chosen

    list0 = pick(rng.randrange(1, 7))
    list1 = pick(rng.randrange(1, 4))
    out.append("case %d" % n)
    out.append("cur %d %d %d %d %d %d %d" % (structure, cpoc, ctop, cbottom, mbaff, spatial, slice_type))
    for p in pictures:
        ref = lambda q: q.id if q is not None else -1
        out.append("pic %d %d %d %d %d %d %d %d %d %d %d %s %d %s" % (
            p.id, p.structure, 1 if p.coded_as_frame else 0, p.poc, p.top, p.bottom, p.marking,
            ref(p.frame_view), ref(p.top_view), ref(p.bottom_view),
            len(p.ids[0]), " ".join(map(str, p.ids[0])), len(p.ids[1]), " ".join(map(str, p.ids[1]))))
    out.append("list 0 %d %s" % (len(list0), " ".join(str(p.id) for p in list0)))
    out.append("list 1 %d %s" % (len(list1), " ".join(str(p.id) for p in list1)))
    if slice_type != 1:
        out.append("col -1 -1 -1")
        out.append("colpoc -9999")
        out.append("end")
        return
    r = list1[0]
    cols = colocated(cur, r, mbaff)
    last = 2 if mbaff else 0
    out.append("col %s" % " ".join(str(cols[e].id if e <= last else -1) for e in range(3)))
    maps = {}
    for e in range(last, -1, -1):
        col = cols[e]
        if e < last and cols[e] is cols[e + 1] and (e > 0 or not col.is_field()):
            maps[e] = maps[e + 1]
            continue
        same_kind = e > 0 or col.is_field() == cur.is_field()
        maps[e] = []
        for lst in range(2):
            values = []
            if e > 0 and col.is_field():
                maps[e].append([field_index(list0, ident, e == 2) for ident in col.ids[lst]])
                continue
            for ident in col.ids[lst]:
                found = -1
                for i, entry in enumerate(list0):
                    if matches(cur, entry, ident, same_kind):
                        found = i
                        break
                values.append(found)
            maps[e].append(values)
    for e in range(last + 1):
        for lst in range(2):
            out.append("map %d %d %d %s" % (e, lst, len(maps[e][lst]), " ".join(map(str, maps[e][lst]))))
    if not spatial:
        for e in range(last + 1):
            values = []
            count = len(list0) if e == 0 else 2 * len(list0)
            current = [cur.poc, cur.top, cur.bottom][e]
            second = [r.poc, r.top, r.bottom][e]
            for m in range(count):
                entry = list0[m if e == 0 else m // 2]
                if e == 0:
                    ref = entry.poc
                else:
                    same_parity = (m % 2 == 0)
                    top = (e == 1) == same_parity
                    ref = entry.top if top else entry.bottom
                values.append(32 * dist_scale(current, ref, second, entry.marking == LONG_TERM))
            out.append("dist %d %d %s" % (e, count, " ".join(map(str, values))))
    out.append("colpoc %d" % cols[0].poc)
    out.append("end")


def norm4(m, i, j):
    if i % 2 == 0 and j % 2 == 0:
        return V4[m][0]
    if i % 2 == 1 and j % 2 == 1:
        return V4[m][1]
    return V4[m][2]


def norm8(m, i, j):
    if i % 4 == 0 and j % 4 == 0:
        return V8[m][0]
    if i % 2 == 1 and j % 2 == 1:
        return V8[m][1]
    if i % 4 == 2 and j % 4 == 2:
        return V8[m][2]
    if (i % 4 == 0 and j % 2 == 1) or (i % 2 == 1 and j % 4 == 0):
        return V8[m][3]
    if (i % 4 == 0 and j % 4 == 2) or (i % 4 == 2 and j % 4 == 0):
        return V8[m][4]
    return V8[m][5]


def weight_scale(zigzag_list, scan, size):
    """Inverse zig-zag: the value of raster position (i, j), as [i][j]."""
    w = [[0] * size for _ in range(size)]
    for k, raster in enumerate(scan):
        w[raster // size][raster % size] = zigzag_list[k]
    return w


def dequant_case(rng, out, flag, flat=False):
    lists4 = [[16] * 16 if flat else [rng.randrange(1, 256) for _ in range(16)] for _ in range(6)]
    lists8 = [[16] * 64 if flat else [rng.randrange(1, 256) for _ in range(64)] for _ in range(2)]
    out.append("dq %d" % flag)
    out.append("lists " + " ".join(str(v) for lst in lists4 + lists8 for v in lst))
    ls4 = []
    for inter in range(2):
        for m in range(6):
            for comp in range(3):
                w = weight_scale(lists4[inter * 3 + comp], ZIGZAG_4X4, 4)
                for n in range(16):
                    i, j = n % 4, n // 4
                    ls4.append(w[i][j] * norm4(m, i, j))
    out.append("ls4 " + " ".join(map(str, ls4)))
    if flag:
        ls8 = []
        for inter in range(2):
            w = weight_scale(lists8[inter], ZIGZAG_8X8, 8)
            for m in range(6):
                for comp in range(3):
                    for n in range(64):
                        i, j = n // 8, n % 8
                        ls8.append(w[i][j] * norm8(m, i, j))
        out.append("ls8 " + " ".join(map(str, ls8)))
    out.append("end")


def main():
    rng = random.Random(104)
    out = []
    for n in range(300):
        one_case(rng, out, n)
    dequant_case(rng, out, 1, flat=True)
    dequant_case(rng, out, 1)
    dequant_case(rng, out, 0)
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
