#!/usr/bin/env python3
"""Expected mixes of the sound mixer, from a numpy float64 model of its gain
stage: per-lane exponential or linear ramps whose runs end where a lane
meets its target (frames to go truncated; none left sets the gain at once),
gains at or below the threshold as silence, the soft limiter
y = k + (|y| - k) / ((|y| - k) / (1 - k) + 1) above the knee k, the first
source scaled in place and the later ones added, the limiter on a single
scaled source and on the last pass of a mix. Output samples are float32, or
16-bit as y * 32768 rounded to nearest (ties to even) and saturated after
every pass.

Lines:
  case NAME TYPE CHANNELS RATE LIMITER_MODE MAX_CHUNK READ FRAMES SOURCES
  source GAIN_DB NEW_GAIN_DB|- RAMP_DB LINEAR CHANNEL_GAINS_DB|- SAMPLES
  expect SAMPLES
samples comma-separated: float32 as %.9g, 16-bit as integers.
"""
import math
import sys

import numpy as np

RNG = np.random.default_rng(53)
KNEE = 10 ** (-0.1 / 10)
THRESHOLD = 10 ** (-60 / 10)


def db(x):
    return 1.0 if x == 0 else 10 ** (x / 10)


def trunc_frames(v):
    if not math.isfinite(v):
        return 0
    v = math.trunc(v)
    return 0 if v < -2**31 or v > 2**31 - 1 else v


class Gain:
    def __init__(self, channels, gain_db):
        g = db(gain_db)
        self.target = [g] * channels
        self.rate = [1.0] * channels
        self.linear = False
        self.current = [g] * channels

    def set(self, gains_db, ramp_db, linear):
        self.target = [db(x) for x in gains_db]
        if ramp_db > 0:
            self.rate = [db(ramp_db)] * len(self.target)
        self.linear = linear

    def audibility(self):
        audible = any(c > THRESHOLD or t > THRESHOLD for c, t in zip(self.current, self.target))
        unity = all(c == 1.0 and t == 1.0 for c, t in zip(self.current, self.target))
        return 0 if not audible else 2 if unity else 1

    def gains(self, n, rate):
        """Per-frame gains (n x channels) of the next n frames."""
        out = np.empty((n, len(self.target)))
        done = 0
        while done < n:
            m = n - done
            steps = []
            for i, (t, c, b) in enumerate(zip(self.target, self.current, self.rate)):
                frames, e = 0, None
                if self.linear:
                    d = max(t, 0) - max(c, 0)
                    if abs(d) > 1e-10:
                        e = math.copysign(abs(b), d) / rate
                        frames = trunc_frames(d / e) if e != 0 else 0
                else:
                    g = max(THRESHOLD, t) / max(THRESHOLD, c)
                    if (b < 1) != (g < 1):
                        b = 1 / b
                    if g < 0.9999999999 or g > 1.0000000001:
                        e = b ** (1 / rate)
                        frames = trunc_frames(math.log(g) / math.log(e)) if e != 1 else 0
                if frames <= 0:
                    self.current[i] = t
                    e = None
                else:
                    m = min(m, frames)
                steps.append(e)
            j = np.arange(m)
            for i, e in enumerate(steps):
                c = self.current[i]
                if self.linear:
                    start = max(c, 0.0)
                    out[done:done + m, i] = start + j * (e or 0.0)
                    if e is not None:
                        self.current[i] = start + m * e
                else:
                    start = c if c > THRESHOLD else (THRESHOLD if e is not None and e > 1 else 0.0)
                    out[done:done + m, i] = start * (e or 1.0) ** j
                    if e is not None:
                        self.current[i] = start * e ** m
            done += m
        return out


def limit(y):
    m = np.abs(y)
    z = KNEE + (m - KNEE) / ((m - KNEE) / (1 - KNEE) + 1)
    return np.where(m > KNEE, np.sign(y) * z, y)


def store(y, sample_type):
    if sample_type == 6:
        return y.astype(np.float32).astype(np.float64)
    v = np.clip(np.round(y * 32768.0), -32768, 32767)
    return v / 32768.0


