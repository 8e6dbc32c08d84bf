#!/usr/bin/env python3
"""A byte stream for the ring buffer's threaded tests, made by python's own
random generator so that the C++ side does not check its bytes against a
copy of its own making.

Usage: ring_stream_vectors.py OUT.txt. The stream is written beside OUT.txt
as ring_stream.bin; OUT.txt holds one line "stream ring_stream.bin <length>".
"""
import os
import random
import sys

LENGTH = 1 << 20


def main():
    out = sys.argv[1]
    rng = random.Random(0x5E6)
    data = bytes(rng.getrandbits(8) for _ in range(LENGTH))
    path = os.path.join(os.path.dirname(os.path.abspath(out)), "ring_stream.bin")
    with open(path, "wb") as f:
        f.write(data)
    with open(out, "w") as f:
        f.write("stream ring_stream.bin %d\n" % len(data))


if __name__ == "__main__":
    main()
