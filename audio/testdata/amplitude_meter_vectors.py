#!/usr/bin/env python3
"""Expected level statistics of the amplitude meter set, from numpy: per
channel the sum of squared normalised samples (16-bit over 32768), the
peak magnitude (16-bit: positive over 32767, negative over 32768), the
sample count, the full-scale count (float |x| >= 1, 16-bit 32767 and
-32768) and the most full-scale samples of one block, blocks counted from
the start of each measuring call.

Lines:
  case TYPE CHANNELS BLOCK CALL_FRAMES(comma) SAMPLES(comma)
  expect SUM_OF_SQUARES PEAK COUNT CLIPPED BLOCK_MAX   (one line per channel)
float32 samples as %.9g, 16-bit as integers.
"""
import sys

import numpy as np

RNG = np.random.default_rng(34103)


def samples(sample_type, frames, channels):
    if sample_type == 6:
        x = RNG.uniform(-1.2, 1.2, (frames, channels)).astype(np.float32)
        edges = np.array([1.0, -1.0, -1.5, 0.99999994, 0.0], dtype=np.float32)
    else:
        x = RNG.integers(-32768, 32768, (frames, channels)).astype(np.int16)
        edges = np.array([32767, -32768, 32766, -32767, 0], dtype=np.int16)
    mask = RNG.integers(0, 4, (frames, channels)) == 0
    x[mask] = edges[RNG.integers(0, len(edges), mask.sum())]
    return x


def stats(sample_type, x, block, calls):
    if sample_type == 6:
        v = x.astype(np.float64)
        magnitude = np.abs(v)
        clipped = magnitude >= 1.0
    else:
        i = x.astype(np.int64)
        v = i / 32768.0
        magnitude = np.where(i < 0, -i / 32768.0, i / 32767.0)
        clipped = (i == 32767) | (i == -32768)
    block_max = np.zeros(x.shape[1], dtype=np.int64)
    start = 0
    for n in calls:
        for b in range(start, start + n, block):
            block_max = np.maximum(block_max, clipped[b:min(b + block, start + n)].sum(axis=0))
        start += n
    return [((v[:, c] ** 2).sum(), magnitude[:, c].max(), x.shape[0], clipped[:, c].sum(), block_max[c])
            for c in range(x.shape[1])]


def main():
    cases = [
        # type, channels, block, calls
        (2, 2, 4, [2]),            # leftover frames only
        (6, 1, 8, [37, 63]),
        (6, 2, 4, [4096]),
        (2, 3, 8, [50, 1, 99]),
        (14, 2, 4, [5000]),
        (2, 4, 2, [20000]),       # more blocks than one kernel call takes
        (6, 6, 4, [30, 30]),
        (6, 8, 1, [17]),
        (14, 5, 8, [333]),
    ]
    with open(sys.argv[1], "w") as out:
        for sample_type, channels, block, calls in cases:
            x = samples(sample_type, sum(calls), channels)
            if sample_type == 2 and channels == 2 and calls == [2]:
                x = np.array([[-32768, 16384], [32767, 0]], dtype=np.int16)
            flat = x.reshape(-1)
            text = ",".join("%.9g" % s for s in flat) if sample_type == 6 else ",".join(str(int(s)) for s in flat)
            out.write("case %d %d %d %s %s\n" % (sample_type, channels, block, ",".join(map(str, calls)), text))
            for sumsq, peak, count, clipped, block_max in stats(sample_type, x, block, calls):
                out.write("expect %r %r %d %d %d\n" % (float(sumsq), float(peak), count, clipped, block_max))


if __name__ == "__main__":
    main()