def mix(sample_type, channels, rate, mode, max_chunk, read, frames, sources):
    """sources: (samples n x channels as normalised values, Gain)."""
    out = np.zeros((frames, channels))
    pos = 0
    several = len(sources) >= 2
    while pos < frames:
        end = min(frames, pos + read)
        while pos < end:
            n = min(end - pos, max_chunk) if several else end - pos
            x0, g0 = sources[0]
            a = g0.audibility()
            y = x0[pos:pos + n].copy()
            if a == 0:
                y[:] = 0
            elif not several:
                unlimited = mode == 0
                if a == 1 or unlimited:
                    y = y * g0.gains(n, rate)
                    if not unlimited:
                        y = limit(y)
            elif a == 1:
                y = limit(y * g0.gains(n, rate))
            y = store(y, sample_type)
            for j, (x, g) in enumerate(sources[1:], start=1):
                last = j == len(sources) - 1 and mode in (0, 1)
                if g.audibility() != 0 or last:
                    y = y + x[pos:pos + n] * g.gains(n, rate)
                    if last:
                        y = limit(y)
                    y = store(y, sample_type)
            out[pos:pos + n] = y
            pos += n
    return out


def signal(sample_type, frames, channels, peak):
    x = RNG.uniform(-peak, peak, (frames, channels))
    return store(x, sample_type)


def text(values, sample_type):
    flat = values.reshape(-1)
    if sample_type == 6:
        return ",".join("%.9g" % v for v in flat.astype(np.float32))
    return ",".join(str(int(round(v * 32768))) for v in flat)


def case(out, name, sample_type, channels, rate, mode, max_chunk, read, frames, rows):
    """rows: (gain dB, new gain dB or None, ramp dB, linear, channel gains dB or None, peak)."""
    sources = []
    for gain_db, new_db, ramp_db, linear, channel_db, peak in rows:
        g = Gain(channels, gain_db)
        if channel_db is not None:
            g.set([channel_db[i % len(channel_db)] for i in range(channels)], ramp_db, linear)
        elif new_db is not None:
            g.set([new_db] * channels, ramp_db, linear)
        sources.append((signal(sample_type, frames, channels, peak), g))
    lines = ["case %s %d %d %d %d %d %d %d %d" % (name, sample_type, channels, rate, mode, max_chunk, read,
                                                 frames, len(rows))]
    for (gain_db, new_db, ramp_db, linear, channel_db, _), (x, _) in zip(rows, sources):
        lines.append("source %r %s %r %d %s %s" % (
            gain_db, "-" if new_db is None else repr(new_db), ramp_db, int(linear),
            "-" if channel_db is None else ",".join(repr(c) for c in channel_db), text(x, sample_type)))
    expected = mix(sample_type, channels, rate, mode, max_chunk, read, frames, sources)
    lines.append("expect " + text(expected, sample_type))
    out.write("\n".join(lines) + "\n")


def main():
    with open(sys.argv[1], "w") as out:
        # A single scaled source is limited; the ramp crosses reads.
        case(out, "exp_down", 6, 2, 2000, 1, 4096, 333, 1500, [(0.0, -6.0, 10.0, False, None, 1.3)])
        case(out, "exp_up_from_silence", 6, 1, 1000, 1, 4096, 256, 800, [(-70.0, -3.0, 20.0, False, None, 1.0)])
        case(out, "linear_up", 6, 1, 1000, 1, 4096, 128, 700, [(-20.0, 0.0, 3.0, True, None, 1.0)])
        case(out, "linear_down_unlimited", 6, 2, 1000, 0, 4096, 100, 400, [(0.0, -10.0, 3.0, True, None, 1.2)])
        # A channel set below the threshold is silenced, not passed unscaled.
        case(out, "channel_below_threshold", 6, 2, 1000, 1, 4096, 64, 200, [(0.0, None, 0.0, False, [0.0, -70.0], 1.0)])
        # Mixes: steps of the maximum chunk, the limiter on the last pass.
        case(out, "mix3_float", 6, 2, 2000, 1, 64, 100, 1200,
             [(0.0, -4.0, 6.0, False, None, 0.9), (-3.0, None, 0.0, False, None, 0.9), (0.0, None, 0.0, False, None, 0.9)])
        case(out, "mix2_linear", 6, 3, 1000, 1, 50, 77, 500,
             [(-6.0, None, 0.0, False, None, 1.0), (-30.0, 0.0, 2.0, True, None, 1.0)])
        case(out, "mix2_silent_last", 6, 2, 1000, 1, 64, 64, 256,
             [(3.0, None, 0.0, False, None, 0.9), (-80.0, None, 0.0, False, None, 0.9)])
        # 16-bit mixes scale and add every source.
        case(out, "mix3_int16", 2, 2, 2000, 1, 64, 100, 900,
             [(-2.0, None, 0.0, False, None, 0.8), (-3.0, -9.0, 10.0, False, None, 0.8), (0.0, None, 0.0, False, None, 0.8)])
        case(out, "single_int16_swapped", 14, 2, 1000, 1, 4096, 100, 300, [(0.0, -6.0, 10.0, False, None, 1.0)])


if __name__ == "__main__":
    main()
