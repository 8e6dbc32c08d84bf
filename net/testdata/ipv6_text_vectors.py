#!/usr/bin/env python3
"""Random IPv6 addresses in several text forms, each with its 16 bytes.

  TEXT HEX   TEXT names the IPv6 address whose bytes are HEX
  TEXT -     TEXT is no IPv6 address

For every address: Python's compressed and exploded texts, the groups
without leading zeros with "::" put over a zero run picked at random (not
only the longest), and the same with the last 32 bits written as a dotted
IPv4. Addresses lean towards zero groups and the IPv4-mapped (::ffff:0:0/96)
and IPv4-compatible (::/96) ranges, whose texts differ most between
implementations. Every text is checked with Python's ipaddress before it is
written. Then each text is mutated (a character dropped, doubled or put in,
a group or a dotted part widened) and written with Python's verdict.
"""
import ipaddress
import random
import sys


def random_groups(rng):
    kind = rng.randrange(4)
    if kind == 0:  # IPv4-mapped
        head = [0, 0, 0, 0, 0, 0xFFFF]
    elif kind == 1:  # IPv4-compatible, small values included (::9:2)
        head = [0] * 6
    else:
        head = [rng.choice([0, 0, rng.randrange(1, 16), rng.randrange(0x10000)]) for _ in range(6)]
    tail = [rng.choice([0, rng.randrange(1, 256), rng.randrange(0x10000)]) for _ in range(2)]
    return head + tail


def hex_group(value, rng):
    text = format(value, "x")
    if rng.random() < 0.2:
        text = text.zfill(rng.randrange(len(text), 5))
    return text.upper() if rng.random() < 0.2 else text


def compressed_at_random(groups, rng, dotted):
    """The groups in hex ("::" over one zero run picked at random, when there
    is one), the last two as a dotted IPv4 when dotted is set."""
    hex_count = 6 if dotted else 8
    runs = []
    start = None
    for i in range(hex_count + 1):
        zero = i < hex_count and groups[i] == 0
        if zero and start is None:
            start = i
        elif not zero and start is not None:
            runs.append((start, i))
            start = None
    parts = [hex_group(g, rng) for g in groups[:hex_count]]
    if dotted:
        last = (groups[6] << 16) | groups[7]
        parts.append(str(ipaddress.IPv4Address(last)))
    if not runs:
        return ":".join(parts)
    begin, end = rng.choice(runs)
    # Any part of the run may be left written out.
    begin = rng.randrange(begin, end)
    end = rng.randrange(begin + 1, end + 1)
    return ":".join(parts[:begin]) + "::" + ":".join(parts[end:])


def mutated(text, rng):
    i = rng.randrange(len(text) + 1)
    kind = rng.randrange(4)
    if kind == 0 and i < len(text):
        return text[:i] + text[i + 1:]
    if kind == 1 and i < len(text):
        return text[:i] + text[i] + text[i:]
    if kind == 2:
        return text[:i] + rng.choice("0f:.9") + text[i:]
    parts = text.replace(".", ":").split(":")
    widened = rng.choice([p for p in parts if p] or ["0"])
    return text.replace(widened, rng.choice(["0", "00", "1"]) + widened, 1)


def verdict(text):
    try:
        return ipaddress.IPv6Address(text).packed.hex()
    except ValueError:
        return "-"


def main():
    rng = random.Random(4291)
    lines = []
    seen = set()
    for _ in range(300):
        groups = random_groups(rng)
        packed = b"".join(g.to_bytes(2, "big") for g in groups)
        address = ipaddress.IPv6Address(packed)
        texts = [address.compressed, address.exploded,
                 compressed_at_random(groups, rng, False), compressed_at_random(groups, rng, True),
                 ":".join(address.exploded.split(":")[:6]) + ":" + str(ipaddress.IPv4Address(packed[12:]))]
        for text in texts:
            if text in seen:
                continue
            seen.add(text)
            assert ipaddress.IPv6Address(text).packed == packed, text
            lines.append(f"{text} {packed.hex()}")
    for text in [line.split()[0] for line in lines]:
        for _ in range(2):
            wrong = mutated(text, rng)
            if wrong and wrong not in seen:
                seen.add(wrong)
                lines.append(f"{wrong} {verdict(wrong)}")
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
