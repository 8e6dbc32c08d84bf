#!/usr/bin/env python3
"""avcC decoder configuration records built with python's struct, and the
parameter sets a reader keeps from each (it stops at the first bad unit and
keeps what it read). Units are kept as they stand in the record.

Output, one line per record:
  <case> <record hex> <sps hex or -> <id>:<pps hex>,... (or -)
Usage: avcc_vectors.py OUT.txt
"""
import struct
import sys

SPS = bytes.fromhex("6764001eacd940a0") + bytes.fromhex("2fe5c0440000030004000003") + b"\xca\x3c\x58\xb6\x58"
PPS0 = bytes.fromhex("68ebe3cb22c0")        # ue id 0: first bit after the header is 1
PPS1 = bytes.fromhex("68 5b e3 cb".replace(" ", ""))  # 0101 1...: id 1
PPS5 = bytes.fromhex("68 33 a0".replace(" ", ""))      # 00110 -> id 5


def unit(u, start_code=b""):
    body = start_code + u
    return struct.pack(">H", len(body)) + body


def record(sps, ppss, lengths=0xFF, version=1, count=0xE1, start_code=b"", pps_count=None):
    out = bytes([version, sps[1], sps[2], sps[3], lengths, count]) + unit(sps, start_code)
    out += bytes([len(ppss) if pps_count is None else pps_count])
    for p in ppss:
        out += unit(p, start_code)
    return out


def box(rec, size=None):
    return struct.pack(">I", len(rec) + 8 if size is None else size) + b"avcC" + rec


def line(case, rec, sps, ppss):
    pp = ",".join("%d:%s" % (i, p.hex()) for i, p in ppss) or "-"
    return "%s %s %s %s" % (case, rec.hex(), sps.hex() if sps else "-", pp)


def main():
    ok = [(0, PPS0), (1, PPS1), (5, PPS5)]
    lines = [
        line("plain", record(SPS, [PPS0, PPS1, PPS5]), SPS, ok),
        line("two_byte_lengths", record(SPS, [PPS0], lengths=0xFD), SPS, [(0, PPS0)]),
        line("box", box(record(SPS, [PPS0, PPS5])), SPS, [(0, PPS0), (5, PPS5)]),
        line("box_with_trailing_bytes", box(record(SPS, [PPS1])) + b"\xff" * 9, SPS, [(1, PPS1)]),
        line("start_codes", record(SPS, [PPS0, PPS1], start_code=b"\x00\x00\x00\x01"), SPS,
             [(0, PPS0), (1, PPS1)]),
        line("three_byte_start_codes", record(SPS, [PPS5], start_code=b"\x00\x00\x01"), SPS,
             [(5, PPS5)]),
        line("version_2", record(SPS, [PPS0], version=2), None, []),
        line("two_sps", record(SPS, [PPS0], count=0xE2), None, []),
        line("bad_length_size", record(SPS, [PPS0], lengths=0xFE), None, []),
        line("sps_not_type_7", record(PPS0 + b"\x00\x00", [PPS0]), None, []),
        line("duplicate_pps_id", record(SPS, [PPS0, PPS1, PPS0, PPS5]), SPS, [(0, PPS0), (1, PPS1)]),
        line("pps_wrong_type", record(SPS, [PPS0, SPS, PPS1]), SPS, [(0, PPS0)]),
        line("more_pps_announced", record(SPS, [PPS0], pps_count=3), SPS, [(0, PPS0)]),
        line("truncated_pps", record(SPS, [PPS0, PPS1])[:-2], SPS, [(0, PPS0)]),
        line("truncated_sps", record(SPS, [PPS0])[:12], None, []),
        # A one-byte PPS: its id would have to come from the bytes behind it.
        line("pps_without_id", record(SPS, [b"\x68"]), SPS, []),
        line("short", bytes([1, 0x64, 0, 0x1e, 0xff]), None, []),
    ]
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
