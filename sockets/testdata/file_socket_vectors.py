#!/usr/bin/env python3
"""Files and scripts of reads for the file socket tests.

Writes three files beside the output (file_socket_ten.bin, 10 bytes;
file_socket_big.bin, 70001 bytes, more than a stream buffer;
file_socket_empty.bin) from a seeded generator, and a script of operations
on each with each unit size, with what a reader of that file must see. The
model is plain file semantics: an offset in bytes, reads that deliver whole
frames only (the bytes of a frame cut short stay unread), seeks from the
start, the current offset or the end.

  file NAME SIZE                    a file and its size
  open NAME UNIT                    a new socket over the file
  length FRAMES                     the length in whole frames
  read POS COUNT GOT START TELL     read COUNT frames at POS (-1: where the
                                    socket stands): GOT frames, the bytes from
                                    offset START; afterwards at frame TELL
  seek POS ORIGIN OK TELL           seek POS frames from ORIGIN (0, 1, 2)
"""
import os
import random
import sys


def main():
    out = sys.argv[1]
    folder = os.path.dirname(os.path.abspath(out))
    rng = random.Random(20261217)
    files = {
        "file_socket_ten.bin": bytes(rng.randrange(256) for _ in range(10)),
        "file_socket_big.bin": bytes(rng.randrange(256) for _ in range(70001)),
        "file_socket_empty.bin": b"",
    }
    lines = []
    for name, content in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
        lines.append(f"file {name} {len(content)}")
    for name, content in files.items():
        size = len(content)
        for unit in (1, 2, 3, 4, 8, 188):
            lines.append(f"open {name} {unit}")
            lines.append(f"length {size // unit}")
            offset = 0
            frames = max(1, size // unit)
            for _ in range(40):
                kind = rng.random()
                if kind < 0.55:
                    pos = -1 if rng.random() < 0.5 else rng.randrange(frames + 3)
                    count = rng.choice([0, 1, 2, 3, rng.randrange(1, frames + 4)])
                    if pos >= 0:
                        offset = pos * unit
                    start = offset
                    got = min(count, max(0, size - offset) // unit)
                    offset += got * unit
                    lines.append(f"read {pos} {count} {got} {start} {offset // unit}")
                else:
                    origin = rng.randrange(3)
                    pos = rng.randrange(-frames - 2, frames + 3)
                    base = (0, offset, size)[origin]
                    target = base + pos * unit
                    ok = target >= 0
                    if ok:
                        offset = target
                    lines.append(f"seek {pos} {origin} {int(ok)} {offset // unit}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
