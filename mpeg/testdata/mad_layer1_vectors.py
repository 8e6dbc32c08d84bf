"""Layer I test streams and the samples they decode to.

A small packer writes Layer I frames with random allocations, scale factors
and samples (MPEG-1 and the lower sampling frequencies; mono, stereo, dual
channel, joint stereo with each bound, with and without CRC words), and a
numpy model of the standard's decoding gives the expected output: the
dequantisation as the standard writes it (most significant bit inverted, a
two's-complement fraction, 2^nb / (2^nb - 1) x (s + 2^(1 - nb))) and the
polyphase synthesis in its textbook form (the 1024-value V vector shifted by
64, the 512-value U vector, the window, 32 sums of 16), in double precision.

Output lines: "stream <name> <output channels> <hex bytes>" then
"samples <count> <interleaved float values>".
"""
import os
import re
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def window():
    # The window table of the decoder's sources, in units of 2^-16 (the
    # standard lists D[i] to nine decimals, each a multiple of 2^-16); its
    # values are held against ffmpeg's decoder by the Layer II tests.
    text = open(os.path.join(HERE, "..", "mad_tables.cpp")).read()
    body = re.search(r"kWindow\[512\] = \{(.*?)\};", text, re.S).group(1)
    values = [int(v) for v in body.replace("\n", " ").split(",") if v.strip()]
    assert len(values) == 512
    return np.array(values, dtype=np.float64) / 65536.0


D = window()
N = np.array([[np.cos((16 + i) * (2 * k + 1) * np.pi / 64) for k in range(32)] for i in range(64)])
SCALE = np.array([2.0 * 2.0 ** (-i / 3.0) for i in range(63)])
BITRATES = {3: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
            2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256]}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000]}


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits += [(value >> (n - 1 - i)) & 1 for i in range(n)]

    def to_bytes(self, length):
        assert len(self.bits) <= length * 8, (len(self.bits), length)
        b = self.bits + [0] * (length * 8 - len(self.bits))
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


class Synthesis:
    def __init__(self):
        self.v = np.zeros(1024)

    def slot(self, s):
        self.v = np.roll(self.v, 64)
        self.v[0:64] = N @ s
        u = np.zeros(512)
        for i in range(8):
            u[i * 64:i * 64 + 32] = self.v[i * 128:i * 128 + 32]
            u[i * 64 + 32:i * 64 + 64] = self.v[i * 128 + 96:i * 128 + 128]
        w = u * D
        return np.array([w[j::32].sum() for j in range(32)])


def dequantise(code, nb):
    c = code ^ (1 << (nb - 1))
    if c & (1 << (nb - 1)):
        c -= 1 << nb
    fraction = c / float(1 << (nb - 1))
    return (2.0 ** nb / (2.0 ** nb - 1)) * (fraction + 2.0 ** (1 - nb))


def frame(rng, id_, bitrate_index, sf, mode, ext, crc, pad, synth):
    channels = 1 if mode == 3 else 2
    bound = 4 * (ext + 1) if mode == 1 else 32
    length = (12 * BITRATES[id_][bitrate_index] * 1000 // RATES[id_][sf] + pad) * 4
    w = Bits()
    w.put(0xFFE | (id_ >> 1), 12)
    w.put(id_ & 1, 1)
    w.put(3, 2)  # Layer I
    w.put(0 if crc else 1, 1)
    w.put(bitrate_index, 4)
    w.put(sf, 2)
    w.put(pad, 1)
    w.put(0, 1)
    w.put(mode, 2)
    w.put(ext, 2)
    w.put(0, 4)
    if crc:
        w.put(int(rng.integers(0, 65536)), 16)
    budget = length * 8 - len(w.bits)
    # Allocations from a budget: about half the subbands carry samples.
    alloc = np.zeros((2, 32), dtype=int)
    used = 0
    for sb in range(32):
        for ch in range(channels):
            if ch == 1 and sb >= bound:
                alloc[1][sb] = alloc[0][sb]
                continue
            used += 4
            a = int(rng.integers(1, 15)) if rng.random() < 0.5 else 0
            cost = 12 * (a + 1) + 6 * (channels if sb >= bound else 1) if a else 0
            if used + cost + 4 * 64 > budget:
                a = 0
                cost = 0
            alloc[ch][sb] = a
            used += cost
    scale = rng.integers(0, 63, size=(2, 32))
    for sb in range(32):
        for ch in range(channels):
            if ch == 0 or sb < bound:
                w.put(int(alloc[ch][sb]), 4)
    for sb in range(32):
        for ch in range(channels):
            if alloc[ch][sb]:
                w.put(int(scale[ch][sb]), 6)
    out = np.zeros((12 * 32, channels))
    for slot in range(12):
        s = np.zeros((channels, 32))
        for sb in range(32):
            shared = None
            for ch in range(channels):
                a = alloc[ch][sb]
                if not a:
                    continue
                if ch == 0 or sb < bound:
                    nb = a + 1
                    code = int(rng.integers(0, (1 << nb) - 1))  # all ones is forbidden
                    w.put(code, nb)
                    shared = dequantise(code, nb)
                s[ch][sb] = shared * SCALE[scale[ch][sb]]
        for ch in range(channels):
            out[slot * 32:(slot + 1) * 32, ch] = synth[ch].slot(s[ch])
    return w.to_bytes(length), out


def stream(rng, frames, **kw):
    synth = [Synthesis(), Synthesis()]
    data = b""
    outs = []
    for i in range(frames):
        args = dict(kw)
        args["pad"] = kw.get("pad", 0) if i % 2 else 0
        b, o = frame(rng, synth=synth, **args)
        data += b
        outs.append(o)
    return data, np.concatenate(outs)


def main(path):
    rng = np.random.default_rng(20261228)
    cases = [
        ("mono48", dict(id_=3, bitrate_index=12, sf=1, mode=3, ext=0, crc=False)),
        ("stereo44_padded", dict(id_=3, bitrate_index=14, sf=0, mode=0, ext=0, crc=False, pad=1)),
        ("dual32_crc", dict(id_=3, bitrate_index=10, sf=2, mode=2, ext=0, crc=True)),
        ("joint48_bound4", dict(id_=3, bitrate_index=8, sf=1, mode=1, ext=0, crc=True)),
        ("joint44_bound8", dict(id_=3, bitrate_index=12, sf=0, mode=1, ext=1, crc=False)),
        ("joint32_bound12", dict(id_=3, bitrate_index=13, sf=2, mode=1, ext=2, crc=False)),
        ("joint48_bound16", dict(id_=3, bitrate_index=11, sf=1, mode=1, ext=3, crc=True)),
        ("lsf24_stereo", dict(id_=2, bitrate_index=14, sf=1, mode=0, ext=0, crc=False)),
        ("lsf16_mono_crc", dict(id_=2, bitrate_index=9, sf=2, mode=3, ext=0, crc=True)),
    ]
    with open(path, "w") as f:
        for name, kw in cases:
            data, out = stream(rng, 4, **kw)
            f.write("stream %s %d %s\n" % (name, out.shape[1], data.hex()))
            flat = out.reshape(-1)
            f.write("samples %d %s\n" % (len(flat), " ".join("%.9g" % v for v in flat)))


if __name__ == "__main__":
    main(sys.argv[1])
