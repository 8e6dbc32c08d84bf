#!/usr/bin/env python3
"""16-bit stereo samples through one mixer source at 0 dB, modelled with
numpy on the mixer's float path: each sample to float32 as x / 32768, the
sum of one source is the sample itself, and back to 16 bits as x * 32768
rounded to nearest and saturated.

Lines:
  in <v0> <v1> ...    interleaved stereo int16 samples written
  out <v0> <v1> ...   what the output must receive
"""
import sys

import numpy as np

rng = np.random.default_rng(54108)
frames = 1024
edges = np.array([-32768, -32767, -1, 0, 1, 32766, 32767, 12345, -12345, 255], dtype=np.int16)
noise = rng.integers(-32768, 32768, size=frames * 2 - edges.size, dtype=np.int32).astype(np.int16)
samples = np.concatenate([edges, noise])

as_float = samples.astype(np.float32) / np.float32(32768.0)
back = np.clip(np.rint(as_float.astype(np.float64) * 32768.0), -32768, 32767).astype(np.int16)

with open(sys.argv[1], "w") as out:
    out.write("in " + " ".join(str(int(v)) for v in samples) + "\n")
    out.write("out " + " ".join(str(int(v)) for v in back) + "\n")
