#!/usr/bin/env python3
"""Annex-B streams made with ffmpeg/libx264 (testsrc2), and their NAL units as
an independent splitter cuts them: every 00 00 01 starts a unit, the unit
runs to the next 00 00 01 (or the end) minus its trailing zero bytes, units
left empty are dropped, and 00 00 03 loses its 03.

Usage: nal_split_vectors.py OUT.txt. Each stream is written beside OUT.txt as
<case>.264; OUT.txt holds, per stream, a line "stream <case> <path>" and then
one line "unit <hex payload>" per NAL unit. Without ffmpeg the file is empty.
"""
import os
import random
import shutil
import subprocess
import sys

CASES = [
    ("testsrc2", ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "10",
                  "-c:v", "libx264", "-f", "h264"]),
    ("slices_cavlc", ["-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v", "6",
                      "-c:v", "libx264", "-x264-params", "slices=4:cabac=0", "-f", "h264"]),
]


def unescape(payload):
    out = bytearray()
    zeros = 0
    for b in payload:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def split(stream):
    starts = []
    i = stream.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i)
        i = stream.find(b"\x00\x00\x01", i + 3)
    units = []
    for k, s in enumerate(starts):
        end = starts[k + 1] if k + 1 < len(starts) else len(stream)
        payload = stream[s + 3:end].rstrip(b"\x00")
        if payload:
            units.append(unescape(payload))
    return units


def mangle(stream, seed):
    """The same units with junk and extra zero bytes between them."""
    rng = random.Random(seed)
    out = bytearray(b"\x12\x34")
    for unit in split_escaped(stream):
        out += b"\x00" * rng.choice([0, 1, 2, 5])
        out += b"\x00\x00\x01" + unit
        if rng.random() < 0.3:
            out += b"\x00\x00\x01"  # an empty unit
    return bytes(out)


def split_escaped(stream):
    starts = []
    i = stream.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i)
        i = stream.find(b"\x00\x00\x01", i + 3)
    units = []
    for k, s in enumerate(starts):
        end = starts[k + 1] if k + 1 < len(starts) else len(stream)
        payload = stream[s + 3:end].rstrip(b"\x00")
        if payload:
            units.append(payload)
    return units


def main():
    out_path = sys.argv[1]
    folder = os.path.dirname(os.path.abspath(out_path))
    lines = []
    if shutil.which("ffmpeg"):
        for name, args in CASES:
            path = os.path.join(folder, "nal_split_" + name + ".264")
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + args + [path],
                           check=True)
            streams = [(name, path)]
            with open(path, "rb") as f:
                data = f.read()
            mangled = os.path.join(folder, "nal_split_" + name + "_mangled.264")
            with open(mangled, "wb") as f:
                f.write(mangle(data, 5))
            streams.append((name + "_mangled", mangled))
            for case, p in streams:
                with open(p, "rb") as f:
                    units = split(f.read())
                lines.append("stream %s %s" % (case, p))
                lines += ["unit " + u.hex() for u in units]
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + ("\n" if lines else ""))


if __name__ == "__main__":
    main()
