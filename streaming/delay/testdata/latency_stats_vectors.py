#!/usr/bin/env python3
"""Latency statistics modelled independently of the C++ code: exact
statistics with fractions.Fraction, summaries with numpy, and the short-term
window as a plain list of values in age order (oldest first) with a multiset
of the values its running part still counts.

Values are written with repr(), which reads back to the same double.

Lines:
  running <case> <n> <v1..vn> <mean> <variance>
  scale <case> <weight> <n> <v1..vn> <m> <mean> <variance>
      a record of the n values thinned to m values: same mean and sample
      variance (m = 0: empty record; m = 1: variance 0)
  combine <case> <na> <a..> <nb> <b..> <count> <mean> <variance> <min> <max>
  summary <case> <minCount> <withShort> then for kinds 0..2: <n> <values..>,
      then (withShort) for kinds 0..2: <n> <values..> of the short-term
      windows, then: <mean> <stdDev> <max> <count> <meanKind> <stdDevKind>
      <maxKind> <shortTermMax>
  quantsum <case> <q> <minCount> <cap0> <cap1> <cap2> then for kinds 0..2
      <n> <values..> added to windows over 0..8 s, then <mean> <max> <count>
  window <case> <ops> with ops "a<x>" (add) and "c<n>" (set capacity), then
      the expected state after them on the next line:
  wstate <case> <count> <sum> <sumOfSquares> <min> <max> <ring newest first..>
  wquant <case> <q> <quantile>
"""
import random
import sys
from fractions import Fraction

import numpy as np

SLOTS = 256
BUCKETS = 4096
LO, HI = 0.0, 8.0
KINDS = 3


def exact_stats(values):
    """Mean and sample variance of exact double values (0 below two values)."""
    n = len(values)
    if n == 0:
        return 0.0, 0.0
    fr = [Fraction(v) for v in values]
    mean = sum(fr) / n
    var = sum((x - mean) ** 2 for x in fr) / (n - 1) if n > 1 else Fraction(0)
    return float(mean), float(var)


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def latency_values(rng, n, low=0.01, high=2.0):
    return [rng.uniform(low, high) for _ in range(n)]


def bucket(v):
    if not v > LO:
        return 0
    if v >= HI:
        return BUCKETS - 1
    return min(BUCKETS - 1, int((v - LO) / (HI - LO) * (BUCKETS - 1)))


def quantile(counted, q):
    """The histogram quantile of the running part's multiset."""
    if q <= 0:
        return LO
    if q >= 1:
        return HI
    hist = [0] * BUCKETS
    for v in counted:
        hist[bucket(v)] += 1
    count = len(counted)
    r = int(count * q)
    if r < 1:
        c = 0
    elif r >= count:
        c = BUCKETS - 1
    else:
        c = BUCKETS - 1
        for i, h in enumerate(hist):
            r -= h
            if r < 0:
                c = i
                break
    return LO + (HI - LO) * c / (BUCKETS - 1)


class WindowModel:
    """Values by age (oldest first); counted = what the running part counts."""

    def __init__(self):
        self.ring = []
        self.counted = []
        self.capacity = SLOTS

    def add(self, x):
        self.ring.append(x)
        self.counted.append(x)
        if len(self.ring) > self.capacity:
            leaving = self.ring.pop(0)
            self.counted.remove(leaving)

    def set_capacity(self, n):
        self.capacity = max(1, min(SLOTS, n))
        while len(self.ring) > self.capacity:
            self.ring.pop(0)  # the running part keeps it


def summary_model(triples, min_count, shorts):
    best = {}
    kinds = {"mean": -1, "var": -1, "max": -1, "count": -1}
    short_max = 0.0
    for k in range(KINDS):
        vals = triples[k]
        n = len(vals)
        if n == 0 or n < min_count:
            continue
        mean = float(np.mean(np.array(vals, dtype=np.float64)))
        if not mean > 0:
            continue
        var = float(np.var(np.array(vals, dtype=np.float64), ddof=1)) if n > 1 else 0.0
        mx = max(vals)
        if shorts is not None and shorts[k]:
            raise_by = max(shorts[k])
            mean += raise_by
            mx += raise_by
            short_max = max(short_max, raise_by)
        for key, value in (("mean", mean), ("var", var), ("max", mx), ("count", n)):
            if kinds[key] < 0 or value > best[key]:
                best[key] = value
                kinds[key] = k
    mean = best.get("mean", 0.0)
    sd = float(np.sqrt(best.get("var", 0.0)))
    return [mean, sd, best.get("max", 0.0), best.get("count", 0), kinds["mean"], kinds["var"], kinds["max"],
            short_max]


