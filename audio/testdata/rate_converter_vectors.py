#!/usr/bin/env python3
"""Sample-rate conversion vectors from an independent float64 model.

The model designs the polyphase windowed-sinc filter from its rule (rows of
Sinc(x * pi / max(L, M)) * Blackman(x * pi / (L * H + 1)), x = L (j + 1 - H) - p,
each row scaled to sum 1) and computes every output frame n from the T input
frames starting at floor(M n / L) - (T - 1) // 2 at phase (M n) mod L, with
zeros outside the input.

Lines:
  case L M T CHANNELS FORMAT FRAMES IN OUT CHUNKY
      FORMAT 2 (int16, IN as integers) or 6 (float32, IN as float32 values);
      OUT the model's output samples, every frame whose first tap lies
      before the input's end; CHUNKY the same for the input delayed by
      T - (T - 1) // 2 frames and clamped to [-1, 1] (the window of the
      chunky converter ends just before floor(M n / L)), as many frames.
  quality FROM TO FORMAT FRAMES IN IDEAL
      a stereo signal (three sines left, a sweep to 0.9 x the lower Nyquist
      right) at FROM Hz, and its ideal band-limited form at TO Hz, computed
      from the signal's formula at the output instants.
"""
import math
import sys

import numpy as np

RNG = np.random.default_rng(52)


def blackman(x):
    return np.where(np.abs(x) <= math.pi, 0.42 + 0.5 * np.cos(x) + 0.08 * np.cos(2 * x), 0.0)


def design(up, down, taps):
    half = taps // 2
    cutoff = math.pi / max(up, down)
    rows = np.empty((up, taps))
    for p in range(up):
        x = up * (np.arange(taps) + 1 - half) - p
        arg = x * cutoff
        sinc = np.where(x == 0, 1.0, np.sin(arg) / np.where(x == 0, 1.0, arg))
        raw = sinc * blackman(x * math.pi / (up * half + 1))
        rows[p] = raw / raw.sum()
    return rows


def resample(x, up, down, taps):
    """x: frames x channels, float64 (16-bit samples already scaled)."""
    rows = design(up, down, taps)
    frames = x.shape[0]
    h = (taps - 1) // 2
    padded = np.vstack([np.zeros((taps, x.shape[1])), x, np.zeros((taps, x.shape[1]))])
    out = []
    n = 0
    while (down * n) // up - h < frames:
        q, p = divmod(down * n, up)
        first = q - h + taps  # index into padded
        out.append(rows[p] @ padded[first:first + taps])
        n += 1
    return np.array(out)


def fmt(values, integer):
    if integer:
        return " ".join(str(int(v)) for v in values)
    return " ".join(repr(float(v)) for v in values)


def case_line(up, down, taps, channels, fmt_id, frames):
    if fmt_id == 2:
        ints = RNG.integers(-32768, 32768, size=(frames, channels))
        x = ints.astype(np.float64) / 32768.0
        raw = ints.reshape(-1)
    else:
        x = RNG.uniform(-1.0, 1.0, size=(frames, channels)).astype(np.float32).astype(np.float64)
        raw = x.reshape(-1)
    y = resample(x, up, down, taps)
    lag = taps - (taps - 1) // 2
    delayed = resample(np.vstack([np.zeros((lag, channels)), x]), up, down, taps)[:len(y)]
    chunky = np.clip(delayed, -1.0, 1.0)
    return "case %d %d %d %d %d %d %s %s %s" % (up, down, taps, channels, fmt_id, frames, fmt(raw, fmt_id == 2),
                                               fmt(y.reshape(-1), False), fmt(chunky.reshape(-1), False))


def signal(t, lower_rate, duration):
    """Left: three sines; right: a linear sweep from 20 Hz to 0.9 x the lower Nyquist."""
    left = 0.25 * (np.sin(2 * math.pi * 997 * t) + np.sin(2 * math.pi * 7001 * t + 0.3) +
                   np.sin(2 * math.pi * 15013 * t + 1.1))
    f1 = 0.9 * lower_rate / 2
    k = (f1 - 20.0) / duration
    right = 0.5 * np.sin(2 * math.pi * (20.0 * t + 0.5 * k * t * t))
    return np.stack([left, right], axis=1)


def quality_line(rate_from, rate_to, fmt_id, frames):
    duration = frames / rate_from
    lower = min(rate_from, rate_to)
    x = signal(np.arange(frames) / rate_from, lower, duration)
    if fmt_id == 2:
        raw = np.round(x * 32767).astype(np.int64).reshape(-1)
    else:
        raw = x.astype(np.float32).reshape(-1)
    out_frames = frames * rate_to // rate_from
    ideal = signal(np.arange(out_frames) / rate_to, lower, duration)
    return "quality %d %d %d %d %s %s" % (rate_from, rate_to, fmt_id, frames, fmt(raw, fmt_id == 2),
                                          " ".join("%.9g" % v for v in ideal.reshape(-1)))


def main():
    lines = [
        case_line(160, 147, 120, 2, 2, 700),  # 44.1 -> 48 kHz, the chains' default
        case_line(147, 160, 120, 1, 6, 700),  # 48 -> 44.1 kHz
        case_line(3, 2, 24, 3, 6, 300),       # three channels: the scalar loops
        case_line(1, 3, 16, 1, 2, 400),       # down by 3: the base moves 3 frames an output
        case_line(2, 1, 8, 2, 6, 200),        # the smallest T
    ]
    for rates in ((48000, 44100), (44100, 48000)):
        for fmt_id in (2, 6):
            lines.append(quality_line(rates[0], rates[1], fmt_id, rates[0] // 4))
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
