"""The slice kernels' lookup tables, derived from the code tables of the
video standard's Annex B as typed here, independently of the C++ builder.

Every table is made by decoding: for each index a window of bits is formed
and the code list is searched for the code it starts with (rather than
filling the table from the codes, as the decoder's builder does), so a code
typed wrongly on either side, a wrong length or a missed marker shows as a
differing entry.

Output lines: "<table> <count> <values...>" in decimal.
"""
import os
import sys

# Table B-1: macroblock_address_increment.
B1 = """
1 1
011 2
010 3
0011 4
0010 5
0001 1 6
0001 0 7
0000 111 8
0000 110 9
0000 1011 10
0000 1010 11
0000 1001 12
0000 1000 13
0000 0111 14
0000 0110 15
0000 0101 11 16
0000 0101 10 17
0000 0101 01 18
0000 0101 00 19
0000 0100 11 20
0000 0100 10 21
0000 0100 011 22
0000 0100 010 23
0000 0100 001 24
0000 0100 000 25
0000 0011 111 26
0000 0011 110 27
0000 0011 101 28
0000 0011 100 29
0000 0011 011 30
0000 0011 010 31
0000 0011 001 32
0000 0011 000 33
0000 0001 111 stuffing
0000 0001 000 escape
"""

# Tables B-2 to B-4: macroblock_type -> quant, forward, backward, pattern, intra.
B2 = [("1", "I"), ("01", "QI")]
B3 = [("1", "FP"), ("01", "P"), ("001", "F"), ("00011", "I"), ("00010", "QFP"), ("00001", "QP"),
      ("000001", "QI")]
B4 = [("10", "FB"), ("11", "FBP"), ("010", "B"), ("011", "BP"), ("0010", "F"), ("0011", "FP"),
      ("00011", "I"), ("00010", "QFBP"), ("000011", "QFP"), ("000010", "QBP"), ("000001", "QI")]

# Table B-9: coded_block_pattern (pattern: code).
B9 = """
60 111
4 1101
8 1100
16 1011
32 1010
12 1001 1
48 1001 0
20 1000 1
40 1000 0
28 0111 1
44 0111 0
52 0110 1
56 0110 0
1 0101 1
61 0101 0
2 0100 1
62 0100 0
24 0011 11
36 0011 10
3 0011 01
63 0011 00
5 0010 111
9 0010 110
17 0010 101
33 0010 100
6 0010 011
10 0010 010
18 0010 001
34 0010 000
7 0001 1111
11 0001 1110
19 0001 1101
35 0001 1100
13 0001 1011
49 0001 1010
21 0001 1001
41 0001 1000
14 0001 0111
50 0001 0110
22 0001 0101
42 0001 0100
15 0001 0011
51 0001 0010
23 0001 0001
43 0001 0000
25 0000 1111
37 0000 1110
26 0000 1101
38 0000 1100
29 0000 1011
45 0000 1010
53 0000 1001
57 0000 1000
30 0000 0111
46 0000 0110
54 0000 0101
58 0000 0100
31 0000 0011 1
47 0000 0011 0
55 0000 0010 1
59 0000 0010 0
27 0000 0001 1
39 0000 0001 0
0 0000 0000 1
"""

# Table B-10: motion_code (magnitude: code without the sign).
B10 = """
0 1
1 01
2 001
3 0001
4 0000 11
5 0000 101
6 0000 100
7 0000 011
8 0000 0101 1
9 0000 0101 0
10 0000 0100 1
11 0000 0100 01
12 0000 0100 00
13 0000 0011 11
14 0000 0011 10
15 0000 0011 01
16 0000 0011 00
"""

