#!/usr/bin/env python3
"""Planes of 1-, 2- and 4-byte elements turned by numpy, for every rotation
code: 0 as is, 1 mirrored across (fliplr), 2 flipped down (flipud), 3 both,
4 transposed, 5 transposed across the other diagonal, 6 rot90 clockwise,
7 rot90 counter-clockwise.

Each case: "case B W H CODE SOURCE EXPECTED", the planes as hex, rows
packed (W x B bytes per source row, H x B per destination row for the
transposing codes).
"""
import sys

import numpy as np

TURNS = {
    0: lambda a: a,
    1: lambda a: np.fliplr(a),
    2: lambda a: np.flipud(a),
    3: lambda a: np.flipud(np.fliplr(a)),
    4: lambda a: np.transpose(a, (1, 0, 2)),
    5: lambda a: np.transpose(np.flipud(np.fliplr(a)), (1, 0, 2)),
    6: lambda a: np.rot90(a, -1),
    7: lambda a: np.rot90(a, 1),
}

SIZES = [(1, 1), (4, 2), (2, 4), (5, 3), (7, 9), (8, 8), (16, 8), (17, 24), (33, 17), (40, 16), (67, 5), (64, 67)]


def main():
    rng = np.random.default_rng(44)
    with open(sys.argv[1], "w") as out:
        for b in (1, 2, 4):
            for w, h in SIZES:
                plane = rng.integers(0, 256, size=(h, w, b), dtype=np.uint8)
                for code, turn in TURNS.items():
                    out.write("case %d %d %d %d %s %s\n" % (b, w, h, code, plane.tobytes().hex(),
                                                           np.ascontiguousarray(turn(plane)).tobytes().hex()))


if __name__ == "__main__":
    main()
