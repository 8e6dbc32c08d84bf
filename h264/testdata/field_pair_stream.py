#!/usr/bin/env python3
"""Writes a raw CAVLC Main profile H.264 stream of three interlaced
pictures whose B frame in macroblock pairs takes its direct prediction from
a picture coded as two fields:

  1. an IDR frame in macroblock pairs (random frame and field pairs) of
     I_PCM macroblocks with random samples;
  2. a P frame coded as two field pictures, the first referring to the two
     fields of the IDR frame, the second to those and to the first field;
     their macroblocks are P_Skip, P_L0_16x16, P_8x8 with every kind of
     sub-partition and I_PCM, with random reference indices and vector
     differences, and no residual;
  3. a B frame in macroblock pairs (random frame and field pairs), between
     the two in display order, whose macroblocks are mostly B_Skip,
     B_Direct_16x16 and B_8x8 with direct blocks, besides B_L0/L1/Bi_16x16
     with random indices and vector differences and a few I_PCM, no
     residual.  Its first list-1 picture is the field pair.

No encoder at hand makes P pictures coded as fields; libavcodec decodes the
stream as the reference.  The loop filter is off in every slice unless
"deblock" is given.

usage: field_pair_stream.py OUT.264 spatial|temporal [tff|bff] [width_mbs]
       [height_pairs] [seed] [deblock|-] [far]
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ipcm_stream import Bits, nal, pps  # noqa: E402

LOG2_POC_LSB = 6


def sps(width_mbs, height_pairs):
    b = Bits()
    b.u(8, 77)  # profile_idc: Main
    b.u(8, 0)   # constraint flags
    b.u(8, 30)  # level_idc
    b.ue(0)     # seq_parameter_set_id
    b.ue(0)     # log2_max_frame_num_minus4
    b.ue(0)     # pic_order_cnt_type
    b.ue(LOG2_POC_LSB - 4)
    b.ue(2)     # max_num_ref_frames
    b.u(1, 0)   # gaps_in_frame_num_value_allowed_flag
    b.ue(width_mbs - 1)
    b.ue(height_pairs - 1)  # pic_height_in_map_units_minus1: pair rows
    b.u(1, 0)   # frame_mbs_only_flag
    b.u(1, 1)   # mb_adaptive_frame_field_flag
    b.u(1, 1)   # direct_8x8_inference_flag
    b.u(1, 0)   # frame_cropping_flag
    b.u(1, 0)   # vui_parameters_present_flag
    b.trailing()
    return nal(3, 7, b.to_bytes())


class Picture:
    """What a slice header needs to know of its picture."""

    def __init__(self, slice_type, frame_num, poc, field=None, idr=False, ref_idc=2, refs=(1, 1), spatial=True):
        self.slice_type = slice_type  # 0 P, 1 B, 2 I
        self.frame_num = frame_num
        self.poc = poc                # top (frame) or field order count
        self.field = field            # None frame, 0 top, 1 bottom
        self.idr = idr
        self.ref_idc = ref_idc
        self.refs = refs              # active reference counts of lists 0 and 1
        self.spatial = spatial


def slice_header(b, pic, deblock):
    b.ue(0)                                  # first_mb_in_slice
    b.ue({0: 5, 1: 6, 2: 7}[pic.slice_type])  # slice_type, the same in the whole picture
    b.ue(0)                                  # pic_parameter_set_id
    b.u(4, pic.frame_num)
    b.u(1, 0 if pic.field is None else 1)    # field_pic_flag
    if pic.field is not None:
        b.u(1, pic.field)                    # bottom_field_flag
    if pic.idr:
        b.ue(0)                              # idr_pic_id
    b.u(LOG2_POC_LSB, pic.poc % (1 << LOG2_POC_LSB))
    if pic.field is None:
        b.se(1)                              # delta_pic_order_cnt_bottom
    if pic.slice_type == 1:
        b.u(1, 1 if pic.spatial else 0)      # direct_spatial_mv_pred_flag
    if pic.slice_type in (0, 1):
        b.u(1, 1)                            # num_ref_idx_active_override_flag
        b.ue(pic.refs[0] - 1)
        if pic.slice_type == 1:
            b.ue(pic.refs[1] - 1)
        b.u(1, 0)                            # ref_pic_list_modification_flag_l0
        if pic.slice_type == 1:
            b.u(1, 0)                        # and _l1
    if pic.ref_idc:
        if pic.idr:
            b.u(1, 0)                        # no_output_of_prior_pics_flag
            b.u(1, 0)                        # long_term_reference_flag
        else:
            b.u(1, 0)                        # adaptive_ref_pic_marking_mode_flag
    b.se(0)                                  # slice_qp_delta
    b.ue(0 if deblock else 1)                # disable_deblocking_filter_idc
    if deblock:
        b.se(0)
        b.se(0)


def te(b, value, cmax):
    """A te(v) reference index: one inverted bit for a range of 1."""
    if cmax == 1:
        b.u(1, 1 - value)
    elif cmax > 1:
        b.ue(value)


def pcm(b, rng):
    b.align_zero()
    b.raw(bytes(rng.randrange(256) for _ in range(384)))


# "far": some horizontal vector differences of 525 to 750 samples, so that
# co-located vectors pass 2048 quarter samples.
FAR = "far" in sys.argv[3:]


def mvd(b, rng):
    """One vector difference, mostly small so that still co-located blocks
    and vectors near the predictor occur, sometimes tens of samples."""
    for component in range(2):
        if FAR and component == 0 and rng.random() < 0.2:
            b.se(rng.choice((-1, 1)) * rng.randint(2100, 3000))
            continue
        draw = rng.random()
        if draw < 0.45:
            b.se(0)
        elif draw < 0.8:
            b.se(rng.randint(-2, 2))
        else:
            b.se(rng.randint(-96, 96))


def ref_range(refs, field_mb, field_pic):
    """cMax of ref_idx, None when the syntax element is absent."""
    if field_mb and not field_pic:
        return 2 * refs - 1
    return refs - 1 if refs > 1 else None


def p_macroblock(b, rng, refs):
    """One coded macroblock of a P field picture."""
    cmax = ref_range(refs, False, True)
    draw = rng.random()
    if draw < 0.06:
        b.ue(5 + 25)  # I_PCM
        pcm(b, rng)
        return
    if draw < 0.6:
        b.ue(0)  # P_L0_16x16
        if cmax is not None:
            te(b, rng.randrange(refs), cmax)
        mvd(b, rng)
    else:
        b.ue(3)  # P_8x8
        subs = [rng.randrange(4) for _ in range(4)]
        for sub in subs:
            b.ue(sub)
        if cmax is not None:
            for _ in subs:
                te(b, rng.randrange(refs), cmax)
        for sub in subs:
            for _ in range((1, 2, 2, 4)[sub]):
                mvd(b, rng)
    b.ue(0)  # coded_block_pattern 0 (inter)


def p_field_slice(rng, pic, width_mbs, height_pairs, deblock):
    b = Bits()
    slice_header(b, pic, deblock)
    run = 0
    for _ in range(width_mbs * height_pairs):
        if rng.random() < 0.25:
            run += 1
            continue
        b.ue(run)  # mb_skip_run
        run = 0
        p_macroblock(b, rng, pic.refs[0])
    if run:
        b.ue(run)
    b.trailing()
    return nal(pic.ref_idc, 1, b.to_bytes())


def i_frame_slice(rng, pic, width_mbs, height_pairs, deblock):
    b = Bits()
    slice_header(b, pic, deblock)
    for _ in range(width_mbs * height_pairs):
        b.u(1, rng.randrange(2))  # mb_field_decoding_flag
        for _ in range(2):
            b.ue(25)  # I_PCM
            pcm(b, rng)
    b.trailing()
    return nal(pic.ref_idc, 5, b.to_bytes())


def b_macroblock(b, rng, refs, field_mb):
    """One coded macroblock of the B frame."""
    cmax = [ref_range(refs[x], field_mb, False) for x in range(2)]
    counts = [2 * refs[x] if field_mb else refs[x] for x in range(2)]
    draw = rng.random()
    if draw < 0.03:
        b.ue(23 + 25)  # I_PCM
        pcm(b, rng)
        return
    if draw < 0.33:
        b.ue(0)  # B_Direct_16x16
    elif draw < 0.63:
        b.ue(22)  # B_8x8
        # sub_mb_type 0 direct, 1 to 3 an 8x8 block from list 0, list 1 or
        # both: the type's bits name the lists.
        subs = [rng.choice((0, 0, 1, 2, 3)) for _ in range(4)]
        for sub in subs:
            b.ue(sub)
        for x in range(2):
            if cmax[x] is None:
                continue
            for sub in subs:
                if sub >> x & 1:
                    te(b, rng.randrange(counts[x]), cmax[x])
        for x in range(2):
            for sub in subs:
                if sub >> x & 1:
                    mvd(b, rng)
    else:
        mb_type = rng.randrange(1, 4)  # B_L0_16x16, B_L1_16x16, B_Bi_16x16
        b.ue(mb_type)
        for x in range(2):
            if mb_type >> x & 1 and cmax[x] is not None:
                te(b, rng.randrange(counts[x]), cmax[x])
        for x in range(2):
            if mb_type >> x & 1:
                mvd(b, rng)
    b.ue(0)  # coded_block_pattern 0 (inter)


def b_frame_slice(rng, pic, width_mbs, height_pairs, deblock):
    b = Bits()
    slice_header(b, pic, deblock)
    run = 0
    for _ in range(width_mbs * height_pairs):
        field = rng.randrange(2)
        flag_written = False
        for _ in range(2):
            if rng.random() < 0.35:
                run += 1
                continue
            b.ue(run)  # mb_skip_run
            run = 0
            # The pair's flag comes before its first coded macroblock; a
            # pair skipped whole infers it from its neighbours.
            if not flag_written:
                b.u(1, field)  # mb_field_decoding_flag
                flag_written = True
            b_macroblock(b, rng, pic.refs, field)
    if run:
        b.ue(run)
    b.trailing()
    return nal(pic.ref_idc, 1, b.to_bytes())


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ("spatial", "temporal"):
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    spatial = sys.argv[2] == "spatial"
    bottom_first = len(sys.argv) > 3 and sys.argv[3] == "bff"
    width_mbs = int(sys.argv[4]) if len(sys.argv) > 4 else 6
    height_pairs = int(sys.argv[5]) if len(sys.argv) > 5 else 4
    rng = random.Random(int(sys.argv[6]) if len(sys.argv) > 6 else 86)
    deblock = len(sys.argv) > 7 and sys.argv[7] == "deblock"
    if not (1 <= width_mbs <= 120 and 1 <= height_pairs <= 68):
        print("field_pair_stream.py: size out of range", file=sys.stderr)
        return 2
    stream = bytearray(sps(width_mbs, height_pairs) + pps(width_mbs, False, bottom_field_poc=True))
    stream += i_frame_slice(rng, Picture(2, 0, 0, idr=True, ref_idc=3), width_mbs, height_pairs, deblock)
    # The P fields at order counts 8 and 9, the first coded first; the
    # second also refers to the first (three fields in its list).
    first, second = (1, 0) if bottom_first else (0, 1)
    stream += p_field_slice(rng, Picture(0, 1, 8, field=first, refs=(2, 1)), width_mbs, height_pairs, deblock)
    stream += p_field_slice(rng, Picture(0, 1, 9, field=second, refs=(3, 1)), width_mbs, height_pairs, deblock)
    # The B frame between them (order counts 4 and 5): list 0 is the IDR
    # frame then the P pair, list 1 the P pair then the IDR frame.
    b_pic = Picture(1, 2, 4, ref_idc=0, refs=(2, 2), spatial=spatial)
    stream += b_frame_slice(rng, b_pic, width_mbs, height_pairs, deblock)
    with open(out, "wb") as f:
        f.write(stream)
    return 0


if __name__ == "__main__":
    sys.exit(main())
