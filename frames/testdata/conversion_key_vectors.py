#!/usr/bin/env python3
"""Conversion keys: the MD5 digest (python's hashlib) of the bytes a frame
conversion feeds, written out field by field in UpdateHash's order,
for conversions without adapters or stores (each feeds an 8-byte null
pointer).

Feed of a conversion: source alias kind (i32), source spec, source store
(8 bytes), destination op kind (i32), destination spec, destination store,
transform, aliasing time-out (i64).

Feed of a spec: with traits, the traits (overscan as four doubles, forced
allocation width and height, colour spec, geometry word, the standard and
high-definition deinterlace modes, pixel aspect ratio (double), format, plane
order, width, height, flags, alignment word (x | y << 16), four plane
allocation widths, four heights, all 32-bit); then type, subtype, the adapter
(8-byte null pointer) and the flags word (map mode | 0x10 with traits).

Feed of a transform: drop field, overscan mode, scaling (i32); the
destination rectangle (four doubles) unless scaling is 16; the overscan
rectangle when the overscan mode is neither 0 nor 3; brightness, contrast,
saturation (doubles); rotation (i32); the approximate-scaling flag (i32 0/1)
when any scaling is present; the approximate-colour flag when any colour
value is not zero. Everything is little-endian.

Lines: key <case> <32 hex digits of the digest>
The cases are built with the same values by frames/convert/abstract_frame_conversion_test.cpp.
"""
import hashlib
import struct
import sys


def i32(v):
    return struct.pack("<i", v) if v < 0x80000000 else struct.pack("<I", v)


def i64(v):
    return struct.pack("<q", v)


def f64(v):
    return struct.pack("<d", v)


NULL = b"\0" * 8


def traits(width=0, height=0, fmt=0, order=0x123, overscan=(0.0, 0.0, 0.0, 0.0), forced=(0, 0),
           color=0x02020205, geometry=0x100, deint=(1, 1), par=1.0, flags=0xFFFF01, align=(4, 4),
           alloc_w=(0, 0, 0, 0), alloc_h=(0, 0, 0, 0)):
    out = b"".join(f64(v) for v in overscan)
    out += i32(forced[0]) + i32(forced[1]) + i32(color) + i32(geometry)
    out += i32(deint[0]) + i32(deint[1]) + f64(par)
    out += i32(fmt) + i32(order) + i32(width) + i32(height) + i32(flags)
    out += i32(align[0] | (align[1] << 16))
    out += b"".join(i32(v) for v in alloc_w) + b"".join(i32(v) for v in alloc_h)
    return out


def spec(ftype=0, subtype=1, map_mode=0, with_traits=None):
    out = with_traits if with_traits is not None else b""
    flags = map_mode | (0x10 if with_traits is not None else 0)
    return out + i32(ftype) + i32(subtype) + NULL + i32(flags)


def transform(drop=3, overscan_mode=3, scaling=16, dest=(0.0, 0.0, 0.0, 0.0), overscan=(0.0, 0.0, 0.0, 0.0),
              colors=(0.0, 0.0, 0.0), rotation=0, flags=6):
    out = i32(drop) + i32(overscan_mode) + i32(scaling)
    if scaling != 16:
        out += b"".join(f64(v) for v in dest)
    if overscan_mode not in (0, 3):
        out += b"".join(f64(v) for v in overscan)
    out += b"".join(f64(v) for v in colors) + i32(rotation)
    dest_set = dest[0] < dest[2] or dest[1] < dest[3]
    scaled = (drop not in (0, 3) or overscan_mode not in (0, 3)
              or (scaling != 16 and (scaling != 0 or dest_set)))
    if scaled:
        out += i32(1 if flags & 4 else 0)
    if any(v != 0.0 for v in colors):
        out += i32(1 if flags & 2 else 0)
    return out


def conversion(alias=0, source=None, op=0, dest=None, pars=None, timeout=-1):
    return (i32(alias) + (source or spec()) + NULL + i32(op) + (dest or spec()) + NULL + (pars or transform())
            + i64(timeout))


CASES = [
    ("default", conversion()),
    ("resample", conversion(
        alias=2, source=spec(2, 1, 1), op=1,
        dest=spec(5, 1, 3, traits(1920, 1080, 5, alloc_w=(1920, 960, 960, 0), alloc_h=(1088, 544, 544, 0))),
        pars=transform(scaling=10, dest=(0.0, 0.0, 1280.0, 720.0), colors=(0.25, 0.0, -0.5), rotation=6),
        timeout=0)),
    ("overscan", conversion(
        alias=3, op=3, source=spec(6, 8, 8),
        pars=transform(drop=1, overscan_mode=1, overscan=(8.0, 4.0, 8.0, 4.0), flags=0),
        timeout=123456789)),
    ("none-with-rect", conversion(
        alias=1, op=2, pars=transform(scaling=0, dest=(16.0, 16.0, 656.0, 496.0), flags=2))),
    ("none-without-rect", conversion(
        alias=1, op=2, pars=transform(scaling=0, colors=(0.0, 1.5, 0.0), flags=4))),
]


def main():
    lines = ["key %s %s" % (name, hashlib.md5(feed).hexdigest()) for name, feed in CASES]
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
