#!/usr/bin/env python3
"""Atom bytes, cursor walks, validity and printed forms from the independent
reference model tests/oracles/zp_atoms.py.

Lines (hex is lower-case, "-" stands for no bytes):
  build <name> <hex>               atoms the C++ test builds under the same name
  walk <hex container> <children>  children a cursor yields: code:length,... or "-"
  valid <code> <length> <0|1>      the scalar-item validity rule
  print <hex atom> <text>          the bracketed atom reference
  counted <uuid hex> <hex atom> <text>  the counted-atom description
  bytes <0|1 reversed> <hex> <text>     the readable form of a byte string
"""
import os
import random
import sys
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

rng = random.Random(0xA70A5)


def hexs(data):
    return bytes(data).hex() or "-"


def builds():
    out = []
    out.append(("aray_header", zp.Atom("Aray", bytes(12)).header()))
    scalars = (zp.Atom("Tst1")
               .append_uint8(7).append_char(65).append_uint16(0xBEEF).append_uint32(0xDEADBEEF)
               .append_int32(-5).append_uint64(2**63 + 5).append_int64(-2**40).append_double(0.1)
               .append_uuid(0x00112233445566778899AABBCCDDEEFF)
               .append_text("abc").append_text("").append_text(None))
    out.append(("scalars", scalars.to_bytes()))
    out.append(("array_int32", zp.Atom("Tst2").append_array(zp.ITEM_INT32, [1, -2, 3, 0x7FFFFFFF]).to_bytes()))
    out.append(("array_bytes", zp.array_atom(zp.ITEM_UINT8, list(range(64))).to_bytes()))
    inner = zp.container("Innr", zp.int32_item(1), zp.container("Deep", zp.text_item("x")))
    out.append(("nested", zp.container("Outr", inner, zp.uint32_item(2), zp.Atom("Empt")).to_bytes()))
    out.append(("uuid_atom", zp.uuid_atom(0xFEDCBA98765432100123456789ABCDEF).to_bytes()))
    return out


def random_child():
    """A child of a random code and length, sometimes of code 0."""
    code = rng.choice([0, zp.ITEM_INT32, zp.ITEM_TEXT, zp.fourcc("Chld"), rng.getrandbits(32)])
    return zp.Atom(code, bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 12))))


def walks():
    """Containers whose payload holds children, possibly a zero code, a child cut
    short or stray bytes at the end, with what the oracle's cursor yields."""
    out = []
    for i in range(60):
        payload = b"".join(random_child().to_bytes() for _ in range(rng.randrange(0, 5)))
        tail = rng.randrange(4)
        if tail == 1:
            payload += bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 8)))  # stray bytes
        elif tail == 2 and payload:
            payload = payload[:rng.randrange(len(payload))]  # cut short anywhere
        elif tail == 3:
            # a child announcing one byte more than remains
            payload += zp.Atom(zp.fourcc("Long"), bytes(3)).header()[:4] + (4).to_bytes(4, "little") + bytes(3)
        container = zp.Atom(zp.fourcc("Cont"), payload)
        cursor = zp.Cursor(container)
        children = []
        while True:
            child = cursor.next_item(True)
            if child is None:
                break
            children.append("%08x:%d" % (child.code, child.length))
        out.append((container.to_bytes(), ",".join(children) or "-"))
    return out


def validity():
    out = []
    codes = [0, zp.SCALAR_BASE, zp.fourcc("Aray"), 0x45000001, 0x43FFFFFF, 0x44FFFFFF]
    codes += [zp.SCALAR_BASE | t for t in range(1, 52)]
    for code in codes:
        t = zp.scalar_type(code)
        width = zp.SCALAR_WIDTHS[t] if t < 48 else 5
        for length in sorted({0, max(width - 1, 0), width, width + 1, 0xFFFFFFF7, 0xFFFFFFF8, 0xFFFFFFFF}):
            item = types.SimpleNamespace(code=code, length=length)
            out.append((code, length, 1 if zp.is_valid_scalar_item(item) else 0))
    return out


def prints():
    atoms = [
        zp.build_hello(1, 3, 42),
        zp.int32_item(-1),
        zp.Atom(0x7F202041, bytes(3)),
        zp.Atom(0x1F414141),
        zp.Atom(zp.fourcc("a b ")),
        zp.Atom(0x41414180),
    ]
    out = [(a.to_bytes(), zp.atom_ref_text(a)) for a in atoms]
    counted = []
    for uuid in [0, 1, 0x1122, 2**64, (2**64 - 1) << 64 | 5, 0xFEDCBA98765432100123456789ABCDEF]:
        atom = zp.Atom("Msg1", b"abc", uuid)
        counted.append((uuid, atom.to_bytes(), zp.counted_atom_text(atom)))
    return out, counted


def byte_strings():
    cases = [b"oleH", b"\x41\x00", b"\x41\x7f", b"", bytes(range(0x20, 0x80)) * 3,
             bytes([0x41]) * 250, bytes([0x42]) * 251, bytes([0x41]) * 250 + b"\x00",
             b"\x00" + bytes([0x41]) * 260, b"\x1f", b"\x80", b" ~"]
    out = []
    for data in cases:
        for reversed_ in (0, 1):
            out.append((reversed_, data, zp.append_bytes_or_hex(data, bool(reversed_))))
    return out


def main(path):
    with open(path, "w") as out:
        for name, data in builds():
            out.write("build %s %s\n" % (name, hexs(data)))
        for data, children in walks():
            out.write("walk %s %s\n" % (hexs(data), children))
        for code, length, valid in validity():
            out.write("valid %08x %d %d\n" % (code, length, valid))
        printed, counted = prints()
        for data, text in printed:
            out.write("print %s %s\n" % (hexs(data), text))
        for uuid, data, text in counted:
            out.write("counted %032x %s %s\n" % (uuid, hexs(data), text))
        for reversed_, data, text in byte_strings():
            out.write("bytes %d %s %s\n" % (reversed_, hexs(data), text))


if __name__ == "__main__":
    main(sys.argv[1])
