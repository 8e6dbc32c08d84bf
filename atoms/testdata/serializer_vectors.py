#!/usr/bin/env python3
"""Tag and log-line atoms from the independent reference model
tests/oracles/zp_atoms.py, and tag digests from python3's hashlib fed each
tag's stored values in the order the tag classes hash them.

Lines (hex is lower-case, "-" stands for no bytes):
  tag <code> <atom hex> <md5 hex> <fields>
      a tag of the class named by its code, its atom and its digest; fields
      are the stored values, comma-separated 64-bit two's-complement hex
      numbers (doubles as their bit patterns), in this order:
        CxPT: computed, adjusted, scale, flags, extra, latency[17]
        BiPT: the CxPT fields, pts, position, dts, qts, seed, sequence, extra
        FrTg: the BiPT fields, picture, field contents, stream order, top, bottom
      where a picture is inclusive, specific, flags, id, order, vbv delay,
      dependency depth, dpb depth, statistics[8]; "-" for 'BtTg'.
  tagread <name> <atom hex> <result>
      an atom the reader must refuse (result 8c010001) or accept (0)
  log <level> <function hex|none> <text hex> <atom hex>
      a log buffer (level, function name or none, text bytes) and its atom
  logread <name> <atom hex> <result> <level> <function hex> <text hex>
      a 'CLgB' atom, what reading it gives (result 0) or its failure
"""
import hashlib
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

rng = random.Random(0x5E41A1)
M64 = (1 << 64) - 1


def hexs(data):
    return bytes(data).hex() or "-"


def u64(value):
    return "%x" % (value & M64)


def dbits(value):
    return "%x" % struct.unpack("<Q", struct.pack("<d", value))[0]


def rand_i64():
    return rng.choice([0, -1, 1, -(1 << 63), (1 << 63) - 1, rng.randrange(-(1 << 63), 1 << 63)])


def rand_i32():
    return rng.choice([0, -1, -(1 << 31), (1 << 31) - 1, rng.randrange(-(1 << 31), 1 << 31)])


def rand_u(bits):
    return rng.choice([0, (1 << bits) - 1, rng.randrange(1 << bits)])


def rand_double():
    return rng.choice([0.0, -0.0, float("inf"), -1.5, 1e-300, rng.uniform(-1e9, 1e9)])


def picture():
    return zp.PictureTraits(rand_i64(), rand_i64(), rand_u(32), rand_i32(), rand_u(16), rand_u(16),
                            rand_u(16), rand_u(16), [rand_double() for _ in range(8)])


def fill_computed(tag):
    tag.computed_pts, tag.adjusted_pts, tag.scale = rand_i64(), rand_i64(), rng.choice([90000, 1000, rand_i64()])
    tag.flags, tag.extra = rand_u(64), rand_u(64)
    tag.latency = [rand_double() for _ in range(17)]


def fill_pts(tag):
    fill_computed(tag)
    tag.pts, tag.position, tag.dts, tag.qts = rand_i64(), rand_i64(), rand_i64(), rand_i64()
    tag.seed, tag.sequence, tag.pts_extra = rand_i32(), rand_i32(), rand_u(64)


def fill_frame(tag):
    fill_pts(tag)
    tag.traits = zp.FrameTraits(picture(), rand_u(32), rand_u(32), [picture(), picture()])


# The stored values in the order the tag hashes them, and the digest input.
def computed_fields(tag):
    return ([u64(v) for v in (tag.computed_pts, tag.adjusted_pts, tag.scale, tag.flags, tag.extra)]
            + [dbits(v) for v in tag.latency])


def computed_digest(tag):
    return (struct.pack("<qqqQQ", tag.computed_pts, tag.adjusted_pts, tag.scale, tag.flags, tag.extra)
            + struct.pack("<17d", *tag.latency))


def pts_fields(tag):
    return computed_fields(tag) + [u64(v) for v in (tag.pts, tag.position, tag.dts, tag.qts, tag.seed,
                                                    tag.sequence, tag.pts_extra)]


def pts_digest(tag):
    # Six 64-bit words: seed and sequence number enter as one word.
    return computed_digest(tag) + struct.pack("<qqqqiiQ", tag.pts, tag.position, tag.dts, tag.qts, tag.seed,
                                              tag.sequence, tag.pts_extra)