def main(path):
    rng = random.Random(56107)
    lines = []
    for case in range(12):
        n = rng.choice([0, 1, 2, 3, 17, 200])
        vals = latency_values(rng, n, -1.0, 3.0)
        mean, var = exact_stats(vals)
        lines.append("running %d %d %s %r %r" % (case, n, fmt(vals), mean, var))
    for case in range(24):
        n = rng.choice([1, 1, 2, 5, 40, 300])
        vals = latency_values(rng, n)
        w = rng.choice([0.0, 0.1, 0.25, 0.5, 0.999, 1.0, 2.5, rng.random()])
        m = int(n * w)
        if m == 0:
            mean, var = 0.0, 0.0
        else:
            mean, var = exact_stats(vals)
            if m == 1:
                var = 0.0
        lines.append("scale %d %r %d %s %d %r %r" % (case, w, n, fmt(vals), m, mean, var))
    for case in range(12):
        a = latency_values(rng, rng.choice([0, 1, 3, 50]))
        b = latency_values(rng, rng.choice([0, 1, 4, 60]))
        both = a + b
        mean, var = exact_stats(both)
        lo = min(both) if both else 0.0
        hi = max(both) if both else 0.0
        lines.append("combine %d %d %s %d %s %d %r %r %r %r" % (case, len(a), fmt(a), len(b), fmt(b), len(both),
                                                                mean, var, lo, hi))
    for case in range(16):
        min_count = rng.choice([1, 5, 30])
        with_short = case % 2
        triples = [latency_values(rng, rng.choice([0, 3, 10, 40])) for _ in range(KINDS)]
        shorts = [latency_values(rng, rng.choice([0, 2, 6]), 0.0, 0.5) for _ in range(KINDS)] if with_short else None
        parts = ["summary", str(case), str(min_count), str(with_short)]
        for vals in triples:
            parts += [str(len(vals)), fmt(vals)] if vals else ["0"]
        if shorts is not None:
            for vals in shorts:
                parts += [str(len(vals)), fmt(vals)] if vals else ["0"]
        model = summary_model(triples, min_count, shorts)
        parts += [repr(model[0]), repr(model[1]), repr(model[2]), str(model[3]), str(model[4]), str(model[5]),
                  str(model[6]), repr(model[7])]
        lines.append(" ".join(p for p in parts if p != ""))
    for case in range(12):
        q = rng.choice([0.5, 0.9, 0.95, 0.99])
        min_count = rng.choice([0, 5, 12])
        caps = [rng.choice([3, 8, 40, 256]) for _ in range(KINDS)]
        kinds_vals = [latency_values(rng, rng.choice([0, 3, 8, 60]), -0.2, 9.0) for _ in range(KINDS)]
        levels = []
        parts = ["quantsum", str(case), repr(q), str(min_count)] + [str(c) for c in caps]
        best_mean = best_max = None
        best_count = 0
        for k in range(KINDS):
            w = WindowModel()
            w.set_capacity(caps[k])
            for x in kinds_vals[k]:
                w.add(x)
            vals = kinds_vals[k]
            parts += [str(len(vals)), fmt(vals)] if vals else ["0"]
            count = len(w.counted)
            if not (count >= max(min_count, 5) or count >= w.capacity):
                continue
            level = quantile(w.counted, q)
            if not level > 0:
                continue
            mx = max(w.ring)
            best_mean = level if best_mean is None else max(best_mean, level)
            best_max = mx if best_max is None else max(best_max, mx)
            best_count = max(best_count, count)
        parts += [repr(best_mean or 0.0), repr(best_max or 0.0), str(best_count)]
        lines.append(" ".join(p for p in parts if p != ""))
    for case in range(40):
        w = WindowModel()
        ops = []
        for _ in range(rng.choice([5, 30, 300, 700])):
            r = rng.random()
            if r < 0.08:
                n = rng.choice([1, 2, 3, 5, 17, 255, 256, 300, 0, -4, len(w.ring), max(1, len(w.ring) - 1)])
                w.set_capacity(n)
                ops.append("c%d" % n)
            else:
                x = rng.choice([rng.uniform(-0.5, 9.0), rng.uniform(0.0, 0.3), 0.125, 8.0])
                w.add(x)
                ops.append("a%r" % x)
        lines.append("window %d %s" % (case, " ".join(ops)))
        counted = w.counted
        s = sum(Fraction(v) for v in counted)
        s2 = sum(Fraction(v) * Fraction(v) for v in counted)
        mn = min(w.ring) if w.ring else 0.0
        mx = max(w.ring) if w.ring else 0.0
        lines.append("wstate %d %d %r %r %r %r %s" % (case, len(counted), float(s), float(s2), mn, mx,
                                                     fmt(list(reversed(w.ring)))))
        for q in (0.0, 0.1, 0.5, 0.95, 1.0):
            lines.append("wquant %d %r %r" % (case, q, quantile(counted, q)))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
