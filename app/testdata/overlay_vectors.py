"""Overlay images: small PNGs made here with zlib, and the frames the camera
should show with them, from a numpy model of the ARGB32 blend. The decoder's
premultiplication rounds ((c * a + 127) // 255); the blend, for an effective
alpha a = alpha * global // 255: 255 copies the pixel, 0 keeps the frame,
anything else gives trunc((1 - a / 255) * frame + a / 255 * image) in single
precision per colour byte, the frame keeping its alpha.

Lines:
  png ID W H HEX                      a PNG resource
  animation ID FW FH HEX              the ARGB32 frame (bottom row first) drawn
                                      with resource ID centred on black
  blit ID FW FH X Y ALPHA BEFORE AFTER  a blit onto a patterned frame
"""
import struct
import sys
import zlib

import numpy as np


def png(rgba):
    h, w, _ = rgba.shape
    raw = b"".join(b"\x00" + rgba[r].tobytes() for r in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def image(seed, w, h):
    rng = np.random.default_rng(seed)
    rgba = rng.integers(0, 256, size=(h, w, 4), dtype=np.uint16)
    # Every kind of alpha: transparent, opaque and in between.
    alphas = np.array([0, 255, 1, 128, 254, 77], dtype=np.uint16)
    rgba[:, :, 3] = alphas[(np.arange(h)[:, None] + np.arange(w)[None, :]) % len(alphas)]
    return rgba.astype(np.uint8)


def premultiplied_bgra(rgba):
    c = rgba.astype(np.uint32)
    a = c[:, :, 3:4]
    bgra = np.concatenate([c[:, :, 2::-1] * a + 127, np.zeros_like(a)], axis=2) // 255
    bgra[:, :, 3] = c[:, :, 3]
    return bgra.astype(np.uint8)


def blit(frame_top_down, bgra, x, y, global_alpha):
    """frame_top_down: H x W x 4 uint8, changed in place."""
    fh, fw, _ = frame_top_down.shape
    ih, iw, _ = bgra.shape
    for r in range(ih):
        for c in range(iw):
            fy, fx = y + r, x + c
            if not (0 <= fy < fh and 0 <= fx < fw):
                continue
            a = int(bgra[r, c, 3]) * global_alpha // 255
            if a == 255:
                frame_top_down[fy, fx] = bgra[r, c]
            elif a != 0:
                f = np.float32(a) / np.float32(255)
                for k in range(3):
                    v = (np.float32(1) - f) * np.float32(frame_top_down[fy, fx, k]) + f * np.float32(bgra[r, c, k])
                    frame_top_down[fy, fx, k] = int(v)


def hexed(frame_top_down):
    return frame_top_down[::-1].tobytes().hex()


def trunc_half(n):
    return int(n / 2)


images = {2000: image(1, 20, 14), 2001: image(2, 12, 6), 2002: image(3, 24, 10)}
with open(sys.argv[1], "w") as out:
    for rid, rgba in images.items():
        h, w, _ = rgba.shape
        out.write("png %d %d %d %s\n" % (rid, w, h, png(rgba).hex()))
    # Centred on black, in frames larger and smaller than the image.
    for rid, fw, fh in [(2000, 40, 30), (2001, 40, 30), (2002, 40, 30), (2000, 15, 8)]:
        bgra = premultiplied_bgra(images[rid])
        frame = np.zeros((fh, fw, 4), dtype=np.uint8)
        frame[:, :, 3] = 255
        ih, iw, _ = bgra.shape
        blit(frame, bgra, trunc_half(fw - iw), trunc_half(fh - ih), 255)
        out.write("animation %d %d %d %s\n" % (rid, fw, fh, hexed(frame)))
    # Clipped left, clipped right, and half transparent, on a pattern.
    fw, fh = 32, 8
    pattern = ((np.arange(fw * fh * 4, dtype=np.uint32) * 37 + 11) & 255).astype(np.uint8).reshape(fh, fw, 4)
    for x, y, ga in [(-10, 1, 255), (fw - 5, 0, 255), (4, 2, 128), (3, -4, 200)]:
        frame = pattern.copy()
        blit(frame, premultiplied_bgra(images[2001]), x, y, ga)
        out.write("blit 2001 %d %d %d %d %d %s %s\n" % (fw, fh, x, y, ga, hexed(pattern), hexed(frame)))
