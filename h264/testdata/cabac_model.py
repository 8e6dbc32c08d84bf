#!/usr/bin/env python3
"""A plain model of the CABAC arithmetic coder of ITU-T H.264, written from
clauses 9.3.1.2 (decoder start), 9.3.3.2 (DecodeDecision, DecodeBypass,
DecodeTerminate, RenormD: one bit at a time) and 9.3.4 (the encoder, with
its flush), with Tables 9-44 (rangeTabLPS) and 9-45 (state transitions).

A context is a pair [pStateIdx, valMPS]. Bits past the end of the data read
as zero. Standard library only; imported by the vector generators and the
stream tools of this folder.
"""

RANGE_TAB_LPS = [
    [128, 176, 208, 240], [128, 167, 197, 227], [128, 158, 187, 216], [123, 150, 178, 205],
    [116, 142, 169, 195], [111, 135, 160, 185], [105, 128, 152, 175], [100, 122, 144, 166],
    [95, 116, 137, 158], [90, 110, 130, 150], [85, 104, 123, 142], [81, 99, 117, 135],
    [77, 94, 111, 128], [73, 89, 105, 122], [69, 85, 100, 116], [66, 80, 95, 110],
    [62, 76, 90, 104], [59, 72, 86, 99], [56, 69, 81, 94], [53, 65, 77, 89],
    [51, 62, 73, 85], [48, 59, 69, 80], [46, 56, 66, 76], [43, 53, 63, 72],
    [41, 50, 59, 69], [39, 48, 56, 65], [37, 45, 54, 62], [35, 43, 51, 59],
    [33, 41, 48, 56], [32, 39, 46, 53], [30, 37, 43, 50], [29, 35, 41, 48],
    [27, 33, 39, 45], [26, 31, 37, 43], [24, 30, 35, 41], [23, 28, 33, 39],
    [22, 27, 32, 37], [21, 26, 30, 35], [20, 24, 29, 33], [19, 23, 27, 31],
    [18, 22, 26, 30], [17, 21, 25, 28], [16, 20, 23, 27], [15, 19, 22, 25],
    [14, 18, 21, 24], [14, 17, 20, 23], [13, 16, 19, 22], [12, 15, 18, 21],
    [12, 14, 17, 20], [11, 14, 16, 19], [11, 13, 15, 18], [10, 12, 15, 17],
    [10, 12, 14, 16], [9, 11, 13, 15], [9, 11, 12, 14], [8, 10, 12, 14],
    [8, 9, 11, 13], [7, 9, 11, 12], [7, 9, 10, 12], [7, 8, 10, 11],
    [6, 8, 9, 11], [6, 7, 9, 10], [6, 7, 8, 9], [2, 2, 2, 2],
]

TRANS_IDX_LPS = [
    0, 0, 1, 2, 2, 4, 4, 5, 6, 7, 8, 9, 9, 11, 11, 12,
    13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
    24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
    33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
]

TRANS_IDX_MPS = [min(s + 1, 62) for s in range(63)] + [63]


def init_context(m, n, qp):
    """Clause 9.3.1.1: the context [pStateIdx, valMPS] of (m, n) at SliceQPY."""
    pre = max(1, min(126, ((m * max(0, min(51, qp))) >> 4) + n))
    return [63 - pre, 0] if pre <= 63 else [pre - 64, 1]


class Decoder:
    """Clause 9.3.1.2 and 9.3.3.2, one bit at a time."""

    def __init__(self, data, bit_pos, end_bit=None):
        self.data = data
        self.pos = bit_pos
        # Bytes from here on read as zero.
        self.load_end = len(data) if end_bit is None else (end_bit + 7) >> 3
        self.range = 510
        self.offset = self.read_bits(9)

    def read_bit(self):
        byte = self.pos >> 3
        bit = (self.data[byte] >> (7 - (self.pos & 7))) & 1 if byte < self.load_end else 0
        self.pos += 1
        return bit

    def read_bits(self, n):
        value = 0
        for _ in range(n):
            value = value << 1 | self.read_bit()
        return value

    def renorm(self):
        while self.range < 256:
            self.range <<= 1
            self.offset = self.offset << 1 | self.read_bit()

    def decision(self, ctx):
        state, mps = ctx
        lps = RANGE_TAB_LPS[state][(self.range >> 6) & 3]
        self.range -= lps
        if self.offset >= self.range:
            binval = 1 - mps
            self.offset -= self.range
            self.range = lps
            if state == 0:
                ctx[1] = 1 - mps
            ctx[0] = TRANS_IDX_LPS[state]
        else:
            binval = mps
            ctx[0] = TRANS_IDX_MPS[state]
        self.renorm()
        return binval

    def bypass(self):
        self.offset = self.offset << 1 | self.read_bit()
        if self.offset >= self.range:
            self.offset -= self.range
            return 1
        return 0

    def terminate(self):
        self.range -= 2
        if self.offset >= self.range:
            return 1
        self.renorm()
        return 0


