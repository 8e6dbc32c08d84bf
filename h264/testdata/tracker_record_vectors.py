#!/usr/bin/env python3
"""The "avcC" record a parameter-set tracker should hold after an SPS and the
PPS units 0 and 1, built with python's struct from the same units: each unit
escaped (emulation prevention inserted), behind a 16-bit length, with or
without a 00 00 00 01 start code in front of it.

Output, one line per case:
  <case> <record hex> <sps hex> <pps0 hex> <pps1 hex>
with the units as the tracker is handed them (unescaped).
Usage: tracker_record_vectors.py OUT.txt
"""
import struct
import sys

# Raw units; the SPS holds zero runs that need emulation prevention.
SPS = bytes.fromhex("6764001eacd940a02fe5c044") + b"\x00\x00\x00\x00\x04\x00\x00\x01" + bytes.fromhex("ca3c58b658")
PPS0 = bytes.fromhex("68ebe3cb22c0")
PPS1 = bytes.fromhex("685be3cb")


def escape(raw):
    out = bytearray()
    zeros = 0
    for b in raw:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def unit(u, start_code):
    body = start_code + escape(u)
    return struct.pack(">H", len(body)) + body


def record(start_code):
    sps = escape(SPS)
    out = struct.pack(">BBBBBB", 1, sps[1], sps[2], sps[3], 0xFF, 0xE1) + unit(SPS, start_code)
    out += struct.pack(">B", 2) + unit(PPS0, start_code) + unit(PPS1, start_code)
    return out


def main():
    lines = []
    for case, start_code in (("start_codes", b"\x00\x00\x00\x01"), ("plain", b"")):
        lines.append(" ".join([case, record(start_code).hex(), SPS.hex(), PPS0.hex(), PPS1.hex()]))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
