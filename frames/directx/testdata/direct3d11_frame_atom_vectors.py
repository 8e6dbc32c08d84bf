#!/usr/bin/env python3
"""Texture-share ('11ti') and Direct3D 11 frame ('D11f') atoms built with the
independent reference model tests/oracles/zp_atoms.py (and the frame-spec
model of frames/testdata/frame_spec_atom_vectors.py); what the strict reader
must accept or refuse, decided by the model's own reading.

A share record's profile GUID is given as its 16 bytes in memory; the atom
carries bytes 0-7 and bytes 8-15, each as a little-endian uint64.

Lines (hex is lower-case, "-" stands for no bytes):
  share <index> <name hex> <legacy> <nt> <process> <guid hex> <atom hex>
      a share record (handles as hex numbers) and its '11ti' atom
  frame <case> <type> <subtype> <map mode> <share index> <atom hex>
      a frame whose spec (no adapter, no traits) has that type, subtype and
      map mode, sharing the record <share index>, and its 'D11f' atom (a
      decoder-output spec, subtype 23, is written as type 5, subtype 1)
  read <case> <atom hex> <result>
      a 'D11f' atom of a Direct3D11/Default spec that the reader must refuse
      (8c010001) or accept (0)
"""
import os
import struct
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "oracles"))
sys.path.insert(0, os.path.join(ROOT, "atoms", "testdata"))
sys.path.insert(0, os.path.join(ROOT, "frames", "testdata"))
import zp_atoms as zp  # noqa: E402
import frame_spec_atom_vectors as fs  # noqa: E402
from serializer_vectors import with_child  # noqa: E402

D11F = zp.fourcc("D11f")
TI11 = zp.fourcc("11ti")
hexs = fs.hexs

DIRECT3D11, DEFAULT, D3D11_VIDEO_DECODER = 5, 1, 23

# (name, legacy handle, NT handle, owning process, profile GUID bytes)
SHARES = [
    (b"", 0, 0, 0, bytes(16)),
    (b"", 0x40000042, 0, 0xFFFFFFFFFFFFFFFF, bytes(16)),
    (b"Global-1311768467463790320-18364758544493064720-D3D11Frame-1-123456789", 0, 0x1F4, 0xFFFFFFFFFFFFFFFF,
     uuid.UUID("1b81be68-a0c7-11d3-b984-00c04f2e73c5").bytes_le),
    (b"Local-\xc3\xa9" + b"x" * 200, 0x8000000000000001, 0xFFFFFFFFFFFFFFFE, 0x1234, bytes(range(16))),
]


def build_share_atom(share):
    name, legacy, nt, process, guid = share
    low, high = struct.unpack("<QQ", guid)
    return zp.container(TI11, zp.text_item(name), zp.uint64_item(legacy), zp.uint64_item(nt),
                        zp.uint64_item(process), zp.uint64_item(low), zp.uint64_item(high))


def build_frame_atom(frame_type, subtype, map_mode, share):
    if subtype == D3D11_VIDEO_DECODER:
        frame_type, subtype = DIRECT3D11, DEFAULT
    return zp.container(D11F, fs.build_spec_atom(frame_type, subtype, None, map_mode, None), build_share_atom(share))


def parse_share_atom(atom):
    c = zp.Cursor(atom)
    zp.read_text_item(c.take_item(zp.ITEM_TEXT))
    for _ in range(5):
        zp.read_uint64_item(c.take_item(zp.ITEM_UINT64))


def parse_frame_atom(atom):
    """The model's strict reading of a 'D11f' atom's children."""
    c = zp.Cursor(atom)
    fs.parse_spec_atom(c.take_item(fs.CAFS))
    parse_share_atom(c.take_item(TI11))


def share_lines():
    lines = []
    for index, share in enumerate(SHARES):
        name, legacy, nt, process, guid = share
        lines.append("share %d %s %x %x %x %s %s" % (index, hexs(name), legacy, nt, process, hexs(guid),
                                                   hexs(build_share_atom(share).to_bytes())))
    return lines


def frame_lines():
    cases = [
        ("target_default", DIRECT3D11, DEFAULT, 8, 1),
        ("decoder_output", DIRECT3D11, D3D11_VIDEO_DECODER, 0, 2),
        ("any_subtype", DIRECT3D11, 0, 1, 0),
        ("memory_kept", 2, 1, 3, 3),
        ("decoder_subtype_other_type", 0, D3D11_VIDEO_DECODER, 15, 0),
    ]
    lines = []
    for name, frame_type, subtype, mode, share in cases:
        atom = build_frame_atom(frame_type, subtype, mode, SHARES[share])
        lines.append("frame %s %x %x %d %d %s" % (name, frame_type, subtype, mode, share, hexs(atom.to_bytes())))
    return lines


def read_lines():
    base = build_frame_atom(DIRECT3D11, DEFAULT, 8, SHARES[1])
    u32, u64 = zp.uint32_item, zp.uint64_item
    cases = {
        "spec_missing": ([0], lambda c: None),
        "spec_wrong_code": ([0], lambda c: zp.Atom("cAFt", c.payload)),
        "spec_broken_inside": ([0, 1], lambda c: zp.int32_item(5)),
        "share_missing": ([1], lambda c: None),
        "share_wrong_code": ([1], lambda c: zp.Atom("11tj", c.payload)),
        "share_before_spec": ([0], lambda c: [build_share_atom(SHARES[0]), c]),
        "name_missing": ([1, 0], lambda c: None),
        "name_as_uint64": ([1, 0], lambda c: u64(0)),
        "name_without_nul": ([1, 0], lambda c: zp.Atom(zp.ITEM_TEXT, b"abc")),
        "legacy_as_uint32": ([1, 1], lambda c: u32(0x42)),
        "nt_missing": ([1, 2], lambda c: None),
        "process_short": ([1, 3], lambda c: zp.Atom(zp.ITEM_UINT64, bytes(4))),
        "guid_high_missing": ([1, 5], lambda c: None),
        "guid_low_as_int64": ([1, 4], lambda c: zp.int64_item(0)),
        "share_trailing_child": ([1, 5], lambda c: [c, u64(7)]),
        "trailing_child": ([1], lambda c: [c, u32(9)]),
    }
    variants = [(name, with_child(base, path, replace)) for name, (path, replace) in cases.items()]
    variants.append(("cut_short", zp.Atom(D11F, base.payload[:-1])))
    variants.append(("as_written", base))
    lines = []
    for name, atom in variants:
        try:
            parse_frame_atom(atom)
            result = 0
        except zp.LayoutError as error:
            result = error.result
        lines.append("read %s %s %x" % (name, hexs(atom.to_bytes()), result))
    return lines


def main(path):
    lines = share_lines() + frame_lines() + read_lines()
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
