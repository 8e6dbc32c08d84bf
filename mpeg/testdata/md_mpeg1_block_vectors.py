"""A model of MPEG-1 block reconstruction: the inverse quantisation of intra
and non-intra coefficients (magnitudes made odd toward zero, then capped at
2047 before the sign) followed by the fixed-point inverse transform of
md_idct_vectors.py, in plain Python integers. MPEG-1 has no mismatch
control and always uses the zigzag scan.

Output lines, all numbers decimal:
  "block <intra> <dc> <quantiser_scale> <64 weights in scan order> <count>
   <count runs> <count levels> <ok> <64 coefficients> <64 residuals>"
"""
import random
import sys

from md_idct_vectors import ZIGZAG, transform


def oddified(magnitude, negative):
    if magnitude:
        magnitude = (magnitude - 1) | 1
    magnitude = min(magnitude, 2047)
    return -magnitude if negative else magnitude


def dequantise(intra, dc, qs, weights, runs, levels):
    """The coefficients of one block, or None when a run passes position 63."""
    block = [0] * 64
    if intra:
        block[0] = dc
        c = 0
    else:
        c = -1
    for run, level in zip(runs, levels):
        c += run + 1
        if c > 63:
            return None
        mag = abs(level)
        if intra:
            m = (mag * qs * weights[c]) >> 4
        else:
            m = ((2 * mag + 1) * qs * weights[c]) >> 5
        block[ZIGZAG[c]] = oddified(m, level < 0)
    return block


def main():
    rng = random.Random(20261229)
    out = []

    def block_line(intra, dc, qs, weights, runs, levels):
        coefficients = dequantise(intra, dc, qs, weights, runs, levels)
        ok = coefficients is not None
        coefficients = coefficients or [0] * 64
        residual = transform(coefficients) if ok else [0] * 64
        fields = [int(intra), dc, qs] + weights + [len(runs)] + runs + levels
        fields += [int(ok)] + coefficients + residual
        out.append("block " + " ".join(map(str, fields)))

    flat = [16] * 64
    w255 = [255] * 64
    # The rules' own cases: oddification, the cap on the magnitude, the
    # level 0 an escape can carry, a run past the last position.
    block_line(False, 0, 16, flat, [0], [1])        # 24 -> 23
    block_line(False, 0, 8, flat, [0], [2])         # 20 -> 19
    block_line(False, 0, 2, [8] * 64, [0], [1])     # 1
    block_line(False, 0, 62, w255, [0, 0], [255, -255])
    block_line(False, 0, 16, flat, [0], [0])        # 7
    block_line(True, 1024, 62, w255, [0, 0], [255, -255])
    block_line(True, 1024, 2, flat, [0], [0])
    block_line(True, 1024, 2, flat, [62, 0], [1, 1])
    block_line(True, 1024, 2, flat, [62, 1], [1, 1])
    block_line(False, 0, 2, flat, [30, 40], [1, 1])
    block_line(False, 0, 62, w255, [0] * 64, [255 if i % 2 else -255 for i in range(64)])
    block_line(True, 0, 2, flat, [], [])
    block_line(True, 3064, 2, flat, [], [])
    for _ in range(600):
        intra = rng.random() < 0.5
        qs = 2 * rng.randint(1, 31)
        weights = [rng.randint(1, 255) for _ in range(64)]
        if rng.random() < 0.3:
            weights = flat
        count = rng.randint(0, 24)
        runs = [rng.choice((0, 0, 1, 2, rng.randint(0, 10))) for _ in range(count)]
        levels = [rng.choice((1, -1, 2, -2, rng.randint(-40, 40), rng.randint(-255, 255)))
                  for _ in range(count)]
        dc = (rng.randint(-255, 255) << 3) + 1024 if intra else 0
        block_line(intra, dc, qs, weights, runs, levels)

    text = "\n".join(out) + "\n"
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