class Encoder:
    """Clause 9.3.4: bits into a list of 0/1."""

    def __init__(self, bits=None):
        self.bits = [] if bits is None else bits
        self.start()

    def start(self):
        self.low = 0
        self.range = 510
        self.first = True
        self.outstanding = 0

    def put_bit(self, b):
        if self.first:
            self.first = False
        else:
            self.bits.append(b)
        while self.outstanding > 0:
            self.bits.append(1 - b)
            self.outstanding -= 1

    def renorm(self):
        while self.range < 256:
            if self.low < 256:
                self.put_bit(0)
            elif self.low >= 512:
                self.low -= 512
                self.put_bit(1)
            else:
                self.low -= 256
                self.outstanding += 1
            self.range <<= 1
            self.low <<= 1

    def decision(self, ctx, binval):
        state, mps = ctx
        lps = RANGE_TAB_LPS[state][(self.range >> 6) & 3]
        self.range -= lps
        if binval != mps:
            self.low += self.range
            self.range = lps
            if state == 0:
                ctx[1] = 1 - mps
            ctx[0] = TRANS_IDX_LPS[state]
        else:
            ctx[0] = TRANS_IDX_MPS[state]
        self.renorm()

    def bypass(self, binval):
        self.low <<= 1
        if binval:
            self.low += self.range
        if self.low >= 1024:
            self.put_bit(1)
            self.low -= 1024
        elif self.low < 512:
            self.put_bit(0)
        else:
            self.low -= 512
            self.outstanding += 1

    def terminate(self, binval):
        """A 1 flushes: its last bit written is 1 (the rbsp_stop_one_bit at
        the end of a slice)."""
        self.range -= 2
        if binval:
            self.low += self.range
            self.range = 2
            self.renorm()
            self.put_bit((self.low >> 9) & 1)
            v = ((self.low >> 7) & 3) | 1
            self.bits.append(v >> 1)
            self.bits.append(v & 1)
        else:
            self.renorm()


# Table 9-43: ctxIdxInc of significant_coeff_flag (frame, field) and of
# last_significant_coeff_flag for 8x8 scan positions 0-62.
SIG_8X8 = (
    [0, 1, 2, 3, 4, 5, 5, 4, 4, 3, 3, 4, 4, 4, 5, 5, 4, 4, 4, 4, 3, 3, 6, 7, 7, 7, 8, 9, 10, 9, 8, 7,
     7, 6, 11, 12, 13, 11, 6, 7, 8, 9, 14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13,
     11, 14, 10, 12],
    [0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 7, 7, 7, 8, 4, 5, 6, 9, 10, 10, 8, 11, 12, 11, 9, 9, 10, 10, 8, 11,
     12, 11, 9, 9, 10, 10, 8, 11, 12, 11, 9, 9, 10, 10, 8, 13, 13, 9, 9, 10, 10, 8, 13, 13, 9, 9, 10,
     10, 14, 14, 14, 14, 14],
)
LAST_8X8 = [0] + [1] * 15 + [2] * 16 + [3] * 8 + [4] * 8 + [5] * 4 + [6] * 4 + [7] * 4 + [8] * 3

# Table 9-34 and clause 9.3.3.1.3, per ctxBlockCat 0-5: ctxIdxOffset of
# coded_block_flag (none for the 8x8 block), of significant_coeff_flag and
# last_significant_coeff_flag (frame, field), of coeff_abs_level_minus1.
BLOCK_CATS = {
    0: (85, (105, 277), (166, 338), 227),
    1: (89, (120, 292), (181, 353), 237),
    2: (93, (134, 306), (195, 367), 247),
    3: (97, (149, 321), (210, 382), 257),
    4: (101, (152, 324), (213, 385), 266),
    5: (None, (402, 436), (417, 451), 426),
}


def write_block(enc, ctx, cat, levels, field=0):
    """residual_block_cabac() after a coded_block_flag of 1: the
    significance map and the levels of `levels` (scan order, at least one
    non-zero). ctx: ctxIdx -> [pStateIdx, valMPS]."""
    _, sig, last_off, level_off = BLOCK_CATS[cat]
    last = max(i for i, v in enumerate(levels) if v)
    for i in range(len(levels) - 1):
        si, li = (SIG_8X8[field][i], LAST_8X8[i]) if cat == 5 else (min(i, 2), min(i, 2)) if cat == 3 else (i, i)
        enc.decision(ctx[sig[field] + si], 1 if levels[i] else 0)
        if levels[i]:
            enc.decision(ctx[last_off[field] + li], 1 if i == last else 0)
            if i == last:
                break
    greater = equal = 0
    cap = 3 if cat == 3 else 4
    for i in range(last, -1, -1):
        if not levels[i]:
            continue
        value = abs(levels[i]) - 1
        enc.decision(ctx[level_off + (0 if greater else min(4, 1 + equal))], 1 if value else 0)
        if value:
            for _ in range(1, min(value, 14)):
                enc.decision(ctx[level_off + 5 + min(cap, greater)], 1)
            if value < 14:
                enc.decision(ctx[level_off + 5 + min(cap, greater)], 0)
            else:
                # Exp-Golomb suffix of order 0 in bypass bins.
                rest, k = value - 14, 0
                while rest >= (1 << k):
                    enc.bypass(1)
                    rest -= 1 << k
                    k += 1
                enc.bypass(0)
                for bit in range(k - 1, -1, -1):
                    enc.bypass((rest >> bit) & 1)
            greater += 1
        else:
            equal += 1
        enc.bypass(1 if levels[i] < 0 else 0)
