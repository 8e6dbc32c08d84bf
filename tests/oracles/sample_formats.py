#!/usr/bin/env python3
"""Reference model of the 26 audio sample formats, in numpy float64.

Written from the format descriptions alone, independently of the C++ code.
Every arithmetic step is one float64 operation in the order the rules give.

Readers (stored bytes -> normalised double):
  linear formats (8/16/32-bit, signed and unsigned, and unsigned 24-bit):
      n = x * S + O with S = 2 / (max - min) and O = -1 - min * S (O = -1.0
      exactly for the unsigned ones);
  signed 24-bit (3, 4, 15, 16): n = x * 2^-23; 25-bit (25, 26): n = x * 2^-24
      (the whole signed word);
  wide 24-bit containers ignore their spare byte (the top byte of 4 and 11,
      the first byte of 16 and 23);
  floats: the value (single widened); a big-endian single also adds +0.0.
Writers of the integer formats: NaN counts as 0.0; the inverse of the reader
  (linear: (n - O) * H with H = (max - min) / 2; power of two: n * 2^k)
  rounded to nearest, ties to even, and saturated to the format's range.
Float writers: narrowed to single (big-endian single: n + 0.0 first) or stored.
Pairs between the 16-bit signed formats and single floats: 2 -> 6 and 14 -> 6
  read s * 2^-15; 6 -> 2 writes rint(clip(n * 32768)); 2 <-> 14 read and write
  that way with a filter and exchange the bytes without one; 6 -> 6 without a
  filter copies the bytes.
"""
import numpy as np

# id: (bytes, kind, signed, big_endian, value_bytes, skip, minimum, maximum)
# kind: "lin" linear, "p2" power of two (k in BITS), "f" float
FORMATS = {
    1: (1, "lin", True, False, 1, 0, -128, 127),
    2: (2, "lin", True, False, 2, 0, -32768, 32767),
    3: (3, "p2", True, False, 3, 0, -8388608, 8388607),
    4: (4, "p2", True, False, 3, 0, -8388608, 8388607),
    5: (4, "lin", True, False, 4, 0, -2147483648, 2147483647),
    6: (4, "f", True, False, 4, 0, -1, 1),
    7: (8, "f", True, False, 8, 0, -1, 1),
    8: (1, "lin", False, False, 1, 0, 0, 255),
    9: (2, "lin", False, False, 2, 0, 0, 65535),
    10: (3, "lin", False, False, 3, 0, 0, 16777215),
    11: (4, "lin", False, False, 3, 0, 0, 16777215),
    12: (4, "lin", False, False, 4, 0, 0, 4294967295),
    13: (1, "lin", True, True, 1, 0, -128, 127),
    14: (2, "lin", True, True, 2, 0, -32768, 32767),
    15: (3, "p2", True, True, 3, 0, -8388608, 8388607),
    16: (4, "p2", True, True, 3, 1, -8388608, 8388607),
    17: (4, "lin", True, True, 4, 0, -2147483648, 2147483647),
    18: (4, "f", True, True, 4, 0, -1, 1),
    19: (8, "f", True, True, 8, 0, -1, 1),
    20: (1, "lin", False, True, 1, 0, 0, 255),
    21: (2, "lin", False, True, 2, 0, 0, 65535),
    22: (3, "lin", False, True, 3, 0, 0, 16777215),
    23: (4, "lin", False, True, 3, 1, 0, 16777215),
    24: (4, "lin", False, True, 4, 0, 0, 4294967295),
    25: (4, "p2", True, False, 4, 0, -16777216, 16777215),
    26: (4, "p2", True, True, 4, 0, -16777216, 16777215),
}
BITS = {3: 23, 4: 23, 15: 23, 16: 23, 25: 24, 26: 24}
FLOAT_DTYPES = {6: "<f4", 7: "<f8", 18: ">f4", 19: ">f8"}


def size(fmt):
    return FORMATS[fmt][0]


def constants(fmt):
    """S, O, H of a linear format, each one float64 operation as written."""
    lo = np.float64(FORMATS[fmt][6])
    hi = np.float64(FORMATS[fmt][7])
    s = np.float64(2.0) / (hi - lo)
    o = np.float64(-1.0) - lo * s
    h = (hi - lo) / np.float64(2.0)
    return s, o, h


