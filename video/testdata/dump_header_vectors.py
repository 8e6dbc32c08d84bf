#!/usr/bin/env python3
"""Video dump file headers built with the independent atom model
(tests/oracles/zp_atoms.py), item by item as the dump format lays them out:

  'vRDF' { int32 version, 'StTr' {uint32 format, int32 bit rate, int32 max},
           'FrRt' {int32 num, int32 den, double fps},
           'm4bt' {'m4it' {'reCt' {4 doubles}, int32 forced w, int32 forced h,
                           'colS' {uint32 spec}, int32 geometry word},
                   'mDIm' {int32 hd, int32 sd}, double aspect,
                   'iFmt' {uint32 format, uint32 plane order},
                   int32 width, int32 height, int32 flags, int32 alignment,
                   'Aray' {int32 4, 4 x int32}, 'Aray' {int32 4, 4 x int32}} }

Lines:
  good NAME FORMAT WIDTH HEIGHT NUM DEN FPS DATARATE : HEX
      a header as our writer must make it for the first frame of those traits
      (default traits otherwise, decoder overscan off, data rate from the
      frame size F given by the frame-size model); FPS is the rate given.
  bad NAME RESULT : HEX
      a header the reader must refuse with RESULT (hex)
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

sys.path.insert(0, HERE)
import frame_size_vectors as sizes  # noqa: E402

C = zp.fourcc


def int32(v):
    return zp.int32_item(v)


def uint32(v):
    return zp.uint32_item(v)


def double(v):
    return zp.double_item(v)


def aray(values, count=4):
    return zp.container(C("Aray"), int32(count), *[int32(v) for v in values])


def traits_atom(t, rate_item=None):
    pre = zp.container(C("m4it"),
                       zp.container(C("reCt"), *[double(v) for v in t["overscan"]]),
                       int32(t["FW"]), int32(t["FH"]),
                       zp.container(C("colS"), uint32(t["color"])),
                       int32(t["geometry"]))
    return zp.container(C("m4bt"), pre,
                        zp.container(C("mDIm"), int32(1), int32(1)),  # deinterlace nowhere
                        double(1.0),
                        zp.container(C("iFmt"), uint32(t["F"]), uint32(0x123)),
                        int32(t["W"]), int32(t["H"]), int32(t["flags"]), int32(t["align"]),
                        aray(t["PW"], t.get("wcount", 4)), aray(t["PH"]))


def header(version, fmt, rate, maxrate, num, den, fps, t, fps_item=None):
    return zp.container(C("vRDF"), int32(version),
                        zp.container(C("StTr"), uint32(fmt), int32(rate), int32(maxrate)),
                        zp.container(C("FrRt"), int32(num), int32(den),
                                     fps_item if fps_item is not None else double(fps)),
                        traits_atom(t)).to_bytes()


def traits(f, w, h):
    # The default traits with decoder overscan off (flags 0xFFFF00: alpha
    # 0xFFFF), alignment 16 x 16.
    return {"F": f, "W": w, "H": h, "FW": 0, "FH": 0, "PW": [0] * 4, "PH": [0] * 4,
            "overscan": [0.0] * 4, "color": 0x02020205, "geometry": 0x100,
            "flags": 0xFFFF00, "align": 4 | (4 << 16)}


def frame_bytes(t):
    model = {"F": t["F"], "W": t["W"], "H": t["H"], "walign": t["align"] & 15,
             "halign": (t["align"] >> 16) & 15, "flags": t["flags"] & 3, "geom": t["geometry"] & 0xFF,
             "OL": t["overscan"][0], "OT": t["overscan"][1], "OR": t["overscan"][2],
             "OB": t["overscan"][3], "FW": t["FW"], "FH": t["FH"], "PW": t["PW"], "PH": t["PH"]}
    n = int(sizes.MODELS[2 * t["F"] + 1])
    return sum(sizes.plane_bytes(model, i) for i in range(n))


def data_rate(f_bytes, fps):
    if not fps > 0:
        fps = 60.0
    return min(int(f_bytes * fps) * 8, 0x7FFFFFFF)


def main():
    lines = []
    vrdf = C("vRDF")
    for name, f, w, h, num, den, fps in [
        ("nv12_640x480_30", 12, 640, 480, 30, 1, 30.0),
        ("yuv420_64x48_zero_rate", 1, 64, 48, 0, 0, 0.0),
        ("rgba_640x480_240_clamped", 8, 640, 480, 240, 1, 240.0),
        ("yuyv_odd_1279x719_ntsc", 16, 1279, 719, 30000, 1001, 30000 / 1001),
    ]:
        t = traits(f, w, h)
        rate = data_rate(frame_bytes(t), fps)
        data = header(1, vrdf, rate, rate, num, den, fps, t)
        assert len(data) == 520, len(data)
        lines.append("good %s %d %d %d %d %d %r %d : %s" % (name, f, w, h, num, den, fps, rate, data.hex()))

    ok = traits(1, 64, 48)

    def bad(name, result, data):
        lines.append("bad %s %08x : %s" % (name, result, data.hex()))

    good = header(1, vrdf, 1, 1, 30, 1, 30.0, ok)
    bad("version_0", 0x8000FFFF, header(0, vrdf, 1, 1, 30, 1, 30.0, ok))
    bad("version_256", 0x8000FFFF, header(256, vrdf, 1, 1, 30, 1, 30.0, ok))
    bad("first_300_bytes", 0x8C010002, good[:300])
    bad("empty", 0x8C010002, b"")
    bad("int32_rate", 0x8C010001, header(1, vrdf, 1, 1, 30, 1, 30.0, ok, fps_item=int32(30)))
    bad("other_atom_type", 0x8C010001, struct.pack("<I", C("vRDX")) + good[4:])
    wrong_count = dict(ok, wcount=3)
    bad("aray_count_3", 0x8C010001, header(1, vrdf, 1, 1, 30, 1, 30.0, wrong_count))
    bad("oversized_atom", 0x8C010002, struct.pack("<II", vrdf, 41943040 - 8 + 1) + good[8:])
    # Hostile traits: sizes, formats and overrides no frame can have.
    for tag, change in [
        ("width_0", {"W": 0}), ("height_negative", {"H": -48}), ("width_16385", {"W": 16385}),
        ("format_0", {"F": 0}), ("format_20", {"F": 20}), ("format_huge", {"F": 0x7FFFFFFF}),
        ("forced_width_negative", {"FW": -64}), ("plane_height_negative", {"PH": [0, -2, 0, 0]}),
        ("plane_width_huge", {"PW": [0x7FFFFFF0, 0, 0, 0]}), ("forced_height_huge", {"FH": 0x40000000}),
    ]:
        bad("traits_" + tag, 0x8C010001, header(1, vrdf, 1, 1, 30, 1, 30.0, dict(ok, **change)))
    # Version 2 reads like 1.
    lines.append("readable version_2 : %s" % header(2, vrdf, 1, 1, 30, 1, 30.0, ok).hex())
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
