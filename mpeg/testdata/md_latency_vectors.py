"""A model of the MPEG decoder's latency and buffer-size computation, written
from its rules in plain Python floats (IEEE doubles, as the decoder's):
the processor capacity from the processor count and clock, the defaults by
bit rate (or picture size without one), the check of the decoder's own CPB
latency and size, the DPB latency, the buffer-count increases for a heavy
load and for many cores, the clamped CPB size and its latency, the extra
latency scaled by the bit rate, the transit latency, and every log line,
character for character.

One record per case, integers decimal, doubles as the 16 hex digits of
their IEEE bits (no reader's hex-float parsing involved):
  "case <name>"
  "in <processors> <mhz> <hyperthreading> <highCost> <bufCount> <extraLatency>
   <delay> <bufferSize> <depth> <bitRate> <frameRate> <lastFrameLatency>
   <decodingTime> <hasSize> <width> <height> <checkSizeRatio>"
  "out <transit> <cpbLatency> <cpbSize> <smallCpbSize> <bufCount> <capacity>"
  "log <text>" for each line in order
  "end"
"""
import math
import struct
import sys

INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1
INT64_MIN, INT64_MAX = -(1 << 63), (1 << 63) - 1


def ticks(seconds):
    """trunc(seconds x 90000), saturated to 64 bits (0 for NaN)."""
    t = seconds * 90000.0
    if t != t:
        return 0
    if math.isinf(t):
        return INT64_MAX if t > 0 else INT64_MIN
    return max(INT64_MIN, min(INT64_MAX, int(t)))


def bits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", float(x)))[0]


def sat32(n):
    return max(INT32_MIN, min(INT32_MAX, n))


