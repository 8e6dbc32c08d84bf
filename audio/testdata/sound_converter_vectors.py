#!/usr/bin/env python3
"""A long stereo stream per format pair for the converter sockets, with its
conversion by the numpy model in tests/oracles/sample_formats.py.

Lines:
  pair SRC DST CHANNELS IN OUT   IN the source bytes, OUT the model's
                                 destination bytes, both hex
The values span a little more than full scale, so the writers' saturation
shows too.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "oracles"))
import sample_formats as sf  # noqa: E402

RNG = np.random.default_rng(51)
FRAMES = 9000
CHANNELS = 2
PAIRS = [(14, 6), (6, 2), (3, 23), (7, 10)]


def main():
    out_path = sys.argv[1]
    lines = []
    for src, dst in PAIRS:
        values = RNG.uniform(-1.05, 1.05, FRAMES * CHANNELS)
        raw = sf.write(src, values).reshape(-1)
        converted = sf.convert(src, dst, raw).reshape(-1)
        lines.append("pair %d %d %d %s %s" % (src, dst, CHANNELS, raw.tobytes().hex(),
                                              converted.tobytes().hex()))
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
