#!/usr/bin/env python3
"""Stream sample tag ('zpTg') and notification tag ('zpNT') atoms, digests
and texts, written from their field tables with the independent reference
model tests/oracles/zp_atoms.py and python's hashlib.

The fixtures are the tags the tests build with the same values:
  A      a PTS tag's fields (below), no source tag
  B      other fields, the source of the re-stamped tags

Lines (hex is lower-case, "-" no bytes):
  atom <fixture> <atom hex>
  digest <fixture> <md5 hex of the documented byte order>
  text <fixture> <Print text>              (notification tags)
  read <case> <result hex> <class or -> <rewritten atom hex or -> <atom hex>
      an atom read through the registry: 0 and the class made, and the atom
      that class writes back; else the result code it must fail with
"""
import copy
import hashlib
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

F = zp.fourcc
ZPTG, ZPNT, CCPT, BIPT, CXPT, BTTG = (F(c) for c in ("zpTg", "zpNT", "CCPt", "BiPT", "CxPT", "BtTg"))
CXPW, TLAT, BIPW = F("CxPW"), F("TLat"), F("BIpW")
ITEM_U32, ITEM_I32, ITEM_I64, ITEM_DOUBLE, ITEM_TEXT = 0x44000007, 0x44000008, 0x4400000A, 0x4400000C, 0x44000030
LAYOUT, NO_SER, NOT_SUBCLASS = 0x8C010001, 0x8C010002, 0x8C010004


def hexs(data):
    return bytes(data).hex() or "-"


def tag_a():
    t = zp.TagPTS()
    t.computed_pts, t.adjusted_pts, t.scale, t.flags, t.extra = 1000, 1001, 90000, 5, 0x1122334455667788
    t.latency = [i * 1.5 for i in range(17)]
    t.pts, t.position, t.dts, t.qts, t.seed, t.sequence, t.pts_extra = 1000, 7, 990, -1, 3, 9, 0xA5
    return t


def tag_b():
    t = zp.TagPTS()
    t.computed_pts, t.adjusted_pts, t.scale, t.flags, t.extra = 123456789, 123456700, 1000, 2, 0
    t.latency = [0.25 * i - 1 for i in range(17)]
    t.pts, t.position, t.dts, t.qts = 123456789, -2, -1, 77
    t.seed, t.sequence, t.pts_extra = -4, 0x7FFFFFFF, 0xFFFFFFFFFFFFFFFF
    return t


# A stream tag: its own PTS-tag levels and the source tag (None, or an atom
# with its digest).
class Stream:
    def __init__(self, fields, orig=None):
        self.fields, self.orig = fields, orig

    def atom(self):
        return zp.container(ZPTG, zp.build_tag_pts_atom(self.fields),
                            zp.container(CCPT, zp.uint32_item(BIPT), None if self.orig is None else self.orig.atom()))

    def digest_input(self):
        orig = b"\0" * 8 if self.orig is None else self.orig.digest_input()
        return pts_digest(self.fields) + orig


class Plain:
    def __init__(self, fields):
        self.fields = fields

    def atom(self):
        return zp.build_tag_pts_atom(self.fields)

    def digest_input(self):
        return pts_digest(self.fields)


def pts_digest(t):
    return (struct.pack("<qqqQQ", t.computed_pts, t.adjusted_pts, t.scale, t.flags, t.extra)
            + struct.pack("<17d", *t.latency)
            + struct.pack("<qqqqiiQ", t.pts, t.position, t.dts, t.qts, t.seed, t.sequence, t.pts_extra))


def restamped(fields, pts, dts):
    t = copy.deepcopy(fields)
    if pts >= 0:
        t.pts = t.computed_pts = t.adjusted_pts = pts
    if dts >= 0:
        t.dts = dts
    return t


def stream_fixtures():
    a, b = tag_a(), tag_b()
    inner = Stream(b, Plain(b))
    return {
        "t_empty": Stream(a),
        "t_pts": Stream(b, Plain(b)),
        "t_restamp": Stream(restamped(b, 5000, 4000), Plain(b)),
        "t_keep": Stream(restamped(b, -1, 5), Plain(b)),
        "t_nested": Stream(b, inner),
    }


# A notification tag.
def notification(code, message, par0, par1, par2, par3):
    return dict(code=code, message=message, par0=par0, par1=par1, par2=par2, par3=par3)