# Table B-14 (code, run, level; codes without their sign bit).
B14 = """
10 eob
11 0 1
011 1 1
0100 0 2
0101 2 1
0010 1 0 3
0011 1 3 1
0011 0 4 1
0001 10 1 2
0001 11 5 1
0001 01 6 1
0001 00 7 1
0000 110 0 4
0000 100 2 2
0000 111 8 1
0000 101 9 1
0000 01 escape
0010 0110 0 5
0010 0001 0 6
0010 0101 1 3
0010 0100 3 2
0010 0111 10 1
0010 0011 11 1
0010 0010 12 1
0010 0000 13 1
0000 0010 10 0 7
0000 0011 00 1 4
0000 0010 11 2 3
0000 0011 11 4 2
0000 0010 01 5 2
0000 0011 10 14 1
0000 0011 01 15 1
0000 0010 00 16 1
0000 0001 1101 0 8
0000 0001 1000 0 9
0000 0001 0011 0 10
0000 0001 0000 0 11
0000 0001 1011 1 5
0000 0001 0100 2 4
0000 0001 1100 3 3
0000 0001 0010 4 3
0000 0001 1110 6 2
0000 0001 0101 7 2
0000 0001 0001 8 2
0000 0001 1111 17 1
0000 0001 1010 18 1
0000 0001 1001 19 1
0000 0001 0111 20 1
0000 0001 0110 21 1
0000 0000 1101 0 0 12
0000 0000 1100 1 0 13
0000 0000 1100 0 0 14
0000 0000 1011 1 0 15
0000 0000 1011 0 1 6
0000 0000 1010 1 1 7
0000 0000 1010 0 2 5
0000 0000 1001 1 3 4
0000 0000 1001 0 5 3
0000 0000 1000 1 9 2
0000 0000 1000 0 10 2
0000 0000 1111 1 22 1
0000 0000 1111 0 23 1
0000 0000 1110 1 24 1
0000 0000 1110 0 25 1
0000 0000 1101 1 26 1
0000 0000 0111 11 0 16
0000 0000 0111 10 0 17
0000 0000 0111 01 0 18
0000 0000 0111 00 0 19
0000 0000 0110 11 0 20
0000 0000 0110 10 0 21
0000 0000 0110 01 0 22
0000 0000 0110 00 0 23
0000 0000 0101 11 0 24
0000 0000 0101 10 0 25
0000 0000 0101 01 0 26
0000 0000 0101 00 0 27
0000 0000 0100 11 0 28
0000 0000 0100 10 0 29
0000 0000 0100 01 0 30
0000 0000 0100 00 0 31
0000 0000 0011 000 0 32
0000 0000 0010 111 0 33
0000 0000 0010 110 0 34
0000 0000 0010 101 0 35
0000 0000 0010 100 0 36
0000 0000 0010 011 0 37
0000 0000 0010 010 0 38
0000 0000 0010 001 0 39
0000 0000 0010 000 0 40
0000 0000 0011 111 1 8
0000 0000 0011 110 1 9
0000 0000 0011 101 1 10
0000 0000 0011 100 1 11
0000 0000 0011 011 1 12
0000 0000 0011 010 1 13
0000 0000 0011 001 1 14
0000 0000 0001 0011 1 15
0000 0000 0001 0010 1 16
0000 0000 0001 0001 1 17
0000 0000 0001 0000 1 18
0000 0000 0001 0100 6 3
0000 0000 0001 1010 11 2
0000 0000 0001 1001 12 2
0000 0000 0001 1000 13 2
0000 0000 0001 0111 14 2
0000 0000 0001 0110 15 2
0000 0000 0001 0101 16 2
0000 0000 0001 1111 27 1
0000 0000 0001 1110 28 1
0000 0000 0001 1101 29 1
0000 0000 0001 1100 30 1
0000 0000 0001 1011 31 1
"""

# Table B-15: the codes that differ from B-14 are listed in full; the rest
# of its rows are those of B-14 from "0000 0001 1100" (3, 3) on, less the
# thirteen-bit level 12-15 rows.
B15_OWN = """
0110 eob
10 0 1
010 1 1
110 0 2
0010 1 2 1
0111 0 3
0011 1 3 1
0001 10 4 1
0011 0 1 2
0001 11 5 1
0000 110 6 1
0000 100 7 1
1110 0 0 4
0000 111 2 2
0000 101 8 1
1111 000 9 1
0000 01 escape
1110 1 0 5
0001 01 0 6
1111 001 1 3
0010 0110 3 2
1111 010 10 1
0010 0001 11 1
0010 0101 12 1
0010 0100 13 1
0001 00 0 7
0010 0111 1 4
1111 1100 2 3
1111 1101 4 2
0000 0010 0 5 2
0000 0010 1 14 1
0000 0011 1 15 1
0000 0011 01 16 1
1111 011 0 8
1111 100 0 9
0010 0011 0 10
0010 0010 0 11
0010 0000 1 5
0000 0011 00 2 4
1111 1010 0 12
1111 1011 0 13
1111 1110 0 14
1111 1111 0 15
"""


