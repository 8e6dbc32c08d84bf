#!/usr/bin/env python3
"""Partial time-out decisions, modelled independently of the socket code.

The generator under test draws integers 0..32767 from a 32-bit linear
congruential sequence (state = state * 214013 + 2531011 mod 2^32, draw =
bits 16..30 of the new state). For each transfer that has a deadline and
asks for frames, the model draws u1 = draw / 32767 and shortens only when
probability > u1; it then draws u2 and keeps trunc(clamp(u2 + centre - 0.5,
0, 1) * requested) frames, which shortens the transfer only when that is
below the count asked for. Python floats are IEEE doubles, so every step is
the same arithmetic as the socket's.

  case SEED PROBABILITY CENTRE STEPS
  step REQUESTED HAS_DEADLINE SHORTENED FRAMES_MOVED
"""
import math
import random
import sys


class Lcg:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def draw(self):
        self.state = (self.state * 214013 + 2531011) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF


def decide(gen, probability, centre, requested, has_deadline):
    if not has_deadline or requested <= 0:
        return False, requested
    u1 = gen.draw() / 32767
    if not probability > u1:
        return False, requested
    u2 = gen.draw() / 32767
    x = u2 + centre - 0.5
    x = min(max(x, 0.0), 1.0)
    kept = math.trunc(x * float(requested))
    if kept >= requested:
        return False, requested
    return True, kept


CASES = [
    (1, 0.5, 0.5),
    (12345, 1.0, 0.5),
    (7, 1.0, 0.0),
    (99, 0.3, 1.0),
    (2024, 0.7, 0.25),
    (5, 0.0, 0.5),
]


def main(path):
    rnd = random.Random(20261217)
    lines = []
    for seed, probability, centre in CASES:
        gen = Lcg(seed)
        steps = []
        for _ in range(300):
            requested = rnd.choice([0, 1, 2, 3, rnd.randint(1, 100), rnd.randint(1, 100),
                                    rnd.randint(100, 5000)])
            has_deadline = rnd.random() < 0.85
            shortened, moved = decide(gen, probability, centre, requested, has_deadline)
            steps.append(f"step {requested} {int(has_deadline)} {int(shortened)} {moved}")
        lines.append(f"case {seed} {probability!r} {centre!r} {len(steps)}")
        lines.extend(steps)
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
