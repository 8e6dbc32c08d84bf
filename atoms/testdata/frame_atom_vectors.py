#!/usr/bin/env python3
"""Image-traits ('m4bt') and MD5-state ('hHas') atoms built with the
independent reference model tests/oracles/zp_atoms.py; MD5 states from a
small RFC 1321 model checked against python3's hashlib; what the strict
readers must accept or refuse, decided by the model's own readers.

Lines (hex is lower-case, "-" stands for no bytes):
  traits <fields> <atom hex>
      image traits and their 'm4bt' atom; fields are comma-separated hex
      numbers (32-bit fields as unsigned, doubles as their bit patterns) in
      this order: overscan left, top, right, bottom, forced allocation width,
      height, colour spec, geometry word, deinterlace mode HD, SD, pixel
      aspect ratio, format, plane order, width, height, flags, x alignment
      exponent, y alignment exponent, four plane allocation widths, four
      heights
  md5 <error hex> <input hex> <cut> <atom hex> <digest hex>
      a fresh hash fed the first <cut> input bytes in one update (and then
      given the error code when it is not 0) is written as the 'hHas' atom;
      that state fed the rest of the input gives hashlib's digest of it all
  read <m4bt|hHas> <name> <atom hex> <result>
      an atom the reader must refuse (8c010001) or accept (0)
"""
import hashlib
import math
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serializer_vectors import with_child  # noqa: E402

rng = random.Random(0xF4A3E5)
M32 = 0xFFFFFFFF
M4BT = zp.fourcc("m4bt")
M4IT = zp.fourcc("m4it")
RECT = zp.fourcc("reCt")
COLS = zp.fourcc("colS")
MDIM = zp.fourcc("mDIm")
IFMT = zp.fourcc("iFmt")
HHAS = zp.fourcc("hHas")


def hexs(data):
    return bytes(data).hex() or "-"


def dbits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


# ---- Image traits

FIELDS = ("left top right bottom forced_w forced_h color geometry hd sd par format order width height flags "
          "align_x align_y").split()
DOUBLES = {"left", "top", "right", "bottom", "par"}


def default_traits():
    t = dict(left=0.0, top=0.0, right=0.0, bottom=0.0, forced_w=0, forced_h=0, color=0x02020205,
             geometry=0x100, hd=1, sd=1, par=1.0, format=0, order=0x0123, width=0, height=0, flags=0xFFFF01,
             align_x=4, align_y=4)
    t["widths"] = [0] * 4
    t["heights"] = [0] * 4
    return t


def s32(value):
    return zp.s32(value)


def random_traits():
    def i32():
        return rng.choice([0, -1, 1, -(1 << 31), (1 << 31) - 1, rng.randrange(-(1 << 31), 1 << 31)])

    def u32():
        return rng.choice([0, M32, rng.randrange(1 << 32)])

    def dbl():
        return rng.choice([0.0, -0.0, 1.5, -8.25, float("inf"), 1e-310, rng.uniform(-1e6, 1e6)])

    t = {}
    for name in FIELDS:
        t[name] = dbl() if name in DOUBLES else (u32() if name in ("color", "format", "order") else i32())
    t["align_x"] = rng.randrange(1 << 16)
    t["align_y"] = rng.randrange(1 << 16)
    t["widths"] = [i32() for _ in range(4)]
    t["heights"] = [i32() for _ in range(4)]
    return t


def traits_fields(t):
    out = []
    for name in FIELDS:
        out.append("%x" % (dbits(t[name]) if name in DOUBLES else t[name] & M32))
    out += ["%x" % (v & M32) for v in t["widths"] + t["heights"]]
    return ",".join(out)