def coefficient_rows(text):
    """(code, kind, run, level) with the run and level as the row's last two
    numbers and the code as every word before them."""
    out = []
    for line in text.strip().splitlines():
        words = line.split()
        if words[-1] in ("eob", "escape"):
            out.append(("".join(words[:-1]), words[-1], 0, 0))
        else:
            out.append(("".join(words[:-2]), "rl", int(words[-2]), int(words[-1])))
    return out


def code_rows(text, value_first):
    out = []
    for line in text.strip().splitlines():
        words = line.split()
        if value_first:
            out.append(("".join(words[1:]), words[0]))
        else:
            out.append(("".join(words[:-1]), words[-1]))
    return out


def match(window, codes):
    """The (code, value) whose code starts window, else None."""
    found = [c for c in codes if window.startswith(c[0])]
    assert len(found) <= 1, (window, found)
    return found[0] if found else None


def bits(value, n):
    return format(value, "0%db" % n) if n > 0 else ""


def address_tables():
    codes = code_rows(B1, value_first=False)
    values = []
    for index in range(1024):
        m = match("0" + bits(index, 10), codes)
        if m is None:
            values.append(36)
        else:
            values.append({"stuffing": 34, "escape": 35}.get(m[1], None) or int(m[1]))
    lengths = [11] * 37
    lengths[1] = 1
    for code, v in codes:
        lengths[{"stuffing": 34, "escape": 35}.get(v, None) or int(v)] = len(code)
    return values, lengths


def type_tables():
    out = {}
    widths = [[2, 3, 2], [6, 8, 7], [6, 9, 8]]
    for t, table in enumerate([B2, B3, B4]):
        for column in range(3):
            w = widths[t][column]
            entries = []
            for index in range(1 << w):
                window = bits(index, w)
                entry = 0xFFFF
                for code, kinds in table:
                    if not window.startswith(code):
                        continue
                    rest = window[len(code):]
                    length = len(code)
                    e = 0
                    e |= 1 if "I" in kinds else 0
                    e |= 2 if "P" in kinds else 0
                    e |= 4 if "B" in kinds else 0
                    e |= 8 if "F" in kinds else 0
                    e |= 16 if "Q" in kinds else 0
                    motion = "F" in kinds or "B" in kinds
                    ok = True
                    if motion and column != 0:
                        mt = rest[:2]
                        rest = rest[2:]
                        length += 2
                        if mt == "00":
                            ok = False
                        elif column == 1:
                            e |= {"01": 0x3A0, "10": 0, "11": 0x540}[mt]
                        else:
                            e |= {"01": 0x320, "10": 0x3E0, "11": 0x540}[mt]
                    elif column == 2:
                        e |= 0x320 if t == 0 else 0x020
                    if column == 1 and ("I" in kinds or "P" in kinds):
                        if rest[:1] == "1":
                            e |= 0x800
                        length += 1
                    if ok:
                        entry = e | length << 12
                out_key = "types_%d_%d" % (t, column)
                entries.append(entry)
            out[out_key] = entries
    return out


def pattern_tables():
    codes = code_rows(B9, value_first=True)
    values = []
    for index in range(512):
        m = match(bits(index, 9), codes)
        values.append(64 if m is None or m[1] == "0" else int(m[1]))
    lengths = [0] * 65
    for code, v in codes:
        lengths[int(v)] = len(code)
    lengths[64] = 9
    return values, lengths


