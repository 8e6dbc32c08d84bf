#!/usr/bin/env python3
"""Histogram statistics from python's statistics module.

Each line: 256 counts of histogram a, 256 counts of histogram b, then
mean(a) stdev(a) mean(b) stdev(b) spread(a, b), where mean and stdev are
those of the sample the histogram counts (stdev 0 below two samples, mean 0
for none) and spread is the sample standard deviation of the 256 absolute
differences of the two normalised histograms smoothed 1/4, 1/2, 1/4 over
neighbouring bins (the end bins lacking the neighbour outside).
"""
import random
import statistics
import sys

rng = random.Random(20261217)


def histogram(kind):
    counts = [0] * 256
    if kind == "empty":
        return counts
    if kind == "single":
        counts[rng.randrange(256)] = 1
        return counts
    if kind == "spike":
        counts[rng.randrange(256)] = rng.randrange(2, 50)
        return counts
    centre, width = rng.randrange(256), rng.randrange(1, 60)
    for _ in range(rng.randrange(50, 3000)):
        counts[max(0, min(255, int(rng.gauss(centre, width))))] += 1
    return counts


def mean_stdev(counts):
    sample = [v for v, n in enumerate(counts) for _ in range(n)]
    mean = statistics.fmean(sample) if sample else 0.0
    stdev = statistics.stdev(sample) if len(sample) >= 2 else 0.0
    return mean, stdev


def spread(a, b):
    ta, tb = sum(a), sum(b)
    d = [(a[i] / ta if ta else 0.0) - (b[i] / tb if tb else 0.0) for i in range(256)]
    e = []
    for i in range(256):
        v = 0.5 * d[i]
        if i > 0:
            v += 0.25 * d[i - 1]
        if i < 255:
            v += 0.25 * d[i + 1]
        e.append(abs(v))
    return statistics.stdev(e)


kinds = ["normal", "normal", "spike", "single", "empty"]
with open(sys.argv[1], "w") as out:
    for ka in kinds:
        for kb in ["normal", "spike"]:
            a, b = histogram(ka), histogram(kb)
            ma, sa = mean_stdev(a)
            mb, sb = mean_stdev(b)
            out.write("%s %s %.17g %.17g %.17g %.17g %.17g\n" % (
                " ".join(map(str, a)), " ".join(map(str, b)), ma, sa, mb, sb, spread(a, b)))
