#!/usr/bin/env python3
"""Independent views of WAV and AIFF-C files for the sound file socket tests.

  wavs DIR           writes wNN_C.wav (python's wave module) and wNN_C.raw
                     (the same frames) for 8/16/24/32 bits and 1-6 channels
  wavinfo WAV        prints "channels width rate frames" and, on the next
                     line, the frames as hex, as python's wave module reads them
  aiff FILE OUT      parses an AIFF-C file from its chunks and prints
                     "channels frames bits rate compression enda"; its samples,
                     decoded by the compression type and byte-order flag, go to
                     OUT as little-endian float64 in [-1, 1)
"""
import random
import struct
import sys
import wave


def wavs(folder):
    rng = random.Random(93)
    for bits in (8, 16, 24, 32):
        for channels in range(1, 7):
            frames = 37 + channels
            data = bytes(rng.randrange(256) for _ in range(frames * channels * bits // 8))
            stem = "%s/w%d_%d" % (folder, bits, channels)
            with wave.open(stem + ".wav", "wb") as w:
                w.setnchannels(channels)
                w.setsampwidth(bits // 8)
                w.setframerate(8000 + 1000 * channels + bits)
                w.writeframes(data)
            with open(stem + ".raw", "wb") as f:
                f.write(data)


def wavinfo(path):
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
        print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())
        print(frames.hex())


def extended80(b):
    """The IEEE 754 80-bit extended value of 10 big-endian bytes."""
    exponent, high, low = struct.unpack(">HII", b)
    sign = -1.0 if exponent & 0x8000 else 1.0
    exponent &= 0x7FFF
    if exponent == 0 and high == 0 and low == 0:
        return 0.0
    mantissa = (high << 32) | low
    return sign * mantissa * 2.0 ** (exponent - 16383 - 63)


def chunks(data, start, end):
    while start + 8 <= end:
        kind, size = data[start:start + 4], struct.unpack(">I", data[start + 4:start + 8])[0]
        yield kind, data[start + 8:start + 8 + size]
        start += 8 + size + (size & 1)


def aiff(path, out):
    data = open(path, "rb").read()
    assert data[0:4] == b"FORM" and data[8:12] == b"AIFC", "not AIFF-C"
    form_size = struct.unpack(">I", data[4:8])[0]
    assert form_size + 8 == len(data), "FORM size %d for %d bytes" % (form_size, len(data))
    comm = ssnd = wave_chunk = None
    for kind, body in chunks(data, 12, len(data)):
        if kind == b"COMM":
            comm = body
        elif kind == b"SSND":
            ssnd = body
        elif kind == b"wave":
            wave_chunk = body
    channels, frames, bits = struct.unpack(">hIh", comm[0:8])
    rate = extended80(comm[8:18])
    compression = comm[18:22].decode("ascii")
    # The "wave" chunk: atoms of (size, type); "enda" holds the byte order.
    enda = None
    at = 0
    while wave_chunk is not None and at + 8 <= len(wave_chunk):
        size, kind = struct.unpack(">I4s", wave_chunk[at:at + 8])
        if kind == b"enda":
            enda = struct.unpack(">h", wave_chunk[at + 8:at + 10])[0]
        if size < 8:
            break
        at += size
    offset = struct.unpack(">I", ssnd[0:4])[0]
    samples = ssnd[8 + offset:]
    width = bits // 8
    order = "<" if enda == 1 else ">"
    values = []
    for i in range(0, len(samples), width):
        s = samples[i:i + width]
        if compression in ("fl32", "fl64"):
            values.append(struct.unpack(order + ("f" if width == 4 else "d"), s)[0])
        elif compression == "raw ":
            values.append((s[0] - 128) / 128.0)
        else:
            if compression in ("sowt",):
                order = "<"
            elif compression in ("twos", "NONE"):
                order = ">"
            raw = s if order == ">" else s[::-1]
            values.append(int.from_bytes(raw, "big", signed=True) / float(1 << (bits - 1)))
    with open(out, "wb") as f:
        f.write(struct.pack("<%dd" % len(values), *values))
    print(channels, frames, bits, repr(rate), compression, enda)


if __name__ == "__main__":
    {"wavs": lambda: wavs(sys.argv[2]), "wavinfo": lambda: wavinfo(sys.argv[2]),
     "aiff": lambda: aiff(sys.argv[2], sys.argv[3])}[sys.argv[1]]()
