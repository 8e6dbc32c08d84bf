#!/usr/bin/env python3
"""NV12 pictures for the memory blit tests, cut by plain slicing.

ffmpeg's testsrc2 gives one NV12 frame of W x H as a tight raw buffer (Y: H
rows of W bytes, then UV: H/2 rows of W bytes). The tests copy a picture laid
out with a wider row pitch (the padding bytes 0xEE) into frames of their own
and compare every visible byte with the tight buffer.

Lines:
  picture <w> <h> <pitch> <padded hex> <tight hex>
      padded: the Y rows then the UV rows, each row <pitch> bytes
"""
import os
import subprocess
import sys
import tempfile

CASES = [(96, 48, 112), (176, 144, 192)]


def tight_nv12(width, height):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "frame.nv12")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size={width}x{height}:rate=1",
                        "-frames:v", "1", "-pix_fmt", "nv12", "-f", "rawvideo", path], check=True)
        with open(path, "rb") as f:
            data = f.read()
    assert len(data) == width * height * 3 // 2, len(data)
    return data


def padded(data, width, height, pitch):
    rows = [data[r * width:(r + 1) * width] for r in range(height + height // 2)]
    return b"".join(row + b"\xee" * (pitch - width) for row in rows)


def main(out_path):
    lines = []
    for width, height, pitch in CASES:
        data = tight_nv12(width, height)
        lines.append(f"picture {width} {height} {pitch} {padded(data, width, height, pitch).hex()} {data.hex()}")
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
