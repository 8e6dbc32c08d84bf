#!/usr/bin/env python3
"""Polyphase resampling coefficients with a Hann window, computed in double
precision from the filter's definition.

For output count n, input count m and taps t: half = t // 2, c = n * half,
f = pi / max(n, m); phase i, tap j: x = n * (j - half + 1) - i,
value = hann(x * pi / (c + 1)) * sinc(x * f), hann(a) = 0.5 + 0.5 cos a on
[-pi, pi] (else 0), sinc(0) = 1; each coefficient is value * 32767 / (sum of
the phase's values), truncated toward zero.

Each line: n m taps, then the n * taps coefficients phase by phase.
"""
import math
import sys

SPECS = [(2, 3, 8), (3, 2, 4), (2, 3, 4), (2, 3, 2), (1, 1, 8), (4, 3, 8),
         (9, 16, 8), (16, 9, 4), (1, 2, 8), (3, 1, 2), (5, 7, 6)]


def hann(a):
    if a < -math.pi or a > math.pi:
        return 0.0
    return 0.5 + 0.5 * math.cos(a)


def sinc(a):
    return 1.0 if a == 0.0 else math.sin(a) / a


def coefficients(n, m, taps):
    half = taps // 2
    c = float(n * half)
    f = math.pi / float(max(n, m))
    out = []
    for i in range(n):
        values = []
        for j in range(taps):
            x = float(n * (j - half + 1) - i)
            values.append(hann(x * math.pi / (c + 1.0)) * sinc(x * f))
        s = 0.0
        for v in values:
            s += v
        out.extend(int(v * 32767.0 / s) for v in values)
    return out


if __name__ == "__main__":
    with open(sys.argv[1], "w") as out:
        for n, m, taps in SPECS:
            out.write("%d %d %d %s\n" % (n, m, taps, " ".join(map(str, coefficients(n, m, taps)))))
