#!/usr/bin/env python3
"""MD5 reference digests from hashlib for random inputs fed in random chunks.

Each line: input bytes in hex, chunk lengths joined by ',', digest in hex.
Lengths cluster around the padding boundary (55/56/57 bytes modulo 64) and
around multiples of the 64-byte block. Then every length 1..129 in one piece
(each place the padding and length field can land in the last one or two
blocks), and one input cut at every offset 0..129, once in two pieces and once
in five, so that each fill level of the pending block meets each kind of
following update (a byte, a partial fill, whole blocks from the caller's
buffer, the tail).
"""
import hashlib
import random
import sys

rng = random.Random(20211201)
lengths = [1, 2, 3, 54, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129,
           183, 184, 191, 192, 193, 255, 256, 1000, 4096, 4097]
lengths += [rng.randrange(1, 3000) for _ in range(24)]

with open(sys.argv[1], "w") as out:
    for length in lengths:
        data = bytes(rng.randrange(256) for _ in range(length))
        chunks = []
        left = length
        while left > 0:
            # Small pieces, block-sized pieces and everything at once.
            n = min(left, rng.choice([1, 3, 7, 55, 56, 63, 64, 65, 128, left]))
            chunks.append(n)
            left -= n
        out.write("%s %s %s\n" % (data.hex(), ",".join(map(str, chunks)),
                                  hashlib.md5(data).hexdigest()))

    # Separate generator so the rows above stay as they were.
    edge = random.Random(20261219)
    for length in range(1, 130):
        data = bytes(edge.randrange(256) for _ in range(length))
        out.write("%s %d %s\n" % (data.hex(), length, hashlib.md5(data).hexdigest()))
    data = bytes(edge.randrange(256) for _ in range(400))
    digest = hashlib.md5(data).hexdigest()
    for offset in range(130):
        for chunks in ([offset, 400 - offset],
                       [offset, 1, 62, 65, 400 - offset - 128]):
            out.write("%s %s %s\n" % (data.hex(), ",".join(map(str, chunks)), digest))