def notification_atom(n):
    return zp.container(ZPNT, zp.Atom(BTTG), zp.uint32_item(n["code"] & 0xFFFFFFFF), zp.int64_item(n["par0"]),
                        zp.double_item(n["par1"]), zp.double_item(n["par2"]),
                        zp.Atom(ITEM_TEXT, n["message"] + b"\0"), zp.Atom(ITEM_TEXT, n["par3"] + b"\0"))


def notification_digest(n):
    return (struct.pack("<Iqdd", n["code"] & 0xFFFFFFFF, n["par0"], n["par1"], n["par2"])
            + n["message"] + b"\0" + n["par3"] + b"\0")


NAMES = {0x100: "sncDisconnectUnknown", 0x501: "sncUserMessageGenericClientOnly", 0x700: "sncBrowsingStarted",
         0x70A: "sncConnectionAttemptEndedWithSuccess"}


def notification_text(n):
    code = n["code"] & 0xFFFFFFFF
    return '[%s(%u) Message:"%s" Par0:%d Par1:%.3f Par2:%.3f Par3:"%s"]' % (
        NAMES.get(n["code"], "<unknown>"), code, n["message"].decode(), n["par0"], n["par1"], n["par2"],
        n["par3"].decode())


def notification_fixtures():
    return {
        "n_basic": notification(0x501, b"Peer too old", 3, 1.23456, -2.5, b"Update the app."),
        "n_null": notification(0x700, b"", 0, 0.0, 0.0, b""),
        "n_unknown": notification(4000, b"x", -5, 0.0, 1e6, b""),
        "n_minus1": notification(-1, b"Successfully connected to server.", 1 << 40, 0.0005, 2.0, b"p3"),
        "n_last": notification(0x70A, b"", 0, 0.0, 0.0, b""),
    }


def with_child(atom, path, replace):
    """A copy of atom whose child at path (indexes into nested children) is
    replaced by replace(child) (None drops it)."""
    children = zp.split_children(atom)
    i = path[0]
    if len(path) == 1:
        new = replace(children[i])
    else:
        new = with_child(children[i], path[1:], replace)
    children = children[:i] + ([] if new is None else [new]) + children[i + 1:]
    return zp.container(atom.code, *children)


