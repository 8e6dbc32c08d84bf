#!/usr/bin/env python3
"""Subscription update atoms ('mCIt') written with the independent reference
model tests/oracles/zp_atoms.py, and hostile variants for the reader.

Lines (hex is lower-case):
  atom <fixture> <atom hex>
      the update of the fixture's seed and entries, entries in key order
  read <case> <1 when the update must be taken, 0 when ignored> <atom hex>
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

F = zp.fourcc
TOP = (1 << 128) - 1
MODULE = 0x77 << 64 | 0x50000

# The fixtures the tests build with the same values (entries in any order).
FIXTURES = {
    "empty": (0, []),
    "one": (1, [(0x2A, 1, MODULE)]),
    "mixed": (0x123456789, [(TOP, 1, 9), (0x1111, 1, MODULE), (1 << 64, 1 << 64, 9), (0x100, 0x40, 9),
                            (0x1111, 1, 0x50000)]),
}


def update(seed, entries):
    # Key order: first key, then count, then value, as unsigned numbers (the
    # tuples' own order).
    return zp.build_subscription_update(seed, sorted(entries))


def raw(code, *children, payload=None):
    atom = zp.Atom(F(code) if isinstance(code, str) else code, payload or b"")
    for child in children:
        atom.append_child(child)
    return atom


def tup(first, count, value, empty=True, extra=None):
    key = raw("tTSk", raw("tSKy", zp.uuid_item(first), zp.uuid_item(count)), raw("aUID", zp.uuid_item(value)))
    children = [key]
    if empty:
        children.append(raw("tvEm", payload=extra))
    return raw("tTup", *children)


def mcit(seed_item, *tuples, trailer=b""):
    treap = raw("tTrp", *tuples)
    treap.payload += trailer
    return raw("mCIt", seed_item, treap)


def hostile():
    seed = zp.int64_item(7)
    good = tup(5, 1, 9)
    many = [tup(i, 1, 9) for i in range(4096)]
    return [
        ("good", 1, mcit(seed, good)),
        ("empty-treap", 1, mcit(seed)),
        ("run-to-top", 1, mcit(seed, tup(TOP - 3, 4, 9))),
        ("entries-4096", 1, mcit(seed, *many)),
        ("entries-4097", 0, mcit(seed, *many, tup(5000, 1, 9))),
        ("no-tvEm", 0, mcit(seed, tup(5, 1, 9, empty=False))),
        ("tvEm-not-empty", 1, mcit(seed, tup(5, 1, 9, extra=b"\0" * 8))),
        ("count-0", 0, mcit(seed, tup(5, 0, 9))),
        ("run-past-top", 0, mcit(seed, tup(TOP - 3, 5, 9))),
        ("count-all-but-one", 1, mcit(seed, tup(1, TOP, 9))),
        ("count-all", 0, mcit(seed, tup(2, TOP, 9))),
        ("extra-children", 1, raw("mCIt", seed, raw("tTrp", raw("tTup", *zp.split_children(good), raw("xtra"))),
                                   zp.int32_item(1))),
        ("wrong-code", 0, raw("mCIu", seed, raw("tTrp", good))),
        ("no-seed", 0, raw("mCIt", raw("tTrp", good))),
        ("seed-int32", 0, mcit(zp.int32_item(7), good)),
        ("no-treap", 0, raw("mCIt", seed)),
        ("tuple-wrong-code", 0, mcit(seed, raw("tTuq", *zp.split_children(good)))),
        ("key-uuid-short", 0, mcit(seed, raw("tTup", raw("tTSk", raw("tSKy", zp.uuid_item(5),
                                                                     zp.uint64_item(1)),
                                                         raw("aUID", zp.uuid_item(9))), raw("tvEm")))),
        ("no-value", 0, mcit(seed, raw("tTup", raw("tTSk", raw("tSKy", zp.uuid_item(5), zp.uuid_item(1))),
                                       raw("tvEm")))),
        ("trailing-bytes", 0, mcit(seed, good, trailer=b"\1\2\3")),
        ("trailing-atom", 0, mcit(seed, good, trailer=raw("abcd").to_bytes())),
        ("empty-atom", 0, zp.Atom(F("mCIt"))),
    ]


def main(out_path):
    lines = []
    for name, (seed, entries) in FIXTURES.items():
        lines.append("atom %s %s" % (name, update(seed, entries).to_bytes().hex()))
    for name, ok, atom in hostile():
        lines.append("read %s %d %s" % (name, ok, atom.to_bytes().hex()))
    with open(out_path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
