#!/usr/bin/env python3
"""Rate limiter pipe vectors: random writes and reads through a pipe that
thins frames to a target rate, modelled exactly with fractions.Fraction on
top of the frame-grid decision model of the sockets folder.

The pipe model: every write appends one buffer (one frame, with a
presentation time or none) and then sweeps the queue from head to tail with
a copy of the logic's expected slot, uncounted, removing each buffer the
decision would drop (the Dropped counter still counts it). A read decides on
the head buffer, counted: pass hands it out, drop removes it and decides
again, hold (or an empty queue) ends the read with nothing. Once the end of
the stream is marked, a head buffer that would wait for a successor is
decided as if its successor lay as far after the slot as it lies before (a
tie, which keeps it): no successor can come any more. A read whose head
buffer is dropped ends with nothing (end of the stream once it is marked);
the next read decides on the following buffer.

  scenario SCALE FPS OPS
  put ID PTS        (PTS -1: the frame has no presentation time)
  read ID           (0: nothing now; -1: end of the stream)
  eos
  counters KEPT DROPPED MISSING DELAYED EARLY
"""
import copy
import os
import random
import sys
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sockets", "testdata"))
from rate_limiter_logic_vectors import Ambiguous, Model, DELAY, KEEP, DROP, REJECT  # noqa: E402

SCALES = [90000, 1000, 48000, 600]
# Rates whose period is exact in doubles, so both sides agree on it.
RATES = ["16", "32", "8", "64", "4", "0.5"]
NO_NEXT = Fraction(-2)
NO_TIME = Fraction(-1)


class Pipe:
    def __init__(self, scale, fps):
        period = Fraction(scale) * Fraction(1.0 / float(fps))
        self.model = Model(period, 0.2, 0.0, False, Fraction(-1))
        self.queue = []  # (id, pts or None)
        self.eos = False

    def decide(self, index, expected, count, eos):
        ident, pts = self.queue[index]
        if pts is None:
            return KEEP, expected
        if index + 1 < len(self.queue):
            nxt = self.queue[index + 1][1]
            n = NO_TIME if nxt is None else Fraction(nxt)
        else:
            n = NO_NEXT
            e = self.model.expected if expected is None else expected
            if eos and e >= 0 and Fraction(pts) < e:
                n = e + (e - Fraction(pts))
        if count:
            action, _ = self.model.step(Fraction(pts), n)
            return action, None
        trial = copy.copy(self.model)
        trial.expected = expected
        action, _ = trial.step(Fraction(pts), n)
        return action, trial.expected

    def put(self, ident, pts):
        if self.eos:
            return
        self.queue.append((ident, pts))
        expected = self.model.expected
        k = 0
        while k < len(self.queue):
            action, expected = self.decide(k, expected, False, False)
            if action in (DROP, REJECT):
                self.model.dropped += 1
                del self.queue[k]
            else:
                k += 1

    def read(self):
        # A dropped head ends the read as an empty queue would (the queue's
        # Get waits for the next signal instead of deciding again).
        if self.queue:
            action, _ = self.decide(0, None, True, self.eos)
            if action == KEEP:
                return self.queue.pop(0)[0]
            if action != DELAY:
                del self.queue[0]
        return -1 if self.eos else 0


def draw(rng):
    scale = rng.choice(SCALES)
    fps = rng.choice(RATES)
    pipe = Pipe(scale, fps)
    period = pipe.model.period
    ops = []
    t = Fraction(rng.randint(0, 10 ** 6))
    ident = 0
    for _ in range(rng.randint(4, 40)):
        u = rng.random()
        if u < 0.55:
            ident += 1
            step = period * Fraction(rng.choice([0, 1, 1, 2, 3, 4, 6, 8, 16]), 4)
            t = t + step + rng.randint(-3, 3)
            if t < 0:
                t = Fraction(0)
            pts = None if rng.random() < 0.05 else int(t)
            if pts is not None and rng.random() < 0.03:
                pts = max(0, pts - int(period) * 2)  # out of order
            pipe.put(ident, pts)
            ops.append("put %d %d" % (ident, -1 if pts is None else pts))
        else:
            ops.append("read %d" % pipe.read())
    ops.append("eos")
    pipe.eos = True
    while True:
        got = pipe.read()
        ops.append("read %d" % got)
        if got == -1 and not pipe.queue:
            break
    m = pipe.model
    ops.append("counters %d %d %d %d %d" % (m.kept, m.dropped, m.missing, m.delayed, m.nearly))
    return "scenario %d %s %d" % (scale, fps, len(ops)), ops


def main():
    rng = random.Random(4106)
    out = []
    count = 0
    while count < 300:
        try:
            head, ops = draw(rng)
        except Ambiguous:
            continue
        out.append(head)
        out.extend(ops)
        count += 1
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
