#!/usr/bin/env python3
"""Playback times of sample intervals under a history of presentation delays.

A model of the delay timeline, written point by point rather than as a walk
over segments: the delay d_k is in force from change c_{k-1} on; after an
increase the sample at the change waits for the new delay (a pause), after a
decrease by g the samples of the next 2g play at twice their rate.

usage: timeline_model.py C0:D0,C1:D1,... CURRENT S0:S1,S0:S1,...
  Ck: the position where delay Dk stopped being in force; CURRENT: the delay
  after the last change; all integers in time-base units. Prints one line
  "begin end" of the playback interval per sample interval.
"""
import sys
from fractions import Fraction


def playback(changes, delays, s):
    """(earliest, latest) playback position of sample position s."""
    k = sum(1 for c in changes if c <= s)
    if k == 0:
        return s + delays[0], s + delays[0]
    c, e, d = changes[k - 1], delays[k - 1], delays[k]
    if d > e:
        if s == c:
            return c + e, c + d
        return s + d, s + d
    if d < e:
        g = e - d
        if s < c + 2 * g:
            p = c + e + Fraction(s - c, 2)
            return p, p
    return s + d, s + d


def main():
    nodes = [tuple(int(x) for x in item.split(":")) for item in sys.argv[1].split(",") if item]
    current = int(sys.argv[2])
    queries = [tuple(int(x) for x in item.split(":")) for item in sys.argv[3].split(",")]
    changes = [start for start, _ in nodes]
    delays = [delay for _, delay in nodes] + [current]
    for s0, s1 in queries:
        begin = playback(changes, delays, s0)[0]
        end = playback(changes, delays, s1)[1]
        print(f"{float(begin):.3f} {float(end):.3f}")


if __name__ == "__main__":
    main()
