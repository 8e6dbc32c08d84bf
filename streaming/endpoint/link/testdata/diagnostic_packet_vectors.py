#!/usr/bin/env python3
"""Network diagnostic packets ('tNtD') from the independent reference model
tests/oracles/zp_atoms.py: the bytes the writer must produce for six int64
fields, and what the reader must make of packets as they may arrive
(truncated, of another code, with items missing, of another type or width,
or followed by more items).

Reading rules: the atom code must be 'tNtD'; Sequence, SendTime and
ServerQueue (the first three children) must be int64 items of width 8, else
the packet is rejected (0x8C010001); IntervalMs reads -1 and the reserved
fields 0 when missing or not an int64 item; further children are ignored.
A child whose length runs past its container ends the children.

Lines (hex lower-case):
  write <seq> <send> <queue> <interval> <r1> <r2> <packet hex>
  read <packet hex> <result hex> <seq> <send> <queue> <interval> <r1> <r2>
      the six fields only when the result is 0
"""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

I64_MIN, I64_MAX = -(1 << 63), (1 << 63) - 1
CODE = zp.fourcc("tNtD")
LAYOUT_ERROR = 0x8C010001


def packet(fields, code=CODE):
    atom = zp.Atom(code)
    for value in fields:
        atom.append_scalar(zp.ITEM_INT64, value)
    return atom.to_bytes()


def children(payload):
    """(code, payload) of each whole child, stopping at a cut one."""
    out = []
    offset = 0
    while len(payload) - offset >= 8:
        code, length = struct.unpack_from("<II", payload, offset)
        if code == 0 or 8 + length > len(payload) - offset:
            break
        out.append((code, payload[offset + 8:offset + 8 + length]))
        offset += 8 + length
    return out


def read(data):
    if len(data) < 8:
        return LAYOUT_ERROR, None
    code, length = struct.unpack_from("<II", data, 0)
    if code != CODE or 8 + length > len(data):
        return LAYOUT_ERROR, None
    items = children(data[8:8 + length])

    def value(i):
        if i < len(items) and items[i][0] == zp.ITEM_INT64 and len(items[i][1]) == 8:
            return struct.unpack("<q", items[i][1])[0]
        return None

    fields = [value(i) for i in range(6)]
    if None in fields[:3]:
        return LAYOUT_ERROR, None
    defaults = [None, None, None, -1, 0, 0]
    return 0, [f if f is not None else defaults[i] for i, f in enumerate(fields)]


def main(out_path):
    rng = random.Random(0x744E7444)
    lines = []
    writes = [[1, 0, 0, 20, 0, 0], [I64_MAX, I64_MIN, -1, 20, 0, 0], [2, 123456789, 65536, 70000, 0, 0]]
    for _ in range(20):
        writes.append([rng.randrange(I64_MIN, I64_MAX) for _ in range(3)] + [20, 0, 0])
    for fields in writes:
        data = packet(fields)
        assert len(data) == 104
        lines.append("write %s %s" % (" ".join(map(str, fields)), data.hex()))

    good = packet([7, 1000, 4096, 20, 0, 0])
    item = lambda code, raw: struct.pack("<II", code, len(raw)) + raw  # noqa: E731
    reads = [
        good,
        packet([7, 1000, 4096, 20, 0, 0], code=zp.fourcc("tNtE")),
        struct.pack("<II", CODE, 0),                # no items at all
        struct.pack("<II", CODE, 42) + good[8:50],  # cut inside ServerQueue
        packet([7, 1000]),                          # ServerQueue missing
        packet([7, 1000, 4096]),                    # IntervalMs and reserved missing
        packet([7, 1000, 4096, 65536]),             # reserved missing
        packet([7, 1000, 4096, 20, 5, 6, 99, 98]),  # items after the sixth
    ]
    # IntervalMs of another type (int32), then reserved fields.
    payload = item(zp.ITEM_INT64, struct.pack("<q", 3)) * 3 + item(zp.ITEM_INT32, struct.pack("<i", 20))
    payload += item(zp.ITEM_INT64, struct.pack("<q", 4)) * 2
    reads.append(struct.pack("<II", CODE, len(payload)) + payload)
    # SendTime of the wrong width.
    payload = item(zp.ITEM_INT64, struct.pack("<q", 3)) + item(zp.ITEM_INT64, b"\x01\x02\x03\x04")
    payload += item(zp.ITEM_INT64, struct.pack("<q", 4))
    reads.append(struct.pack("<II", CODE, len(payload)) + payload)
    # A child claiming more than its container holds.
    payload = item(zp.ITEM_INT64, struct.pack("<q", 3)) * 3 + struct.pack("<II", zp.ITEM_INT64, 0xFFFFFFF0)
    reads.append(struct.pack("<II", CODE, len(payload)) + payload)
    for data in reads:
        result, fields = read(data)
        words = ["read", data.hex(), "%08x" % result]
        if fields is not None:
            words += [str(f) for f in fields]
        lines.append(" ".join(words))
    with open(out_path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
