#!/usr/bin/env python3
"""Rewrites the slice headers of a raw CAVLC H.264 stream so that every
slice carries disable_deblocking_filter_idc 2 (filter all edges but those
between slices), keeping its alpha and beta offsets (0 where it had none).
x264 writes only 0 and 1; libavcodec decodes the rewritten stream as the
reference.  SP/SI slices, CABAC, scaling matrices and several slice groups
are refused (exit status 2).  Standard library only.

usage: deblock_idc_stream.py IN.264 OUT.264
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ipcm_stream import escape  # noqa: E402


class Reader:
    def __init__(self, data):
        self.bits = []
        for byte in data:
            for i in range(7, -1, -1):
                self.bits.append((byte >> i) & 1)
        self.pos = 0

    def u(self, n):
        value = 0
        for _ in range(n):
            if self.pos >= len(self.bits):
                raise ValueError("header runs past the NAL unit")
            value = value << 1 | self.bits[self.pos]
            self.pos += 1
        return value

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
            if zeros > 31:
                raise ValueError("Exp-Golomb code too long")
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


def ue_bits(value):
    code = value + 1
    n = code.bit_length()
    return [0] * (n - 1) + [(code >> i) & 1 for i in range(n - 1, -1, -1)]


def se_bits(value):
    return ue_bits(2 * value - 1 if value > 0 else -2 * value)


def unescape(payload):
    out = bytearray()
    zeros = 0
    for byte in payload:
        if zeros >= 2 and byte == 3:
            zeros = 0
            continue
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def split_nals(data):
    """The NAL units of an Annex B stream, without their start codes."""
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    nals = []
    for k, start in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while end > start and data[end - 1] == 0:
            end -= 1
        nals.append(data[start:end])
    return nals


HIGH_PROFILES = (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135)


def parse_sps(r):
    sps = {}
    profile = r.u(8)
    r.u(16)
    sps_id = r.ue()
    sps["chroma"] = 1
    if profile in HIGH_PROFILES:
        sps["chroma"] = r.ue()
        if sps["chroma"] == 3:
            r.u(1)
        r.ue()
        r.ue()
        r.u(1)
        if r.u(1):
            raise ValueError("scaling matrices are not handled")
    sps["log2_frame_num"] = r.ue() + 4
    sps["poc_type"] = r.ue()
    if sps["poc_type"] == 0:
        sps["log2_poc_lsb"] = r.ue() + 4
    elif sps["poc_type"] == 1:
        sps["delta_always_zero"] = r.u(1)
        r.se()
        r.se()
        for _ in range(r.ue()):
            r.se()
    r.ue()
    r.u(1)
    r.ue()
    r.ue()
    sps["frame_mbs_only"] = r.u(1)
    return sps_id, sps


def parse_pps(r):
    pps = {}
    pps_id = r.ue()
    pps["sps_id"] = r.ue()
    if r.u(1):
        raise ValueError("CABAC streams are not handled")
    pps["bottom_poc_present"] = r.u(1)
    if r.ue() != 0:
        raise ValueError("slice groups are not handled")
    pps["refs"] = [r.ue() + 1, r.ue() + 1]
    pps["weighted_pred"] = r.u(1)
    pps["weighted_bipred"] = r.u(2)
    r.se()
    r.se()
    r.se()
    pps["deblocking_control"] = r.u(1)
    r.u(1)
    pps["redundant_pic_cnt"] = r.u(1)
    return pps_id, pps


def modifications(r):
    if r.u(1):
        while True:
            idc = r.ue()
            if idc == 3:
                break
            if idc > 5:
                raise ValueError("bad modification_of_pic_nums_idc")
            r.ue()


def rewrite_slice(header, payload, spss, ppss):
    nal_type = header & 31
    ref_idc = (header >> 5) & 3
    r = Reader(unescape(payload))
    r.ue()
    slice_type = r.ue() % 5
    pps = ppss[r.ue()]
    sps = spss[pps["sps_id"]]
    if slice_type in (3, 4):
        raise ValueError("SP and SI slices are not handled")
    if not pps["deblocking_control"]:
        raise ValueError("the picture parameter set has no filter control")
    r.u(sps["log2_frame_num"])
    field = 0
    if not sps["frame_mbs_only"]:
        field = r.u(1)
        if field:
            r.u(1)
    if nal_type == 5:
        r.ue()
    if sps["poc_type"] == 0:
        r.u(sps["log2_poc_lsb"])
        if pps["bottom_poc_present"] and not field:
            r.se()
    elif sps["poc_type"] == 1 and not sps["delta_always_zero"]:
        r.se()
        if pps["bottom_poc_present"] and not field:
            r.se()
    if pps["redundant_pic_cnt"]:
        r.ue()
    if slice_type == 1:
        r.u(1)
    refs = list(pps["refs"])
    if slice_type in (0, 1):
        if r.u(1):
            refs[0] = r.ue() + 1
            if slice_type == 1:
                refs[1] = r.ue() + 1
        modifications(r)
        if slice_type == 1:
            modifications(r)
    if (pps["weighted_pred"] and slice_type == 0) or (pps["weighted_bipred"] == 1 and slice_type == 1):
        r.ue()
        if sps["chroma"]:
            r.ue()
        for list_refs in refs[:2 if slice_type == 1 else 1]:
            if list_refs > 32:
                raise ValueError("too many references")
            for _ in range(list_refs):
                if r.u(1):
                    r.se()
                    r.se()
                if sps["chroma"] and r.u(1):
                    for _ in range(4):
                        r.se()
    if ref_idc:
        if nal_type == 5:
            r.u(2)
        elif r.u(1):
            while True:
                op = r.ue()
                if op == 0:
                    break
                if op > 6:
                    raise ValueError("bad memory_management_control_operation")
                if op in (1, 3):
                    r.ue()
                if op == 2:
                    r.ue()
                if op in (3, 6):
                    r.ue()
                if op == 4:
                    r.ue()
    r.se()
    at = r.pos
    idc = r.ue()
    alpha = beta = 0
    if idc != 1:
        alpha = r.se()
        beta = r.se()
    rest = r.bits[r.pos:]
    while rest and rest[-1] == 0:
        rest.pop()
    if not rest:
        raise ValueError("slice without a stop bit")
    bits = r.bits[:at] + ue_bits(2) + se_bits(alpha) + se_bits(beta) + rest
    while len(bits) % 8:
        bits.append(0)
    out = bytearray()
    for i in range(0, len(bits), 8):
        value = 0
        for bit in bits[i:i + 8]:
            value = value << 1 | bit
        out.append(value)
    return escape(bytes(out))


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    spss, ppss = {}, {}
    out = bytearray()
    try:
        for unit in split_nals(data):
            if not unit:
                continue
            header, payload = unit[0], unit[1:]
            nal_type = header & 31
            if nal_type == 7:
                sps_id, sps = parse_sps(Reader(unescape(payload)))
                spss[sps_id] = sps
            elif nal_type == 8:
                pps_id, pps = parse_pps(Reader(unescape(payload)))
                ppss[pps_id] = pps
            elif nal_type in (1, 5):
                payload = rewrite_slice(header, payload, spss, ppss)
            out += b"\x00\x00\x00\x01" + bytes([header]) + payload
    except (ValueError, KeyError) as error:
        print("deblock_idc_stream.py: %s" % error, file=sys.stderr)
        return 2
    with open(sys.argv[2], "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
