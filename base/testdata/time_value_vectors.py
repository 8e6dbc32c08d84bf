#!/usr/bin/env python3
"""Media time-value vectors, computed exactly with fractions.Fraction.

Each line is one case; doubles are written as the signed 64-bit integer that
holds their IEEE-754 bits, so both builds read them back exactly.

  add  W1 F1 W2 F2            EW EF TOL    (W1 + F1) + (W2 + F2)
  sub  W1 F1 W2 F2            EW EF TOL    (W1 + F1) - (W2 + F2)
  muli W F N                  EW EF TOL    (W + F) x N
  divi W F N                  EW EF TOL    (W + F) / N
  muld W F X                  EW EF TOL    (W + F) x X
  tick ERA UNIT T             EW EF TOL    (T - ERA) / UNIT (time base)
  back ERA UNIT W F           TICK         nearest tick of ERA + UNIT x (W + F)
  ctov ERA UNIT T             EW EF TOL    clock ticks -> (T - ERA) / UNIT
  vtoc ERA UNIT W F           TICK         ERA + UNIT x W + trunc(UNIT x F)

EW/EF is the exact result written as the nearest integer (halves up) and the
rest as the nearest double; TOL bounds the rounding that double arithmetic
may add (derived from the magnitudes of the terms that pass through doubles).
A case whose exact value lies within TOL of a rounding boundary is drawn
again, so the whole part is always decided.
"""
import math
import random
import struct
import sys
from fractions import Fraction

EPS = 2.0 ** -52
HALF = Fraction(1, 2)


def bits(x):
    return struct.unpack("<q", struct.pack("<d", x))[0]


def nearest(v):
    """Nearest integer of a Fraction, halves up."""
    return math.floor(v + HALF)


def split(v):
    w = nearest(v)
    return w, float(v - w)


def fraction_part(rng):
    while True:
        f = rng.uniform(-0.5, 0.5)
        if -0.5 <= f < 0.5:
            return f


def magnitude(rng, top_bits):
    k = rng.randint(0, top_bits)
    return rng.randrange(0, 2 ** k + 1) * rng.choice((1, -1))


def decided(v, tol):
    """True when v is not within tol of a halfway point."""
    rest = v - math.floor(v)
    return abs(float(rest) - 0.5) > tol * 4 + 1e-12


def time_value_line(op, args, v, tol):
    if not decided(v, tol):
        return None
    w, f = split(v)
    return "%s %s %d %d %d" % (op, " ".join(str(a) for a in args), w, bits(f), bits(tol))


def main(out_path):
    rng = random.Random(1117)
    lines = []

    def emit(line):
        if line is not None:
            lines.append(line)

    # Edge cases first, then random ones.
    edges = [(5, 0.25), (2 ** 62, 0.0), (-(2 ** 62), -0.5), (0, -0.5), (7, 0.0), (-7, 0.0),
             (2 ** 62 - 1, 0.499999999), (1, -0.25)]

    def random_value(top_bits=62):
        return magnitude(rng, top_bits), fraction_part(rng)

    # Sums and differences: the whole parts add exactly.
    for i in range(400):
        w1, f1 = edges[i] if i < len(edges) else random_value(61)
        w2, f2 = random_value(61)
        exact1 = Fraction(w1) + Fraction(f1)
        exact2 = Fraction(w2) + Fraction(f2)
        emit(time_value_line("add", (w1, bits(f1), w2, bits(f2)), exact1 + exact2, 2 * EPS))
        emit(time_value_line("sub", (w1, bits(f1), w2, bits(f2)), exact1 - exact2, 2 * EPS))

    # Integer products and quotients.
    for i in range(400):
        w, f = edges[i] if i < len(edges) else random_value(62)
        exact = Fraction(w) + Fraction(f)
        limit = max(1, (2 ** 62) // max(1, abs(w) + 1))
        n = rng.randint(-min(limit, 2 ** 40), min(limit, 2 ** 40))
        emit(time_value_line("muli", (w, bits(f), n), exact * n, abs(n) * 2 * EPS + 2 * EPS))
        d = rng.choice((1, -1)) * magnitude(rng, 40)
        if d == 0:
            d = 2
        emit(time_value_line("divi", (w, bits(f), d), exact / d, 4 * EPS))

    # The split product by a double. An integral factor keeps the whole part
    # exact at any size; a fractional one passes W x xf through a double.
    for i in range(600):
        w, f = edges[i % len(edges)] if i < 2 * len(edges) else random_value(62)
        exact = Fraction(w) + Fraction(f)
        top = max(0.0, 62.0 - math.log2(abs(w) + 2))
        if i % 3 == 0:
            x = float(rng.randint(-(2 ** int(min(top, 52))), 2 ** int(min(top, 52))))
        else:
            x = rng.uniform(-1.0, 1.0) * 2.0 ** rng.uniform(-20.0, min(top, 40.0))
        xi = math.trunc(x)
        xf = x - xi
        tol = (abs(w) * abs(xf) + abs(xi * f) + abs(xf * f) + 1.0) * 4 * EPS
        emit(time_value_line("muld", (w, bits(f), bits(x)), exact * Fraction(x), tol))

    # Time bases: ticks to positions (a double division) and back.
    for _ in range(300):
        era = rng.randrange(0, 2 ** rng.randint(0, 61))
        unit = rng.choice((1, 40, 90000, 1001, 10000000, rng.randrange(1, 2 ** 31)))
        t = era + magnitude(rng, 60)
        q = Fraction(t - era, unit)
        emit(time_value_line("tick", (era, unit, t), q, (abs(float(q)) + 1.0) * 4 * EPS))
        w = magnitude(rng, max(0, 61 - unit.bit_length()))
        f = fraction_part(rng)
        exact = Fraction(era) + unit * (Fraction(w) + Fraction(f))
        if decided(exact, unit * 4 * EPS + 4 * EPS):
            lines.append("back %d %d %d %d %d" % (era, unit, w, bits(f), nearest(exact)))
        # The program clock's time base: exact whole part, remainder in the
        # fraction; back with the fraction's ticks truncated.
        emit(time_value_line("ctov", (era, unit, t), q, 4 * EPS))
        scaled = unit * Fraction(f)
        if abs(float(scaled - round(scaled))) > unit * 4 * EPS + 1e-9:
            lines.append("vtoc %d %d %d %d %d" %
                         (era, unit, w, bits(f), era + unit * w + math.trunc(scaled)))

    with open(out_path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
