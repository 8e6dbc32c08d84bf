#!/usr/bin/env python3
"""Writes a raw H.264 Main profile stream of CABAC I slices that mix I_PCM
macroblocks (random samples) with Intra 16x16 DC macroblocks, two slices
per picture, the second starting in the middle of a macroblock row. After
each I_PCM macroblock the arithmetic coder starts again behind the samples
(the decoder must restart its engine there, with the contexts as they
were). The Intra 16x16 macroblocks draw an mb_qp_delta and a luma DC block
(none, a few small levels, or levels large enough for the Exp-Golomb
escape), so their coded_block_flag contexts see I_PCM, coded and uncoded
neighbours. No encoder makes such streams; libavcodec decodes them as the
reference. Standard library only; the arithmetic coder is cabac_model.py.

With "mbaff" the pictures are frames coded in macroblock pairs, each pair
a frame or a field pair at random (mb_field_decoding_flag with its
contexts), the neighbours of every context chosen by the pair rules, the
field macroblocks' DC blocks coded with the field contexts; the loop filter
is off. height_mbs must then be even.

With "mbaff b" the second picture is an I picture too but no IDR picture,
and every one after them a B picture (a reference; list 0 begins with the
picture before it, list 1 with the one before that) whose slices mix B_Skip
macroblocks with the I_PCM and Intra 16x16 ones: pairs skipped whole, whose
field flag is inferred from the pair to the left or above, and pairs whose
top macroblock is skipped and whose bottom one is not, where the field flag
follows the bottom macroblock's mb_skip_flag and the contexts before it see
the inferred flag. The first B picture predicts with temporal direct
motion (its co-located picture, the IDR picture, is all intra), the others
with spatial direct motion.

usage: cabac_ipcm_stream.py OUT.264 [frames] [width_mbs] [height_mbs] [seed] [mbaff [b]]
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cabac_model  # noqa: E402
from ipcm_stream import Bits, nal, pps, sps  # noqa: E402

# (m, n) of the I-slice contexts these slices use (Tables 9-12 to 9-33):
# mb_type, mb_qp_delta, intra_chroma_pred_mode, then for the Intra 16x16 DC
# block coded_block_flag, significant_coeff_flag, last_significant_coeff_flag
# and coeff_abs_level_minus1.
INIT_PAIRS = {}
for base, pairs in (
        (3, [(20, -15), (2, 54), (3, 74), (-28, 127), (-23, 104), (-6, 53), (-1, 54), (7, 51)]),
        (60, [(0, 41), (0, 63), (0, 63), (0, 63), (-9, 83), (4, 86), (0, 97), (-7, 72)]),
        (85, [(-17, 123), (-12, 115), (-16, 122), (-11, 115)]),
        (105, [(-7, 93), (-11, 87), (-3, 77), (-5, 71), (-4, 63), (-4, 68), (-12, 84), (-7, 62),
               (-7, 65), (8, 61), (5, 56), (-2, 66), (1, 64), (0, 61), (-2, 78)]),
        (166, [(24, 0), (15, 9), (8, 25), (13, 18), (15, 9), (13, 19), (10, 37), (12, 18),
               (6, 29), (20, 33), (15, 30), (4, 45), (1, 58), (0, 62), (7, 61)]),
        (227, [(-3, 71), (-6, 42), (-5, 50), (-3, 54), (-2, 62), (0, 58), (1, 63), (-2, 72),
               (-1, 74), (-9, 91)])):
    for i, pair in enumerate(pairs):
        INIT_PAIRS[base + i] = pair
# Pair slices: mb_field_decoding_flag, and the field significant and last
# contexts of the DC block.
for base, pairs in (
        (70, [(0, 11), (1, 55), (0, 69)]),
        (277, [(-6, 93), (-6, 84), (-8, 79), (0, 66), (-1, 71), (0, 62), (-2, 60), (-2, 59),
               (-5, 75), (-3, 62), (-4, 58), (-9, 66), (-1, 79), (0, 71), (3, 68)]),
        (338, [(15, 6), (6, 19), (7, 16), (12, 14), (18, 13), (13, 11), (13, 15), (15, 16),
               (12, 23), (13, 23), (15, 20), (14, 26), (14, 44), (17, 40), (17, 47)])):
    for i, pair in enumerate(pairs):
        INIT_PAIRS[base + i] = pair
# The contexts of B slices with cabac_init_idc 0 (those 60-69 share with I
# slices stay): mb_skip_flag and mb_type, mb_field_decoding_flag, and the
# Intra 16x16 DC block's coded_block_flag, significance map (frame and
# field) and levels.
B_INIT_PAIRS = dict(INIT_PAIRS)
for base, pairs in (
        (24, [(18, 64), (9, 43), (29, 0), (26, 67), (16, 90), (9, 104), (-46, 127), (-20, 104),
              (1, 67), (-13, 78), (-11, 65), (1, 62)]),
        (70, [(0, 45), (-4, 78), (-3, 96)]),
        (85, [(-7, 92), (-5, 89), (-7, 96), (-13, 108)]),
        (105, [(-2, 85), (-6, 78), (-1, 75), (-7, 77), (2, 54), (5, 50), (-3, 68), (1, 50),
               (6, 42), (-4, 81), (1, 63), (-4, 70), (0, 67), (2, 57), (-2, 76)]),
        (166, [(11, 28), (2, 40), (3, 44), (0, 49), (0, 46), (2, 44), (2, 51), (0, 47),
               (4, 39), (2, 62), (6, 46), (0, 54), (3, 54), (2, 58), (4, 63)]),
        (227, [(-6, 76), (-2, 44), (0, 45), (0, 52), (-3, 64), (-2, 59), (-4, 70), (-4, 75),
               (-8, 82), (-17, 102)]),
        (277, [(-13, 106), (-16, 106), (-10, 87), (-21, 114), (-18, 110), (-14, 98), (-22, 110),
               (-21, 106), (-18, 103), (-21, 107), (-23, 108), (-26, 112), (-10, 96), (-12, 95),
               (-5, 91)]),
        (338, [(14, 11), (11, 14), (9, 11), (18, 11), (21, 9), (23, -2), (32, -15), (32, -15),
               (34, -21), (39, -23), (42, -33), (41, -31), (46, -28), (38, -12), (21, 29)])):
    for i, pair in enumerate(pairs):
        B_INIT_PAIRS[base + i] = pair


def main_sps(width_mbs, height_mbs):
    """The Baseline parameter set of ipcm_stream.py with profile_idc Main:
    CABAC needs Main or above."""
    data = bytearray(sps(width_mbs, height_mbs))
    assert data[5] == 66
    data[5] = 77
    return bytes(data)


def mbaff_sps(width_mbs, height_mbs, refs=1):
    """Main profile, frames in macroblock pairs (frame_mbs_only_flag 0,
    mb_adaptive_frame_field_flag 1), refs reference frames."""
    b = Bits()
    b.u(8, 77)  # profile_idc: Main
    b.u(8, 0)   # constraint flags
    b.u(8, 30)  # level_idc
    b.ue(0)     # seq_parameter_set_id
    b.ue(0)     # log2_max_frame_num_minus4
    b.ue(2)     # pic_order_cnt_type
    b.ue(refs)  # max_num_ref_frames
    b.u(1, 0)   # gaps_in_frame_num_value_allowed_flag
    b.ue(width_mbs - 1)
    b.ue(height_mbs // 2 - 1)  # pic_height_in_map_units_minus1: pair rows
    b.u(1, 0)   # frame_mbs_only_flag
    b.u(1, 1)   # mb_adaptive_frame_field_flag
    b.u(1, 1)   # direct_8x8_inference_flag
    b.u(1, 0)   # frame_cropping_flag
    b.u(1, 0)   # vui_parameters_present_flag
    b.trailing()
    return nal(3, 7, b.to_bytes())


def pair_neighbours(addr, field, width_mbs, in_slice):
    """The macroblocks A and B (None when missing) whose data the contexts
    of macroblock addr (pair order) read, for pairs whose field flags are
    in field (by pair index): the ones holding the samples left of and
    above its first sample."""
    pair, bottom = addr // 2, addr % 2
    x, y = pair % width_mbs, pair // width_mbs
    left = pair - 1 if x > 0 and pair - 1 in in_slice else None
    above = pair - width_mbs if y > 0 and pair - width_mbs in in_slice else None
    f = field[pair]
    a = None
    if left is not None:
        a = 2 * left + (bottom if field[left] == f else 0)
    if bottom and not f:
        b = 2 * pair
    elif above is None:
        b = None
    elif not bottom and f and field[above]:
        b = 2 * above
    else:
        b = 2 * above + 1
    return a, b, left, above


def dc_levels(rng):
    """The 16 luma DC levels of an Intra 16x16 macroblock in scan order, or
    None for a DC block that is not coded."""
    kind = rng.random()
    if kind < 0.4:
        return None
    levels = [0] * 16
    for _ in range(rng.randint(1, 6)):
        big = kind > 0.85
        magnitude = rng.randint(15, 700) if big else rng.randint(1, 4)
        levels[rng.randrange(16)] = magnitude if rng.random() < 0.5 else -magnitude
    if not any(levels):
        levels[15] = 1
    return levels


def inferred_field(pair, field, width_mbs, pairs_in_slice):
    """The field flag of a pair that has decoded none (yet): the left
    pair's in the slice, else the one above's, else a frame pair."""
    if pair % width_mbs > 0 and pair - 1 in pairs_in_slice:
        return field[pair - 1]
    if pair - width_mbs in pairs_in_slice:
        return field[pair - width_mbs]
    return False


def slice_nal(rng, frame, addresses, width_mbs, pcm_map, field=None, skip_map=None, spatial=True, idr=True):
    """One I slice over addresses (of an IDR picture, or of a reference
    picture after it); with field (the pairs' field flags) a slice of a
    frame in macroblock pairs, addresses in pair order; with skip_map too a
    B slice whose skipped macroblocks it names."""
    b = Bits()
    bslice = skip_map is not None
    if skip_map is None:
        skip_map = [False] * len(pcm_map)
    qp = 26 + rng.randint(-6, 6)
    b.ue(addresses[0] // 2 if field else addresses[0])  # first_mb_in_slice
    b.ue(6 if bslice else 7)  # slice_type: B or I, all slices of the picture
    b.ue(0)             # pic_parameter_set_id
    b.u(4, 0 if idr else frame % 16)  # frame_num (log2_max_frame_num = 4)
    if field:
        b.u(1, 0)       # field_pic_flag
    if bslice:
        assert not idr
        b.u(1, 1 if spatial else 0)  # direct_spatial_mv_pred_flag
        b.u(1, 0)       # num_ref_idx_active_override_flag
        b.u(1, 0)       # ref_pic_list_modification_flag_l0
        b.u(1, 0)       # ref_pic_list_modification_flag_l1
        b.u(1, 0)       # adaptive_ref_pic_marking_mode_flag
        b.ue(0)         # cabac_init_idc
    if idr:
        b.ue(frame % 2)  # idr_pic_id
        b.u(1, 0)       # no_output_of_prior_pics_flag
        b.u(1, 0)       # long_term_reference_flag
    elif not bslice:
        b.u(1, 0)       # adaptive_ref_pic_marking_mode_flag
    b.se(qp - 26)       # slice_qp_delta
    if field:
        b.ue(1)         # disable_deblocking_filter_idc: no filter
    else:
        b.ue(0)         # disable_deblocking_filter_idc: filter on
        b.se(0)         # slice_alpha_c0_offset_div2
        b.se(0)         # slice_beta_offset_div2
    while len(b.bits) % 8:
        b.u(1, 1)       # cabac_alignment_one_bit
    pairs = B_INIT_PAIRS if bslice else INIT_PAIRS
    ctx = {i: cabac_model.init_context(m, n, qp) for i, (m, n) in pairs.items()}
    enc = cabac_model.Encoder(b.bits)
    in_slice = set(addresses)
    pairs_in_slice = set(addr // 2 for addr in addresses)
    dc_coded = {}       # Intra 16x16 macroblock -> its DC coded_block_flag
    prev_qp_delta = 0   # of the previous macroblock, 0 after I_PCM or B_Skip
    flag_known = False  # whether the pair's field flag has been coded
    for index, addr in enumerate(addresses):
        if index > 0 and (not field or addr % 2 == 0):
            enc.terminate(0)  # end_of_slice_flag of the macroblock (pair) before
        if field:
            pair = addr // 2
            if addr % 2 == 0:
                flag_known = False
                inferred = inferred_field(pair, field, width_mbs, pairs_in_slice)
                if skip_map[addr] and skip_map[addr + 1]:
                    field[pair] = inferred  # no flag coded: the decoder infers it
            if bslice:
                # mb_skip_flag: its neighbours as the pair's flag known so far
                # places them.
                seen = field
                if not flag_known:
                    seen = list(field)
                    seen[pair] = inferred
                a, b_, _, _ = pair_neighbours(addr, seen, width_mbs, pairs_in_slice)
                inc = sum(1 for n in (a, b_) if n is not None and not skip_map[n])
                enc.decision(ctx[24 + inc], 1 if skip_map[addr] else 0)
                if skip_map[addr]:
                    prev_qp_delta = 0
                    continue
            left, above, left_pair, above_pair = pair_neighbours(addr, field, width_mbs, pairs_in_slice)
            if not flag_known:
                # mb_field_decoding_flag: one context per field pair left and above.
                inc = sum(1 for n in (left_pair, above_pair) if n is not None and field[n])
                enc.decision(ctx[70 + inc], field[pair])
                flag_known = True
        else:
            x, y = addr % width_mbs, addr // width_mbs
            left = addr - 1 if x > 0 and addr - 1 in in_slice else None
            above = addr - width_mbs if y > 0 and addr - width_mbs in in_slice else None
        neighbours = [n for n in (left, above) if n is not None]
        if bslice:
            # mb_type: the B prefix of the intra types (bin 0 counts the
            # neighbours that are not skipped), then the I types' bin 0.
            inc = sum(1 for n in neighbours if not skip_map[n])
            for context, binval in ((27 + inc, 1), (30, 1), (31, 1), (32, 1), (32, 0), (32, 1), (32, 1)):
                enc.decision(ctx[context], binval)
        else:
            # mb_type bin 0: every neighbour here is I_PCM or Intra 16x16.
            enc.decision(ctx[3 + len(neighbours)], 1)
        if pcm_map[addr]:
            enc.terminate(1)  # I_PCM: the coder flushes
            while len(b.bits) % 8:
                b.u(1, 0)     # pcm_alignment_zero_bit
            b.raw(bytes(rng.randrange(256) for _ in range(384)))
            enc.start()
            prev_qp_delta = 0
            continue
        # I_16x16_2_0_0: DC prediction, no coded luma AC or chroma blocks.
        enc.terminate(0)
        if bslice:
            for context, binval in ((33, 0), (34, 0), (35, 1), (35, 0)):
                enc.decision(ctx[context], binval)
        else:
            enc.decision(ctx[3 + 3], 0)  # luma AC not coded
            enc.decision(ctx[3 + 4], 0)  # chroma not coded
            enc.decision(ctx[3 + 6], 1)  # Intra16x16PredMode 2
            enc.decision(ctx[3 + 7], 0)
        enc.decision(ctx[64], 0)     # intra_chroma_pred_mode DC (neighbours are DC, I_PCM or skipped)
        delta = rng.choice([0, 0, 1, -1, 3, -4])
        mapped = 2 * abs(delta) - (1 if delta > 0 else 0)
        for i in range(mapped + 1):
            context = 60 + (1 if prev_qp_delta else 0) if i == 0 else (62 if i == 1 else 63)
            enc.decision(ctx[context], 1 if i < mapped else 0)
        prev_qp_delta = delta
        # coded_block_flag of the DC block: a neighbour counts when it is
        # I_PCM or has a coded DC block; a missing one counts (intra), a
        # skipped one does not.
        conditions = []
        for n in (left, above):
            if n is None or pcm_map[n]:
                conditions.append(1)
            else:
                conditions.append(0 if skip_map[n] else dc_coded[n])
        levels = dc_levels(rng)
        enc.decision(ctx[85 + conditions[0] + 2 * conditions[1]], 1 if levels else 0)
        dc_coded[addr] = 1 if levels else 0
        if levels:
            cabac_model.write_block(enc, ctx, 0, levels, 1 if field and field[addr // 2] else 0)
    enc.terminate(1)  # end_of_slice_flag; its last bit is the rbsp_stop_one_bit
    while len(b.bits) % 8:
        b.u(1, 0)
    return nal(3, 5 if idr else 1, b.to_bytes())


def main():
    out = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    width_mbs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    height_mbs = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 41)
    mbaff = len(sys.argv) > 6 and sys.argv[6] == "mbaff"
    b_pictures = mbaff and len(sys.argv) > 7 and sys.argv[7] == "b"
    total = width_mbs * height_mbs
    head = mbaff_sps(width_mbs, height_mbs, 2 if b_pictures else 1) if mbaff else main_sps(width_mbs, height_mbs)
    stream = bytearray(head + pps(width_mbs, False, cabac=True))
    for frame in range(frames):
        pcm_map = [rng.random() < 0.5 for _ in range(total)]
        field = [rng.random() < 0.5 for _ in range(total // 2)] if mbaff else None
        skip_map = None
        if b_pictures and frame > 1:
            skip_map = [rng.random() < 0.4 for _ in range(total)]
            pcm_map = [pcm and not skip for pcm, skip in zip(pcm_map, skip_map)]
        # The second slice starts in the middle of a (pair) row.
        split = 2 * (total // 4 + width_mbs // 2) if mbaff else total // 2 + width_mbs // 2
        for addresses in (list(range(0, split)), list(range(split, total))):
            stream += slice_nal(rng, frame, addresses, width_mbs, pcm_map, field, skip_map, frame != 2,
                                not b_pictures or frame == 0)
    with open(out, "wb") as f:
        f.write(stream)


if __name__ == "__main__":
    main()
