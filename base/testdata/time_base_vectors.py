#!/usr/bin/env python3
"""Calendar vectors for the program clock's printing, from python's datetime.

Each line: FILETIME (100 ns since 1601-01-01 UTC), then the UTC calendar of
that instant: year month day hour minute second millisecond weekday (0 =
Sunday), then the printed form "YYYY-MM-DD HH:MM:SS.mmm". Instants sit half a
millisecond past a millisecond, so a 100-ns rounding step on the way through
the clock cannot change the printed millisecond.
"""
import random
import sys
from datetime import datetime, timedelta

EPOCH_1601 = datetime(1601, 1, 1)


def main(out_path):
    rng = random.Random(20211201)
    instants = [
        datetime(2014, 11, 14, 11, 41, 59, 374000),
        datetime(2021, 12, 1, 9, 5, 3, 7000),
        datetime(2000, 2, 29, 23, 59, 59, 999000),
        datetime(1999, 12, 31, 0, 0, 0, 0),
        datetime(2024, 2, 29, 12, 0, 0, 500000),
        datetime(2038, 1, 19, 3, 14, 8, 0),
    ]
    start = datetime(1990, 1, 1)
    span_ms = int((datetime(2090, 1, 1) - start).total_seconds() * 1000)
    for _ in range(200):
        instants.append(start + timedelta(milliseconds=rng.randrange(span_ms)))
    with open(out_path, "w") as out:
        for t in instants:
            t = t.replace(microsecond=(t.microsecond // 1000) * 1000)
            filetime = (t - EPOCH_1601) // timedelta(microseconds=1) * 10 + 5000
            weekday = (t.weekday() + 1) % 7  # python: Monday 0; here Sunday 0
            ms = t.microsecond // 1000
            text = t.strftime("%Y-%m-%d %H:%M:%S") + ".%03d" % ms
            out.write("%d %d %d %d %d %d %d %d %d %s\n" % (
                filetime, t.year, t.month, t.day, t.hour, t.minute, t.second, ms,
                weekday, text))


if __name__ == "__main__":
    main(sys.argv[1])
