#!/usr/bin/env python3
"""Atoms of a received stream, as a phone sends them, written with the
independent reference model tests/oracles/zp_atoms.py, and the fields the
tags they carry must come out with.

Lines (hex is lower-case):
  atom <name> <atom hex>
  orig <name> <pts> <seed> <position>    the tag a 'zpTg' atom wraps
  payload <name> <payload hex>           what an 'aDat' atom carries

Atoms:
  raw8    'aDat' of 8 bytes (two 4-byte elements)
  raw6    'aDat' of 6 bytes (one 4-byte element and a 2-byte remainder)
  tag1    'zpTg' wrapping a PTS tag whose Seed is a rotation code (3) and
          whose Pos has bit 1 set (the portrait/landscape inversion)
  tag2    'zpTg' wrapping another PTS tag
  tag0    'zpTg' without a wrapped tag
  pts     a plain PTS tag ('BiPT')
  log     a log buffer ('CLgB'): a registered class that is no tag
  unk<NN> 'u%03d'-style containers of codes no class registers, NN 0..16
  zero    an atom of code 0
  badtag  'zpTg' whose 'CCPt' section is missing (a tag class refuses it)
  badpts  'BiPT' cut one byte short inside (a tag class refuses it)

And what a phone's send endpoint puts on the wire for the samples the
loopback test writes (its PTS tags made without a time base, so every event
they record reads -12345):
  wire <n> <atom hex>                    the n-th atom of the stream's channel
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

F = zp.fourcc
ZPTG, CCPT, BIPT, ADAT = F("zpTg"), F("CCPt"), F("BiPT"), F("aDat")


def pts_tag(pts, seed, position, sequence):
    t = zp.TagPTS()
    t.computed_pts = t.adjusted_pts = pts
    t.scale = 90000
    t.pts, t.dts, t.qts = pts, pts - 3000, -1
    t.seed, t.position, t.sequence = seed, position, sequence
    return t


def stream_tag(orig):
    own = pts_tag(7, 0, 0, 0)
    return zp.container(ZPTG, zp.build_tag_pts_atom(own),
                        zp.container(CCPT, zp.uint32_item(BIPT), None if orig is None else zp.build_tag_pts_atom(orig)))


NO_TIME_BASE_EVENT = -12345.0
TAG_CREATED, SERIALIZED = 2, 5


def sent_tag(pts, seed, position):
    """A stream tag as the phone sends it: a copy of its source tag (PTS and
    DTS kept), both stamped when made and when serialized."""
    t = zp.TagPTS()
    t.computed_pts = t.adjusted_pts = t.pts = pts
    t.scale, t.dts, t.qts, t.seed, t.position = 90000, -1, -1, seed, position
    t.latency[0] = 1000 / 90000
    t.latency[TAG_CREATED] = t.latency[SERIALIZED] = NO_TIME_BASE_EVENT
    return zp.container(ZPTG, zp.build_tag_pts_atom(t), zp.container(CCPT, zp.uint32_item(BIPT), zp.build_tag_pts_atom(t)))


def wire_atoms(raw6, raw8):
    # 6 bytes with one tag; 8 bytes with two tags at their first byte; a log
    # line on the same channel.
    return [sent_tag(90000, 3, 2 | 0x100), zp.Atom(ADAT, raw6),
            sent_tag(93000, 5, 4), sent_tag(96000, 7, 0), zp.Atom(ADAT, raw8),
            zp.build_log_buffer_atom(3, b"Phone::Log", b"hello from the phone")]


def main(out_path):
    lines = []
    raw8 = bytes(range(1, 9))
    raw6 = bytes(range(0x11, 0x17))
    atoms = {
        "raw8": zp.Atom(ADAT, raw8),
        "raw6": zp.Atom(ADAT, raw6),
        "pts": zp.build_tag_pts_atom(pts_tag(4500, 9, 40, 2)),
        "tag0": stream_tag(None),
        "log": zp.build_log_buffer_atom(3, b"Phone::Log", b"hello from the phone"),
        "zero": zp.Atom(0, b"\1\2\3\4"),
    }
    origs = {"tag1": (90000, 3, 2 | 0x100), "tag2": (93000, 5, 4)}
    for name, (pts, seed, position) in origs.items():
        atoms[name] = stream_tag(pts_tag(pts, seed, position, 1))
        lines.append("orig %s %d %d %d" % (name, pts, seed, position))
    good = stream_tag(pts_tag(1, 1, 0, 1))
    atoms["badtag"] = zp.container(ZPTG, zp.split_children(good)[0])
    pts = atoms["pts"]
    atoms["badpts"] = zp.Atom(BIPT, bytes(pts.payload[:-1]))
    for i in range(17):
        atoms["unk%02d" % i] = zp.container(F("u%03d" % i), zp.int32_item(i))
    for name, atom in atoms.items():
        lines.append("atom %s %s" % (name, atom.to_bytes().hex()))
    for i, atom in enumerate(wire_atoms(raw6, raw8)):
        lines.append("wire %d %s" % (i, atom.to_bytes().hex()))
    lines.append("payload raw8 %s" % raw8.hex())
    lines.append("payload raw6 %s" % raw6.hex())
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
