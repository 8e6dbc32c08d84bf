#!/usr/bin/env python3
"""Build stamps computed with calendar/datetime for dates from 1970 to 2199.

Each line, fields separated by '|':
  date text | time text | UTC offset | seconds ParseBuildStamp gives |
  date text and time text FormatBuildStamp writes for those seconds and that
  offset | year YearOfStamp gives.
"""
import calendar
import datetime
import random
import sys

MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def normalize(offset):
    return offset if -86400 <= offset <= 86400 else -28800


def texts(stamp):
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=stamp)
    return ("%s %2d %04d" % (MONTHS[t.month - 1], t.day, t.year),
            "%02d:%02d:%02d" % (t.hour, t.minute, t.second), t.year)


rng = random.Random(1638397093)
first = datetime.date(1970, 1, 1).toordinal()
last = datetime.date(2199, 12, 31).toordinal()
days = [first, first + 58, first + 59, last, last - 306,
        datetime.date(2000, 2, 29).toordinal(), datetime.date(2100, 2, 28).toordinal(),
        datetime.date(2100, 3, 1).toordinal(), datetime.date(2196, 2, 29).toordinal()]
days += [rng.randint(first, last) for _ in range(400)]

with open(sys.argv[1], "w") as out:
    for i, ordinal in enumerate(days):
        d = datetime.date.fromordinal(ordinal)
        h, m, s = rng.randrange(24), rng.randrange(60), rng.randrange(60)
        if i < 4:
            h, m, s = (0, 0, 0) if i % 2 == 0 else (23, 59, 59)
        choice = rng.randrange(10)
        if choice < 2:
            offset = 0
        elif choice < 8:
            offset = rng.randint(-86400, 86400)
        else:
            offset = rng.choice([-1, 1]) * rng.randint(86401, 10**7)
        date_text = "%s %2d %04d" % (MONTHS[d.month - 1], d.day, d.year)
        time_text = "%02d:%02d:%02d" % (h, m, s)
        local = calendar.timegm((d.year, d.month, d.day, h, m, s, 0, 0, 0))
        # 1970-01-01 has a date part of 0, which reads as "no date": the
        # offset is then not applied.
        seconds = local - (normalize(offset) if ordinal != first else 0)
        shown = max(seconds, 0)
        if seconds > 0:
            shown = max(seconds + normalize(offset), 0)
        fdate, ftime, year = texts(shown)
        out.write("|".join([date_text, time_text, str(offset), str(seconds),
                            fdate, ftime, str(year)]) + "\n")
