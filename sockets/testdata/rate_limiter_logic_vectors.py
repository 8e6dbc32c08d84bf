#!/usr/bin/env python3
"""Rate limiter decision vectors, computed exactly with fractions.Fraction.

An independent model of the frame-grid decision (keep, drop, delay, reject)
run over random frame sequences. Doubles are written as the signed 64-bit
integer holding their IEEE-754 bits, so both builds read them back exactly.
A time value is written as its whole part (the nearest integer, halves up)
and the rest as a double.

  seq PW PF EARLY PHASE ALLOW EW EF STEPS
      period, early and phase tolerance, phase change allowed, initial
      expected stamp; STEPS lines follow:
  step SW SF NW NF  ACTION OW OF XW XF KEPT DROPPED MISSING DELAYED EARLY
      stamp, next stamp -> action, stamp afterwards, expected stamp
      afterwards, the counters afterwards

Actions: 1 delay, 2 keep, 3 drop, 4 reject. A next stamp of (-2, 0) means no
next frame; a whole part of -1 an unreadable one. Stamps at or beyond 2^62
are refused as invalid. Sequences whose decisions would hang on a double
rounding (a quantity within 1e-9 of its threshold) are drawn again.
"""
import math
import random
import struct
import sys
from fractions import Fraction

HALF = Fraction(1, 2)
MAX_TIME = 2 ** 62
MARGIN = Fraction(1, 10 ** 9)

DELAY, KEEP, DROP, REJECT = 1, 2, 3, 4


class Ambiguous(Exception):
    pass


def bits(x):
    return struct.unpack("<q", struct.pack("<d", float(x)))[0]


def whole(v):
    return math.floor(v + HALF)


def split(v):
    w = whole(v)
    f = v - w
    assert float(f) == f, "fraction must be exact in a double"
    return w, f


def check_apart(a, b):
    """a and b are compared; refuse cases where rounding could flip it."""
    if a != b and abs(a - b) < MARGIN:
        raise Ambiguous()


def in_range(v):
    return 0 <= whole(v) < MAX_TIME


class Model:
    def __init__(self, period, early, phase, allow, expected):
        self.period = period
        self.early = Fraction(early)  # the exact double
        self.phase = Fraction(phase)
        self.allow = allow
        self.expected = expected
        self.kept = self.dropped = self.missing = self.delayed = self.nearly = 0

    def step(self, s, n):
        p = self.period
        e = self.expected
        m = 0
        early = False
        keep = False
        action = KEEP
        if whole(s) < 0 and whole(e) < 0:
            pass
        elif not in_range(s):
            action = REJECT
        elif not (p > 0 and whole(p) < MAX_TIME):
            action = REJECT
        else:
            eps = p * Fraction(0.001)
            window = p * self.early
            keep = True
            if whole(e) < 0:
                e = s
            elif s > e:
                q = (s - e) / p
                if q != math.trunc(q):
                    check_apart(q, round(q))
                m = math.trunc(q)
                e = e + p * m
            else:
                d = e - s
                check_apart(d, eps)
                check_apart(d, window)
                if d <= eps:
                    pass
                elif d <= window:
                    early = True
                elif n == Fraction(-2):
                    action, keep = DELAY, False
                elif not in_range(n):
                    pass
                elif n < s:
                    action, keep = REJECT, False
                elif n <= e or not (e - s <= n - e):
                    action, keep = DROP, False
        if keep:
            if self.phase > 0:
                off = abs(e - s)
                eps = p * Fraction(0.001)
                check_apart(off, eps)
                if off > eps:
                    r = off / p
                    check_apart(r, self.phase)
                    if r <= self.phase:
                        s = e
                    elif self.allow:
                        e = s
            e = e + p
            action = KEEP
        self.expected = e
        if action == DELAY:
            self.delayed += 1
        elif action == KEEP:
            self.kept += 1
        else:
            self.dropped += 1
        self.missing += m
        if early:
            self.nearly += 1
        return action, s


PERIODS = [Fraction(1), Fraction(1, 2), Fraction(2), Fraction(3), Fraction(5, 4),
           Fraction(40), Fraction(1, 64), Fraction(100), Fraction(3, 2)]
GRID = Fraction(1, 1024)


def draw_offset(rng, p):
    """A stamp offset from a slot: whole periods, parts of one, a jitter."""
    k = rng.choice([-3, -2, -1, 0, 0, 0, 1, 1, 2, 5])
    part = Fraction(rng.randint(-8, 8), 16) if rng.random() < 0.6 else 0
    jitter = GRID * rng.randint(-3, 3) if rng.random() < 0.3 else 0
    return p * k + p * part + jitter


def draw_sequence(rng):
    period = rng.choice(PERIODS)
    r = rng.random()
    if r < 0.03:
        period = Fraction(0)
    elif r < 0.05:
        period = Fraction(-1)
    early = rng.choice([0.2, 0.25, 0.5, 0.0])
    phase = rng.choice([0.0, 0.0, 0.25, 0.1, 0.5])
    allow = rng.random() < 0.5
    expected = Fraction(-1) if rng.random() < 0.4 else Fraction(rng.randint(0, 4000)) * GRID * 64
    model = Model(period, early, phase, allow, expected)
    base = expected if expected >= 0 else Fraction(rng.randint(0, 100000)) * GRID
    lines = []
    first = (period, early, phase, allow, expected)
    for _ in range(14):
        u = rng.random()
        if u < 0.05:
            s = Fraction(-1)
        elif u < 0.07:
            s = Fraction(MAX_TIME + rng.randint(0, 1000))
        else:
            slot = model.expected if model.expected >= 0 else base
            s = slot + draw_offset(rng, abs(period) if period != 0 else Fraction(1))
            if s < 0:
                s = Fraction(rng.randint(0, 50)) * GRID
        v = rng.random()
        if v < 0.25:
            n = Fraction(-2)
        elif v < 0.32:
            n = Fraction(-1)
        else:
            n = s + draw_offset(rng, abs(period) if period != 0 else Fraction(1))
            if n < 0:
                n = Fraction(0)
        action, out = model.step(s, n)
        lines.append((s, n, action, out, model.expected, model.kept, model.dropped,
                      model.missing, model.delayed, model.nearly))
    return first, lines


def main():
    rng = random.Random(1215)
    out = []
    count = 0
    while count < 400:
        try:
            first, lines = draw_sequence(rng)
        except Ambiguous:
            continue
        period, early, phase, allow, expected = first
        pw, pf = split(period)
        ew, ef = split(expected)
        out.append("seq %d %d %d %d %d %d %d %d" % (pw, bits(pf), bits(early), bits(phase),
                                                     1 if allow else 0, ew, bits(ef), len(lines)))
        for s, n, action, o, x, kept, dropped, missing, delayed, early_count in lines:
            sw, sf = split(s)
            nw, nf = split(n)
            ow, of = split(o)
            xw, xf = split(x)
            out.append("step %d %d %d %d %d %d %d %d %d %d %d %d %d %d" % (
                sw, bits(sf), nw, bits(nf), action, ow, bits(of), xw, bits(xf), kept, dropped,
                missing, delayed, early_count))
        count += 1
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
