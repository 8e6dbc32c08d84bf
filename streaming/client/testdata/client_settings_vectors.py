#!/usr/bin/env python3
"""Setting files and what the client settings make of them, from a model of
the setting-file rules written independently of the C++ parser.

Rules: only the first 1023 bytes count; tab, LF, CR and space are trimmed at
both ends (bytes 128-255 are not blanks). A text setting takes the trimmed
bytes (1 when some remain, else 0). An integer setting: nothing left -> 1;
the keywords 1/on/enabled/yes/true -> 1 and 0/off/disabled/no/false -> 0 in
any ASCII letter case; else every byte a digit and the value at most
2**31 - 1 -> the number; else -1.

Lines (hex is lower-case, "-" for no bytes):
  file <case> <content hex> <integer value> <text value> <trimmed text hex>
"""
import sys

LIMIT = 1023
BLANKS = b"\t\n\r "
ON_WORDS = (b"1", b"on", b"enabled", b"yes", b"true")
OFF_WORDS = (b"0", b"off", b"disabled", b"no", b"false")


def trimmed(content):
    return content[:LIMIT].strip(BLANKS)


def lower_ascii(data):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in data)


def integer_value(content):
    text = trimmed(content)
    if not text:
        return 1
    if lower_ascii(text) in ON_WORDS:
        return 1
    if lower_ascii(text) in OFF_WORDS:
        return 0
    if not all(48 <= c <= 57 for c in text):
        return -1
    value = int(text.decode("ascii"))
    return value if value <= 2**31 - 1 else -1


def text_value(content):
    return 1 if trimmed(content) else 0


CASES = [
    ("empty", b""),
    ("crlf", b"\r\n"),
    ("blanks", b" \t\r\n \n"),
    ("enabled_blanks", b" Enabled\r\n"),
    ("off_caps", b"OFF"),
    ("true_mixed", b"\tTrUe \n"),
    ("yes", b"yes"),
    ("no", b"No\n"),
    ("disabled", b"DISABLED"),
    ("on", b"on"),
    ("false", b"false\r\n"),
    ("one", b"1"),
    ("zero", b"0"),
    ("two", b"2"),
    ("leading_zeros", b"007"),
    ("double_zero", b"00"),
    ("minus", b"-1"),
    ("plus", b"+1"),
    ("inner_space", b"1 2"),
    ("letters", b"maybe"),
    ("keyword_prefix", b"enable"),
    ("keyword_tail", b"onx"),
    ("int_max", b"2147483647"),
    ("int_max_plus_one", b"2147483648"),
    ("huge", b"99999999999999999999"),
    ("vertical_tab", b"1\x0b"),
    ("high_byte", b"\xa0on"),
    ("inner_nul", b"1\x00"),
    ("nul_only", b"\x00"),
    ("adapter_name", b"  NVIDIA GeForce RTX 3080 \t\r\n"),
    ("utf8_name", "  Radeon\u2122 Graphics\n".encode("utf-8")),
    # 1100 bytes: the number ends right at byte 1023 and junk follows, which
    # must not count.
    ("cut_at_limit", b" " * 1020 + b"123" + b"x" * 77),
    # The last counted byte is a blank, then a digit beyond the limit.
    ("cut_blank", b"4" + b" " * 1022 + b"5" * 77),
    # A number that crosses the limit is read up to it only.
    ("cut_number", b"\n" * 1018 + b"1234567890"),
]


def hex_of(data):
    return data.hex() if data else "-"


def main(path):
    lines = []
    for name, content in CASES:
        lines.append("file %s %s %d %d %s" % (name, hex_of(content), integer_value(content),
                                              text_value(content), hex_of(trimmed(content))))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
