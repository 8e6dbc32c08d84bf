"""Pictures and sound for the product's sample sink, with what the virtual
drivers must receive, modelled independently of the sink:

- a BGRA picture and the driver's bottom-up copy of it (numpy's flipud of
  the rows);
- an NV12 picture, which reaches the driver row for row as it is;
- 16-bit stereo frames packed little-endian with struct, which reach the
  audio driver byte for byte.

Each line is "<name> <value>", values in hexadecimal for byte strings."""
import random
import struct
import sys

import numpy as np

rng = random.Random(20261218)

BGRA_W, BGRA_H = 6, 4
bgra = np.array([rng.randrange(256) for _ in range(BGRA_W * BGRA_H * 4)], dtype=np.uint8)
bgra = bgra.reshape(BGRA_H, BGRA_W, 4)
bgra[:, :, 3] = 255  # opaque, as a decoded picture is
flipped = np.flipud(bgra)

NV12_W, NV12_H = 8, 4
nv12 = bytes(rng.randrange(16, 236) for _ in range(NV12_W * NV12_H * 3 // 2))

FRAMES = 300
samples = [rng.randrange(-32768, 32768) for _ in range(FRAMES * 2)]
sound = struct.pack("<%dh" % len(samples), *samples)

with open(sys.argv[1], "w") as out:
    out.write("bgra_width %d\nbgra_height %d\n" % (BGRA_W, BGRA_H))
    out.write("bgra_source %s\n" % bgra.tobytes().hex())
    out.write("bgra_driver %s\n" % flipped.tobytes().hex())
    out.write("nv12_width %d\nnv12_height %d\n" % (NV12_W, NV12_H))
    out.write("nv12_source %s\n" % nv12.hex())
    out.write("nv12_driver %s\n" % nv12.hex())
    out.write("sound_frames %d\n" % FRAMES)
    out.write("sound_bytes %s\n" % sound.hex())
