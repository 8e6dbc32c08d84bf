#!/usr/bin/env python3
"""Stream-form bytes from the independent reference model
tests/oracles/zp_atoms.py: what the writer must produce for a run of counted
atoms, and what the reader must deliver for a byte stream.

An atom list is "-" or comma-separated entries, each "null" (a skipped
frame) or code:payload:uuid in hex ("-" for an empty payload).

Lines:
  write <unit> <initial uuid> <atoms> <stream hex>
  read <unit> <max size> <default uuid> <stream hex> <result hex> <atoms delivered>
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

rng = random.Random(0x57EA)


def describe(atoms):
    if not atoms:
        return "-"
    parts = []
    for a in atoms:
        if a is None:
            parts.append("null")
        else:
            parts.append("%08x:%s:%032x" % (a.code, bytes(a.payload).hex() or "-", a.uuid))
    return ",".join(parts)


def random_atom():
    size = rng.choice([0, 1, 3, 7, 8, 9, 15, 16, 17, 40, 57, 100, 1000])
    uuid = rng.choice([0, 0, 0, rng.getrandbits(128), rng.getrandbits(64)])
    code = rng.choice([zp.fourcc("Msg1"), zp.fourcc("aDat"), zp.ITEM_INT32, rng.getrandbits(32) | 1])
    if code == zp.AUID:
        code = zp.fourcc("Msg2")
    return zp.Atom(code, bytes(rng.getrandbits(8) for _ in range(size)), uuid)


def write_cases():
    u1 = 0x00112233445566778899AABBCCDDEEFF
    fixed = [
        (1, 0, [zp.Atom("Msg1", b"abc"), zp.Atom("Msg2", b"")]),
        (1, 0, [zp.Atom("Msg1", b"abc", u1), zp.Atom("Msg2", b"xy")]),
        (1, 5, [zp.Atom("Msg1", b"abc")]),
        (1, 0, [None, zp.Atom("Msg1", b"a"), None]),
        (1, 0, [zp.Atom("Msg1", b"abc", 7), zp.Atom("Msg2", b"", 9), zp.Atom("Msg3", b"z")]),
    ]
    for unit in (2, 4, 8):
        fixed.append((unit, 0, [zp.Atom("Msg1", b"abc"), zp.Atom("Msg2", bytes(range(57)), u1),
                                zp.Atom("Msg3", b"")]))
    for _ in range(24):
        unit = rng.choice([1, 2, 4, 8])
        initial = rng.choice([0, 0, rng.getrandbits(128)])
        atoms = [random_atom() if rng.random() > 0.1 else None for _ in range(rng.randrange(1, 7))]
        fixed.append((unit, initial, atoms))
    return fixed


def read_case(out, unit, max_size, default_uuid, data):
    reader = zp.StreamReader(max_size, unit, default_uuid)
    result = 0
    try:
        atoms = reader.feed(data)
    except zp.AtomError as exc:
        atoms = exc.delivered or []
        result = exc.result
    out.write("read %d %d %032x %s %08x %s\n" % (unit, max_size, default_uuid, data.hex() or "-", result,
                                               describe(atoms)))


def main(path):
    with open(path, "w") as out:
        cases = write_cases()
        for unit, initial, atoms in cases:
            data = zp.encode_stream(atoms, unit, initial)
            out.write("write %d %032x %s %s\n" % (unit, initial, describe(atoms), data.hex() or "-"))
            read_case(out, unit, zp.DEFAULT_MAX_ATOM_SIZE, 0, data)
        # A default UUID for the atoms before the first 'aUID'.
        data = zp.encode_stream([zp.Atom("Msg1", b"a"), zp.Atom("Msg2", b"b", 77), zp.Atom("Msg3", b"c")])
        read_case(out, 1, zp.DEFAULT_MAX_ATOM_SIZE, 0x1234, data)
        # Malformed 'aUID' atoms after a good atom: no child, another child, a
        # short UUID item.
        good = zp.Atom("Msg1", b"ok").to_bytes()
        for bad in [zp.Atom(zp.AUID), zp.Atom(zp.AUID).append_int32(5),
                    zp.Atom(zp.AUID).append_block(zp.ITEM_UUID, bytes(8)),
                    zp.Atom(zp.AUID, bytes(4))]:
            read_case(out, 1, zp.DEFAULT_MAX_ATOM_SIZE, 0, good + bad.to_bytes() + good)
        # Oversized headers after a good atom.
        for length, limit in [(0x7FFFFFF8, zp.DEFAULT_MAX_ATOM_SIZE), (0xFFFFFFFF, zp.DEFAULT_MAX_ATOM_SIZE),
                              (65536 - 8 + 1, 65536), (65536 - 8, 65536), (41943040 - 7, 41943040)]:
            header = zp.Atom("Big1").header()[:4] + length.to_bytes(4, "little")
            tail = bytes(rng.getrandbits(8) for _ in range(min(length, 65536)))
            read_case(out, 1, limit, 0, good + header + tail)


if __name__ == "__main__":
    main(sys.argv[1])
