"""A model of the decoder's block reconstruction: the inverse quantisation
of intra and non-intra coefficients with their saturation and mismatch
control, and the fixed-point inverse transform (a row pass in 32-bit sums
shifted by 12, a column pass in saturating 16-bit arithmetic shifted by 5),
written from the rules as stated, in plain Python integers.

Output lines, all numbers decimal:
  "idct <64 coefficients> <64 results>"
  "block <intra> <dc> <quantiser_scale> <alternate> <64 weights in scan
   order> <count> <count runs> <count levels> <ok> <64 coefficients>
   <64 residuals>"
"""
import random
import sys

ROUNDERS = [65536, 5802, 4520, 3408, 2048, 910, 1024, 746]
# c4, c2, c6, c1, c3, c5, c7 per row pair.
SETS = {
    (0, 4): (16384, 21407, 8867, 22725, 19266, 12873, 4520),
    (1, 7): (22725, 29692, 12299, 31521, 26722, 17855, 6270),
    (2, 6): (21407, 27969, 11585, 29692, 25172, 16819, 5906),
    (3, 5): (19266, 25172, 10426, 26722, 22654, 15137, 5315),
}
M1, M2, M3, M4 = 13036, 27146, -21746, -19195

ZIGZAG = []
for d in range(15):
    cells = [(v, d - v) for v in range(8) if 0 <= d - v < 8]
    if d % 2 == 0:
        cells.reverse()
    ZIGZAG += [8 * v + u for v, u in cells]
ALTERNATE = [0, 8, 16, 24, 1, 9, 2, 10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3, 11, 4, 12,
             19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5, 13, 6, 14, 21, 29, 36, 44, 52, 60, 37, 45,
             53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63]


def wrap32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= 1 << 31 else x


def sat16(x):
    return max(-32768, min(32767, x))


def row_set(r):
    for pair, s in SETS.items():
        if r in pair:
            return s
    raise ValueError(r)


def transform(block):
    rows = []
    for r in range(8):
        x = block[8 * r:8 * r + 8]
        c4, c2, c6, c1, c3, c5, c7 = row_set(r)
        R = ROUNDERS[r]
        a = [c4 * x[0] + c2 * x[2] + c4 * x[4] + c6 * x[6] + R,
             c4 * x[0] + c6 * x[2] - c4 * x[4] - c2 * x[6] + R,
             c4 * x[0] - c6 * x[2] - c4 * x[4] + c2 * x[6] + R,
             c4 * x[0] - c2 * x[2] + c4 * x[4] - c6 * x[6] + R]
        b = [c1 * x[1] + c3 * x[3] + c5 * x[5] + c7 * x[7],
             c3 * x[1] - c7 * x[3] - c1 * x[5] - c5 * x[7],
             c5 * x[1] - c1 * x[3] + c7 * x[5] + c3 * x[7],
             c7 * x[1] - c5 * x[3] + c3 * x[5] - c1 * x[7]]
        y = [0] * 8
        for k in range(4):
            # 32-bit sums: a sum that leaves the range wraps.
            y[k] = sat16(wrap32(a[k] + b[k]) >> 12)
            y[7 - k] = sat16(wrap32(a[k] - b[k]) >> 12)
        rows.append(y)

    def add(p, q):
        return sat16(p + q)

    def sub(p, q):
        return sat16(p - q)

    def mul(x, m):
        return (x * m) >> 16

    out = [0] * 64
    for col in range(8):
        X = [rows[r][col] for r in range(8)]
        tp17 = add(X[1], mul(X[7], M1))
        tm17 = sub(mul(X[1], M1), X[7])
        tp35 = add(add(mul(X[5], M3), X[5]), X[3])
        d35 = sub(X[5], add(mul(X[3], M3), X[3]))
        b0 = add(tp35, tp17)
        t = sub(tp17, tp35)
        b3 = add(tm17, d35)
        u = sub(tm17, d35)
        b1 = add(add(t, u), mul(add(t, u), M4))
        b2 = add(mul(sub(t, u), M4), sub(t, u))
        tp26 = add(mul(X[6], M2), X[2])
        tm26 = sub(mul(X[2], M2), X[6])
        tp04 = add(X[4], X[0])
        tm04 = sub(X[0], X[4])
        a0 = add(tp04, tp26)
        a3 = sub(tp04, tp26)
        a1 = add(tm04, tm26)
        a2 = sub(tm04, tm26)
        lines = [add(b0, a0), add(a1, b1), add(a2, b2), add(b3, a3),
                 sub(a3, b3), sub(a2, b2), sub(a1, b1), sub(a0, b0)]
        for i in range(8):
            out[8 * i + col] = lines[i] >> 5
    return out


