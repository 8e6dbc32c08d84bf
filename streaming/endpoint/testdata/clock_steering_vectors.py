#!/usr/bin/env python3
"""Clock steering of a receive endpoint, modelled with plain float64
arithmetic (python's float) from the rules: the round-trip bounds, the
midpoint, the 10 s wait after pairing, the drift ratio, the tracking time
base through (T0, V0) and (m, R), and the steering time base through the
current mapping at m that meets the tracking one 120 s later.

Time bases are (era, unit) with each value given as whole part and fraction;
a value applied to an instant t is (t - era) / unit.

Lines:
  case <name> S.era.whole S.era.frac S.unit.whole S.unit.frac T0
       C.era.whole C.era.frac C.unit.whole C.unit.frac now send R.whole R.frac
       <outcome> turnaround m elapsed ratio U E U2 E2
  outcome: range | early | degenerate | steered (the numbers after the
  outcome are 0 where the model stops before them)
"""
import math
import random
import sys

D = 120_000_000_000
MIN_ELAPSED = 10_000_000_000
MAX_TURNAROUND = 1_000_000_000


def value(whole, frac):
    return float(whole) + frac


def apply(tb, t):
    era, unit = tb
    return (t - value(*era)) / value(*unit)


def model(S, T0, C, now, send, R):
    turnaround = now - send
    if turnaround < 1 or turnaround > MAX_TURNAROUND:
        return ("range", turnaround, 0, 0, 0, 0, 0, 0, 0)
    m = now - int(turnaround * 0.5)
    elapsed = m - T0
    if elapsed < MIN_ELAPSED:
        return ("early", turnaround, m, elapsed, 0, 0, 0, 0, 0)
    V0 = apply(S, T0)
    local = apply(S, m) - V0
    remote = value(*R) - V0
    if not (math.isfinite(remote) and remote > 0):
        return ("degenerate", turnaround, m, elapsed, 0, 0, 0, 0, 0)
    ratio = local / remote
    if not (math.isfinite(ratio) and ratio > 0):
        return ("degenerate", turnaround, m, elapsed, 0, 0, 0, 0, 0)
    U = elapsed / remote
    E = T0 - V0 * U
    Lc = apply(C, m)
    target = value(*R) + D / U
    U2 = D / (target - Lc)
    E2 = m - U2 * Lc
    return ("steered", turnaround, m, elapsed, ratio, U, E, U2, E2)


def split(x):
    whole = math.floor(x + 0.5)
    return whole, x - whole


def random_case(rng, name):
    unit = rng.choice([1.0, 1e9 / 90000, 1e9 / 48000, rng.uniform(500.0, 30000.0)])
    T0 = rng.randrange(10**11, 10**13)
    era = T0 - unit * rng.randrange(0, 10**7)
    S = (split(era), split(unit))
    # The current mapping: the setup one, or one already steered a little.
    if rng.random() < 0.4:
        C = S
    else:
        cu = unit * (1 + rng.uniform(-2e-3, 2e-3))
        C = (split(era + rng.uniform(-1e6, 1e6)), split(cu))
    drift = rng.uniform(-0.01, 0.01)
    since = rng.choice([rng.randrange(MIN_ELAPSED, 10**12), rng.randrange(10**9, MIN_ELAPSED)])
    turnaround = rng.choice([1, 2, MAX_TURNAROUND, rng.randrange(1, MAX_TURNAROUND)])
    now = T0 + since + turnaround // 2
    send = now - turnaround
    m = now - int(turnaround * 0.5)
    V0 = apply(S, T0)
    R = split(V0 + (apply(S, m) - V0) * (1 + drift))
    return name, S, T0, C, now, send, R


def fixed_cases():
    unit = (11111, 1.0 / 9)
    T0 = 5_000_000_000_000
    S = (split(T0 - 40e9), unit)
    V0 = apply(S, T0)
    cases = []

    def at(name, since, turnaround, remote_scale, C=S, R=None):
        now = T0 + since + turnaround // 2
        m = now - int(turnaround * 0.5)
        if R is None:
            R = split(V0 + (apply(S, m) - V0) * remote_scale)
        cases.append((name, S, T0, C, now, now - turnaround, R))

    at("bound_1s_used", 20_000_000_000, MAX_TURNAROUND, 1.001)
    at("bound_1s_plus_1ns", 20_000_000_000, MAX_TURNAROUND + 1, 1.001)
    at("bound_1ns_used", 20_000_000_000, 1, 1.001)
    at("turnaround_0", 20_000_000_000, 0, 1.001)
    at("turnaround_negative", 20_000_000_000, -1000, 1.001)
    at("five_seconds_after_pairing", 5_000_000_000, 1_000_000, 1.001)
    at("exactly_as_setup", 30_000_000_000, 2_000_000, 1.0)
    at("peer_0_1_percent_fast", 30_000_000_000, 2_000_000, 1.001)
    at("peer_clock_stood_still", 30_000_000_000, 2_000_000, 0.0)
    at("peer_clock_ran_back", 30_000_000_000, 2_000_000, -0.5)
    return cases


def main(out_path):
    rng = random.Random(20261218)
    cases = fixed_cases() + [random_case(rng, "random_%d" % i) for i in range(200)]
    lines = []
    for name, S, T0, C, now, send, R in cases:
        out = model(S, T0, C, now, send, R)
        fields = [name, S[0][0], repr(S[0][1]), S[1][0], repr(S[1][1]), T0, C[0][0], repr(C[0][1]),
                  C[1][0], repr(C[1][1]), now, send, R[0], repr(R[1]), out[0], out[1], out[2], out[3]]
        fields += ["%.17g" % x for x in out[4:]]
        lines.append("case " + " ".join(str(f) for f in fields))
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
