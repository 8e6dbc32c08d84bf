#!/usr/bin/env python3
"""Expected accelerator buffers of an H.264 stream, from ffmpeg's
trace_headers log of it, compared with the buffers a decoder captured.

usage: dxva_h264_model.py [--without-bit-offset] TRACE CAPTURED

TRACE is the log of `ffmpeg -i in.264 -c copy -bsf:v trace_headers -f null -`.
CAPTURED holds, per picture in decoding order: the 1040-byte picture
parameters, the 224-byte matrices, a little-endian int32 slice count and that
many 864-byte long slice entries. Decoder surfaces are numbered by the
decoding order of the frames (mod 127). Frame pictures only (progressive or
MBAFF). Exits 0 when every byte agrees, else prints the first differences.
"""
import re
import struct
import sys

LINE = re.compile(r"^(?:\[trace_headers @ [0-9a-fx]+\] )?(\d+)\s+(\S+)\s+[01]+ = (-?\d+)\s*$")
SECTION = re.compile(r"^(?:\[trace_headers @ [0-9a-fx]+\] )?([A-Z][A-Za-z ]+)$")

ZIGZAG4 = [0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15]
# The standard's default lists, in coded (zig-zag) order.
DEFAULT_4x4_INTRA = [6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42]
DEFAULT_4x4_INTER = [10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34]
DEFAULT_8x8_INTRA = [6, 10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                     23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                     27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                     31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42]
DEFAULT_8x8_INTER = [9, 13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
                     21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
                     24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
                     27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35]
DEFAULTS = [DEFAULT_4x4_INTRA] * 3 + [DEFAULT_4x4_INTER] * 3 + [DEFAULT_8x8_INTRA, DEFAULT_8x8_INTER]
FLAT = [[16] * 16] * 6 + [[16] * 64] * 2


