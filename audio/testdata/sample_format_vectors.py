#!/usr/bin/env python3
"""Expected outputs of the sample converters, from the numpy model in
tests/oracles/sample_formats.py.

Lines:
  digest SRC DST FILTER MD5   every value of a 1- or 2-byte source (sample k is
                              the byte k, or the little-endian 16-bit word k),
                              MD5 of the destination bytes
  case SRC DST FILTER IN OUT  edge and random samples of the wider sources, hex
  quantize SWAP IN OUT        the float-to-16-bit quantizer, hex
FILTER is 1 when the converter holds a filter that returns its argument.
"""
import hashlib
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "oracles"))
import sample_formats as sf  # noqa: E402

RNG = np.random.default_rng(49)
F32_EDGES = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.5, -1.5, 2.0, -2.0, 1e10, -1e10,
             float("inf"), float("-inf"), float("nan"), 2.0 ** -149, -(2.0 ** -149),
             2.0 ** -126 - 2.0 ** -149, 1.0 + 2.0 ** -23, 1.0 - 2.0 ** -24,
             -1.0 - 2.0 ** -23, -1.0 + 2.0 ** -24, 2.0 ** -15, -(2.0 ** -15), 2.0 ** -16,
             3.0 * 2.0 ** -17, 0.99999, 1.0 / 3.0, -0.7, 2.0 ** -24, 2.0 ** -25,
             1.0000305180437934, -1.0000305180437934]
F64_EDGES = F32_EDGES + [2.0 ** -1074, -(2.0 ** -1074), 2.0 ** -1022, 1.0 + 2.0 ** -52,
                         1.0 - 2.0 ** -53, -1.0 - 2.0 ** -52, -1.0 + 2.0 ** -53, 1e300,
                         -1e300, 0.1, 1.0 + 2.0 ** -24, 1.0 + 3.0 * 2.0 ** -24,
                         2.0 ** 128 - 2.0 ** 103, 0.5 / 8388608.0, 1.5 / 8388608.0,
                         0.5 / 32768.0, 1.5 / 32768.0]
# Bit patterns no value list holds: signalling and payload NaNs.
F32_PATTERNS = ["0100a07f", "4523c1ff", "000080ff"]
F64_PATTERNS = ["010000000000f87f", "000000000000f4ff", "010000000000f47f"]


def integer_edges(fmt):
    lo, hi = sf.FORMATS[fmt][6], sf.FORMATS[fmt][7]
    mid = (lo + hi) // 2
    values = [lo, lo + 1, lo + 2, mid - 1, mid, mid + 1, mid + 2, hi - 2, hi - 1, hi]
    if lo < 0:
        values += [-1, 0, 1]
    values += [int(v) for v in RNG.integers(lo, hi, size=24, endpoint=True)]
    return values


def source_samples(fmt):
    n = sf.size(fmt)
    kind = sf.FORMATS[fmt][1]
    if kind == "f":
        edges = F32_EDGES if n == 4 else F64_EDGES
        data = np.array(edges, dtype=np.float64).astype(sf.FLOAT_DTYPES[fmt]).tobytes()
        patterns = F32_PATTERNS if n == 4 else F64_PATTERNS
        for p in patterns:
            b = bytes.fromhex(p)
            # The patterns are little-endian; a big-endian format gets them reversed.
            data += b[::-1] if sf.FORMATS[fmt][3] else b
    else:
        values = np.array(integer_edges(fmt), dtype=np.int64)
        data = sf._store(fmt, values).tobytes()
    # Random byte patterns: spare bytes, out-of-range 25-bit words, NaN payloads.
    data += RNG.integers(0, 256, size=16 * n, dtype=np.uint8).tobytes()
    return np.frombuffer(data, dtype=np.uint8).reshape(-1, n)


def exhaustive_source(fmt):
    if sf.size(fmt) == 1:
        return np.arange(256, dtype=np.uint8).reshape(-1, 1)
    return np.frombuffer(np.arange(65536, dtype="<u2").tobytes(), dtype=np.uint8).reshape(-1, 2)


def main(path):
    np.seterr(all="ignore")
    with open(path, "w") as out:
        for src in range(1, 27):
            small = sf.size(src) <= 2 and sf.FORMATS[src][1] != "f"
            raw = exhaustive_source(src) if small else source_samples(src)
            for dst in range(1, 27):
                for filtered in (0, 1):
                    result = sf.convert(src, dst, raw, bool(filtered)).tobytes()
                    if small:
                        out.write("digest %d %d %d %s\n" %
                                  (src, dst, filtered, hashlib.md5(result).hexdigest()))
                    else:
                        out.write("case %d %d %d %s %s\n" %
                                  (src, dst, filtered, raw.tobytes().hex(), result.hex()))
        floats = source_samples(6)
        for swap, fmt in ((0, 2), (1, 14)):
            n = sf.read(6, floats)
            out.write("quantize %d %s %s\n" %
                      (swap, floats.tobytes().hex(), sf.quantize_short(n, fmt).tobytes().hex()))


if __name__ == "__main__":
    main(sys.argv[1])
