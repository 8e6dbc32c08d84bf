#!/usr/bin/env python3
"""Makes small H.264 streams with ffmpeg/libx264 (testsrc2) and prints, for
each unit of the asked NAL types (parameter sets, SEI, AUD), the unit's RBSP (emulation-prevention bytes removed,
NAL header kept) with the fields ffmpeg's trace_headers reports for it.

Output, one line per unit:
  <case> <expect> <nal_type> <rbsp hex> name=value name=value ...
expect is "ok" or "refuse". Repeated names (scaling deltas, loops) keep
their order. Usage: h264_header_corpus.py WORKDIR [NAL_TYPES]
"""
import re
import subprocess
import sys
import os

CASES = [
    # name, expect, x264 params, pix_fmt, size, extra ffmpeg args
    ("cavlc", "ok", "cabac=0:bframes=0", "yuv420p", "176x144", []),
    ("cabac_b", "ok", "bframes=3:b-pyramid=normal", "yuv420p", "176x144", []),
    ("interlaced", "ok", "interlaced=1", "yuv420p", "176x144", []),
    ("weightp", "ok", "weightp=2:bframes=2", "yuv420p", "176x144", []),
    ("cqm_8x8", "ok", "8x8dct=1:cqm4i=" + ",".join(str(6 + i) for i in range(16)) +
     ":cqm8p=" + ",".join(str(8 + i // 2) for i in range(64)), "yuv420p", "176x144", []),
    ("slices", "ok", "slices=4", "yuv420p", "176x144", []),
    ("odd_crop", "ok", "", "yuv420p", "174x98", []),
    ("hrd", "ok", "nal-hrd=vbr:vbv-maxrate=400:vbv-bufsize=800", "yuv420p", "176x144", []),
    ("hrd_cbr_timing", "ok", "nal-hrd=cbr:bitrate=300:vbv-maxrate=300:vbv-bufsize=600:pic-struct=1:aud=1",
     "yuv420p", "176x144", []),
    ("hrd_vbr_fields", "ok", "nal-hrd=vbr:vbv-maxrate=400:vbv-bufsize=800:pic-struct=1:aud=1:interlaced=1:bff=1:bframes=2",
     "yuv420p", "176x144", []),
    ("yuv422", "refuse", "", "yuv422p", "176x144", []),
    ("lossless", "refuse", "qp=0", "yuv420p", "176x144", []),
    ("high10", "refuse", "", "yuv420p10le", "176x144", []),
]


def split_annexb(data):
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", data)]
    units = []
    for i, s in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        unit = data[s:end].rstrip(b"\x00")
        if unit:
            units.append(unit)
    return units


def unescape(unit):
    out = bytearray()
    zeros = 0
    for b in unit:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def trace(path):
    """Fields per NAL unit of the packets (the extradata copy is skipped)."""
    text = subprocess.run(
        ["ffmpeg", "-hide_banner", "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"],
        capture_output=True, text=True).stderr
    units = []
    in_packets = False
    for line in text.splitlines():
        m = re.match(r"\[trace_headers @ [^\]]*\] (.*)$", line)
        if not m:
            continue
        body = m.group(1)
        if body.startswith("Packet"):
            in_packets = True
            continue
        f = re.match(r"\d+\s+(\S+)\s+[01]+ = (-?\d+)$", body)
        if not f or not in_packets:
            continue
        if f.group(1) == "forbidden_zero_bit":
            units.append([])
        if units:
            units[-1].append((f.group(1), int(f.group(2))))
    return units


def main():
    work = sys.argv[1]
    types = {int(t) for t in sys.argv[2].split(",")} if len(sys.argv) > 2 else {7}
    os.makedirs(work, exist_ok=True)
    for name, expect, params, pix, size, extra in CASES:
        path = os.path.join(work, name + ".264")
        cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "testsrc2=size=%s:rate=25" % size, "-frames:v", "6", "-pix_fmt", pix, "-c:v", "libx264"]
        if params:
            cmd += ["-x264-params", params]
        cmd += extra + [path]
        if subprocess.run(cmd).returncode != 0:
            print("%s error" % name)
            continue
        units = split_annexb(open(path, "rb").read())
        traced = trace(path)
        if len(units) != len(traced):
            print("%s mismatch %d %d" % (name, len(units), len(traced)))
            continue
        for unit, fields in zip(units, traced):
            nal_type = unit[0] & 0x1F
            if nal_type not in types:
                continue
            pairs = " ".join("%s=%d" % f for f in fields)
            print("%s %s %d %s %s" % (name, expect, nal_type, unescape(unit).hex(), pairs))


if __name__ == "__main__":
    main()