def build_traits_atom(t):
    rect = zp.container(RECT, *(zp.double_item(t[k]) for k in ("left", "top", "right", "bottom")))
    pre = zp.container(M4IT, rect, zp.int32_item(s32(t["forced_w"])), zp.int32_item(s32(t["forced_h"])),
                       zp.container(COLS, zp.uint32_item(t["color"] & M32)), zp.int32_item(s32(t["geometry"])))
    return zp.container(
        M4BT, pre,
        zp.container(MDIM, zp.int32_item(s32(t["hd"])), zp.int32_item(s32(t["sd"]))),
        zp.double_item(t["par"]),
        zp.container(IFMT, zp.uint32_item(t["format"] & M32), zp.uint32_item(t["order"] & M32)),
        zp.int32_item(s32(t["width"])), zp.int32_item(s32(t["height"])), zp.int32_item(s32(t["flags"])),
        zp.int32_item(s32(t["align_x"] | (t["align_y"] << 16))),
        zp.array_atom(zp.ITEM_INT32, [s32(v) for v in t["widths"]]),
        zp.array_atom(zp.ITEM_INT32, [s32(v) for v in t["heights"]]))


def parse_traits_atom(atom):
    """The model's strict reading of a 'm4bt' atom's children."""
    c = zp.Cursor(atom)
    pre = zp.Cursor(c.take_item(M4IT))
    rect = zp.Cursor(pre.take_item(RECT))
    for _ in range(4):
        zp.read_double_item(rect.take_item(zp.ITEM_DOUBLE))
    zp.read_int32_item(pre.take_item(zp.ITEM_INT32))
    zp.read_int32_item(pre.take_item(zp.ITEM_INT32))
    zp.read_uint32_item(zp.Cursor(pre.take_item(COLS)).take_item(zp.ITEM_UINT32))
    zp.read_int32_item(pre.take_item(zp.ITEM_INT32))
    modes = zp.Cursor(c.take_item(MDIM))
    zp.read_int32_item(modes.take_item(zp.ITEM_INT32))
    zp.read_int32_item(modes.take_item(zp.ITEM_INT32))
    zp.read_double_item(c.take_item(zp.ITEM_DOUBLE))
    fmt = zp.Cursor(c.take_item(IFMT))
    zp.read_uint32_item(fmt.take_item(zp.ITEM_UINT32))
    zp.read_uint32_item(fmt.take_item(zp.ITEM_UINT32))
    for _ in range(4):
        zp.read_int32_item(c.take_item(zp.ITEM_INT32))
    zp.read_array(c, zp.ITEM_INT32, 4)
    zp.read_array(c, zp.ITEM_INT32, 4)


# ---- MD5 state (RFC 1321, section 3.4)

MD5_INITIAL = (0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476)
MD5_SINE = [int(abs(math.sin(i + 1)) * (1 << 32)) & M32 for i in range(64)]
MD5_SHIFTS = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4


def md5_compress(state, block):
    x = struct.unpack("<16I", block)
    a, b, c, d = state
    for i in range(64):
        if i < 16:
            f, k = (b & c) | (~b & d), i
        elif i < 32:
            f, k = (d & b) | (~d & c), (5 * i + 1) % 16
        elif i < 48:
            f, k = b ^ c ^ d, (3 * i + 5) % 16
        else:
            f, k = c ^ (b | (~d & M32)), (7 * i) % 16
        f = (f + a + MD5_SINE[i] + x[k]) & M32
        a, d, c = d, c, b
        b = (b + ((f << MD5_SHIFTS[i]) | (f >> (32 - MD5_SHIFTS[i])))) & M32
    return tuple((s + v) & M32 for s, v in zip(state, (a, b, c, d)))


def md5_state(data):
    """(byte count, state words, the 64-byte block) after one update of a fresh hash."""
    state = MD5_INITIAL
    whole = len(data) // 64 * 64
    for i in range(0, whole, 64):
        state = md5_compress(state, data[i:i + 64])
    return len(data), state, data[whole:] + bytes(64 - (len(data) - whole))