def read_units(path):
    units = []
    current = None
    with open(path, errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            m = LINE.match(line)
            if m and current is not None:
                current[1].append((int(m.group(1)), m.group(2), int(m.group(3)), len(line.split()[-3])))
                continue
            s = SECTION.match(line.strip()) if "=" not in line else None
            if s and not line.strip().startswith("Packet"):
                current = (s.group(1).strip(), [])
                units.append(current)
    return units


def base(name):
    return name.split("[")[0]


def indexes(name):
    return [int(x) for x in re.findall(r"\[(\d+)\]", name)]


def scaling_lists(elements, start_flag, fallback, count):
    """Lists 0..count-1 from the *_scaling_list_present_flag[i] elements
    with their delta_scale values; fallback(i, lists) for a list not sent."""
    lists = [None] * 8
    i = 0
    pos = 0
    flags = [(n, e) for n, e in enumerate(elements) if base(e[1]) == start_flag]
    for n, e in flags:
        i = indexes(e[1])[0]
        if i >= count:
            continue
        if e[2] == 0:
            lists[i] = fallback(i, lists)
            continue
        size = 16 if i < 6 else 64
        values = []
        last = 8
        nxt = 8
        j = n + 1
        use_default = False
        for k in range(size):
            if nxt != 0:
                while base(elements[j][1]) != "delta_scale":
                    j += 1
                delta = elements[j][2]
                j += 1
                nxt = (last + delta + 256) % 256
                use_default = k == 0 and nxt == 0
            value = last if nxt == 0 else nxt
            values.append(value)
            last = value
        lists[i] = list(DEFAULTS[i]) if use_default else values
    for i in range(count, 8):
        lists[i] = None
    return lists


def fallback_rule(first_default):
    def rule(i, lists):
        if i in (0, 3, 6, 7):
            return list(first_default[i])
        return list(lists[i - 1])
    return rule


class Sps:
    def __init__(self, el):
        self.v = {}
        for e in el:
            self.v.setdefault(base(e[1]), e[2])
        g = self.v.get
        self.id = g("seq_parameter_set_id", 0)
        if g("seq_scaling_matrix_present_flag", 0):
            self.lists = scaling_lists(el, "seq_scaling_list_present_flag", fallback_rule(DEFAULTS), 8)
            for i in range(8):
                if self.lists[i] is None:
                    self.lists[i] = fallback_rule(DEFAULTS)(i, self.lists)
        else:
            self.lists = [list(x) for x in FLAT]


class Pps:
    def __init__(self, el, spss):
        self.v = {}
        for e in el:
            self.v.setdefault(base(e[1]), e[2])
        g = self.v.get
        self.id = g("pic_parameter_set_id", 0)
        self.sps = spss[g("seq_parameter_set_id", 0)]
        self.v.setdefault("second_chroma_qp_index_offset", g("chroma_qp_index_offset", 0))
        if g("pic_scaling_matrix_present_flag", 0):
            sps = self.sps
            first = DEFAULTS if not sps.v.get("seq_scaling_matrix_present_flag", 0) else sps.lists
            count = 6 + 2 * g("transform_8x8_mode_flag", 0)
            self.lists = scaling_lists(el, "pic_scaling_list_present_flag", fallback_rule(first), count)
            for i in range(8):
                if self.lists[i] is None:
                    self.lists[i] = fallback_rule(first)(i, self.lists)
        else:
            self.lists = [list(x) for x in self.sps.lists]


class Slice:
    def __init__(self, el, ppss):
        self.el = el
        self.v = {}
        for e in el:
            self.v.setdefault(base(e[1]), e[2])
        g = self.v.get
        self.pps = ppss[g("pic_parameter_set_id", 0)]
        self.sps = self.pps.sps
        self.type = g("slice_type") % 5
        self.nal_ref_idc = g("nal_ref_idc")
        self.idr = g("nal_unit_type") == 5
        assert not g("field_pic_flag", 0), "frame pictures only"
        pv = self.pps.v
        self.active = [pv["num_ref_idx_l0_default_active_minus1"] + 1, pv["num_ref_idx_l1_default_active_minus1"] + 1]
        if g("num_ref_idx_active_override_flag", 0):
            self.active[0] = g("num_ref_idx_l0_active_minus1") + 1
            if self.type == 1:
                self.active[1] = g("num_ref_idx_l1_active_minus1") + 1
        # The first bit of slice data: behind the last header element.
        last = el[-1]
        self.data_bit = last[0] + last[3]
        self.mods = [[], []]
        self.mmco = []
        lst = 0
        self.weights = [{}, {}]
        self.denoms = (g("luma_log2_weight_denom", 0), g("chroma_log2_weight_denom", 0))
        for n, e in enumerate(el):
            b = base(e[1])
            if b == "ref_pic_list_modification_flag_l0":
                lst = 0
            elif b == "ref_pic_list_modification_flag_l1":
                lst = 1
            elif b == "modification_of_pic_nums_idc" and e[2] != 3:
                self.mods[lst].append((e[2], el[n + 1][2]))
            elif b == "memory_management_control_operation" and e[2] != 0:
                args = []
                k = n + 1
                while k < len(el) and base(el[k][1]) in ("difference_of_pic_nums_minus1", "long_term_pic_num",
                                                         "long_term_frame_idx", "max_long_term_frame_idx_plus1"):
                    args.append(el[k][2])
                    k += 1
                self.mmco.append((e[2], args))
            m = re.match(r"(luma|chroma)_(weight|offset)_l([01])$", b)
            if m:
                idx = indexes(e[1])
                w = self.weights[int(m.group(3))].setdefault(idx[0], {})
                key = m.group(1) + "_" + m.group(2) + ("" if m.group(1) == "luma" else str(idx[1]))
                w[key] = e[2]


class Frame:
    def __init__(self, frame_num, top, bottom, surface):
        self.frame_num = frame_num
        self.top = top
        self.bottom = bottom
        self.surface = surface
        self.long_term = False
        self.lt_idx = 0

    @property
    def poc(self):
        return min(self.top, self.bottom)


def model(units):
    spss, ppss = {}, {}
    pictures = []
    for name, el in units:
        if name == "Sequence Parameter Set":
            s = Sps(el)
            spss[s.id] = s
        elif name == "Picture Parameter Set":
            p = Pps(el, spss)
            ppss[p.id] = p
        elif name == "Slice Header":
            s = Slice(el, ppss)
            if s.v.get("first_mb_in_slice", 0) == 0 or not pictures:
                pictures.append([s])
            else:
                pictures[-1].append(s)
    dpb = []
    prev_msb, prev_lsb = 0, 0
    prev_frame_num, frame_num_offset = 0, 0
    out = []
    for number, slices in enumerate(pictures):
        s = slices[0]
        sps, pps = s.sps, s.pps
        sv, pv, hv = sps.v, pps.v, s.v
        max_frame_num = 1 << (sv["log2_max_frame_num_minus4"] + 4)
        frame_num = hv["frame_num"]
        if s.idr:
            prev_msb, prev_lsb = 0, 0
            dpb = []
        if sv["pic_order_cnt_type"] == 0:
            max_lsb = 1 << (sv["log2_max_pic_order_cnt_lsb_minus4"] + 4)
            lsb = hv["pic_order_cnt_lsb"]
            if lsb < prev_lsb and prev_lsb - lsb >= max_lsb // 2:
                msb = prev_msb + max_lsb
            elif lsb > prev_lsb and lsb - prev_lsb > max_lsb // 2:
                msb = prev_msb - max_lsb
            else:
                msb = prev_msb
            top = msb + lsb
            bottom = top + hv.get("delta_pic_order_cnt_bottom", 0)
            if s.nal_ref_idc:
                prev_msb, prev_lsb = msb, lsb
        elif sv["pic_order_cnt_type"] == 2:
            if s.idr:
                frame_num_offset = 0
            elif prev_frame_num > frame_num:
                frame_num_offset += max_frame_num
            top = bottom = 0 if s.idr else 2 * (frame_num_offset + frame_num) - (0 if s.nal_ref_idc else 1)
            prev_frame_num = frame_num
        else:
            raise SystemExit("picture order count type 1 is not modelled")
        cur_poc = min(top, bottom)
        surface = number % 127

        for f in dpb:
            f.wrap = f.frame_num - max_frame_num if f.frame_num > frame_num else f.frame_num

        def initial(slc):
            short = [f for f in dpb if not f.long_term]
            longs = sorted([f for f in dpb if f.long_term], key=lambda f: f.lt_idx)
            if slc.type in (0, 3):
                return [sorted(short, key=lambda f: -f.wrap) + longs, []]
            if slc.type == 1:
                before = sorted([f for f in short if f.poc < cur_poc], key=lambda f: -f.poc)
                after = sorted([f for f in short if f.poc > cur_poc], key=lambda f: f.poc)
                l0 = before + after + longs
                l1 = after + before + longs
                if len(l1) > 1 and l1 == l0:
                    l1[0], l1[1] = l1[1], l1[0]
                return [l0, l1]
            return [[], []]

        def final(slc):
            lists = initial(slc)
            used = 2 if slc.type == 1 else 1 if slc.type in (0, 3) else 0
            result = [[], []]
            for l in range(used):
                active = slc.active[l]
                lst = list(lists[l])
                pred = frame_num
                idx = 0
                for idc, value in slc.mods[l]:
                    if idc in (0, 1):
                        if idc == 0:
                            no_wrap = pred - (value + 1)
                            if no_wrap < 0:
                                no_wrap += max_frame_num
                        else:
                            no_wrap = pred + (value + 1)
                            if no_wrap >= max_frame_num:
                                no_wrap -= max_frame_num
                        pred = no_wrap
                        pic_num = no_wrap - max_frame_num if no_wrap > frame_num else no_wrap
                        target = next(f for f in dpb if not f.long_term and f.wrap == pic_num)
                    else:
                        target = next(f for f in dpb if f.long_term and f.lt_idx == value)
                    # Entries placed by earlier commands stay, duplicates included.
                    lst = lst[:idx] + [target] + [x for x in lst[idx:] if x is not target]
                    idx += 1
                result[l] = lst[:active]
            return result

        p = bytearray(1040)
        mbaff = sv.get("mb_adaptive_frame_field_flag", 0)
        bits = (mbaff << 1) | (1 << 4) | ((1 if s.nal_ref_idc else 0) << 6) | \
            (pv["constrained_intra_pred_flag"] << 7) | (pv["weighted_pred_flag"] << 8) | \
            (pv["weighted_bipred_idc"] << 9) | (1 << 11) | (sv["frame_mbs_only_flag"] << 12) | \
            (pv.get("transform_8x8_mode_flag", 0) << 13)
        intra = all(x.type in (2, 4) for x in slices)
        bits |= (1 if intra else 0) << 15
        height = (2 - sv["frame_mbs_only_flag"]) * (sv["pic_height_in_map_units_minus1"] + 1)
        struct.pack_into("<HHBBHBBHI", p, 0, sv["pic_width_in_mbs_minus1"], height - 1, surface,
                         sv["max_num_ref_frames"], bits, 0, 0, 3, number + 1)
        lists = final(s)
        ref_map = []
        for l in range(2):
            for f in lists[l]:
                if f not in ref_map:
                    ref_map.append(f)
        used_flags = 0
        for i in range(16):
            if i < len(ref_map):
                f = ref_map[i]
                p[16 + i] = f.surface | (0x80 if f.long_term else 0)
                struct.pack_into("<ii", p, 40 + 8 * i, f.top, f.bottom)
                struct.pack_into("<H", p, 176 + 2 * i, f.lt_idx if f.long_term else f.frame_num)
                used_flags |= 3 << (2 * i)
            else:
                p[16 + i] = 0xFF
        struct.pack_into("<ii", p, 32, top, bottom)
        struct.pack_into("<bbbBbBBB", p, 168, pv["pic_init_qs_minus26"], pv["chroma_qp_index_offset"],
                         pv["second_chroma_qp_index_offset"], 1, pv["pic_init_qp_minus26"],
                         pv["num_ref_idx_l0_default_active_minus1"], pv["num_ref_idx_l1_default_active_minus1"], 0)
        struct.pack_into("<IHH", p, 208, used_flags, 0, frame_num)
        struct.pack_into("<BBBBBBBBBBBB", p, 216, sv["log2_max_frame_num_minus4"], sv["pic_order_cnt_type"],
                         sv.get("log2_max_pic_order_cnt_lsb_minus4", 0), sv.get("delta_pic_order_always_zero_flag", 0),
                         sv["direct_8x8_inference_flag"], pv["entropy_coding_mode_flag"],
                         pv["bottom_field_pic_order_in_frame_present_flag"], pv["num_slice_groups_minus1"],
                         pv.get("slice_group_map_type", 0), pv["deblocking_filter_control_present_flag"],
                         pv["redundant_pic_cnt_present_flag"], 0)
        q = bytearray()
        for i in range(6):
            q += bytes(pps.lists[i][:16])
        for i in range(6, 8):
            q += bytes(pps.lists[i][:64])

        entries = []
        mbs = (sv["pic_width_in_mbs_minus1"] + 1) * height
        for n, x in enumerate(slices):
            e = bytearray(864)
            nxt = slices[n + 1].v.get("first_mb_in_slice", 0) if n + 1 < len(slices) else mbs
            first = x.v.get("first_mb_in_slice", 0)
            data_bit = x.data_bit
            if x.pps.v["entropy_coding_mode_flag"]:
                data_bit = (data_bit + 7) // 8 * 8
            struct.pack_into("<HHHBBBBBbbB", e, 10, first, (nxt - first) & 0xFFFF, data_bit - 8, x.type,
                             x.denoms[0], x.denoms[1], max(0, min(31, x.active[0] - 1)),
                             max(0, min(31, x.active[1] - 1)),
                             x.v.get("slice_alpha_c0_offset_div2", 0), x.v.get("slice_beta_offset_div2", 0), 0)
            xl = final(x)
            xpv = x.pps.v
            explicit = (xpv["weighted_pred_flag"] and x.type in (0, 3)) or (xpv["weighted_bipred_idc"] == 1 and x.type == 1)
            used = 2 if x.type == 1 else 1 if x.type in (0, 3) else 0
            for l in range(2):
                active = x.active[l] if l < used else 0
                for k in range(32):
                    if k >= active:
                        e[24 + 32 * l + k] = 0xFF
                        continue
                    entry = 0x7F
                    if k < len(xl[l]):
                        f = xl[l][k]
                        pos = ref_map.index(f) if f in ref_map else -1
                        if 0 <= pos < 16:
                            entry = pos
                            if explicit:
                                w = x.weights[l].get(k, {})
                                ld, cd = x.denoms
                                vals = [w.get("luma_weight", 1 << ld), w.get("luma_offset", 0),
                                        w.get("chroma_weight0", 1 << cd), w.get("chroma_offset0", 0),
                                        w.get("chroma_weight1", 1 << cd), w.get("chroma_offset1", 0)]
                                struct.pack_into("<6h", e, 88 + 12 * (32 * l + k), *vals)
                    e[24 + 32 * l + k] = entry
            struct.pack_into("<bbBBBBH", e, 856, x.v.get("slice_qs_delta", 0), x.v.get("slice_qp_delta", 0),
                             x.v.get("redundant_pic_cnt", 0), x.v.get("direct_spatial_mv_pred_flag", 0),
                             x.v.get("cabac_init_idc", 0), x.v.get("disable_deblocking_filter_idc", 0), n)
            entries.append(e)
        out.append((bytes(p), bytes(q), entries))

        # Marking after the picture is decoded.
        if s.nal_ref_idc:
            cur = Frame(frame_num, top, bottom, surface)
            if s.idr:
                dpb = []
            elif hv.get("adaptive_ref_pic_marking_mode_flag", 0):
                for op, args in s.mmco:
                    if op == 1:
                        pic_num = frame_num - (args[0] + 1)
                        dpb = [f for f in dpb if f.long_term or f.wrap != pic_num]
                    elif op == 2:
                        dpb = [f for f in dpb if not (f.long_term and f.lt_idx == args[0])]
                    else:
                        raise SystemExit("memory management operation %d is not modelled" % op)
            else:
                if len(dpb) >= max(sv["max_num_ref_frames"], 1):
                    short = [f for f in dpb if not f.long_term]
                    oldest = min(short, key=lambda f: f.wrap)
                    dpb.remove(oldest)
            dpb.append(cur)
    return out


def describe_pic(offset):
    names = [(0, "wFrameWidthInMbsMinus1"), (4, "CurrPic"), (6, "wBitFields"), (12, "StatusReportFeedbackNumber"),
             (16, "RefFrameList"), (32, "CurrFieldOrderCnt"), (40, "FieldOrderCntList"), (168, "qs/qp/offsets"),
             (176, "FrameNumList"), (208, "UsedForReferenceFlags"), (214, "frame_num"), (216, "sps/pps bytes"),
             (230, "SliceGroupMap")]
    return [n for o, n in names if o <= offset][-1]


def describe_slice(offset):
    names = [(0, "location"), (10, "first_mb_in_slice"), (12, "NumMbsForSlice"), (14, "BitOffsetToSliceData"),
             (16, "slice_type/denoms/active/deblock"), (24, "RefPicList"), (88, "Weights"), (856, "tail")]
    return [n for o, n in names if o <= offset][-1]


def main():
    args = sys.argv[1:]
    check_bit_offset = "--without-bit-offset" not in args
    args = [a for a in args if a != "--without-bit-offset"]
    expected = model(read_units(args[0]))
    data = open(args[1], "rb").read()
    pos = 0
    errors = []
    for number, (p, q, entries) in enumerate(expected):
        if pos + 1268 > len(data):
            errors.append("picture %d: not captured" % number)
            break
        gp, gq = data[pos:pos + 1040], data[pos + 1040:pos + 1264]
        (count,) = struct.unpack_from("<i", data, pos + 1264)
        pos += 1268
        for i in range(1040):
            if gp[i] != p[i]:
                errors.append("picture %d: %s byte %d: got %d, want %d" % (number, describe_pic(i), i, gp[i], p[i]))
                break
        if gq != q:
            errors.append("picture %d: matrices differ" % number)
        if count != len(entries):
            errors.append("picture %d: %d slices, want %d" % (number, count, len(entries)))
            break
        for n, e in enumerate(entries):
            got = data[pos:pos + 864]
            pos += 864
            # Buffer locations depend on the packing, not on the headers.
            for i in range(10, 864):
                if i in (14, 15) and not check_bit_offset:
                    continue
                if i in (14, 15) and got[14:16] != e[14:16]:
                    errors.append("picture %d slice %d: BitOffsetToSliceData got %d, want %d" %
                                  (number, n, struct.unpack_from("<H", got, 14)[0], struct.unpack_from("<H", e, 14)[0]))
                    break
                if got[i] != e[i]:
                    errors.append("picture %d slice %d: %s byte %d: got %d, want %d (%s / %s)" %
                                  (number, n, describe_slice(i), i, got[i], e[i], got[i - 2:i + 4].hex(),
                                   e[i - 2:i + 4].hex()))
                    break
    if pos != len(data) and not errors:
        errors.append("%d bytes captured beyond the model's pictures" % (len(data) - pos))
    if errors:
        print("\n".join(errors[:30]))
        sys.exit(1)
    print("%d pictures agree" % len(expected))


if __name__ == "__main__":
    main()
