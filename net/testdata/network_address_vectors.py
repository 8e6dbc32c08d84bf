#!/usr/bin/env python3
"""IPv6 host texts judged by Python's ipaddress module and socket.inet_pton.

  ok TEXT HEX CANONICAL   TEXT is an IPv6 host: its 16 bytes in hex, and the
                          RFC 5952 text of the address
  bad TEXT                TEXT is no IPv6 host

Only texts on which both judges agree are written. Every text is made of hex
digits and colons (the texts a parser takes as IPv6 hosts); IPv4-mapped and
IPv4-compatible addresses are left out, since their canonical text differs
between implementations.
"""
import ipaddress
import random
import socket
import sys

FIXED_OK = [
    "::", "::1", "1::", "fe80::1", "FE80::1", "2001:db8::8:800:200c:417a",
    "2001:db8:0:0:1:0:0:1", "2001:0db8:0000:0000:0000:0000:0000:0001", "1:2:3:4:5:6:7:8",
    "1:0:0:2::3", "1::2:0:0:3", "ff02::fb", "2001:db8::1:0", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8",
    "0:0:0:0:0:0:0:0", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
]
FIXED_BAD = [
    ":::", "1::2::3", "12345::", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", ":1::", "1::2:",
    ":", "1:", ":1", "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "fffff::1", "1::2:3:4:5:6:7:8",
]


def judge(text):
    try:
        a = ipaddress.IPv6Address(text)
    except ValueError:
        a = None
    try:
        b = socket.inet_pton(socket.AF_INET6, text)
    except OSError:
        b = None
    if (a is None) != (b is None):
        return "disagree"
    if a is None:
        return None
    assert a.packed == b
    return a


def random_address(rng):
    groups = [rng.choice([0, 0, 0, rng.randrange(1, 16), rng.randrange(0x10000)]) for _ in range(8)]
    return ipaddress.IPv6Address(b"".join(g.to_bytes(2, "big") for g in groups))


def texts_of(address, rng):
    exploded = address.exploded
    short = ":".join(g.lstrip("0") or "0" for g in exploded.split(":"))
    forms = [address.compressed, exploded, short]
    return [t.upper() if rng.random() < 0.2 else t for t in forms]


def main():
    rng = random.Random(5101)
    lines = []
    candidates = list(FIXED_OK) + list(FIXED_BAD)
    for _ in range(200):
        candidates += texts_of(random_address(rng), rng)
    seen = set()
    for text in candidates:
        if text in seen:
            continue
        seen.add(text)
        verdict = judge(text)
        if verdict == "disagree":
            continue
        if verdict is None:
            lines.append(f"bad {text}")
            continue
        packed = verdict.packed
        if packed[:12] == b"\0" * 12 and packed[12:14] != b"\0\0":
            continue  # IPv4-compatible
        if packed[:12] == b"\0" * 10 + b"\xff\xff":
            continue  # IPv4-mapped
        lines.append(f"ok {text} {packed.hex()} {verdict.compressed}")
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
