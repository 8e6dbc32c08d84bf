#!/usr/bin/env python3
"""Expected outputs of the channel-count gain loops (records 96-287), from a
numpy float64 model of the per-sample rule: y = x * g (+ d when mixing), the
soft limiter z = (m - t) / (k (m - t) + 1) + t above the threshold, the gain
stepped once per frame (x step or + step); float32 out rounded to nearest,
16-bit out as y * 32768 rounded to nearest (ties to even) and saturated,
NaN giving 0.

One line per case:
  RECORD CHANNELS FRAMES T K GAINS(8) STEPS(8) SOURCE|- DESTINATION EXPECTED GAINS_AFTER(channels)
doubles as float.hex, sample lists comma-separated: float32 bit patterns in
hex for float32 records, signed 16-bit values for the 16-bit ones (the
test stores them byte-swapped for the byte-swapped records).
"""
import sys

import numpy as np

RNG = np.random.default_rng(50)
EDGES = [0.0, -0.0, 1.0, -1.0, 0.5, 1.5, -1.5, 1e30, -1e30, float("nan"), float("inf"), 32767 / 32768]


def random_float32(n):
    values = RNG.uniform(-1.5, 1.5, n).astype(np.float32)
    for i in range(n):
        if RNG.integers(8) == 0:
            values[i] = np.float32(EDGES[RNG.integers(len(EDGES))])
    return values


def random_int16(n):
    values = RNG.integers(-32768, 32768, n).astype(np.int16)
    for i in range(n):
        if RNG.integers(6) == 0:
            values[i] = [-32768, 32767, -1, 0, 1, 16384][RNG.integers(6)]
    return values


def to_int16(y):
    v = np.float64(y) * 32768.0
    if np.isnan(v):
        return 0
    if v >= 32767.0:
        return 32767
    if v <= -32768.0:
        return -32768
    return int(np.rint(v))


def model(channels, frames, fmt, mix, additive, limit, t, k, gains, steps, source, destination):
    gains = [np.float64(g) for g in gains]
    inputs = source if source is not None else destination
    scale = (lambda s: np.float64(s)) if fmt == 1 else (lambda s: np.float64(s) / 32768.0)
    out = list(destination)
    with np.errstate(all="ignore"):
        for f in range(frames):
            ys = []
            for c in range(channels):
                i = f * channels + c
                y = scale(inputs[i]) * gains[c]
                if mix:
                    y = y + scale(destination[i])
                ys.append(y)
            for c in range(channels):
                i = f * channels + c
                y = ys[c]
                if limit and not (t >= abs(y)):
                    m = abs(y)
                    z = (m - t) / (k * (m - t) + 1.0) + t
                    y = -z if y < 0 else z
                out[i] = np.float32(y) if fmt == 1 else to_int16(y)
                gains[c] = gains[c] + steps[c] if additive else gains[c] * steps[c]
    return out, gains[:channels]


def samples_text(values, fmt):
    if fmt == 1:
        return ",".join("%08x" % int(np.float32(v).view(np.uint32)) for v in values)
    return ",".join(str(int(v)) for v in values)


def main():
    lines = []
    for case in range(600):
        channels = 1 + case % 8
        gain_class = channels + 3
        offset = int(RNG.integers(24))
        additive, mix, fmt, limit = offset >= 12, offset % 12 >= 6, (offset % 6) // 2 + 1, offset & 1
        record = 24 * gain_class + offset
        frames = int(RNG.integers(0, 12)) if case % 5 else int(RNG.integers(12, 60))
        n = frames * channels
        t = float(RNG.uniform(0.0, 0.95))
        k = 1.0 / (1.0 - t)
        gains = [float(RNG.uniform(-3.0, 3.0)) for _ in range(channels)]
        steps = [float(RNG.uniform(-0.05, 0.05)) if additive else float(RNG.uniform(0.9, 1.1))
                 for _ in range(channels)]
        gains = [gains[j % channels] for j in range(8)]
        steps = [steps[j % channels] for j in range(8)]
        make = random_float32 if fmt == 1 else random_int16
        destination = list(make(n))
        source = list(make(n)) if (mix or RNG.integers(2)) and case % 7 else None
        expected, after = model(channels, frames, fmt, mix, additive, limit, t, k, gains, steps, source,
                                destination)
        lines.append(" ".join([
            str(record), str(channels), str(frames), t.hex(), k.hex(),
            ",".join(float(g).hex() for g in gains), ",".join(float(s).hex() for s in steps),
            (samples_text(source, fmt) or "=") if source is not None else "-",
            samples_text(destination, fmt) or "=", samples_text(expected, fmt) or "=",
            ",".join(float(g).hex() for g in after)]))
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