def _integers(fmt, raw):
    """The stored integers of raw (uint8, shape (n, bytes)) as int64."""
    nbytes, _, signed, big, vbytes, skip, _, _ = FORMATS[fmt]
    cols = raw[:, skip:skip + vbytes].astype(np.int64)
    if big:
        cols = cols[:, ::-1]
    value = np.zeros(raw.shape[0], dtype=np.int64)
    for k in range(vbytes):
        value |= cols[:, k] << (8 * k)
    if signed:
        top = np.int64(1) << (8 * vbytes - 1)
        value = np.where(value >= top, value - (top << 1), value)
    return value


def read(fmt, raw):
    raw = np.asarray(raw, dtype=np.uint8).reshape(-1, size(fmt))
    kind = FORMATS[fmt][1]
    if kind == "f":
        with np.errstate(invalid="ignore"):
            values = np.frombuffer(raw.tobytes(), dtype=FLOAT_DTYPES[fmt]).astype(np.float64)
        if fmt == 18:
            values = values + np.float64(0.0)
        return values
    x = _integers(fmt, raw).astype(np.float64)
    if kind == "p2":
        return x * np.float64(2.0 ** -BITS[fmt])
    s, o, _ = constants(fmt)
    return x * s + o


def _store(fmt, value):
    nbytes, _, _, big, vbytes, skip, _, _ = FORMATS[fmt]
    u = value.astype(np.int64) & ((1 << 32) - 1)
    out = np.zeros((value.shape[0], nbytes), dtype=np.uint8)
    if fmt in (4, 11):
        vbytes = 4  # the whole word: sign- or zero-extended
    for k in range(vbytes):
        byte = ((u >> (8 * k)) & 0xFF).astype(np.uint8)
        if big:
            out[:, skip + vbytes - 1 - k] = byte
        else:
            out[:, k] = byte
    return out


def _round_saturate(y, lo, hi):
    return np.rint(np.clip(y, np.float64(lo), np.float64(hi))).astype(np.int64)


def write(fmt, values):
    values = np.asarray(values, dtype=np.float64)
    kind = FORMATS[fmt][1]
    if kind == "f":
        if fmt == 18:
            values = values + np.float64(0.0)
        with np.errstate(over="ignore", invalid="ignore"):
            data = values.astype(FLOAT_DTYPES[fmt])
        return np.frombuffer(data.tobytes(), dtype=np.uint8).reshape(-1, size(fmt))
    lo, hi = FORMATS[fmt][6], FORMATS[fmt][7]
    n = np.where(np.isnan(values), np.float64(0.0), values)
    with np.errstate(over="ignore", invalid="ignore"):
        if kind == "p2":
            y = n * np.float64(2.0 ** BITS[fmt])
        else:
            _, o, h = constants(fmt)
            y = (n - o) * h
    return _store(fmt, _round_saturate(y, lo, hi))


def _short_values(fmt, raw):
    return _integers(fmt, np.asarray(raw, dtype=np.uint8).reshape(-1, 2))


def quantize_short(values, fmt):
    """n * 32768 rounded and saturated (NaN 0), stored in format 2 or 14."""
    n = np.where(np.isnan(values), np.float64(0.0), values)
    with np.errstate(over="ignore", invalid="ignore"):
        y = n * np.float64(32768.0)
    return _store(fmt, _round_saturate(y, -32768, 32767))


def convert(src, dst, raw, filtered=False):
    """The destination bytes of the pair (src, dst) for the source bytes raw;
    filtered applies a filter that returns its argument."""
    raw = np.asarray(raw, dtype=np.uint8).reshape(-1, size(src))
    short_pair = {src, dst} == {2, 14}
    if not filtered and short_pair:
        return raw[:, ::-1].copy()
    if not filtered and src == 6 and dst == 6:
        return raw.copy()
    if short_pair or (src in (2, 14) and dst == 6):
        n = _short_values(src, raw).astype(np.float64) * np.float64(2.0 ** -15)
    else:
        n = read(src, raw)
    if short_pair or (src == 6 and dst == 2):
        return quantize_short(n, dst)
    return write(dst, n)
