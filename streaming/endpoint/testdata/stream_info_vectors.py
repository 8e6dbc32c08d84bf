#!/usr/bin/env python3
"""Stream-description, stream-table and time-base atoms written from their
field tables with the independent reference model tests/oracles/zp_atoms.py.

The writer of every 'CLgB' origin atom also stores its own process's ids,
which only a running process knows: here they are the stand-ins WRITER, and
the tests swap them with their own process's ids before comparing or
reading.

Lines (hex is lower-case):
  atom <fixture> <atom hex>
      the class atom of a named fixture (the tests build the same objects)
  read <case> <result hex> <atom hex>
      an atom to read through the registry: 0 when it must read, else the
      result code it must fail with
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "atoms", "testdata"))
from frame_atom_vectors import build_traits_atom, default_traits  # noqa: E402

F = zp.fourcc
ZPSI, SIVI, SIAU, SILG, SITA, SICH, SETB = (F(c) for c in ("zpsI", "sIVi", "sIAu", "sILg", "sITa", "sICh", "SEtb"))
MXSL, CCPT, CLGB, AUID, HCID, STTR = (F(c) for c in ("mxSL", "CCPt", "CLgB", "aUID", "hcID", "StTr"))
CTIB, CFTS, CFDU, CFTV, ASTY, ASTR, FRRT, RECT = (F(c) for c in ("CTib", "cfTS", "cfDu", "cfTV", "asTy", "asTr",
                                                                  "FrRt", "reCt"))
ITEM_BYTE = 0x44000002


def u32(v):
    return v & 0xFFFFFFFF


def aUID(u):
    return zp.container(AUID, zp.uuid_item(u))


def byte_item(v):
    return zp.Atom(ITEM_BYTE, bytes([v]))


def time_base(era=(0, 0.0), unit=(1, 0.0), wall=True):
    def tv(code, v):
        return zp.container(code, zp.container(CFTV, zp.int64_item(v[0]), zp.double_item(v[1])))
    return zp.container(SETB, zp.container(CTIB, tv(CFTS, era), tv(CFDU, unit)), byte_item(1 if wall else 0))


def ccpt(code, obj=None):
    return zp.container(CCPT, zp.uint32_item(code), obj)


WRITER = tuple(0xB007 << 64 | i for i in (1, 2, 3))  # boot, process, module


def origin(ids=(0, 0, 0), hops=(0, 0, 0), writer=WRITER):
    return zp.container(CLGB, *[aUID(i) for i in ids], *[zp.int32_item(h) for h in hops],
                        *[aUID(i) for i in writer])


def info_level(klass, fmt, approx, scale, mux, suuid, tb, group, proxy, orig, rev, code=ZPSI):
    return zp.container(code, zp.container(HCID, zp.uint64_item(klass)),
                        zp.container(STTR, zp.uint32_item(u32(fmt[0])), zp.int32_item(fmt[1]), zp.int32_item(fmt[2])),
                        zp.int64_item(approx), zp.int32_item(scale), aUID(mux), aUID(suuid), ccpt(SETB, tb),
                        aUID(group), zp.uint32_item(proxy), orig, zp.int64_item(rev))


MARKER = 4  # the StreamUUID of a description made with an explicit mux channel id
ORIGIN = origin(ids=(0x11 << 64 | 0x12, 0x21, 0x31 << 64 | 0x32), hops=(1, 2, 3))

# The fixtures, field for field as streaming/endpoint/stream_info_atoms_test.cpp builds them.


def plain():
    return info_level(0x20000, (F("v264"), 500000, 800000), 77, 90000, 0x1234 << 64 | 0x20000, MARKER,
                      time_base(), 0xABCD, 1, ORIGIN, 5)


def video():
    t = default_traits()
    t["width"], t["height"], t["format"] = 1920, 1080, u32(F("420v"))
    base = info_level(0x20000, (F("v264"), 4000000, 6000000), 1000, 90000, 0x51 << 64 | 0x20000, MARKER,
                      time_base(), 0, 1, ORIGIN, 7)
    return zp.container(SIVI, base, build_traits_atom(t),
                        zp.container(FRRT, zp.int32_item(30000), zp.int32_item(1001), zp.double_item(30000 / 1001)),
                        zp.uint64_item(0x0001000000000002),
                        zp.container(RECT, *(zp.double_item(v) for v in (0.0, 0.0, 1.0, 0.5))), zp.int32_item(1))


def audio():
    base = info_level(0x30001, (F("aPCM"), 1536000, 1536000), -1, 48000, 0x61 << 64 | 0x30001, MARKER,
                      time_base(), 0, 1, ORIGIN, 7)
    return zp.container(SIAU, base, zp.container(ASTR, zp.container(ASTY, zp.uint32_item(6)), zp.int32_item(2),
                                                 zp.int32_item(48000)),
                        zp.int32_item(1), zp.uint64_item(0x8000))


def log():
    base = info_level(0x40001, (F("oLog"), 0, 0x20000), -1, 1000, 0x71 << 64 | 0x40001, MARKER,
                      time_base(), 0, 1, ORIGIN, 0)
    flags = 0x4000000100000002
    return zp.container(SILG, base, zp.uint32_item(flags & 0xFFFFFFFF), zp.uint32_item(flags >> 32), zp.int32_item(2))


def table(streams, code=SITA, mux=0x81 << 64 | 0x10000):
    # The table's origin is cleared, as the endpoints make theirs.
    base = info_level(0x10000, (F("oTab"), 0, -1), -1, 90000, mux, MARKER, time_base(), 0, 1, origin(), 9)
    return zp.container(code, base, zp.container(MXSL, *[ccpt(ZPSI, s) for s in streams]))


def channel(streams):
    return zp.container(SICH, table(streams, mux=0x91 << 64 | 0x10000), zp.uuid_item(0xC1 << 64 | 0xC2),
                        zp.uuid_item(0xD1), zp.uint64_item(3), zp.text_item("Front"), zp.text_item(""),
                        zp.text_item("k=v"), zp.int32_item(4))


FIXTURES = {
    "plain": plain(),
    "video": video(),
    "audio": audio(),
    "log": log(),
    "table_empty": table([]),
    "table3": table([video(), audio(), log()]),
    "channel": channel([audio(), table([log()])]),
    "timebase": time_base(era=(123456789, 0.25), unit=(11111, 0.111), wall=False),
}


def with_children(atom, children):
    out = zp.Atom(atom.code)
    for c in children:
        out.append_child(c)
    return out


def read_cases():
    ok, layout, not_sub, missing = 0, zp.R_LAYOUT, zp.R_NOT_SUBCLASS, zp.R_NO_SERIALIZATION
    base = plain().children()
    cases = []
    # Optional children defaulted: the level ends after TimeScaleHz.
    cases.append(("level_ends_after_timescale", ok, with_children(plain(), base[:4])))
    cases.append(("level_ends_before_timescale", layout, with_children(plain(), base[:3])))
    # The seventh child is some other atom: consumed, the time base is empty.
    seventh = list(base)
    seventh[6] = aUID(0x99)
    cases.append(("seventh_child_other", ok, with_children(plain(), seventh)))
    cases.append(("no_translation_tb", ok, with_children(plain(), base[:6] + [ccpt(SETB)] + base[7:])))
    # Stream-list entries.
    cases.append(("list_entry_wrong_code", layout,
                  with_children(table([]), table([]).children()[:1] + [zp.container(MXSL, ccpt(SIVI, video()))])))
    cases.append(("list_entry_timebase", not_sub,
                  with_children(table([]), table([]).children()[:1] + [zp.container(MXSL, ccpt(ZPSI, time_base()))])))
    cases.append(("list_entry_unknown_class", missing,
                  with_children(table([]), table([]).children()[:1] +
                                [zp.container(MXSL, ccpt(ZPSI, zp.container(F("zzzz"), zp.int32_item(1))))])))
    cases.append(("list_entry_empty", ok,
                  with_children(table([]), table([]).children()[:1] + [zp.container(MXSL, ccpt(ZPSI))])))
    cases.append(("table_without_list", layout, with_children(table([]), table([]).children()[:1])))
    # Log: ends after the low half of Flags.
    lg = log().children()
    cases.append(("log_low_half_only", ok, with_children(log(), lg[:2])))
    # Video without 'reCt' and Track reads; without 'FrRt' it does not.
    vi = video().children()
    cases.append(("video_without_region_track", ok, with_children(video(), vi[:4])))
    cases.append(("video_without_framerate", layout, with_children(video(), vi[:2])))
    # Channel texts: one without its NUL reads as empty.
    ch = channel([]).children()
    ch[4] = zp.Atom(zp.ITEM_TEXT, b"Front")
    cases.append(("channel_text_without_nul", ok, with_children(channel([]), ch)))
    cases.append(("channel_missing_num", layout, with_children(channel([]), channel([]).children()[:7])))
    # Wrong scalar width inside a required child.
    bad = list(base)
    bad[3] = zp.Atom(zp.ITEM_INT32, b"\x01\x02")
    cases.append(("timescale_short_item", layout, with_children(plain(), bad)))
    # Time base without its byte, or with a byte of the wrong length.
    tb = time_base().children()
    cases.append(("timebase_without_flag", layout, with_children(time_base(), tb[:1])))
    cases.append(("timebase_long_flag", layout, with_children(time_base(), [tb[0], zp.Atom(ITEM_BYTE, b"\x01\x00")])))
    # A peer's fraction outside [-0.5, 0.5), or not a number, is normalised.
    cases.append(("timebase_unnormalised", ok, time_base(era=(5, 3.75), unit=(1, float("nan")))))
    # Tables nested inside tables past the envelope depth limit.
    nested = table([])
    for _ in range(40):
        nested = table([nested])
    cases.append(("nesting_past_limit", layout, nested))
    shallow = table([])
    for _ in range(4):
        shallow = table([shallow])
    cases.append(("nesting_within_limit", ok, shallow))
    # 1024 streams read; 1025 do not.
    entry = ccpt(ZPSI)
    for count, result in ((1024, ok), (1025, layout)):
        lst = zp.Atom(MXSL)
        for _ in range(count):
            lst.append_child(entry)
        cases.append(("streams_%d" % count, result, with_children(table([]), table([]).children()[:1] + [lst])))
    return cases


def main(out_path):
    lines = []
    for name, atom in FIXTURES.items():
        lines.append("atom %s %s" % (name, atom.to_bytes().hex()))
    for name, result, atom in read_cases():
        lines.append("read %s %x %s" % (name, result & 0xFFFFFFFF, atom.to_bytes().hex()))
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
