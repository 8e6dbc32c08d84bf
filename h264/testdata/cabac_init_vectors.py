#!/usr/bin/env python3
"""CABAC context initialisation states, written from ITU-T H.264 clause 9.3.1.1.

  preCtxState = Clip3(1, 126, ((m * Clip3(0, 51, SliceQPY)) >> 4) + n)
  preCtxState <= 63: pStateIdx = 63 - preCtxState, valMPS = 0
  otherwise:         pStateIdx = preCtxState - 64, valMPS = 1

One line per SliceQPY 0..51: "qp:" followed by the state bytes
(pStateIdx << 1 | valMPS, two hex digits each) of every (m, n) pair of signed
bytes, m from -128 to 127 outer, n from -128 to 127 inner (65536 bytes).
"""
import sys


def clip3(low, high, value):
    return max(low, min(high, value))


def state_byte(m, n, qp):
    pre = clip3(1, 126, ((m * clip3(0, 51, qp)) >> 4) + n)
    if pre <= 63:
        return (63 - pre) << 1
    return ((pre - 64) << 1) | 1


def main(path):
    with open(path, "w") as out:
        for qp in range(52):
            row = bytearray(65536)
            index = 0
            for m in range(-128, 128):
                base = (m * qp) >> 4
                for n in range(-128, 128):
                    pre = clip3(1, 126, base + n)
                    row[index] = (63 - pre) << 1 if pre <= 63 else ((pre - 64) << 1) | 1
                    index += 1
            # The fast loop above must agree with the plain statement.
            assert row[0] == state_byte(-128, -128, qp) and row[-1] == state_byte(127, 127, qp)
            out.write("%d:%s\n" % (qp, row.hex()))


if __name__ == "__main__":
    main(sys.argv[1])
