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

usage: cabac_ipcm_stream.py OUT.264 [frames] [width_mbs] [height_mbs] [seed] [mbaff]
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


def main_sps(width_mbs, height_mbs):
    """The Baseline parameter set of ipcm_stream.py with profile_idc Main:
    CABAC needs Main or above."""
    data = bytearray(sps(width_mbs, height_mbs))
    assert data[5] == 66
    data[5] = 77
    return bytes(data)


def mbaff_sps(width_mbs, height_mbs):
    """Main profile, frames in macroblock pairs (frame_mbs_only_flag 0,
    mb_adaptive_frame_field_flag 1)."""
    b = Bits()
    b.u(8, 77)  # profile_idc: Main
    b.u(8, 0)   # constraint flags
    b.u(8, 30)  # level_idc
    b.ue(0)     # seq_parameter_set_id
    b.ue(0)     # log2_max_frame_num_minus4
    b.ue(2)     # pic_order_cnt_type
    b.ue(1)     # max_num_ref_frames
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


def slice_nal(rng, frame, addresses, width_mbs, pcm_map, field=None):
    """One I slice over addresses; with field (the pairs' field flags) a
    slice of a frame in macroblock pairs, addresses in pair order."""
    b = Bits()
    qp = 26 + rng.randint(-6, 6)
    b.ue(addresses[0] // 2 if field else addresses[0])  # first_mb_in_slice
    b.ue(7)             # slice_type: I, all slices of the picture
    b.ue(0)             # pic_parameter_set_id
    b.u(4, 0)           # frame_num (log2_max_frame_num = 4)
    if field:
        b.u(1, 0)       # field_pic_flag
    b.ue(frame % 2)     # idr_pic_id
    b.u(1, 0)           # no_output_of_prior_pics_flag
    b.u(1, 0)           # long_term_reference_flag
    b.se(qp - 26)       # slice_qp_delta
    if field:
        b.ue(1)         # disable_deblocking_filter_idc: no filter
    else:
        b.ue(0)         # disable_deblocking_filter_idc: filter on
        b.se(0)         # slice_alpha_c0_offset_div2
        b.se(0)         # slice_beta_offset_div2
    while len(b.bits) % 8:
        b.u(1, 1)       # cabac_alignment_one_bit
    ctx = {i: cabac_model.init_context(m, n, qp) for i, (m, n) in INIT_PAIRS.items()}
    enc = cabac_model.Encoder(b.bits)
    in_slice = set(addresses)
    pairs_in_slice = set(addr // 2 for addr in addresses)
    dc_coded = {}       # Intra 16x16 macroblock -> its DC coded_block_flag
    prev_qp_delta = 0   # of the previous macroblock, 0 after I_PCM
    for index, addr in enumerate(addresses):
        if index > 0 and (not field or addr % 2 == 0):
            enc.terminate(0)  # end_of_slice_flag of the macroblock (pair) before
        if field:
            left, above, left_pair, above_pair = pair_neighbours(addr, field, width_mbs, pairs_in_slice)
            if addr % 2 == 0:
                # mb_field_decoding_flag: one context per field pair left and above.
                inc = sum(1 for n in (left_pair, above_pair) if n is not None and field[n])
                enc.decision(ctx[70 + inc], field[addr // 2])
        else:
            x, y = addr % width_mbs, addr // width_mbs
            left = addr - 1 if x > 0 and addr - 1 in in_slice else None
            above = addr - width_mbs if y > 0 and addr - width_mbs in in_slice else None
        neighbours = [n for n in (left, above) if n is not None]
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
        enc.decision(ctx[3 + 3], 0)  # luma AC not coded
        enc.decision(ctx[3 + 4], 0)  # chroma not coded
        enc.decision(ctx[3 + 6], 1)  # Intra16x16PredMode 2
        enc.decision(ctx[3 + 7], 0)
        enc.decision(ctx[64], 0)     # intra_chroma_pred_mode DC (neighbours are DC or I_PCM)
        delta = rng.choice([0, 0, 1, -1, 3, -4])
        mapped = 2 * abs(delta) - (1 if delta > 0 else 0)
        for i in range(mapped + 1):
            context = 60 + (1 if prev_qp_delta else 0) if i == 0 else (62 if i == 1 else 63)
            enc.decision(ctx[context], 1 if i < mapped else 0)
        prev_qp_delta = delta
        # coded_block_flag of the DC block: a neighbour counts when it is
        # I_PCM or has a coded DC block; a missing one counts (intra).
        conditions = []
        for n in (left, above):
            conditions.append(1 if n is None or pcm_map[n] else dc_coded[n])
        levels = dc_levels(rng)
        enc.decision(ctx[85 + conditions[0] + 2 * conditions[1]], 1 if levels else 0)
        dc_coded[addr] = 1 if levels else 0
        if levels:
            cabac_model.write_block(enc, ctx, 0, levels, 1 if field and field[addr // 2] else 0)
    enc.terminate(1)  # end_of_slice_flag; its last bit is the rbsp_stop_one_bit
    while len(b.bits) % 8:
        b.u(1, 0)
    return nal(3, 5, b.to_bytes())


def main():
    out = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    width_mbs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    height_mbs = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 41)
    mbaff = len(sys.argv) > 6 and sys.argv[6] == "mbaff"
    total = width_mbs * height_mbs
    head = mbaff_sps(width_mbs, height_mbs) if mbaff else main_sps(width_mbs, height_mbs)
    stream = bytearray(head + pps(width_mbs, False, cabac=True))
    for frame in range(frames):
        pcm_map = [rng.random() < 0.5 for _ in range(total)]
        field = [rng.random() < 0.5 for _ in range(total // 2)] if mbaff else None
        # The second slice starts in the middle of a (pair) row.
        split = 2 * (total // 4 + width_mbs // 2) if mbaff else total // 2 + width_mbs // 2
        for addresses in (list(range(0, split)), list(range(split, total))):
            stream += slice_nal(rng, frame, addresses, width_mbs, pcm_map, field)
    with open(out, "wb") as f:
        f.write(stream)


if __name__ == "__main__":
    main()
