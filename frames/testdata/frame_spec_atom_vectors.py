#!/usr/bin/env python3
"""Frame-spec ('cAFs') and adapter-identity ('AdaI') atoms built with the
independent reference model tests/oracles/zp_atoms.py, from the image-traits
and MD5-state models of atoms/testdata/frame_atom_vectors.py; what the strict
spec reader must accept or refuse, decided by the model's own reading.

The adapters are the test fakes of frames/testing/fake_adapter_id.h: their
identity hash is fed the serial as a little-endian int32, then the name's
bytes and one NUL.

Lines (hex is lower-case, "-" stands for no bytes or no value):
  adai <adapter> <atom hex>
      the 'AdaI' atom of an adapter: "-" for none, else
      <serial>,<maker>,<name hex> (the name hex "-" for a name-less adapter)
  spec <case> <type> <subtype> <adapter> <map mode> <m4bt hex> <atom hex>
      a frame spec and its 'cAFs' atom; the 'm4bt' atom holds the frame
      spec's traits, or is "-" for a frame spec without traits (whose atom carries the default traits)
  read <case> <atom hex> <result>
      a 'cAFs' atom naming no adapter that the reader must refuse (8c010001)
      or accept (0)
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "oracles"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "atoms", "testdata"))
import zp_atoms as zp  # noqa: E402
import frame_atom_vectors as fa  # noqa: E402
from serializer_vectors import with_child  # noqa: E402

CAFS = zp.fourcc("cAFs")
ADAI = zp.fourcc("AdaI")
TRAITS_PRESENT = 0x10
hexs = fa.hexs


def adapter_field(adapter):
    if adapter is None:
        return "-"
    serial, maker, name = adapter
    return "%d,%d,%s" % (serial, maker, hexs(name))


def build_adai_atom(adapter):
    if adapter is None:
        count, state, block = fa.md5_state(b"")
        maker, name = 0, b""
    else:
        serial, maker, name = adapter
        count, state, block = fa.md5_state(struct.pack("<i", serial) + name + b"\0")
    return zp.container(ADAI, fa.build_md5_atom(count, state, block, 0), zp.uint32_item(maker),
                        zp.text_item(name))


def build_spec_atom(frame_type, subtype, adapter, map_mode, traits):
    flags = (map_mode & 0xF) | (TRAITS_PRESENT if traits is not None else 0)
    return zp.container(CAFS, fa.build_traits_atom(traits if traits is not None else fa.default_traits()),
                        zp.uint32_item(frame_type), zp.uint32_item(subtype), build_adai_atom(adapter),
                        zp.uint32_item(flags))


def parse_adai_atom(atom):
    c = zp.Cursor(atom)
    fa.parse_md5_atom(c.take_item(fa.HHAS))
    zp.read_uint32_item(c.take_item(zp.ITEM_UINT32))
    zp.read_text_item(c.take_item(zp.ITEM_TEXT))


def parse_spec_atom(atom):
    """The model's strict reading of a 'cAFs' atom's children."""
    c = zp.Cursor(atom)
    fa.parse_traits_atom(c.take_item(fa.M4BT))
    zp.read_uint32_item(c.take_item(zp.ITEM_UINT32))
    zp.read_uint32_item(c.take_item(zp.ITEM_UINT32))
    parse_adai_atom(c.take_item(ADAI))
    zp.read_uint32_item(c.take_item(zp.ITEM_UINT32))


ADAPTERS = [None, (7, 2, b"NVIDIA GeForce RTX 4090"), (-3, 4, b"Intel(R) UHD Graphics 770"), (0, 3, b""),
            (0x7FFFFFFF, 0, b"x" * 70)]


def adai_lines():
    return ["adai %s %s" % (adapter_field(a), hexs(build_adai_atom(a).to_bytes())) for a in ADAPTERS]


def spec_lines():
    cases = [
        ("empty", 0, 0, None, 0, None),
        ("memory_read_no_adapter", 2, 1, None, 1, fa.default_traits()),
        ("d3d11_traits_adapter", 5, 1, ADAPTERS[1], 3, fa.random_traits()),
        ("decoder_target_nameless", 5, 23, ADAPTERS[3], 8, None),
        ("wide_values", 0xFFFFFFFF, 0x80000000, ADAPTERS[2], 15, fa.random_traits()),
    ]
    lines = []
    for name, frame_type, subtype, adapter, mode, traits in cases:
        traits_hex = hexs(fa.build_traits_atom(traits).to_bytes()) if traits is not None else "-"
        atom = build_spec_atom(frame_type, subtype, adapter, mode, traits)
        lines.append("spec %s %x %x %s %d %s %s" % (name, frame_type, subtype, adapter_field(adapter), mode,
                                                    traits_hex, hexs(atom.to_bytes())))
    return lines


def read_lines():
    base = build_spec_atom(2, 1, None, 1, fa.default_traits())
    u32 = zp.uint32_item
    cases = {
        "m4bt_missing": ([0], lambda c: None),
        "m4bt_wrong_code": ([0], lambda c: zp.Atom("m4bT", c.payload)),
        "m4bt_broken_inside": ([0, 8], lambda c: fa.int32_array([1, 2, 3, 4, 5])),
        "type_missing": ([1], lambda c: None),
        "type_as_int32": ([1], lambda c: zp.int32_item(2)),
        "subtype_short": ([2], lambda c: zp.Atom(zp.ITEM_UINT32, bytes(2))),
        "flags_before_adai": ([3], lambda c: [u32(1), c]),
        "adai_missing": ([3], lambda c: None),
        "adai_wrong_code": ([3], lambda c: zp.Atom("AdaJ", c.payload)),
        "adai_before_subtype": ([2], lambda c: [build_adai_atom(None), c]),
        "adai_hash_missing": ([3, 0], lambda c: None),
        "adai_hash_block_63": ([3, 0, 0, 5], lambda c: zp.array_atom(zp.ITEM_UINT8, bytes(63))),
        "adai_maker_missing": ([3, 1], lambda c: None),
        "adai_maker_as_int32": ([3, 1], lambda c: zp.int32_item(0)),
        "adai_text_missing": ([3, 2], lambda c: None),
        "adai_text_as_uint32": ([3, 2], lambda c: u32(0)),
        "adai_text_without_nul": ([3, 2], lambda c: zp.Atom(zp.ITEM_TEXT, b"")),
        "adai_trailing_child": ([3, 2], lambda c: [c, u32(5)]),
        "flags_missing": ([4], lambda c: None),
        "flags_as_uint64": ([4], lambda c: zp.uint64_item(1)),
        "trailing_child": ([4], lambda c: [c, u32(9)]),
    }
    variants = []
    for name, (path, replace) in cases.items():
        atom = with_child(base, path, replace)
        if name == "flags_before_adai":
            atom = with_child(atom, [5], lambda c: None)
        variants.append((name, atom))
    variants.append(("cut_short", zp.Atom(CAFS, base.payload[:-1])))
    variants.append(("as_written", base))
    lines = []
    for name, atom in variants:
        try:
            parse_spec_atom(atom)
            result = 0
        except zp.LayoutError as error:
            result = error.result
        lines.append("read %s %s %x" % (name, hexs(atom.to_bytes()), result))
    return lines


def main(path):
    lines = adai_lines() + spec_lines() + read_lines()
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