def picture_fields(p):
    return ([u64(v) for v in (p.inclusive_bit_pos, p.specific_bit_pos, p.flags, p.id, p.order, p.vbv_delay,
                              p.dependency_depth, p.dpb_depth)] + [dbits(v) for v in p.statistics])


def picture_digest(p):
    return struct.pack("<qqIiHHHH8d", p.inclusive_bit_pos, p.specific_bit_pos, p.flags, p.id, p.order, p.vbv_delay,
                       p.dependency_depth, p.dpb_depth, *p.statistics)


def frame_fields(tag):
    t = tag.traits
    return (pts_fields(tag) + picture_fields(t.picture) + [u64(t.field_contents), u64(t.stream_order)]
            + picture_fields(t.field_traits[0]) + picture_fields(t.field_traits[1]))


def frame_digest(tag):
    t = tag.traits
    return (pts_digest(tag) + picture_digest(t.picture) + struct.pack("<II", t.field_contents, t.stream_order)
            + picture_digest(t.field_traits[0]) + picture_digest(t.field_traits[1]))


def md5(data):
    # A hash that took in no bytes reads as 16 zero bytes.
    return hashlib.md5(data).hexdigest() if data else "0" * 32


def tags():
    out = []
    out.append(("BtTg", zp.build_tag_atom(zp.BitstreamTag()), md5(b""), "-"))
    for _ in range(3):
        tag = zp.ComputedPTS()
        fill_computed(tag)
        out.append(("CxPT", zp.build_tag_atom(tag), md5(computed_digest(tag)), ",".join(computed_fields(tag))))
        tag = zp.TagPTS()
        fill_pts(tag)
        out.append(("BiPT", zp.build_tag_atom(tag), md5(pts_digest(tag)), ",".join(pts_fields(tag))))
        tag = zp.FrameTag()
        fill_frame(tag)
        out.append(("FrTg", zp.build_tag_atom(tag), md5(frame_digest(tag)), ",".join(frame_fields(tag))))
    return out


def with_child(atom, path, replace):
    """The atom with the child at path (indices) replaced by replace(child)
    (None removes it, a list inserts several)."""
    children = zp.split_children(atom)
    if len(path) == 1:
        new = replace(children[path[0]])
        children[path[0]:path[0] + 1] = [] if new is None else (new if isinstance(new, list) else [new])
    else:
        children[path[0]] = with_child(children[path[0]], path[1:], replace)
    return zp.container(atom.code, *children)