def md5_finish(count, state, block, rest):
    """The digest of a saved state fed rest, to check the model against hashlib."""
    data = block[:count % 64] + rest
    total = count + len(rest)
    data += b"\x80" + bytes((55 - total) % 64) + struct.pack("<Q", total * 8)
    for i in range(0, len(data), 64):
        state = md5_compress(state, data[i:i + 64])
    return struct.pack("<4I", *state)


def build_md5_atom(count, state, block, error):
    inner = zp.container(HHAS, zp.uint32_item(count & M32), *(zp.uint32_item(w) for w in state),
                         zp.array_atom(zp.ITEM_UINT8, block))
    return zp.container(HHAS, inner, zp.uint32_item(error & M32))


def parse_md5_atom(atom):
    c = zp.Cursor(atom)
    inner = zp.Cursor(c.take_item(HHAS))
    for _ in range(5):
        zp.read_uint32_item(inner.next_uint32_item())
    zp.read_array(inner, zp.ITEM_UINT8, 64)
    zp.read_uint32_item(c.next_uint32_item())


# ---- Lines

def traits_lines():
    cases = [default_traits()] + [random_traits() for _ in range(4)]
    return ["traits %s %s" % (traits_fields(t), hexs(build_traits_atom(t).to_bytes())) for t in cases]


def md5_lines():
    lines = []
    cases = [(0, b"", 0), (0, b"abc", 3), (0, b"abc", 1)]
    for size, cut in ((200, 100), (200, 64), (128, 0), (130, 129), (1000, 555), (64, 63)):
        cases.append((0, bytes(rng.randrange(256) for _ in range(size)), cut))
    cases.append((0x8C010001, b"", 0))
    for error, data, cut in cases:
        count, state, block = md5_state(data[:cut])
        digest = hashlib.md5(data).digest()
        assert md5_finish(count, state, block, data[cut:]) == digest
        atom = build_md5_atom(count, state, block, error)
        lines.append("md5 %x %s %d %s %s" % (error, hexs(data), cut, hexs(atom.to_bytes()),
                                             digest.hex() if data else "0" * 32))
    return lines


def int32_array(values, codes=None):
    atom = zp.Atom(zp.ARAY).append_int32(len(values))
    for i, v in enumerate(values):
        atom.append_scalar(codes[i] if codes else zp.ITEM_INT32, v)
    return atom


