#!/usr/bin/env python3
"""MD5 digests of PTS tags from hashlib, fed the tag digest's byte order.

A PTS tag's digest takes, in order and little-endian: the computed-PTS block
(computed PTS, adjusted PTS, scale, flags, reserved: five 64-bit words), the
17 doubles of the latency tracker (milliseconds per unit, then the times of
events 1 to 16) and the PTS block (PTS, position, DTS, QTS, then seed in the
low and sequence number in the high half of one word, then a reserved word).

Each line: pts seed position dts qts scale sequence final events digest
where events is "-" or a comma list of event:time recorded (in that order)
after construction, and final is 0 or 1. A tag without a time base records
TagCreated (event 2) at -12345.0 when it is made.
"""
import hashlib
import random
import struct
import sys

rng = random.Random(20211216)

cases = [
    (100, 1, 7, 90, 3, 1000, 0, 0, []),
    (0, 0, 0, -1, -1, 90000, 0, 0, []),
    (-1, -5, 2**40, -1, 12, 48000, 9, 1, [(1, 100.0), (2, 100.5), (14, 130.25)]),
    (2**62, 2**31 - 1, -1, 2**62 - 3, -1, 1, -7, 1, [(16, 1e9), (3, 0.125)]),
]
for _ in range(6):
    events = [(rng.randrange(1, 17), round(rng.uniform(-1e6, 1e6), 3))
              for _ in range(rng.randrange(0, 6))]
    cases.append((rng.randrange(-1, 2**40), rng.randrange(-2**31, 2**31),
                  rng.randrange(-1, 2**40), rng.randrange(-1, 2**40),
                  rng.randrange(-1, 2**40), rng.choice([1000, 90000, 48000, 44100, 3]),
                  rng.randrange(-100, 100), rng.randrange(2), events))

with open(sys.argv[1], "w") as out:
    for pts, seed, position, dts, qts, scale, seq, final, events in cases:
        tracker = [0.0] * 17
        tracker[0] = 1000.0 / scale
        tracker[2] = -12345.0
        for event, time in events:
            tracker[event] = time
        flags = 1 if final else 0
        data = struct.pack("<qqqQq", pts, pts, scale, flags, 0)
        data += struct.pack("<17d", *tracker)
        data += struct.pack("<qqqqiiq", pts, position, dts, qts, seed, seq, 0)
        text = ",".join("%d:%r" % e for e in events) if events else "-"
        out.write("%d %d %d %d %d %d %d %d %s %s\n" % (
            pts, seed, position, dts, qts, scale, seq, final, text,
            hashlib.md5(data).hexdigest()))
