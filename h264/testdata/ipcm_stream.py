#!/usr/bin/env python3
"""Writes a raw H.264 Baseline stream whose CAVLC I slices mix I_PCM
macroblocks (random samples) with Intra 16x16 DC macroblocks that carry no
residual, two slices per picture, the second starting in the middle of a
macroblock row.  No encoder makes such streams; libavcodec decodes them as
the reference.  With "groups" the picture parameter set has two slice
groups (even and odd macroblock rows) and every macroblock is I_PCM, one
slice per group: a stream a decoder without slice groups must refuse.
With "motion=R" every picture after the first is a P picture of skipped
macroblocks and P_L0_16x16 macroblocks without residual whose mvd
components are drawn from -R..R quarter samples (R above 8192 makes vectors
that wrap).  Standard library only.

usage: ipcm_stream.py OUT.264 [frames] [width_mbs] [height_mbs] [seed] [groups|motion=R]
"""
import random
import sys


class Bits:
    def __init__(self):
        self.bits = []

    def u(self, n, value):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def ue(self, value):
        code = value + 1
        length = code.bit_length()
        self.u(length - 1, 0)
        self.u(length, code)

    def se(self, value):
        self.ue(2 * value - 1 if value > 0 else -2 * value)

    def align_zero(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def trailing(self):
        self.bits.append(1)
        self.align_zero()

    def raw(self, data):
        assert len(self.bits) % 8 == 0
        for byte in data:
            self.u(8, byte)

    def to_bytes(self):
        assert len(self.bits) % 8 == 0
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            value = 0
            for bit in self.bits[i:i + 8]:
                value = value << 1 | bit
            out.append(value)
        return bytes(out)


def escape(rbsp):
    """The payload with emulation prevention bytes."""
    out = bytearray()
    zeros = 0
    for byte in rbsp:
        if zeros >= 2 and byte <= 3:
            out.append(3)
            zeros = 0
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def nal(ref_idc, nal_type, rbsp):
    """Start code, header and the payload with emulation prevention."""
    return b"\x00\x00\x00\x01" + bytes([ref_idc << 5 | nal_type]) + escape(rbsp)


def sps(width_mbs, height_mbs):
    b = Bits()
    b.u(8, 66)  # profile_idc: Baseline
    b.u(8, 0)   # constraint flags
    b.u(8, 30)  # level_idc
    b.ue(0)     # seq_parameter_set_id
    b.ue(0)     # log2_max_frame_num_minus4
    b.ue(2)     # pic_order_cnt_type
    b.ue(1)     # max_num_ref_frames
    b.u(1, 0)   # gaps_in_frame_num_value_allowed_flag
    b.ue(width_mbs - 1)
    b.ue(height_mbs - 1)
    b.u(1, 1)   # frame_mbs_only_flag
    b.u(1, 1)   # direct_8x8_inference_flag
    b.u(1, 0)   # frame_cropping_flag
    b.u(1, 0)   # vui_parameters_present_flag
    b.trailing()
    return nal(3, 7, b.to_bytes())


def pps(width_mbs, groups, cabac=False, bottom_field_poc=False):
    b = Bits()
    b.ue(0)     # pic_parameter_set_id
    b.ue(0)     # seq_parameter_set_id
    b.u(1, 1 if cabac else 0)  # entropy_coding_mode_flag: CABAC or CAVLC
    b.u(1, 1 if bottom_field_poc else 0)  # bottom_field_pic_order_in_frame_present_flag
    b.ue(1 if groups else 0)  # num_slice_groups_minus1
    if groups:
        b.ue(0)  # slice_group_map_type: interleaved runs
        b.ue(width_mbs - 1)  # run_length_minus1 of group 0: one row
        b.ue(width_mbs - 1)  # and of group 1
    b.ue(0)     # num_ref_idx_l0_default_active_minus1
    b.ue(0)     # num_ref_idx_l1_default_active_minus1
    b.u(1, 0)   # weighted_pred_flag
    b.u(2, 0)   # weighted_bipred_idc
    b.se(0)     # pic_init_qp_minus26
    b.se(0)     # pic_init_qs_minus26
    b.se(0)     # chroma_qp_index_offset
    b.u(1, 1)   # deblocking_filter_control_present_flag
    b.u(1, 0)   # constrained_intra_pred_flag
    b.u(1, 0)   # redundant_pic_cnt_present_flag
    b.trailing()
    return nal(3, 8, b.to_bytes())


def coeff_token_none(nc):
    """coeff_token of TotalCoeff 0, TrailingOnes 0 for the nC range."""
    if nc < 2:
        return "1"
    if nc < 4:
        return "11"
    if nc < 8:
        return "1111"
    return "000011"


def slice_nal(rng, frame, addresses, width_mbs, pcm_map):
    b = Bits()
    first_mb = addresses[0]
    b.ue(first_mb)   # first_mb_in_slice
    b.ue(7)          # slice_type: I, all slices of the picture
    b.ue(0)          # pic_parameter_set_id
    b.u(4, 0)        # frame_num (log2_max_frame_num = 4)
    b.ue(frame % 2)  # idr_pic_id
    b.u(1, 0)        # no_output_of_prior_pics_flag
    b.u(1, 0)        # long_term_reference_flag
    b.se(0)          # slice_qp_delta
    b.ue(0)          # disable_deblocking_filter_idc: filter on
    b.se(0)          # slice_alpha_c0_offset_div2
    b.se(0)          # slice_beta_offset_div2
    for addr in addresses:
        if pcm_map[addr]:
            b.ue(25)  # mb_type I_PCM
            b.align_zero()
            b.raw(bytes(rng.randrange(256) for _ in range(384)))
            continue
        b.ue(3)       # mb_type I_16x16_2_0_0: DC prediction, no coded blocks
        b.ue(0)       # intra_chroma_pred_mode: DC
        b.se(0)       # mb_qp_delta
        # nC of the luma DC block from block 5 of the left and block 10 of
        # the macroblock above, within this slice: 16 for I_PCM, 0 else.
        x, y = addr % width_mbs, addr // width_mbs
        counts = []
        if x > 0 and addr - 1 >= first_mb:
            counts.append(16 if pcm_map[addr - 1] else 0)
        if y > 0 and addr - width_mbs >= first_mb:
            counts.append(16 if pcm_map[addr - width_mbs] else 0)
        nc = (counts[0] + counts[1] + 1) >> 1 if len(counts) == 2 else (counts[0] if counts else 0)
        for bit in coeff_token_none(nc):
            b.u(1, int(bit))
    b.trailing()
    return nal(3, 5, b.to_bytes())


def p_slice_nal(rng, frame, addresses, motion):
    b = Bits()
    b.ue(addresses[0])  # first_mb_in_slice
    b.ue(5)             # slice_type: P, all slices of the picture
    b.ue(0)             # pic_parameter_set_id
    b.u(4, frame % 16)  # frame_num
    b.u(1, 0)           # num_ref_idx_active_override_flag
    b.u(1, 0)           # ref_pic_list_modification_flag_l0
    b.u(1, 0)           # adaptive_ref_pic_marking_mode_flag
    b.se(0)             # slice_qp_delta
    b.ue(0)             # disable_deblocking_filter_idc
    b.se(0)
    b.se(0)
    run = 0
    for _ in addresses:
        if rng.random() < 0.3:
            run += 1
            continue
        b.ue(run)       # mb_skip_run
        run = 0
        b.ue(0)         # mb_type P_L0_16x16
        b.se(rng.randint(-motion, motion))  # mvd_l0 horizontal
        b.se(rng.randint(-motion, motion))  # and vertical
        b.ue(0)         # coded_block_pattern 0
    if run:
        b.ue(run)
    b.trailing()
    return nal(2, 1, b.to_bytes())


def main():
    out = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    width_mbs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    height_mbs = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 41)
    groups = len(sys.argv) > 6 and sys.argv[6] == "groups"
    motion = int(sys.argv[6][7:]) if len(sys.argv) > 6 and sys.argv[6].startswith("motion=") else None
    total = width_mbs * height_mbs
    stream = bytearray(sps(width_mbs, height_mbs) + pps(width_mbs, groups))
    for frame in range(frames):
        if groups:
            pcm_map = [True] * total
            slices = [[a for a in range(total) if (a // width_mbs) % 2 == g] for g in range(2)]
        else:
            pcm_map = [rng.random() < 0.5 for _ in range(total)]
            split = total // 2 + width_mbs // 2
            slices = [list(range(0, split)), list(range(split, total))]
        for addresses in slices:
            if motion is not None and frame > 0:
                stream += p_slice_nal(rng, frame, addresses, motion)
            else:
                stream += slice_nal(rng, frame, addresses, width_mbs, pcm_map)
    with open(out, "wb") as f:
        f.write(stream)


if __name__ == "__main__":
    main()