def reads(streams, notes):
    empty = streams["t_empty"].atom()
    pts = streams["t_pts"].atom()
    note = notification_atom(notes["n_basic"])
    out = []

    def ok(name, atom, cls, rewritten=None):
        out.append((name, 0, cls, (rewritten or atom).to_bytes(), atom.to_bytes()))

    def bad(name, atom, code):
        out.append((name, code, "-", b"", atom.to_bytes()))

    ok("zpTg", empty, "ZPTag")
    ok("zpTg-orig-pts", pts, "ZPTag")
    ok("zpTg-nested", streams["t_nested"].atom(), "ZPTag")
    ok("zpTg-extra-child", zp.container(ZPTG, *zp.split_children(empty), zp.int32_item(1)), "ZPTag", empty)
    resize = lambda n: (lambda c: zp.Atom(c.code, bytes(c.payload[:n]) + b"\0" * max(0, n - c.length)))
    # 'zpTg' -> 'BiPT' -> 'CxPT' -> ['BtTg', 'CxPW', 'TLat'], 'BIpW'
    bad("CxPW-39", with_child(empty, [0, 0, 1], resize(39)), LAYOUT)
    bad("CxPW-41", with_child(empty, [0, 0, 1], resize(41)), LAYOUT)
    bad("CxPW-as-CPxW", with_child(empty, [0, 0, 1], lambda c: zp.Atom(F("CPxW"), bytes(c.payload))), LAYOUT)
    bad("TLat-135", with_child(empty, [0, 0, 2], resize(135)), LAYOUT)
    bad("BIpW-49", with_child(empty, [0, 1], resize(49)), LAYOUT)
    bad("BtTg-missing", with_child(empty, [0, 0, 0], lambda c: None), LAYOUT)
    bad("BiPT-missing", with_child(empty, [0], lambda c: None), LAYOUT)
    bad("CCPt-missing", with_child(empty, [1], lambda c: None), LAYOUT)
    bad("CCPt-code-CxPT", with_child(empty, [1], lambda c: zp.container(CCPT, zp.uint32_item(CXPT))), LAYOUT)
    bad("CCPt-code-int32", with_child(empty, [1], lambda c: zp.container(CCPT, zp.int32_item(BIPT))), LAYOUT)
    bad("CCPt-byte-after", with_child(pts, [1], lambda c: zp.Atom(CCPT, bytes(c.payload) + b"\1")), LAYOUT)
    # A newer writer's children after the wrapped tag are skipped; one that
    # runs past the section is not.
    ok("CCPt-child-after", with_child(pts, [1], lambda c: zp.container(CCPT, *zp.split_children(c),
                                                                           zp.int32_item(1))), "ZPTag", pts)
    bad("CCPt-child-after-cut", with_child(pts, [1], lambda c: zp.Atom(
        CCPT, bytes(c.payload) + struct.pack("<II", ITEM_I32, 5) + bytes(4))), LAYOUT)
    bad("CCPt-unknown-class", with_child(empty, [1], lambda c: zp.container(
        CCPT, zp.uint32_item(BIPT), zp.container(F("xxxx"), zp.int32_item(1)))), NO_SER)
    bad("CCPt-notification", with_child(empty, [1], lambda c: zp.container(CCPT, zp.uint32_item(BIPT), note)),
        NOT_SUBCLASS)
    # Nesting: every 'zpTg' but the innermost fills its 'CCPt' section; the
    # reader allows 16 filled sections.
    for depth, result in ((17, 0), (18, LAYOUT), (200, LAYOUT)):
        s = Stream(tag_a())
        for _ in range(depth - 1):
            s = Stream(tag_a(), s)
        if result == 0:
            ok("zpTg-depth-%d" % depth, s.atom(), "ZPTag")
        else:
            bad("zpTg-depth-%d" % depth, s.atom(), result)

    ok("zpNT", note, "ZPNotificationTag")
    ok("zpNT-null-texts", notification_atom(notes["n_null"]), "ZPNotificationTag")
    empty_text = lambda c: zp.Atom(ITEM_TEXT, b"")
    no_nul = lambda c: zp.Atom(ITEM_TEXT, b"abc")
    cleared = notification(0x501, b"", 3, 1.23456, -2.5, b"Update the app.")
    ok("zpNT-message-len0", with_child(note, [5], empty_text), "ZPNotificationTag", notification_atom(cleared))
    ok("zpNT-message-no-nul", with_child(note, [5], no_nul), "ZPNotificationTag", notification_atom(cleared))
    ok("zpNT-inner-nul", with_child(note, [5], lambda c: zp.Atom(ITEM_TEXT, b"ab\0cd\0")), "ZPNotificationTag",
       notification_atom(notification(0x501, b"ab", 3, 1.23456, -2.5, b"Update the app.")))
    ok("zpNT-extra-child", zp.container(ZPNT, *zp.split_children(note), zp.int32_item(1)), "ZPNotificationTag",
       note)
    bad("zpNT-code-int32", with_child(note, [1], lambda c: zp.Atom(ITEM_I32, bytes(c.payload))), LAYOUT)
    bad("zpNT-par0-4-bytes", with_child(note, [2], lambda c: zp.Atom(ITEM_I64, bytes(c.payload[:4]))), LAYOUT)
    bad("zpNT-par1-int64", with_child(note, [3], lambda c: zp.Atom(ITEM_I64, bytes(c.payload))), LAYOUT)
    bad("zpNT-BtTg-missing", with_child(note, [0], lambda c: None), LAYOUT)
    bad("zpNT-par3-missing", with_child(note, [6], lambda c: None), LAYOUT)
    bad("unknown-class", zp.container(F("zpXX"), zp.int32_item(1)), NO_SER)
    return out


def main(path):
    streams, notes = stream_fixtures(), notification_fixtures()
    lines = []
    for name, s in streams.items():
        lines.append("atom %s %s" % (name, hexs(s.atom().to_bytes())))
        lines.append("digest %s %s" % (name, hashlib.md5(s.digest_input()).hexdigest()))
    for name, n in notes.items():
        lines.append("atom %s %s" % (name, hexs(notification_atom(n).to_bytes())))
        lines.append("digest %s %s" % (name, hashlib.md5(notification_digest(n)).hexdigest()))
        lines.append("text %s %s" % (name, notification_text(n)))
    for name, result, cls, rewritten, atom in reads(streams, notes):
        lines.append("read %s %x %s %s %s" % (name, result, cls, hexs(rewritten), hexs(atom)))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
