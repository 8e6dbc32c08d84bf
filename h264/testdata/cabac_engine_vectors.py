#!/usr/bin/env python3
"""Bin sequences for the CABAC decoding engine, decoded by the plain model
of cabac_model.py (one bit at a time, as ITU-T H.264 clause 9.3.3.2 reads).

One case per line, fields separated by single spaces:
  start_bit end_bit data_hex ops contexts_in bins contexts_out range position
ops: comma-separated, n < 1024 a decision with context n, 1024 bypass,
1025 terminate; contexts: 16 bytes (pStateIdx << 1 | valMPS) for ctxIdx
0-15, hex; bins: a string of 0/1; range: codIRange after the last op;
position: the first bit not yet taken into codIOffset. A case whose start
fails has bins "-" and range and position -1. Bits past end_bit read as
zero (only whole bytes: end_bit is the end of the last byte that is read).
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cabac_model  # noqa: E402

BYPASS = 1024
TERMINATE = 1025


def context_bytes(contexts):
    return bytes(s << 1 | m for s, m in contexts).hex()


def decode_case(data, start_bit, end_bit, ops, contexts):
    """The model's result line for one case."""
    contexts_in = context_bytes(contexts)
    byte = start_bit >> 3
    if start_bit & 7:
        ones = 0xFF >> (start_bit & 7)
        value = data[byte] if byte < (end_bit + 7) >> 3 else 0
        if value & ones != ones:
            return None, contexts_in
        byte += 1
    first = data[byte] if byte < (end_bit + 7) >> 3 else 0
    if first == 0xFF:
        return None, contexts_in
    dec = cabac_model.Decoder(data, 8 * byte, end_bit)
    bins = []
    for op in ops:
        if op == BYPASS:
            bins.append(dec.bypass())
        elif op == TERMINATE:
            bins.append(dec.terminate())
        else:
            bins.append(dec.decision(contexts[op]))
    return (bins, dec.range, dec.pos), contexts_in


def line(data, start_bit, end_bit, ops, contexts):
    result, contexts_in = decode_case(data, start_bit, end_bit, ops, contexts)
    head = "%d %d %s %s %s" % (start_bit, end_bit, data.hex(), ",".join(map(str, ops)), contexts_in)
    if result is None:
        return head + " - %s -1 -1" % contexts_in
    bins, rng, pos = result
    return head + " %s %s %d %d" % ("".join(map(str, bins)), context_bytes(contexts), rng, pos)


def random_contexts(rng):
    # States 0 and 62 (the LPS that swaps the MPS, the MPS that keeps 62)
    # come up often.
    pick = [0, 0, 1, 61, 62, 62] + list(range(63))
    return [[rng.choice(pick), rng.randrange(2)] for _ in range(16)]


def random_ops(rng, count, bypass_share):
    ops = []
    for _ in range(count):
        r = rng.random()
        if r < bypass_share:
            ops.append(BYPASS)
        elif r < bypass_share + 0.03:
            ops.append(TERMINATE)
        else:
            ops.append(rng.randrange(16))
    return ops


def encoded_case(rng, count):
    """Random bins through the model's encoder, ending with a terminate 1:
    what the encoder wrote must come back, and the decoder must stop on the
    encoder's last bit."""
    contexts = random_contexts(rng)
    enc_contexts = [list(c) for c in contexts]
    bits = [1] * (rng.randrange(8))  # cabac_alignment_one_bits before the data
    start_bit = len(bits)
    while len(bits) % 8:
        bits.append(1)
    enc = cabac_model.Encoder(bits)
    ops = random_ops(rng, count, 0.3)
    expected = []
    for op in ops:
        if op == BYPASS:
            b = rng.randrange(2)
            enc.bypass(b)
        elif op == TERMINATE:
            b = 0
            enc.terminate(0)
        else:
            # Mostly the MPS, as real data has it.
            ctx = enc_contexts[op]
            b = ctx[1] if rng.random() < 0.8 else 1 - ctx[1]
            enc.decision(ctx, b)
        expected.append(b)
    ops.append(TERMINATE)
    expected.append(1)
    enc.terminate(1)
    stop = len(bits)
    while len(bits) % 8:
        bits.append(0)
    data = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    result, _ = decode_case(data, start_bit, 8 * len(data), ops, [list(c) for c in contexts])
    assert result is not None and result[0] == expected and result[2] == stop
    # Words fetched past the data (the engine reads up to 3 bytes on).
    return line(data, start_bit, 8 * len(data), ops, contexts)


def main(path):
    rng = random.Random(9332)
    lines = []
    for count in (1, 2, 5, 40, 300, 2000):
        for _ in range(4):
            lines.append(encoded_case(rng, count))
    # Random data: every bin path, renormalisation by up to 6 bits, long
    # bypass runs across word ends.
    for share in (0.0, 0.3, 0.9):
        for _ in range(6):
            n = rng.randrange(4, 200)
            data = bytes(rng.randrange(256) for _ in range(n))
            if data[0] == 0xFF:
                data = b"\x00" + data[1:]
            ops = random_ops(rng, rng.randrange(1, 1500), share)
            lines.append(line(data, 0, 8 * n, ops, random_contexts(rng)))
    # Data that runs out: fetches past the end read zero bytes.
    for n in (1, 2, 3, 4, 5, 9):
        data = bytes(rng.randrange(1, 255) for _ in range(n))
        lines.append(line(data, 0, 8 * n, random_ops(rng, 400, 0.5), random_contexts(rng)))
    # The starts: offset 509 decodes, 510 and 511 fail; alignment bits.
    tail = bytes(rng.randrange(256) for _ in range(12))
    for head, start_bit in ((b"\xfe\xff\xff\xff", 0), (b"\xff\x00\x00\x00", 0),
                            (b"\xff\x80\x00\x00", 0), (b"\x1f\x40\x00\x00", 3),
                            (b"\x1b\x40\x00\x00", 3), (b"\xff\xfe\xff\xff", 8),
                            (b"\x7f\x12\x34\x56", 1)):
        ops = random_ops(rng, 60, 0.3)
        lines.append(line(head + tail, start_bit, 8 * (len(head) + len(tail)), ops, random_contexts(rng)))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
