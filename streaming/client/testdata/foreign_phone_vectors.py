#!/usr/bin/env python3
"""What a phone that is not our own send side puts into its hello, written
with the independent atom model tests/oracles/zp_atoms.py: the stream table
and the time base unit, as options of tests/peers/zp_phone.py's "hello".

Lines: <case> table=<'CCPt' atom hex> unit=<whole>,<fraction>
  format0      one channel, one 1280x720 H.264 stream whose image traits
               name format 0; the 90 kHz unit split exactly (11111 + 1/9)
  phone_split  the same stream in NV12, the unit split as a phone does it
               in floating point: 1e9 / 90000 and that minus its whole part
  outside      the NV12 stream listed in the table itself, in no channel
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "oracles"))
sys.path.insert(0, os.path.join(ROOT, "streaming", "endpoint", "testdata"))
sys.path.insert(0, os.path.join(ROOT, "atoms", "testdata"))
import zp_atoms as zp  # noqa: E402
import stream_info_vectors as si  # noqa: E402
from frame_atom_vectors import build_traits_atom, default_traits  # noqa: E402

F = zp.fourcc
SCALE = 90000
FORMAT_NV12 = 12


def video(image_format):
    traits = default_traits()
    traits["width"], traits["height"], traits["format"] = 1280, 720, image_format
    base = si.info_level(0x20000, (F("v264"), 2000000, 3000000), -1, SCALE, 0x51 << 64 | 0x20000, 0x52,
                         si.time_base(), 0, 1, si.origin(), 1)
    return zp.container(si.SIVI, base, build_traits_atom(traits),
                        zp.container(si.FRRT, zp.int32_item(30), zp.int32_item(1), zp.double_item(30.0)),
                        zp.uint64_item(0), zp.container(si.RECT, *(zp.double_item(0.0) for _ in range(4))),
                        zp.int32_item(1))


def channel(streams):
    """Channel 1, flagged as the default one."""
    return zp.container(si.SICH, si.table(streams, mux=0x91 << 64 | 0x10000), zp.uuid_item(0xC1 << 64 | 0xC2),
                        zp.uuid_item(0xD1), zp.uint64_item(1), zp.text_item("Back"), zp.text_item(""),
                        zp.text_item(""), zp.int32_item(1))


def option_text(streams, unit):
    table = si.ccpt(si.SITA, si.table(streams))
    return "table=%s unit=%d,%r" % (table.to_bytes().hex(), unit[0], unit[1])


def main(out_path):
    exact = (11111, 10000 / SCALE)
    floating = 1e9 / SCALE
    phone = (int(floating), floating - int(floating))
    cases = [
        ("format0", option_text([channel([video(0)])], exact)),
        ("phone_split", option_text([channel([video(FORMAT_NV12)])], phone)),
        ("outside", option_text([video(FORMAT_NV12)], exact)),
    ]
    with open(out_path, "w") as f:
        f.write("".join("%s %s\n" % case for case in cases))


if __name__ == "__main__":
    main(sys.argv[1])
