#!/usr/bin/env python3
"""Build-stamp texts from python's own datetime, the oracle of BuildStampText
and of the build dates in the peer build check's rule table.

Lines:
  text <stamp> <utc offset> <date and time text>
      the text of stamp (seconds since 1970 UTC) at the offset; an offset
      beyond one day either way is printed at UTC-8
  date <seconds> <date text>
      the seconds since 1970 UTC of the date at 00:00 UTC
"""
import calendar
import datetime
import random
import sys

MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
DAY = 86400
# The last second of 9999-12-31 UTC, the formatter's last one.
LAST = int(datetime.datetime(9999, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc).timestamp())


def text(stamp, offset):
    if not -DAY <= offset <= DAY:
        offset = -8 * 3600
    # datetime's time zones stop short of a whole day: shift the UTC time.
    utc = datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc)
    t = utc + datetime.timedelta(seconds=offset)
    return "%s %2d %04d %02d:%02d:%02d" % (MONTHS[t.month - 1], t.day, t.year, t.hour, t.minute, t.second)


def main(out_path):
    rng = random.Random(20191124)
    stamps = [
        DAY, 28800, 28799 + DAY, 1580000000, 951782400, 951868799 + 28800, 4102444800, 4107542400,
        4107542400 + 28799, 946684800, 1574553600, 2147483647, 2147483648, 4294967295, 4294967296,
        LAST - DAY, 253402300799 - DAY - 1,
    ]
    stamps += [rng.randrange(DAY, 1 << 32) for _ in range(40)]
    stamps += [rng.randrange(1 << 32, LAST - DAY) for _ in range(20)]
    offsets = [-28800, 0, 3600, 19800, -86400, 86400, 86401, -86401, 10000000, -(1 << 40)]
    lines = []
    for i, stamp in enumerate(stamps):
        # Every stamp at UTC-8 (the form Describe prints), and one other offset.
        lines.append("text %d %d %s" % (stamp, -28800, text(stamp, -28800)))
        offset = offsets[i % len(offsets)]
        lines.append("text %d %d %s" % (stamp, offset, text(stamp, offset)))
    for date in ["Nov 24 2019", "Dec 18 2019", "Jan 23 2020", "Feb  2 2020", "Jan 30 2020"]:
        parsed = datetime.datetime.strptime(date.replace("  ", " 0"), "%b %d %Y")
        lines.append("date %d %s" % (calendar.timegm(parsed.timetuple()), date))
    with open(out_path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