def dequantise(intra, dc, qs, alternate, weights, runs, levels):
    """The coefficients of one block, or None when a run passes position 63."""
    scan = ALTERNATE if alternate else ZIGZAG
    block = [0] * 64
    parity = 0
    if intra:
        block[0] = dc
        parity = dc
        c = 0
    else:
        c = -1
    for run, level in zip(runs, levels):
        c += run + 1
        if c > 63:
            return None
        mag = abs(level)
        if intra:
            value = (mag * qs * weights[c]) >> 4
        else:
            value = ((2 * mag + 1) * qs * weights[c]) >> 5
        value = min(value, 2047)
        if level < 0:
            value = -value
        block[scan[c]] = value
        parity ^= value
    if parity & 1 == 0:
        block[63] ^= 1
    return block


def main():
    rng = random.Random(20261228)
    out = []

    def idct_line(block):
        out.append("idct " + " ".join(map(str, block)) + " " + " ".join(map(str, transform(block))))

    # Single coefficients at every position, both signs, at the decoder's
    # limits and at small values.
    for pos in range(64):
        for v in (2047, -2047, -2048, 1, -1, 64, 1024, 3071):
            b = [0] * 64
            b[pos] = v
            idct_line(b)
    # Extremes: everything at the limit, checkerboards, full 16-bit values.
    for v in (2047, -2048, 3071, 32767, -32768):
        idct_line([v] * 64)
        idct_line([v if (i + i // 8) % 2 == 0 else sat16(-v) for i in range(64)])
        idct_line([v if i % 8 < 4 else sat16(-v) for i in range(64)])
    for _ in range(600):
        kind = rng.randrange(4)
        if kind == 0:
            b = [rng.randint(-2048, 2047) for _ in range(64)]
        elif kind == 1:
            b = [rng.choice((0, 0, 0, rng.randint(-300, 300))) for _ in range(64)]
            b[0] = rng.randint(0, 3071)
        elif kind == 2:
            b = [rng.choice((-2048, 2047, 0)) for _ in range(64)]
        else:
            b = [rng.randint(-32768, 32767) for _ in range(64)]
        idct_line(b)

    def block_line(intra, dc, qs, alternate, weights, runs, levels):
        coefficients = dequantise(intra, dc, qs, alternate, weights, runs, levels)
        ok = coefficients is not None
        coefficients = coefficients or [0] * 64
        residual = transform(coefficients) if ok else [0] * 64
        fields = [int(intra), dc, qs, int(alternate)] + weights + [len(runs)] + runs + levels
        fields += [int(ok)] + coefficients + residual
        out.append("block " + " ".join(map(str, fields)))

    scales = [2 * c for c in range(1, 32)] + [1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24, 28,
                                              32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112]
    for _ in range(500):
        intra = rng.random() < 0.5
        qs = rng.choice(scales)
        alternate = rng.random() < 0.5
        weights = [rng.randint(1, 255) for _ in range(64)]
        if rng.random() < 0.3:
            weights = [16] * 64
        count = rng.randint(0, 20)
        runs = [rng.choice((0, 0, 1, 2, rng.randint(0, 10))) for _ in range(count)]
        levels = [rng.choice((1, -1, 2, -2, rng.randint(-40, 40) or 1, rng.randint(-2048, 2047)))
                  for _ in range(count)]
        dc = rng.randint(0, 2047) + 1024 if intra else 0
        block_line(intra, dc, qs, alternate, weights, runs, levels)
    # Escape extremes, a run past 63, a full block of 64, mismatch on an odd
    # and an even sum.
    w255 = [255] * 64
    block_line(False, 0, 112, False, w255, [0, 0], [-2048, 2047])
    block_line(True, 1024, 112, True, w255, [0], [-2048])
    block_line(False, 0, 2, False, [16] * 64, [0], [0])
    block_line(False, 0, 2, False, [16] * 64, [30, 40], [1, 1])
    block_line(True, 1024, 2, False, [16] * 64, [62, 0], [1, 1])
    block_line(True, 1024, 2, False, [16] * 64, [62, 1], [1, 1])
    block_line(False, 0, 8, True, [16] * 64, [0] * 64, [1] * 64)
    block_line(True, 1025, 2, False, [16] * 64, [], [])
    block_line(True, 1024, 2, False, [16] * 64, [], [])

    text = "\n".join(out) + "\n"
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
