#!/usr/bin/env python3
"""Property lists and usbmuxd packets, made with python's own plistlib.

Random dictionaries are written by plistlib (its XML form, tab indentation);
the lookups of the system's codec must read every value back. The two
requests the system writes ("Listen", "Connect") are built line by line as the
usbmuxd client writes them and checked here with plistlib, so that the exact
text the system must produce is known to parse to the intended dictionary.
Packets are packed with struct: a 16-byte little-endian header {length, 1, 8,
tag} and the text.

Lines written, every text in hex ("-" for empty):

  doc XML                       a document; the lines after it refer to it
  int PATH KEY VALUE            integer VALUE under KEY of the dictionary PATH
  str PATH KEY TEXT             string TEXT under KEY of the dictionary PATH
  listen TEXT PACKET            the "Listen" request and its packet
  connect ID PORT TEXT PACKET   the "Connect" request for device ID, port PORT

PATH is "-" for the top dictionary, else the keys of nested dictionaries
joined by "/" (each in hex).
"""
import plistlib
import random
import string
import struct
import sys

REQUEST_TAG = 0x44000030
DTD = ('<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
       '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">')


def hexof(text):
    data = text.encode() if isinstance(text, str) else text
    return data.hex() if data else "-"


def request_text(entries):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', DTD, '<plist version="1.0">', "\t<dict>"]
    for key, kind, value in entries:
        lines.append("\t\t<key>%s</key>" % key)
        lines.append("\t\t<%s>%s</%s>" % (kind, value, kind))
    lines += ["\t</dict>", "</plist>"]
    return "".join(line + "\n" for line in lines)


def packet(text):
    data = text.encode()
    return struct.pack("<IIII", len(data) + 16, 1, 8, REQUEST_TAG) + data


def random_key(rng, used):
    while True:
        key = "".join(rng.choice(string.ascii_letters + string.digits + "_")
                      for _ in range(rng.randint(1, 12)))
        # Keys compare without regard to case in the codec: keep them apart.
        if key.lower() not in used:
            used.add(key.lower())
            return key


def random_value(rng, depth):
    choice = rng.random()
    if choice < 0.4:
        bound = rng.choice([10, 1 << 31, 1 << 62, (1 << 63) - 1])
        return rng.randint(-bound, bound)
    if choice < 0.8 or depth >= 3:
        # No "&", "<" or ">": plistlib would write them as entities, which
        # the codec keeps as written.
        alphabet = string.ascii_letters + string.digits + " _-.:/"
        return "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 20)))
    return random_dict(rng, depth + 1)


def random_dict(rng, depth):
    used = set()
    return {random_key(rng, used): random_value(rng, depth) for _ in range(rng.randint(0, 6))}


def expectations(d, path, out):
    for key, value in d.items():
        if isinstance(value, dict):
            expectations(value, path + [key], out)
        elif isinstance(value, int):
            out.append("int %s %s %d" % ("/".join(hexof(p) for p in path) or "-", hexof(key), value))
        else:
            out.append("str %s %s %s" % ("/".join(hexof(p) for p in path) or "-", hexof(key), hexof(value)))


def main():
    rng = random.Random(20261217)
    out = []
    for _ in range(60):
        d = random_dict(rng, 0)
        xml = plistlib.dumps(d, fmt=plistlib.FMT_XML, sort_keys=False)
        assert plistlib.loads(xml) == d
        out.append("doc " + xml.hex())
        expectations(d, [], out)

    listen = request_text([("MessageType", "string", "Listen"), ("ProgName", "string", "Zephrin")])
    assert plistlib.loads(listen.encode()) == {"MessageType": "Listen", "ProgName": "Zephrin"}
    out.append("listen %s %s" % (hexof(listen), packet(listen).hex()))

    for device, port in [(7, 9372), (7, 9373), (12, 9374), (0, 1), (-5, 65534), (1 << 40, 256)]:
        swapped = struct.unpack("<H", struct.pack(">H", port))[0]
        text = request_text([("DeviceID", "integer", str(device)), ("MessageType", "string", "Connect"),
                             ("PortNumber", "integer", str(swapped)), ("ProgName", "string", "Zephrin")])
        assert plistlib.loads(text.encode()) == {"DeviceID": device, "MessageType": "Connect",
                                                 "PortNumber": swapped, "ProgName": "Zephrin"}
        out.append("connect %d %d %s %s" % (device, port, hexof(text), packet(text).hex()))
    assert struct.unpack("<H", struct.pack(">H", 9372))[0] == 39972

    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