def read_lines():
    traits = build_traits_atom(random_traits())
    traits_cases = {
        "m4it_wrong_code": ([0], lambda c: zp.Atom("m4iT", c.payload)),
        "m4it_missing": ([0], lambda c: None),
        "rect_three_doubles": ([0, 0], lambda c: zp.container(RECT, *[zp.double_item(1.0)] * 3)),
        "rect_short_double": ([0, 0, 3], lambda c: zp.Atom(zp.ITEM_DOUBLE, bytes(4))),
        "rect_uint64": ([0, 0, 1], lambda c: zp.uint64_item(0)),
        "forced_width_uint32": ([0, 1], lambda c: zp.uint32_item(1)),
        "color_as_int32": ([0, 3, 0], lambda c: zp.int32_item(1)),
        "color_bare": ([0, 3], lambda c: zp.uint32_item(0x02020205)),
        "geometry_missing": ([0, 4], lambda c: None),
        "modes_one": ([1], lambda c: zp.container(MDIM, zp.int32_item(1))),
        "modes_wrong_code": ([1], lambda c: zp.Atom("mDIM", c.payload)),
        "aspect_as_int64": ([2], lambda c: zp.int64_item(1)),
        "aspect_short": ([2], lambda c: zp.Atom(zp.ITEM_DOUBLE, bytes(7))),
        "format_as_int32": ([3, 0], lambda c: zp.int32_item(1)),
        "order_missing": ([3, 1], lambda c: None),
        "width_as_uint32": ([4], lambda c: zp.uint32_item(1)),
        "flags_short": ([6], lambda c: zp.Atom(zp.ITEM_INT32, bytes(2))),
        "alignment_long": ([7], lambda c: zp.Atom(zp.ITEM_INT32, bytes(8))),
        "widths_count_5": ([8], lambda c: int32_array([1, 2, 3, 4, 5])),
        "widths_count_3": ([8], lambda c: int32_array([1, 2, 3])),
        "widths_count_4_of_3": ([8], lambda c: zp.Atom(zp.ARAY).append_int32(4).append_int32(1)
                                .append_int32(2).append_int32(3)),
        "heights_count_5": ([9], lambda c: int32_array([1, 2, 3, 4, 5])),
        "heights_uint32_element": ([9], lambda c: int32_array([1, 2, 3, 4], [zp.ITEM_INT32, zp.ITEM_INT32,
                                                                              zp.ITEM_UINT32, zp.ITEM_INT32])),
        "heights_short_element": ([9], lambda c: zp.Atom(zp.ARAY).append_int32(4).append_int32(1)
                                  .append_child(zp.Atom(zp.ITEM_INT32, bytes(3))).append_int32(3).append_int32(4)),
        "heights_count_as_uint32": ([9], lambda c: zp.Atom(zp.ARAY).append_uint32(4).append_int32(1)
                                    .append_int32(2).append_int32(3).append_int32(4)),
        "heights_missing": ([9], lambda c: None),
        "heights_not_array": ([9], lambda c: zp.Atom("Arax", c.payload)),
        "trailing_child": ([9], lambda c: [c, zp.int32_item(7)]),
        "trailing_in_m4it": ([0, 4], lambda c: [c, zp.text_item("x")]),
    }
    md5 = build_md5_atom(*md5_state(b"x" * 70), 0)
    md5_cases = {
        "inner_missing": ([0], lambda c: None),
        "inner_wrong_code": ([0], lambda c: zp.Atom("hHaS", c.payload)),
        "four_words": ([0, 4], lambda c: None),
        "count_as_int32": ([0, 0], lambda c: zp.int32_item(70)),
        "word_as_uint64": ([0, 2], lambda c: zp.uint64_item(0)),
        "word_short": ([0, 3], lambda c: zp.Atom(zp.ITEM_UINT32, bytes(3))),
        "block_count_63": ([0, 5], lambda c: zp.array_atom(zp.ITEM_UINT8, bytes(63))),
        "block_count_65": ([0, 5], lambda c: zp.array_atom(zp.ITEM_UINT8, bytes(65))),
        "block_count_64_of_63": ([0, 5], lambda c: zp.container(zp.ARAY, zp.int32_item(64),
                                                                *[zp.uint8_item(0)] * 63)),
        "block_char_elements": ([0, 5], lambda c: zp.array_atom(zp.ITEM_CHAR, bytes(64))),
        "block_wide_element": ([0, 5], lambda c: zp.container(zp.ARAY, zp.int32_item(64), zp.Atom(zp.ITEM_UINT8, bytes(2)),
                                                              *[zp.uint8_item(0)] * 63)),
        "block_missing": ([0, 5], lambda c: None),
        "error_missing": ([1], lambda c: None),
        "error_as_int32": ([1], lambda c: zp.int32_item(0)),
        "trailing_child": ([1], lambda c: [c, zp.uint32_item(1)]),
        "trailing_in_inner": ([0, 5], lambda c: [c, zp.uint32_item(1)]),
    }
    lines = []
    for kind, base, cases, parse in (("m4bt", traits, traits_cases, parse_traits_atom),
                                     ("hHas", md5, md5_cases, parse_md5_atom)):
        variants = [(name, with_child(base, path, replace)) for name, (path, replace) in cases.items()]
        variants.append(("cut_short", zp.Atom(base.code, base.payload[:-1])))
        variants.append(("as_written", base))
        for name, atom in variants:
            try:
                parse(atom)
                result = 0
            except zp.LayoutError as error:
                result = error.result
            lines.append("read %s %s %s %x" % (kind, name, hexs(atom.to_bytes()), result))
    return lines


def main(path):
    lines = traits_lines() + md5_lines() + read_lines()
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
