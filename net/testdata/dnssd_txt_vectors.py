#!/usr/bin/env python3
"""DNS-SD TXT records modelled after RFC 6763, section 6.

A TXT record's data is a run of character-strings, each a length byte and
that many bytes (RFC 1035, 3.3). Each string is "key=value" split at the first
"=" (section 6.4): no "=" makes a key without a value, "key=" a key with an
empty value, and a string with an empty key (zero length, or beginning with
"=") is ignored. Two rules of this system come on top: an entry of more than
127 bytes is never written, and a string that runs past the end of the data
ends reading (the strings before it are kept).

Lines written, with every byte string in hex and "-" for an empty one:

  encode WIRE K1 V1 K2 V2 ...   the pairs K/V encode to WIRE
  decode WIRE K1 V1 K2 V2 ...   WIRE decodes to the pairs K/V
"""
import random
import sys

MAX_ENTRY = 127


def encode(pairs):
    out = bytearray()
    for key, value in pairs:
        if not key:
            continue
        entry = key if not value else key + b"=" + value
        if len(entry) > MAX_ENTRY:
            continue
        out.append(len(entry))
        out += entry
    return bytes(out)


def decode(wire):
    pairs = []
    at = 0
    while at < len(wire):
        length = wire[at]
        if at + 1 + length > len(wire):
            break
        string = wire[at + 1:at + 1 + length]
        at += 1 + length
        key, sep, value = string.partition(b"=")
        if not key:
            continue
        pairs.append((key, value))
    return pairs


def hexed(data):
    return data.hex() if data else "-"


def line(kind, wire, pairs):
    return " ".join([kind, hexed(wire)] + [hexed(x) for pair in pairs for x in pair])


def random_text(rng, length, allow_equals):
    alphabet = list(range(256))
    if not allow_equals:
        alphabet.remove(0x3D)
    # Mostly printable, now and then any byte (zero bytes included).
    return bytes(rng.choice(alphabet) if rng.random() < 0.2 else rng.choice(b"abcXYZ019_-. =" if allow_equals
                                                                             else b"abcXYZ019_-. ")
                 for _ in range(length))


def random_pairs(rng):
    pairs = []
    for _ in range(rng.randrange(0, 8)):
        key_length = rng.choice([0, 1, 2, 5, 9, 63, 126, 127, 128, rng.randrange(1, 140)])
        key = random_text(rng, key_length, False)
        spare = max(0, MAX_ENTRY - key_length - 1)
        value_length = rng.choice([0, 0, 1, 3, spare, spare + 1, rng.randrange(0, 140)])
        value = random_text(rng, value_length, True)
        pairs.append((key, value))
    return pairs


def random_wire(rng):
    wire = bytearray()
    for _ in range(rng.randrange(0, 8)):
        kind = rng.random()
        if kind < 0.1:
            wire.append(0)  # empty string
            continue
        length = rng.randrange(1, 256)
        body = random_text(rng, length, True)
        if kind < 0.2:
            body = b"=" + body[1:]  # no key
        wire.append(length)
        wire += body
    if wire and rng.random() < 0.3:
        wire = wire[:rng.randrange(len(wire))]  # cut anywhere, a length byte included
    return bytes(wire)


def main():
    rng = random.Random(5109)
    lines = []
    for _ in range(300):
        pairs = random_pairs(rng)
        wire = encode(pairs)
        lines.append(line("encode", wire, pairs))
        lines.append(line("decode", wire, decode(wire)))
    for _ in range(300):
        wire = random_wire(rng)
        lines.append(line("decode", wire, decode(wire)))
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
