#!/usr/bin/env python3
"""Setup time bases of the hello exchange from python's exact fractions.

Each clock sample is the PC's stamp T and the phone's stamp P (int64
nanoseconds); the setup era is the phone's clock era plus the mean of T - P,
computed here without rounding.

Lines:
  tb <era> <unit> <n> <T1> <P1> ... <Tn> <Pn> <whole> <fraction>
      the exact setup era is whole + fraction, whole = floor, 0 <= fraction < 1
"""
import random
import sys
from fractions import Fraction

I64_MIN, I64_MAX = -(1 << 63), (1 << 63) - 1


def main(out_path):
    rng = random.Random(20261218)
    cases = []
    for _ in range(40):
        n = rng.randrange(2, 9)
        base = rng.randrange(0, 1 << 50)
        samples = [(base + rng.randrange(0, 1 << 32), rng.randrange(0, 1 << 50)) for _ in range(n)]
        cases.append((rng.randrange(1, 1 << 40), rng.choice([1, 1000, 1000000]), samples))
    # Offsets that leave the int64 range while their mean stays inside it.
    cases.append((5_000_000_000, 1000, [(I64_MAX, I64_MIN), (I64_MIN, I64_MAX)]))
    cases.append((5_000_000_000, 1000, [(I64_MAX, -(1 << 62)), (-(1 << 62), I64_MAX), (0, 0)]))
    cases.append((1, 1, [(10, 3), (10, 4), (10, 4)]))
    with open(out_path, "w") as out:
        for era, unit, samples in cases:
            exact = era + Fraction(sum(t - p for t, p in samples), len(samples))
            whole = exact.numerator // exact.denominator
            fraction = float(exact - whole)
            words = ["tb", str(era), str(unit), str(len(samples))]
            for t, p in samples:
                words += [str(t), str(p)]
            words += [str(whole), repr(fraction)]
            out.write(" ".join(words) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
