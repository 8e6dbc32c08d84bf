#!/usr/bin/env python3
"""Slice packings of a decode job, built apart from the decoder's packer.

Each case lists its units (kind and bytes) and, per packaging mode 0-5, the
packed bytes (without the zero padding) and the byte offset of each unit's
prefix. Modes: 0 bare units; 1 and 2 a 2- and 4-byte big-endian length; 3 a
start code 00 00 01, with a leading 00 before the first unit and before
sequence and picture parameter sets; 4 the start code 00 00 00 01; 5 the
start code 00 00 01. Kind 1 (already framed data) gets no prefix in any mode,
kind 2 (side data) none in the start-code modes.

A unit too long for its length prefix is refused.

Line format:  case NAME / unit KIND HEX / pack MODE HEX OFFSETS(comma) / refuse MODE / end
"""
import random
import sys


def prefix(mode, kind, unit, first):
    if kind == 1 or (kind == 2 and mode >= 3):
        return b''
    n = len(unit)
    if mode == 0:
        return b''
    if mode == 1:
        if n > 0xFFFF:
            raise OverflowError('a 2-byte length cannot hold the unit')
        return n.to_bytes(2, 'big')
    if mode == 2:
        return n.to_bytes(4, 'big')
    if mode == 3:
        nal_type = unit[0] & 0x1F if unit else -1
        return b'\x00\x00\x00\x01' if first or nal_type in (7, 8) else b'\x00\x00\x01'
    if mode == 4:
        return b'\x00\x00\x00\x01'
    return b'\x00\x00\x01'


def pack(mode, units):
    out, offsets = bytearray(), []
    for i, (kind, unit) in enumerate(units):
        offsets.append(len(out))
        out += prefix(mode, kind, unit, i == 0)
        out += unit
    return bytes(out), offsets


def unit(rng, header, size):
    return bytes([header]) + bytes(rng.randrange(1, 256) for _ in range(size - 1))


def main(path):
    rng = random.Random(95)
    cases = {
        'idr_with_parameter_sets': [(0, unit(rng, 0x67, 12)), (0, unit(rng, 0x68, 5)),
                                    (0, unit(rng, 0x65, 300)), (0, unit(rng, 0x65, 41))],
        'slices_with_sets_between': [(0, unit(rng, 0x41, 70)), (0, unit(rng, 0x67, 9)),
                                     (0, unit(rng, 0x68, 4)), (0, unit(rng, 0x01, 3)),
                                     (0, unit(rng, 0x41, 1))],
        'framed_and_side_data': [(1, unit(rng, 0x00, 20)), (0, unit(rng, 0x21, 33)),
                                 (2, unit(rng, 0x01, 7)), (0, unit(rng, 0x25, 16))],
        'long_unit': [(0, unit(rng, 0x65, 70000))],
    }
    with open(path, 'w') as f:
        for name, units in cases.items():
            f.write(f'case {name}\n')
            for kind, data in units:
                f.write(f'unit {kind} {data.hex()}\n')
            for mode in range(6):
                try:
                    packed, offsets = pack(mode, units)
                except OverflowError:
                    f.write(f'refuse {mode}\n')
                    continue
                f.write(f'pack {mode} {packed.hex()} {",".join(map(str, offsets))}\n')
            f.write('end\n')


if __name__ == '__main__':
    main(sys.argv[1])