def c_div(a, b):
    """Integer division truncating towards zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def defaults(rate, w, h, high):
    """(default CPB size, load in GHz, default CPB latency, last-frame latency)."""
    if not rate > 0:
        if w > 0 and 1 <= h <= 399:
            return 0x20000, (0.4 if high else 0.3), 0.3, (0.04 if high else 0.01)
        if w > 0 and h >= 720:
            return 0x800000, (4.5 if high else 1.8), 0.7, (0.3 if high else 0.1)
        return 0x100000, (1.5 if high else 0.7), 0.3, (0.08 if high else 0.02)
    if rate < 700000:
        return 0x20000, (0.4 if high else 0.3), 0.3, (0.04 if high else 0.01)
    if rate > 30000000:
        return 22500000, (6.0 if high else 2.2), 1.0, (0.4 if high else 0.15)
    f = (rate - 700000) * 3.4129693e-8
    g = 5.6 * f + 0.4 if high else 2 * f + 0.2
    j = 0.36 * f + 0.04 if high else 0.14 * f + 0.01
    return int(rate * 0.375), g, 0.6, j


def model(c):
    lines = []
    n, mhz = c["processors"], c["mhz"]
    base = n * mhz * 0.001 if n >= 1 and 100 <= mhz <= 20000 else 1.0
    cap = base * 1.4
    if c["ht"]:
        cap = cap * 0.6

    delay, size, depth = c["delay"], c["size"], c["depth"]
    rate, fps = c["rate"], c["fps"]
    last, dec = c["last"], c["dec"]
    w, h = (c["w"], c["h"]) if c["has_size"] else (0, 0)
    high = c["high"]
    buf = c["buf"]

    frames = depth if depth != 0 else (6 if high else 1)
    s0, g, a, j = defaults(rate, w, h, high)
    lines.append("Default CPB latency is %.4f secs, default CPB size is %d bytes." % (a, s0))

    bad = not delay >= 0.01 or delay > 5 or size < 16384
    if c["ratio"] and high and size != 0 and (size < c_div(s0, 5) or size > 5 * s0):
        bad = True
    if bad:
        lines.append("Missing or invalid CPB latency or size (%.4f secs, %d bytes,) using defaults instead."
                     % (delay, size))
        delay, size = a, s0
    else:
        lines.append("Using requested CPB latency of %d ticks (%.4f secs) and size of %d bytes."
                     % (ticks(delay), delay, size))

    fd = 1 / fps if fps > 0 else 1 / 25
    x = g / cap
    e = x * fd
    t2 = max(dec, e)
    p2 = max(t2, last if last > 0 else j)
    ahead = max(frames, 1) - 1
    k = ahead * t2 + p2
    lines.append("Setting DPB latency to %.5fs (%d frames x %.5fs frame decoding time estimate + %.5fs "
                 "last-frame latency.) CPU load estimate is %.2f GHz, frame decoding time estimate from "
                 "load is %.5fs (%.5fs x %.5f)." % (k, ahead, t2, p2, g, e, fd, x))

    if x > 0.75:
        new = sat32(buf + math.ceil(min(1, (x - 0.75) * 2) * buf))
        lines.append("Increasing bufCount from %d to %d because of an estimated processor load of %.2f%%."
                     % (buf, new, x * 100))
        buf = new
    if n > 2:
        new = sat32(buf + n // 2)
        lines.append("Increasing bufCount from %d to %d because there are %d cores." % (buf, new, n))
        buf = new

    b2 = size + size // 4 + 2048
    v = min(max(b2, 0x20000), 0x2000000)
    lc = delay * 1.25 * ((v / b2 - 1) * 0.25 + 1)

    extra = c["extra"]
    if rate > 0:
        extra = extra / 2
        y = (math.log2(rate) - 20) * 0.25
        if y > 0:
            extra = extra * (0.2 * y + 1)

    z = extra + buf * fd + k + lc
    small = c_div(v, 2) if c_div(v, 2) >= 0x40800 else min(v, 0x40800)
    lines.append("Transit latency set to %d ticks (%.4f secs), CPB size set to %d bytes, DPB latency "
                 "component is %.4f secs." % (ticks(z), z, v, k))
    return (z, lc, v, small, buf, cap), lines


BASE = dict(processors=2, mhz=2000, ht=False, high=False, buf=4, extra=0.1, delay=0.5, size=1835008 + 7168,
            depth=1, rate=6000000.0, fps=25.0, last=0.0, dec=0.0, has_size=True, w=720, h=576, ratio=False)


def case(name, **changes):
    c = dict(BASE)
    for key in changes:
        assert key in c, key
    c.update(changes)
    c["name"] = name
    return c


# The clamp edges of the CPB size: B + B/4 + 2048 just below 131072, at and
# just above 33554432; the small size at V = 528383 / 528384.
CASES = [
    case("typical SD at 6 Mbit/s"),
    case("two processors with hyperthreading", ht=True),
    case("high cost, depth 0 counts 6 in flight", high=True, depth=0),
    case("low cost, depth 0 counts 1 in flight", depth=0),
    case("depth 3", depth=3),
    case("negative depth counts none ahead", depth=-2),
    # The bit-rate bands and their edges.
    case("rate just below the band", rate=699999.0),
    case("rate at the band's low edge", rate=700000.0),
    case("rate at the band's low edge, high cost", rate=700000.0, high=True),
    case("rate at the band's top edge", rate=30000000.0),
    case("rate just above the band", rate=30000001.0, high=True),
    case("rate below 2^20: extra only halved", rate=1000000.0),
    # No bit rate: the defaults follow the picture size.
    case("no rate, 352 x 240", rate=0.0, w=352, h=240),
    case("no rate, height 399", rate=0.0, w=352, h=399, high=True),
    case("no rate, height 400", rate=0.0, w=720, h=400),
    case("no rate, height 719", rate=0.0, w=1280, h=719, high=True),
    case("no rate, height 720", rate=0.0, w=1280, h=720),
    case("no rate, height 1080, high cost", rate=0.0, w=1920, h=1080, high=True),
    case("no rate, no width", rate=0.0, w=0, h=240),
    case("no rate, no picture size", rate=-5.0, has_size=False),
    # The decoder's own latency and size.
    case("size 16383 is invalid", size=16383),
    case("size 16384 is valid", size=16384),
    case("latency 0.01 is valid", delay=0.01),
    case("latency just below 0.01 is invalid", delay=0.0099),
    case("latency 5 is valid", delay=5.0),
    case("latency just above 5 is invalid", delay=5.0001),
    case("ratio: size a fifth of the default is valid", high=True, ratio=True, size=2250000 // 5),
    case("ratio: size below a fifth is invalid", high=True, ratio=True, size=2250000 // 5 - 1),
    case("ratio: size five times the default is valid", high=True, ratio=True, rate=4800000.0,
         size=5 * 1800000),
    case("ratio: size above five times is invalid", high=True, ratio=True, rate=4800000.0,
         size=5 * 1800000 + 1),
    case("ratio without high cost is not checked", ratio=True, size=16384),
    # The CPB clamps.
    case("B' just below the lower clamp", size=103219),
    case("B' just below the upper clamp", size=26841907),
    case("B' just above the upper clamp", size=26841908),
    case("size near 2 GB", size=2147483647, delay=1.0),
    case("small size just below its edge", size=421068),
    case("small size at its edge", size=421069),
    # The clock and the processor count.
    case("clock 99 MHz", processors=8, mhz=99),
    case("clock 100 MHz", processors=8, mhz=100),
    case("clock 20000 MHz", processors=1, mhz=20000),
    case("clock 20001 MHz with hyperthreading", processors=8, mhz=20001, ht=True),
    case("clock unknown", processors=4, mhz=0),
    case("three cores", processors=3, mhz=3000),
    case("sixteen cores", processors=16, mhz=3000, buf=6),
    # The load increase above 75 %.
    case("load just above 75 %", processors=1, mhz=285, rate=500000.0, buf=4),
    case("load just below 75 %", processors=1, mhz=286, rate=500000.0, buf=4),
    case("load partly above", processors=1, mhz=1000, ht=True, rate=0.0, w=720, h=576, buf=5),
    case("load far above doubles", processors=1, mhz=1000, ht=True, rate=0.0, w=1920, h=1080, high=True,
         buf=7),
    case("load above with a huge count saturates", processors=4, mhz=150, rate=40000000.0,
         buf=2147483647),
    # Frame rates and measured times.
    case("frame rate 0 uses 25 Hz", fps=0.0),
    case("frame rate negative uses 25 Hz", fps=-30.0),
    case("frame rate near 0 saturates the ticks", fps=1e-15),
    case("measured times above the estimates", dec=0.05, last=0.08, depth=4),
    case("measured last-frame latency below the decoding time", dec=0.05, last=0.001),
]


def main():
    out = []
    for c in CASES:
        (z, lc, v, small, buf, cap), lines = model(c)
        out.append("case " + c["name"])
        fields = [c["processors"], c["mhz"], int(c["ht"]), int(c["high"]), c["buf"], bits(c["extra"]),
                  bits(c["delay"]), c["size"], c["depth"], bits(c["rate"]), bits(c["fps"]), bits(c["last"]),
                  bits(c["dec"]), int(c["has_size"]), c["w"], c["h"], int(c["ratio"])]
        out.append("in " + " ".join(str(f) for f in fields))
        out.append("out %s %s %d %d %d %s" % (bits(z), bits(lc), v, small, buf, bits(cap)))
        out.extend("log " + line for line in lines)
        out.append("end")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