def motion_tables():
    codes = []
    for code, v in code_rows(B10, value_first=True):
        v = int(v)
        if v == 0:
            codes.append((code, 16))
        else:
            codes.append((code + "0", 16 + v))
            codes.append((code + "1", 16 - v))
    values = []
    for index in range(1024):
        m = match("0" + bits(index, 10), codes)
        values.append(33 if m is None else m[1])
    lengths = [0] * 34
    for code, v in codes:
        lengths[v] = len(code)
    lengths[33] = 11
    return values, lengths


def coefficient_table(rows_, one):
    """768 entries: group (run of equal leading bits, at most 12) and the
    six bits after the run."""
    codes = []
    for code, kind, run, level in rows_:
        codes.append((code, kind, run, level))
    table = []
    for index in range(768):
        group, six = divmod(index, 64)
        r = group + 1
        candidates = []
        if group == 11:
            # Cut runs: twelve zeros or twelve ones, then any six bits.
            candidates = ["0" * 12 + bits(six, 6), "1" * 12 + bits(six, 6)]
        elif six >> 5:
            candidates = ["0" * r + bits(six, 6)]
        else:
            candidates = ["1" * r + bits(six, 6)]
        entry = None
        for window in candidates:
            m = None
            for code, kind, run, level in codes:
                if window.startswith(code):
                    m = (code, kind, run, level)
            if m is None:
                continue
            code, kind, run, level = m
            if kind == "eob":
                e = 0xFFFC if not one else 0xFFFE
            elif kind == "escape":
                e = 0xFFFB
            elif not one and code == "11":
                e = 0xFFFD
            else:
                e = len(code) << 11 | level << 5 | run
            entry = e
            break
        if entry is None:
            # No code: "11s" in the zero table, invalid in the one table.
            entry = 0xFFFD if not one else 0xFFFF
        if one and window_ones(index):
            entry = 8 << 11 | 15 << 5
        if group == 11:
            entry = 0xFFFD if not one else (8 << 11 | 15 << 5)
        table.append(entry)
    return table


def window_ones(index):
    """Whether every window of index starts with eight or more ones."""
    group, six = divmod(index, 64)
    return group + 1 >= 8 and (group == 11 or not six >> 5)


def b15_rows():
    own = coefficient_rows(B15_OWN)
    common = coefficient_rows(B14)
    start = [c[0] for c in common].index("000000011100")
    shared = [c for c in common[start:] if not (c[0].startswith("000000001") and c[2] == 0)]
    return own + shared


def main():
    out = []

    def put(name, values):
        out.append("%s %d %s" % (name, len(values), " ".join(str(v) for v in values)))

    a, al = address_tables()
    put("address_codes", a)
    put("address_lengths", al)
    for k, v in type_tables().items():
        put(k, v)
    p, pl = pattern_tables()
    put("pattern_codes", p)
    put("pattern_lengths", pl)
    m, ml = motion_tables()
    put("motion_codes", m)
    put("motion_lengths", ml)
    put("coefficients_0", coefficient_table(coefficient_rows(B14), False))
    put("coefficients_1", coefficient_table(b15_rows(), True))

    # The zigzag scan walks the anti-diagonals, alternating direction.
    zigzag = []
    for d in range(15):
        cells = [(v, d - v) for v in range(8) if 0 <= d - v < 8]
        if d % 2 == 0:
            cells.reverse()
        zigzag += [8 * v + u for v, u in cells]
    alternate = [0, 8, 16, 24, 1, 9, 2, 10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3, 11,
                 4, 12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5, 13, 6, 14, 21, 29, 36, 44,
                 52, 60, 37, 45, 53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63]
    assert sorted(alternate) == list(range(64))
    put("scans", zigzag + alternate)
    inverse = [0] * 128
    for n in range(64):
        inverse[zigzag[n]] = n
        inverse[64 + alternate[n]] = n
    put("inverse_scans", inverse)
    nonlinear = [0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 44, 48,
                 52, 56, 64, 72, 80, 88, 96, 104, 112]
    put("quantiser_scales", [2 * c for c in range(32)] + nonlinear)

    target = sys.argv[1] if len(sys.argv) > 1 else None
    text = "\n".join(out) + "\n"
    if target:
        with open(target, "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
