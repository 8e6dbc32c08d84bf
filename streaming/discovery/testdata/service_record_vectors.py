# Writes TXT-value and 'zpSR' vectors from python's own encoders: base64url
# by the standard library, the 'zpSR' atom by the scripted phone's encoder
# over tests/oracles/zp_atoms.py. One case per line:
#   D <value> <reference>                  "D" of a session reference
#   P <value> <version word> <kind> <instance>
#   V <value> <device id text>
#   N <value> <name hex>
#   zpSR <name> <txt> <host> <port> <atom hex>
import base64
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "oracles"))
import zp_phone  # noqa: E402


def b64(data):
    return base64.urlsafe_b64encode(data).decode("ascii").rstrip("=")


rng = random.Random(20261218)
lines = []
for _ in range(40):
    reference = rng.randrange(1, 1 << 60)
    lines.append("D %s %d" % (b64((reference << 4).to_bytes(8, "big"))[:-1], reference))
for length in (9, 17, 9, 17, 9, 17):
    block = bytes(rng.randrange(256) for _ in range(length))
    word = int.from_bytes(block[:8], "little", signed=True)
    kind = int.from_bytes(block[8:9], "little", signed=True)
    instance = int.from_bytes(block[9:17], "little", signed=True) if length == 17 else 0
    lines.append("P %s %d %d %d" % (b64(block), word, kind, instance))
for _ in range(6):
    device = bytes(rng.randrange(256) for _ in range(16))
    text = device.hex()
    lines.append("V %s %s-%s-%s-%s-%s" % (b64(device), text[:8], text[8:12], text[12:16],
                                          text[16:20], text[20:]))
for name in ("Phone", "Ærø's phone ✓", "x" * 60):
    data = name.encode("utf-8")
    lines.append("N %s %s" % (b64(data), data.hex()))
for name, txt, host, port in (("phone", "ZPr:2,D:AAECAwQFBgc", "phone.local.", 9372),
                              ("", "-", "", 0),
                              ("Kitchen-iPad", "ZPr:2,I:Kitchen,V:AAECAwQFBgcICQoLDA0ODw", "ipad.local.", 9374)):
    atom = zp_phone.build_server_registration(name, zp_phone.parse_txt(txt), host, port)
    lines.append("zpSR %s %s %s %d %s" % (name or "-", txt, host or "-", port, atom.to_bytes().hex()))
with open(sys.argv[1], "w", encoding="utf-8") as out:
    out.write("\n".join(lines) + "\n")