def reads():
    frame = zp.FrameTag()
    fill_frame(frame)
    base = zp.build_frame_tag_atom(frame)
    cases = {
        "cxpw_39": ([0, 0, 1], lambda c: zp.Atom("CxPW", bytes(39))),
        "cxpw_41": ([0, 0, 1], lambda c: zp.Atom("CxPW", bytes(41))),
        "tlat_128": ([0, 0, 2], lambda c: zp.Atom("TLat", bytes(128))),
        "bipw_47": ([0, 1], lambda c: zp.Atom("BIpW", bytes(47))),
        "bipw_missing": ([0, 1], lambda c: None),
        "bttg_missing": ([0, 0, 0], lambda c: None),
        "bttg_wrong_code": ([0, 0, 0], lambda c: zp.Atom("BtTx")),
        "statistics_count_7": ([1, 0, 8], lambda c: zp.array_atom(zp.ITEM_DOUBLE, [0.0] * 7)),
        "statistics_count_9": ([1, 0, 8], lambda c: zp.array_atom(zp.ITEM_DOUBLE, [0.0] * 9)),
        "statistics_fourth_int64": ([1, 0, 8], lambda c: zp.Atom(zp.ARAY).append_int32(8).append_double(0)
                                    .append_double(0).append_double(0).append_int64(0).append_double(0)
                                    .append_double(0).append_double(0).append_double(0)),
        "statistics_short_element": ([1, 0, 8], lambda c: zp.Atom(zp.ARAY).append_int32(8).append_child(
            zp.Atom(zp.ITEM_DOUBLE, bytes(4)))),
        "flags_8_bytes": ([1, 0, 2], lambda c: zp.Atom(zp.ITEM_UINT32, bytes(8))),
        "order_as_uint32": ([1, 0, 4], lambda c: zp.uint32_item(1)),
        "bitpos_as_uint64": ([1, 0, 0], lambda c: zp.uint64_item(1)),
        "field_contents_missing": ([1, 1], lambda c: None),
        "field_traits_count_1": ([1, 3], lambda c: zp.atom_array([zp.build_picture_traits_atom(zp.PictureTraits())])),
        "field_traits_count_3": ([1, 3], lambda c: zp.atom_array([zp.build_picture_traits_atom(zp.PictureTraits())] * 3)),
        "field_traits_second_wrong": ([1, 3], lambda c: zp.container(zp.ARAY, zp.int32_item(2),
                                                                   zp.build_picture_traits_atom(zp.PictureTraits()),
                                                                   zp.Atom("mPTx"))),
        "first_child_cxpt": ([0], lambda c: zp.split_children(c)[0]),
        "frtr_missing": ([1], lambda c: None),
        "trailing_after_bipw": ([0, 1], lambda c: [c, zp.int32_item(1)]),
        "trailing_after_frtr": ([1], lambda c: [c, zp.Atom("Junk", b"xyz")]),
        "trailing_in_mptr": ([1, 0, 8], lambda c: [c, zp.text_item("z")]),
    }
    out = []
    for name, (path, replace) in cases.items():
        atom = with_child(base, path, replace)
        try:
            zp.parse_frame_tag_atom(atom)
            result = 0
        except zp.LayoutError as error:
            result = error.result
        out.append((name, atom, result))
    # A last child cut short reads as the end of the children.
    cut = zp.Atom("FrTg", base.payload[:-1])
    try:
        zp.parse_frame_tag_atom(cut)
        out.append(("cut_short", cut, 0))
    except zp.LayoutError as error:
        out.append(("cut_short", cut, error.result))
    return out


def logs():
    out = []
    cases = [(4, b"Func", b"hello"), (1, None, b"line\0rest"), (5, b"", b""), (-9, b"abc", b"x" * 300),
             (0x7FFFFFFF, b"CThing::Run", b"tab\there"), (3, b"F", bytes(range(1, 256)))]
    for level, function, text in cases:
        atom = zp.build_log_buffer_atom(level, function, text)
        out.append((level, "none" if function is None else hexs(function), hexs(text), atom))
    return out


def log_reads():
    level, name, text = zp.split_children(zp.build_log_buffer_atom(4, "F", "t"))
    cases = {
        "first_text": (name, name, text),
        "two_children": (level, name),
        "name_int32": (level, zp.int32_item(1), text),
        "level_2_bytes": (zp.Atom(zp.ITEM_INT32, bytes(2)), name, text),
        "level_uint32": (zp.uint32_item(4), name, text),
        "fourth_child": (level, name, text, zp.int32_item(1)),
        "name_not_terminated": (level, zp.Atom(zp.ITEM_TEXT, b"ab"), text),
        "name_empty_item": (level, zp.Atom(zp.ITEM_TEXT, b""), text),
        "text_embedded_nul": (level, name, zp.Atom(zp.ITEM_TEXT, b"a\0b\0")),
    }
    out = []
    for case, children in cases.items():
        atom = zp.container("CLgB", *children)
        try:
            line = zp.parse_log_buffer_atom(atom)
            out.append((case, atom, 0, line.level, hexs(line.function or b""), hexs(line.text)))
        except zp.LayoutError as error:
            out.append((case, atom, error.result, 0, "-", "-"))
    return out


def main(path):
    lines = []
    for code, atom, digest, fields in tags():
        lines.append("tag %s %s %s %s" % (code, hexs(atom.to_bytes()), digest, fields))
    for name, atom, result in reads():
        lines.append("tagread %s %s %x" % (name, hexs(atom.to_bytes()), result))
    for level, function, text, atom in logs():
        lines.append("log %d %s %s %s" % (level, function, text, hexs(atom.to_bytes())))
    for name, atom, result, level, function, text in log_reads():
        lines.append("logread %s %s %x %d %s %s" % (name, hexs(atom.to_bytes()), result, level, function, text))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
