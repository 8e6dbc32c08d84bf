# Writes base64url vectors from python's own encoder: one line per case,
# "<input hex>:<urlsafe base64 without padding>", inputs of every length from
# 0 to 64 bytes with random contents (fixed seed), zero bytes included.
import base64
import random
import sys

rng = random.Random(20261216)
lines = []
for length in range(0, 65):
    for _ in range(3):
        data = bytes(rng.randrange(256) for _ in range(length))
        encoded = base64.urlsafe_b64encode(data).decode("ascii").rstrip("=")
        lines.append(data.hex() + ":" + encoded)
with open(sys.argv[1], "w") as out:
    out.write("\n".join(lines) + "\n")
