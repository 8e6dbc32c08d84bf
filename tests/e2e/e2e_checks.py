"""Checks of an end-to-end run against what the recording camera and audio
devices kept (python3 standard library and numpy only).

The devices write, per device folder, calls.txt (one line per I/O control:
"<seq> <time_ns> <code> <error> <size> <payload>"), the camera's distinct
frames under frames/<hash>.raw and the audio device's bytes in stream.raw.
The checks read them back and compare them with independent models:

  check_idle   the black first frame and the idle animation, drawn here in
               numpy from the program's PNG files
  check_video  the committed pictures against ffmpeg's decode of the clip
               after the pipeline's conversion (numpy for NV12 and YUY2, the
               converter's reference kernels through tarnix_e2e_convert for
               BGRA; for a BT.709 full-range stream into BGRA a numpy model
               of the colour matrix the converter composes and of the
               colour-matrix kernel's fixed point)
  check_audio  the device's stream against the sent PCM

Each answers a CheckResult: ok, one line for people, details and stats.

  write_camera_record(device_dir, fmt, width, height)   fmt "NV12", "YUY2",
      "BGRA" or None (no reader: all zero); replaced atomically
  Recording(device_dir): camera_calls(), audio_calls() -> [Call(seq, time_ns,
      code, error, size, payload)], frame_bytes(call), audio_bytes(start, end)
  check_idle(rec, from_seq, to_seq, fmt, width, height, images_dir)
      the window (camera seqs, inclusive) must hold the black frame and at
      least the 51 animation frames after it
  check_video(rec, from_seq, to_seq, fmt, width, height, i420_path,
      clip_width, clip_height, strict, service_log_text, failure_dir,
      convert_tool[, colour])   colour None (the default description) or
      "bt709-full"
  check_audio(rec, from_offset, to_offset, sent_pcm_path[, service_log_text,
      strict, real_time])   strict: the sound buffers the forwarder dropped
      are excused up to one stall's; real_time False (an emulated
      processor): what depends on keeping up is reported, not held
"""
import ast
import collections
import hashlib
import math
import os
import re
import struct
import subprocess
import tempfile
import zlib

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

CODE_WRITE = 0x222000
CODE_GET_INFO = 0x222008
CODE_COMMIT = 0x22200C

FOURCC_NV12 = 0x3231564E
FOURCC_YUY2 = 0x32595559

ANIMATION_FIRST = 2000
ANIMATION_FRAMES = 51

AUDIO_RATE = 44100
AUDIO_BYTES_PER_SECOND = AUDIO_RATE * 4

Call = collections.namedtuple("Call", "seq time_ns code error size payload")


class CheckResult:
    def __init__(self, ok, line, details="", stats=None):
        self.ok = bool(ok)
        self.line = line
        self.details = details
        self.stats = stats if stats is not None else {}

    def __repr__(self):
        return "CheckResult(ok=%r, line=%r)" % (self.ok, self.line)


# --- The overlay model ---------------------------------------------------------
# The ARGB32 blend, the decoder's premultiplication and the PNG writer are
# the ones app/testdata/overlay_vectors.py states; that file is a script that
# writes its vectors when run, so only its imports and functions are taken.

def _load_overlay_model():
    path = os.path.join(REPO, "app", "testdata", "overlay_vectors.py")
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    body = [n for n in tree.body if isinstance(n, (ast.Import, ast.ImportFrom, ast.FunctionDef))]
    namespace = {"__name__": "overlay_vectors_model"}
    exec(compile(ast.Module(body=body, type_ignores=[]), path, "exec"), namespace)
    return namespace


_overlay = _load_overlay_model()
png_bytes = _overlay["png"]                    # rgba (H x W x 4 uint8) -> PNG bytes
premultiplied_bgra = _overlay["premultiplied_bgra"]
blit_argb = _overlay["blit"]                   # (frame_top_down, bgra, x, y, global_alpha)


def decode_png(data, name="PNG"):
    """8-bit RGBA non-interlaced PNG -> H x W x 4 uint8 (top row first)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG file" % name)
    at, header, idat = 8, None, []
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length:
            raise ValueError("%s: truncated %s chunk" % (name, kind))
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        at += 12 + length
    if header is None:
        raise ValueError("%s: no IHDR chunk" % name)
    w, h, depth, colour, compression, filt, interlace = header
    if depth != 8 or colour != 6 or interlace != 0 or compression != 0 or filt != 0:
        raise ValueError("%s: only 8-bit RGBA non-interlaced PNGs are read (bit depth %d, colour type %d, "
                         "interlace %d)" % (name, depth, colour, interlace))
    if w == 0 or h == 0 or w > 16384 or h > 16384:
        raise ValueError("%s: size %dx%d out of range" % (name, w, h))
    raw = zlib.decompress(b"".join(idat))
    stride = w * 4
    if len(raw) != h * (stride + 1):
        raise ValueError("%s: %d bytes of image data, %d expected" % (name, len(raw), h * (stride + 1)))
    out = np.zeros((h, stride), dtype=np.uint8)
    prev = np.zeros(stride, dtype=np.int32)
    for r in range(h):
        kind = raw[r * (stride + 1)]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=r * (stride + 1) + 1).astype(np.int32)
        if kind == 0:
            cur = line
        elif kind == 2:
            cur = (line + prev) & 255
        elif kind in (1, 3, 4):
            cur = line.copy()
            for i in range(stride):
                a = int(cur[i - 4]) if i >= 4 else 0
                b = int(prev[i])
                if kind == 1:
                    pred = a
                elif kind == 3:
                    pred = (a + b) >> 1
                else:
                    c = int(prev[i - 4]) if i >= 4 else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if (pa <= pb and pa <= pc) else (b if pb <= pc else c)
                cur[i] = (int(cur[i]) + pred) & 255
        else:
            raise ValueError("%s: unknown filter %d in row %d" % (name, kind, r))
        out[r] = cur
        prev = cur
    return out.reshape(h, w, 4)


def _avg(a, b):
    return (a.astype(np.int32) + b.astype(np.int32) + 1) >> 1


def _term(c, k):
    return (c.astype(np.int64) * 64 * k) >> 16


def bgra_to_nv12(bgra):
    """The converter's BGRA -> NV12 rule (no colour matrix): top-down BGRA of
    even width and height -> (Y plane H x W, UV plane H/2 x W)."""
    h, w, _ = bgra.shape
    b, g, r = (bgra[:, :, i].astype(np.int64) for i in range(3))
    y = np.clip(((_term(g, 16530) + _term(b, 3203)) * 2 + 1024 + _term(r, 8420) * 2) >> 6, 0, 255)
    c = _avg(_avg(bgra[0::2, 0::2], bgra[0::2, 1::2]), _avg(bgra[1::2, 0::2], bgra[1::2, 1::2]))
    cb, cg, cr = c[:, :, 0], c[:, :, 1], c[:, :, 2]
    u = np.clip(((_term(cg, -9534) + _term(cb, 14391)) * 2 + 8192 + _term(cr, -4857) * 2) >> 6, 0, 255)
    v = np.clip(((_term(cg, -12055) + _term(cb, -2336)) * 2 + 8192 + _term(cr, 14391) * 2) >> 6, 0, 255)
    uv = np.zeros((h // 2, w), dtype=np.uint8)
    uv[:, 0::2] = u
    uv[:, 1::2] = v
    return y.astype(np.uint8), uv


def nv12_to_yuy2(y, uv):
    """The converter's 4:2:0 -> 4:2:2 rule: each row takes the chroma row of
    its row pair unchanged (no interpolation). -> H x 2W bytes."""
    h, w = y.shape
    out = np.zeros((h, 2 * w), dtype=np.uint8)
    out[:, 0::2] = y
    out[:, 1::2] = np.repeat(uv[: h // 2], 2, axis=0)[:h]
    return out


def _round_up(n, m):
    return (n + m - 1) // m * m


class OverlayModel:
    """An animation image prepared as the program prepares it: premultiplied
    BGRA, its NV12 and YUY2 versions made through padded pictures (rows of a
    multiple of 32 pixels, height of 16 lines), and the three alpha planes."""

    def __init__(self, rgba):
        self.bgra = premultiplied_bgra(rgba)  # top-down
        h, w, _ = self.bgra.shape
        self.w, self.h = w, h
        pw, ph = _round_up(w, 32), _round_up(h, 16)
        padded = np.zeros((ph, pw, 4), dtype=np.uint8)
        padded[:h, :w] = self.bgra
        py, puv = bgra_to_nv12(padded)
        self.nv12_y = py[:h, :w].copy()
        self.nv12_uv = puv[: h // 2, : 2 * (w // 2)].copy()
        y2 = np.zeros((ph, pw), dtype=np.uint8)
        uv2 = np.zeros((ph // 2, pw), dtype=np.uint8)
        y2[:h, :w] = self.nv12_y
        uv2[: h // 2, : self.nv12_uv.shape[1]] = self.nv12_uv
        self.yuy2 = nv12_to_yuy2(y2, uv2)[:h, : 2 * w].copy()
        a = self.bgra[:, :, 3].astype(np.int32)
        self.full_alpha = a
        self.yuy2_alpha = (a[:, 0:2 * (w // 2):2] + a[:, 1:2 * (w // 2):2]) // 2
        hh, hw = h // 2, w // 2
        self.chroma_alpha = (a[0:2 * hh:2, 0:2 * hw:2] + a[0:2 * hh:2, 1:2 * hw:2] + a[1:2 * hh:2, 0:2 * hw:2] +
                             a[1:2 * hh:2, 1:2 * hw:2]) // 4


def _blend_units(dst, src, alpha, x, y):
    """One plane of the blend: dst (FR x FU x B) and src (R x U x B) in units
    of B bytes, alpha (R x U) effective alpha per unit, placed at unit x, row
    y and clipped. 255 copies, 0 keeps, anything else blends each byte in
    single precision and truncates."""
    fr, fu = dst.shape[:2]
    r, u = src.shape[:2]
    r0, r1 = max(0, -y), min(r, fr - y)
    c0, c1 = max(0, -x), min(u, fu - x)
    if r0 >= r1 or c0 >= c1:
        return
    d = dst[y + r0:y + r1, x + c0:x + c1]
    s = src[r0:r1, c0:c1]
    a = alpha[r0:r1, c0:c1]
    f = (a.astype(np.float32) / np.float32(255))[:, :, None]
    mixed = ((np.float32(1) - f) * d.astype(np.float32) + f * s.astype(np.float32)).astype(np.uint8)
    full = (a == 255)[:, :, None]
    none = (a == 0)[:, :, None]
    d[...] = np.where(full, s, np.where(none, d, mixed))


def black_frame(fmt, width, height):
    if fmt == "BGRA":
        frame = np.zeros((height, width, 4), dtype=np.uint8)
        frame[:, :, 3] = 255
        return frame.tobytes()
    if fmt == "NV12":
        return bytes(width * height) + bytes([128]) * (width * height // 2)
    if fmt == "YUY2":
        return b"\x00\x80" * (width * height)
    raise ValueError("unknown format %r" % (fmt,))


def _trunc_half(n):
    return -((-n) // 2) if n < 0 else n // 2


def animation_frame(model, fmt, width, height):
    """The camera frame DrawAnimationFrame makes with this image: black, the
    image centred on it with global alpha 255, in the driver's layout."""
    x, y = _trunc_half(width - model.w), _trunc_half(height - model.h)
    if fmt == "BGRA":
        frame = np.zeros((height, width, 4), dtype=np.uint8)
        frame[:, :, 3] = 255
        blit_argb(frame, model.bgra, x, y, 255)
        return frame[::-1].tobytes()  # bottom row first
    if fmt == "NV12":
        ys = np.zeros((height, width, 1), dtype=np.uint8)
        uv = np.full((height // 2, width // 2, 2), 128, dtype=np.uint8)
        _blend_units(ys, model.nv12_y[:, :, None], model.full_alpha, x, y)
        hw = model.w // 2
        _blend_units(uv, model.nv12_uv[:, : 2 * hw].reshape(model.h // 2, hw, 2), model.chroma_alpha, x >> 1, y >> 1)
        return ys.tobytes() + uv.tobytes()
    if fmt == "YUY2":
        frame = np.zeros((height, width, 2), dtype=np.uint8)
        frame[:, :, 1] = 0x80
        units = model.w & ~1
        src = model.yuy2[:, : 2 * units].reshape(model.h, units, 2)
        alpha = np.repeat(model.yuy2_alpha, 2, axis=1)[:, :units]
        _blend_units(frame, src, alpha, x, y)
        return frame.tobytes()
    raise ValueError("unknown format %r" % (fmt,))


# --- The recording -----------------------------------------------------------

def frame_size(fmt, width, height):
    bits = {"BGRA": 32, "NV12": 12, "YUY2": 16}[fmt]
    return bits * width * height // 8


def write_camera_record(device_dir, fmt, width, height):
    """The camera's 116-byte frame-info record for a reader of fmt (None: no
    reader, all zero), replaced atomically."""
    folder = os.path.join(device_dir, "camera")
    os.makedirs(folder, exist_ok=True)
    if fmt is None:
        record = bytes(116)
    else:
        bits, compression = {"BGRA": (32, 0), "NV12": (12, FOURCC_NV12), "YUY2": (16, FOURCC_YUY2)}[fmt]
        size = frame_size(fmt, width, height)
        layout = "<16sI4i4iIIq IiiHHII iiII 8s"
        record = struct.pack(layout, bytes(16), size, 0, 0, width, height, 0, 0, width, height, 0, 0, 333333,
                             40, width, height, 1, bits, compression, size, 0, 0, 0, 0, bytes(8))
    assert len(record) == 116
    fd, temporary = tempfile.mkstemp(prefix=".record-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(record)
        os.replace(temporary, os.path.join(folder, "record"))
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


class Recording:
    """What the recording devices under device_dir kept."""

    _HASH = re.compile(r"^h[0-9a-f]{16}$")

    def __init__(self, device_dir):
        self.device_dir = device_dir
        self.bad_lines = []  # (device, line number, text) of complete lines that did not parse

    def _calls(self, device):
        path = os.path.join(self.device_dir, device, "calls.txt")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        calls = []
        lines = data.split(b"\n")
        # The last piece has no newline: empty, or a line still being written.
        for number, raw in enumerate(lines[:-1], 1):
            parts = raw.decode("ascii", "replace").split(" ")
            try:
                if len(parts) != 6 or len(parts[2]) != 8:
                    raise ValueError(raw)
                calls.append(Call(int(parts[0]), int(parts[1]), int(parts[2], 16), int(parts[3]), int(parts[4]),
                                  parts[5]))
            except ValueError:
                self.bad_lines.append((device, number, raw[:80]))
        return calls

    def camera_calls(self):
        return self._calls("camera")

    def audio_calls(self):
        return self._calls("audio")

    def frame_path(self, call):
        if call.code != CODE_WRITE or not self._HASH.match(call.payload):
            raise ValueError("call %d is not a camera frame write" % call.seq)
        return os.path.join(self.device_dir, "camera", "frames", call.payload[1:] + ".raw")

    def frame_bytes(self, call):
        with open(self.frame_path(call), "rb") as f:
            return f.read()

    def audio_bytes(self, start, end):
        with open(os.path.join(self.device_dir, "audio", "stream.raw"), "rb") as f:
            f.seek(start)
            return f.read(max(0, end - start))


def committed_frames(calls, from_seq, to_seq):
    """(write call, commit call) of every successful commit between the seqs
    (inclusive) that follows a successful write."""
    out, write = [], None
    for call in calls:
        if call.seq < from_seq or call.seq > to_seq:
            continue
        if call.code == CODE_WRITE:
            write = call if call.error == 0 else None
        elif call.code == CODE_COMMIT:
            if call.error == 0 and write is not None:
                out.append((write, call))
            write = None
    return out


# --- Pictures for people -----------------------------------------------------

def _to_rgb(data, fmt, width, height):
    """Driver-layout bytes -> top-down RGB for viewing (BT.601 limited)."""
    data = np.frombuffer(data, dtype=np.uint8)
    if fmt == "BGRA":
        img = data[: width * height * 4].reshape(height, width, 4)[::-1]
        return img[:, :, 2::-1].copy()
    if fmt == "NV12":
        y = data[: width * height].reshape(height, width).astype(np.float64)
        uv = data[width * height: width * height * 3 // 2].reshape(height // 2, width // 2, 2)
        u = np.repeat(np.repeat(uv[:, :, 0], 2, 0), 2, 1).astype(np.float64)
        v = np.repeat(np.repeat(uv[:, :, 1], 2, 0), 2, 1).astype(np.float64)
    elif fmt == "YUY2":
        p = data[: width * height * 2].reshape(height, width // 2, 4).astype(np.float64)
        y = np.stack([p[:, :, 0], p[:, :, 2]], axis=2).reshape(height, width)
        u = np.repeat(p[:, :, 1], 2, 1)
        v = np.repeat(p[:, :, 3], 2, 1)
    else:
        raise ValueError(fmt)
    yy = (y - 16) * 1.164
    rgb = np.stack([yy + 1.596 * (v - 128), yy - 0.813 * (v - 128) - 0.391 * (u - 128), yy + 2.018 * (u - 128)], 2)
    return np.clip(rgb, 0, 255).astype(np.uint8)


def save_picture_png(path, data, fmt, width, height):
    try:
        rgb = _to_rgb(data, fmt, width, height)
    except ValueError:
        return False
    rgba = np.concatenate([rgb, np.full(rgb.shape[:2] + (1,), 255, dtype=np.uint8)], axis=2)
    with open(path, "wb") as f:
        f.write(png_bytes(rgba))
    return True


def _first_difference(a, b):
    n = min(len(a), len(b))
    diff = np.nonzero(np.frombuffer(a[:n], np.uint8) != np.frombuffer(b[:n], np.uint8))[0]
    if len(diff):
        return "first differing byte at %d (expected %d, got %d), %d bytes differ" % (
            diff[0], a[diff[0]], b[diff[0]], len(diff))
    return "sizes differ (%d expected, %d got)" % (len(a), len(b))


# --- Idle ------------------------------------------------------------------------

def _load_animation(images_dir):
    models = {}

    def model(index):
        if index not in models:
            rid = ANIMATION_FIRST + index
            path = os.path.join(images_dir, "png_%d.png" % rid)
            with open(path, "rb") as f:
                models[index] = OverlayModel(decode_png(f.read(), path))
        return models[index]
    return model


def check_idle(rec, from_seq, to_seq, fmt, width, height, images_dir):
    name = "idle %s %dx%d" % (fmt, width, height)
    calls = rec.camera_calls()
    commits = committed_frames(calls, from_seq, to_seq)
    stats = {"committed": len(commits), "animation_frames": 0}
    window = [c for c in calls if from_seq <= c.seq <= to_seq]
    if not commits:
        return CheckResult(False, "%s: FAIL, no frame committed between camera calls %d and %d" % (
            name, from_seq, to_seq), stats=stats)
    # No sound while idle.
    t0, t1 = window[0].time_ns, window[-1].time_ns
    sound = [c for c in rec.audio_calls() if c.code == CODE_WRITE and t0 <= c.time_ns <= t1]
    if sound:
        return CheckResult(False, "%s: FAIL, %d audio writes while idle (first at audio call %d)" % (
            name, len(sound), sound[0].seq), stats=stats)
    size = frame_size(fmt, width, height)
    first = rec.frame_bytes(commits[0][0])
    if first != black_frame(fmt, width, height):
        return CheckResult(False, "%s: FAIL, the first committed frame (camera call %d) is not black: %s" % (
            name, commits[0][1].seq, _first_difference(black_frame(fmt, width, height), first)), stats=stats)
    try:
        model = _load_animation(images_dir)
        expected_cache = {}

        def expected(index):
            if index not in expected_cache:
                expected_cache[index] = animation_frame(model(index), fmt, width, height)
            return expected_cache[index]

        frames = commits[1:]
        if len(frames) < ANIMATION_FRAMES:
            return CheckResult(False, "%s: FAIL, %d animation frames after the black one, the %d of the loop "
                               "expected" % (name, len(frames), ANIMATION_FRAMES), stats=stats)
        got = rec.frame_bytes(frames[0][0])
        if len(got) != size:
            return CheckResult(False, "%s: FAIL, frame of %d bytes at camera call %d, %d expected" % (
                name, len(got), frames[0][1].seq, size), stats=stats)
        counter = next((k for k in range(ANIMATION_FRAMES) if expected(k) == got), None)
        if counter is None:
            return CheckResult(False, "%s: FAIL, the first animation frame (camera call %d) equals none of "
                               "images %d-%d" % (name, frames[0][1].seq, ANIMATION_FIRST,
                                                 ANIMATION_FIRST + ANIMATION_FRAMES - 1), stats=stats)
        for i, (write, commit) in enumerate(frames):
            index = (counter + i) % ANIMATION_FRAMES
            got = rec.frame_bytes(write)
            if got != expected(index):
                other = next((k for k in range(ANIMATION_FRAMES) if len(got) == size and expected(k) == got), None)
                what = ("image %d instead" % (ANIMATION_FIRST + other)) if other is not None else \
                    _first_difference(expected(index), got)
                return CheckResult(False, "%s: FAIL, animation frame %d (camera call %d) is not image %d: %s" % (
                    name, i, commit.seq, ANIMATION_FIRST + index, what), stats=stats)
            stats["animation_frames"] = i + 1
    except (OSError, ValueError) as e:
        return CheckResult(False, "%s: FAIL, %s" % (name, e), stats=stats)
    stats["first_image"] = ANIMATION_FIRST + counter
    return CheckResult(True, "%s: ok, black frame then %d animation frames in order from image %d" % (
        name, stats["animation_frames"], ANIMATION_FIRST + counter), stats=stats)


# --- Video -------------------------------------------------------------------------

# The forwarder's log lines for a video frame it did not deliver.
_DROP_LINES = re.compile(r"Dropping stale video frame with timestamp=|Video frame with timestamp=.*out-of-range|"
                         r"ZPAutoVideoPuller output unit overflowed, dropping sample|"
                         r"[Vv]ideo\S* output unit overflowed by -?\d+ms, dropping sample")


# The live stream's line for pictures that came after their fill-in was shown.
_LATE_LINES = re.compile(r"ZP Video discarding (\d+) frames of previously filled-in input")
# The delay governor's timeline; a segment at speed 2 is a catch-up, where
# the pictures of its sample interval are played at twice their rate, so
# every second one is skipped, and its sound is time-stretched; a segment at
# speed 0 is a pause.
_TIMELINE = re.compile(r"Governor timeline: \[Timeline:(.*)\]")
_CATCH_UP = re.compile(r"\[Sample:(\d+(?:\.\d+)?)\.\.(\d+(?:\.\d+)?) Presentation:[^\]]* Speed:2\.000\]")
_PAUSE = re.compile(r"\[Sample:(\d+(?:\.\d+)?) Presentation:[^\]]* Speed:0\.000\]")
GOVERNOR_TICKS_PER_SECOND = 90000
VIDEO_TICKS_PER_PICTURE = GOVERNOR_TICKS_PER_SECOND // 30  # the clip's 30 pictures a second


def governor_catch_ups(service_log_text):
    """The sample intervals (governor ticks) of the logged catch-ups and the
    number of logged pauses, each once however often its timeline is
    printed."""
    catch_ups, pauses = set(), set()
    for line in (service_log_text or "").splitlines():
        timeline = _TIMELINE.search(line)
        if timeline:
            for m in _CATCH_UP.finditer(timeline.group(1)):
                catch_ups.add((round(float(m.group(1))), round(float(m.group(2)))))
            pauses.update(round(float(m.group(1))) for m in _PAUSE.finditer(timeline.group(1)))
    return sorted(catch_ups), len(pauses)


def logged_video_drops(service_log_text):
    """Pictures the service said it did not deliver: the forwarder's drops,
    the live stream's late pictures and the pictures the governor's
    catch-ups skip."""
    drops = 0
    for line in (service_log_text or "").splitlines():
        if _DROP_LINES.search(line):
            drops += 1
        late = _LATE_LINES.search(line)
        if late:
            drops += int(late.group(1))
    for start, end in governor_catch_ups(service_log_text)[0]:
        drops += math.ceil((end - start) / (2.0 * VIDEO_TICKS_PER_PICTURE))
    return drops


class _I420Clip:
    def __init__(self, path, width, height):
        self.path, self.width, self.height = path, width, height
        self.frame_bytes = width * height * 3 // 2
        self.count = os.path.getsize(path) // self.frame_bytes

    def planes(self, index):
        with open(self.path, "rb") as f:
            f.seek(index * self.frame_bytes)
            data = np.frombuffer(f.read(self.frame_bytes), dtype=np.uint8)
        w, h = self.width, self.height
        y = data[: w * h].reshape(h, w)
        u = data[w * h: w * h + w * h // 4].reshape(h // 2, w // 2)
        v = data[w * h + w * h // 4:].reshape(h // 2, w // 2)
        return y, u, v


def i420_to_nv12(y, u, v):
    uv = np.empty((u.shape[0], 2 * u.shape[1]), dtype=np.uint8)
    uv[:, 0::2] = u
    uv[:, 1::2] = v
    return y.tobytes() + uv.tobytes()


def i420_to_yuy2(y, u, v):
    h, w = y.shape
    out = np.empty((h, w // 2, 4), dtype=np.uint8)
    out[:, :, 0] = y[:, 0::2]
    out[:, :, 2] = y[:, 1::2]
    out[:, :, 1] = np.repeat(u, 2, axis=0)
    out[:, :, 3] = np.repeat(v, 2, axis=0)
    return out.tobytes()


# --- The colour matrix of a stream with a colour description ---------------------

def yuv_to_rgb_matrix(kr, kb, full):
    """The composed conversion from (Y, Cb, Cr, 1) to (R, G, B, 1), all
    normalised to 0..1, row i the weight of input i: the inverse of the RGB
    to YCbCr equations with luma weights kr, kb (full range: luma scale 1,
    chroma scale 1/2; studio range: 219/255 and 112/255 with luma offset
    16/255; chroma centred on 128/255)."""
    kg = 1.0 - kr - kb
    f, h, offset = (1.0, 0.5, 0.0) if full else (219.0 / 255, 112.0 / 255, 0.0625 * 256 / 255)
    forward = np.array([[f * kr, -kr * h / (1 - kb), h, 0.0],
                        [f * kg, -kg * h / (1 - kb), -kg * h / (1 - kr), 0.0],
                        [f * kb, h, -kb * h / (1 - kr), 0.0],
                        [offset, 128.0 / 255, 128.0 / 255, 1.0]])
    return np.linalg.inv(forward)


def bgra_factors(matrix):
    """The kernel's factor block for a 4:2:0 planar source and a BGRA
    destination: rows Y, Cb, Cr, alpha; columns the bytes B, G, R, A (R, G,
    B and the constant column of the matrix go to bytes 2, 1, 0 and 3); each
    factor trunc(m 2^13) saturated to 16 bits."""
    placed = np.zeros((4, 4))
    for logical, byte in enumerate((2, 1, 0, 3)):
        placed[:, byte] = matrix[:, logical]
    return np.clip(np.trunc(placed * 8192.0), -32768, 32767).astype(np.int64)


def matrix_bgra(y, u, v, factors):
    """The colour-matrix kernel on an opaque 4:2:0 picture: each output
    byte j is sat(wrap16(sum over the inputs x_i (Y, the chroma sample of
    the 2x2 block, alpha 255) of 2 floor(128 x_i F[i][j] / 65536)) >> 5). ->
    top-down H x W x 4."""
    h, w = y.shape
    inputs = [y.astype(np.int64), np.repeat(np.repeat(u, 2, 0), 2, 1)[:h, :w].astype(np.int64),
              np.repeat(np.repeat(v, 2, 0), 2, 1)[:h, :w].astype(np.int64), np.full((h, w), 255, np.int64)]
    out = np.empty((h, w, 4), np.uint8)
    for j in range(4):
        total = sum(2 * ((128 * x * factors[i, j]) >> 16) for i, x in enumerate(inputs))
        wrapped = ((total + 32768) & 0xFFFF) - 32768
        out[:, :, j] = np.clip(wrapped >> 5, 0, 255)
    return out


def float_bgra(y, u, v, matrix):
    """The composed matrix in doubles, rounded to nearest: the colours the
    fixed point approximates. -> top-down H x W x 4 (int)."""
    h, w = y.shape
    x = np.stack([y, np.repeat(np.repeat(u, 2, 0), 2, 1)[:h, :w], np.repeat(np.repeat(v, 2, 0), 2, 1)[:h, :w],
                  np.full((h, w), 255)], -1).astype(np.float64) / 255.0
    rgb1 = x @ matrix
    out = np.clip(np.floor(rgb1 * 255.0 + 0.5), 0, 255).astype(np.int64)
    return np.stack([out[:, :, 2], out[:, :, 1], out[:, :, 0], out[:, :, 3]], -1)


COLOUR_MATRICES = {"bt709-full": (0.2126, 0.0722, True)}


class _Expected:
    """The expected pictures in the driver's layout, made one at a time."""

    def __init__(self, fmt, clip, bgra_path, colour=None):
        self.fmt, self.clip, self.bgra_path = fmt, clip, bgra_path
        self.size = frame_size(fmt, clip.width, clip.height)
        self.factors = None
        if colour is not None and fmt == "BGRA":
            self.matrix = yuv_to_rgb_matrix(*COLOUR_MATRICES[colour])
            self.factors = bgra_factors(self.matrix)

    def picture(self, index):
        if self.fmt == "NV12":
            return i420_to_nv12(*self.clip.planes(index))
        if self.fmt == "YUY2":
            return i420_to_yuy2(*self.clip.planes(index))
        if self.factors is not None:
            return matrix_bgra(*self.clip.planes(index), self.factors)[::-1].tobytes()
        with open(self.bgra_path, "rb") as f:
            f.seek(index * self.size)
            top_down = np.frombuffer(f.read(self.size), dtype=np.uint8)
        w, h = self.clip.width, self.clip.height
        return top_down.reshape(h, w * 4)[::-1].tobytes()


def _swscale_difference(clip, bgra_path, workdir):
    """Largest difference between the reference BGRA and swscale's, or a note
    why there is none. The converter takes each chroma sample for its 2x2
    block as it is, swscale would interpolate it: swscale is given the
    chroma already repeated (4:4:4), so the difference left is the matrix
    and its rounding."""
    w, h = clip.width, clip.height
    # Up to 30 pictures spread over the clip tell the rounding well enough.
    picked = sorted(set(int(i) for i in np.linspace(0, clip.count - 1, min(clip.count, 30))))
    planar = os.path.join(workdir, "nearest.yuv444p")
    with open(planar, "wb") as f:
        for i in picked:
            y, u, v = clip.planes(i)
            f.write(y.tobytes())
            for c in (u, v):
                f.write(np.repeat(np.repeat(c, 2, axis=0), 2, axis=1).tobytes())
    out = os.path.join(workdir, "swscale.bgra")
    command = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv444p",
               "-s", "%dx%d" % (w, h), "-i", planar, "-sws_flags", "accurate_rnd+bitexact+full_chroma_int",
               "-f", "rawvideo", "-pix_fmt", "bgra", out]
    try:
        subprocess.run(command, check=True, capture_output=True, timeout=600)
    except (OSError, subprocess.SubprocessError) as e:
        return "swscale comparison not made: %s" % e, None
    size = w * h * 4
    worst = 0
    with open(bgra_path, "rb") as a, open(out, "rb") as b:
        for i in picked:
            a.seek(i * size)
            x = np.frombuffer(a.read(size), np.uint8).reshape(-1, 4)[:, :3].astype(np.int16)
            y = np.frombuffer(b.read(size), np.uint8).reshape(-1, 4)[:, :3].astype(np.int16)
            if x.shape != y.shape:
                return "swscale comparison not made: output sizes differ", None
            worst = max(worst, int(np.abs(x - y).max()) if x.size else 0)
    return "largest difference to swscale (BT.601 limited range, chroma repeated) over %d pictures: %d" % (
        len(picked), worst), worst


def check_video(rec, from_seq, to_seq, fmt, width, height, i420_path, clip_width, clip_height, strict,
                service_log_text, failure_dir, convert_tool, colour=None):
    try:
        return _check_video(rec, from_seq, to_seq, fmt, width, height, i420_path, clip_width, clip_height, strict,
                            service_log_text, failure_dir, convert_tool, colour)
    except OSError as e:
        return CheckResult(False, "video %s %dx%d: FAIL, %s" % (fmt, width, height, e))


def _float_difference(clip, expected):
    """Largest difference between the fixed-point model and the composed
    matrix in doubles, over up to 30 pictures spread over the clip."""
    picked = sorted(set(int(i) for i in np.linspace(0, clip.count - 1, min(clip.count, 30))))
    worst = 0
    for i in picked:
        planes = clip.planes(i)
        fixed = matrix_bgra(*planes, expected.factors).astype(np.int64)
        worst = max(worst, int(np.abs(fixed - float_bgra(*planes, expected.matrix)).max()))
    return worst


def _check_video(rec, from_seq, to_seq, fmt, width, height, i420_path, clip_width, clip_height, strict,
                 service_log_text, failure_dir, convert_tool, colour=None):
    name = "video %s %dx%d%s" % (fmt, width, height, "" if colour is None else " " + colour)
    stats = {"pictures": 0, "committed": 0, "before_first_match": 0, "matched": 0, "repeats": 0, "missing": 0,
             "dropped_logged": 0, "first_matched_seq": None, "first_matched_picture": None, "matched_pictures": [],
             "after_video": 0}
    notes = []

    def fail(line):
        return CheckResult(False, "%s: FAIL, %s" % (name, line), "\n".join(notes), stats)

    if (clip_width, clip_height) != (width, height):
        return fail("camera %dx%d differs from the clip's %dx%d" % (width, height, clip_width, clip_height))
    if fmt not in ("NV12", "YUY2", "BGRA"):
        return fail("unknown format %r" % (fmt,))
    if width % 16 != 0 or height % 2 != 0:
        # The converter's kernels write whole 16-pixel blocks.
        return fail("the models need a width that is a multiple of 16 and an even height")
    clip = _I420Clip(i420_path, width, height)
    stats["pictures"] = clip.count
    if clip.count == 0:
        return fail("no picture in %s" % i420_path)
    with tempfile.TemporaryDirectory(prefix="tarnix-e2e-") as work:
        bgra_path = None
        if colour is not None and fmt == "BGRA":
            # The model's fixed point must give the composed colours: a wrong
            # factor block would agree with a wrong kernel.
            expected = _Expected(fmt, clip, None, colour)
            stats["float_max_difference"] = _float_difference(clip, expected)
            notes.append("largest difference of the fixed-point model to the composed matrix in doubles: %d" %
                         stats["float_max_difference"])
            if stats["float_max_difference"] > 1:
                return fail("the fixed-point model is %d from the composed matrix" % stats["float_max_difference"])
        elif fmt == "BGRA":
            bgra_path = os.path.join(work, "reference.bgra")
            run = subprocess.run([convert_tool, str(width), str(height), "BGRA", i420_path, bgra_path],
                                 capture_output=True, text=True)
            notes.append(run.stderr.strip())
            if run.returncode != 0 or os.path.getsize(bgra_path) != clip.count * width * height * 4:
                return fail("the reference conversion failed (%s)" % run.stderr.strip().replace("\n", "; "))
            note, stats["swscale_max_difference"] = _swscale_difference(clip, bgra_path, work)
            notes.append(note)
        expected = _Expected(fmt, clip, bgra_path, colour)
        digests = collections.defaultdict(list)
        for i in range(clip.count):
            digests[hashlib.sha1(expected.picture(i)).digest()].append(i)

        commits = committed_frames(rec.camera_calls(), from_seq, to_seq)
        stats["committed"] = len(commits)
        by_device_hash = {}

        def identify(write):
            """(digest, expected indices) of a committed frame."""
            if write.payload not in by_device_hash:
                data = rec.frame_bytes(write)
                digest = hashlib.sha1(data).digest() if len(data) == expected.size else b"size:%d" % len(data)
                by_device_hash[write.payload] = (digest, digests.get(digest, []))
            return by_device_hash[write.payload]

        def save_mismatch(write, index):
            os.makedirs(failure_dir, exist_ok=True)
            base = os.path.join(failure_dir, "%s-%dx%d-seq%d" % (fmt.lower(), width, height, write.seq))
            names = []
            if index is not None and index < clip.count:
                if save_picture_png(base + "-expected-%d.png" % index, expected.picture(index), fmt, width, height):
                    names.append(base + "-expected-%d.png" % index)
            if save_picture_png(base + "-got.png", rec.frame_bytes(write), fmt, width, height):
                names.append(base + "-got.png")
            notes.extend("saved " + n for n in names)
            if index is not None and index < clip.count:
                notes.append(_first_difference(expected.picture(index), rec.frame_bytes(write)))

        black = hashlib.sha1(black_frame(fmt, width, height)).digest()
        last, previous, missing = None, None, []
        for number, (write, commit) in enumerate(commits):
            digest, indices = identify(write)
            over = last == clip.count - 1 or (last is not None and last > 0 and indices[:1] == [0])
            if last is not None and digest != previous and (over or digest == black):
                # The clip is over (its last picture came, or the phone streams
                # it again from its first), or the phone left and the idle
                # animation began with its black frame: the rest is not video.
                stats["after_video"] = len(commits) - number
                notes.append("%d frames after the video from camera call %d on (%s)" % (
                    len(commits) - number, commit.seq, "black" if digest == black else "after the last picture"))
                break
            if last is None:
                if not indices:
                    stats["before_first_match"] += 1
                    previous = digest
                    continue
                last = indices[0]
                stats["first_matched_seq"] = commit.seq
                stats["first_matched_picture"] = last
            elif digest == previous and last + 1 not in indices:
                # A fill-in; equal consecutive pictures count as pictures.
                stats["repeats"] += 1
                continue
            else:
                later = [i for i in indices if i > last]
                if not later:
                    if indices:
                        save_mismatch(write, last + 1)
                        return fail("picture %d came after picture %d (camera call %d): out of order" % (
                            indices[0], last, commit.seq))
                    save_mismatch(write, last + 1)
                    return fail("committed frame at camera call %d equals no expected picture; picture %d was "
                                "next" % (commit.seq, last + 1))
                index = later[0]
                if index != last + 1:
                    gap = list(range(last + 1, index))
                    missing.extend(gap)
                    if strict:
                        save_mismatch(write, last + 1)
                        return fail("picture %d missing: picture %d followed picture %d (camera call %d)" % (
                            last + 1, index, last, commit.seq))
                last = index
            previous = digest
            stats["matched"] += 1
            stats["matched_pictures"].append((last, commit.time_ns))
        if last is None:
            if commits:
                save_mismatch(commits[0][0], 0)
            return fail("none of %d committed frames equals an expected picture" % len(commits))
        tail = list(range(last + 1, clip.count))
        missing.extend(tail)
        stats["missing"] = len(missing)
        stats["dropped_logged"] = logged_video_drops(service_log_text)
        if missing:
            notes.append("missing pictures: %s" % _ranges(missing))
            if strict:
                return fail("%d pictures missing after picture %d (from %d on)" % (len(tail), last, tail[0]))
            if stats["dropped_logged"] < len(missing):
                return fail("%d pictures missing, the service logged %d drops" % (
                    len(missing), stats["dropped_logged"]))
    line = "%s: ok, %d of %d pictures matched from picture %d (%d frames before, %d repeats, %d missing, %d drops " \
           "logged)" % (name, stats["matched"], clip.count, stats["first_matched_picture"],
                        stats["before_first_match"], stats["repeats"], stats["missing"], stats["dropped_logged"])
    return CheckResult(True, line, "\n".join(n for n in notes if n), stats)


def _ranges(indices):
    out, start = [], None
    for i, n in enumerate(indices):
        if start is None:
            start = n
        if i + 1 == len(indices) or indices[i + 1] != n + 1:
            out.append(str(start) if start == n else "%d-%d" % (start, n))
            start = None
    return ", ".join(out)


# --- Audio ---------------------------------------------------------------------------

def _leading_zeros(data):
    stripped = data.lstrip(b"\x00")
    return len(data) - len(stripped)


AUDIO_BLOCK_BYTES = 4096  # 1024 stereo frames, 23 ms
# After a catch-up the sound crossfades from the time-stretched sound back to
# the direct sound: a linear gain ramp of 5 dB a second, about 0.32 s, over
# which neither is heard alone.
CROSSFADE_SECONDS = 0.32
# The vocoder analyses windows of this many frames, so the stretched sound
# takes in samples up to a window either side of the catch-up's.
VOCODER_WINDOW_FRAMES = 2048


# The sound forwarder's line for a buffer it dropped because the device side
# stalled; Comp is the buffer's presentation time in governor ticks.
_SOUND_DROP = re.compile(r"Audio\S* output unit overflowed by -?\d+ms, dropping sample: "
                         r"\[PTS:-?\d+ DTS:-?\d+ Comp:(\d{1,18}) ")


# The sound forwarder holds 16 buffers, so it drops only while the device
# side stays behind by more than that: a stall. Every buffer it says it
# dropped is excused, as the pictures the service says it dropped are (how
# often the device side stalls is the machine's load); a strict run excuses
# the sound of one such stall only.
SOUND_DROP_BLOCKS_ALLOWED = 4  # 93 ms


def logged_sound_drops(service_log_text):
    """The blocks of the sent PCM that the sound buffers the forwarder said
    it dropped can cost, and the number of those buffers. A buffer's length
    is the smallest step between the times of two dropped buffers (the
    buffers of a stall are dropped one after another), one block when no
    two are logged; every run of buffers that follow one another costs the
    blocks it covers and one more where a block straddles its edge."""
    times = sorted({int(m.group(1)) for m in _SOUND_DROP.finditer(service_log_text or "")})
    if not times:
        return 0, 0
    steps = [b - a for a, b in zip(times, times[1:]) if b > a]
    block_ticks = AUDIO_BLOCK_BYTES * GOVERNOR_TICKS_PER_SECOND / AUDIO_BYTES_PER_SECOND
    buffer_ticks = min(min(steps) if steps else block_ticks, block_ticks)
    blocks, run = 0, 1
    for i in range(1, len(times) + 1):
        if i < len(times) and times[i] - times[i - 1] <= 1.5 * buffer_ticks:
            run += 1
            continue
        blocks += math.ceil(run * buffer_ticks / block_ticks) + 1
        run = 1
    return blocks, len(times)


def _blocks_in_order(data, start, pcm):
    """The sent PCM's blocks looked for in order after the silence, each on
    a stereo frame of the stream: (found bit-exact, not found)."""
    found, lost, at = 0, 0, start
    for offset in range(0, len(pcm) - AUDIO_BLOCK_BYTES + 1, AUDIO_BLOCK_BYTES):
        block = pcm[offset:offset + AUDIO_BLOCK_BYTES]
        where = data.find(block, at)
        while where >= 0 and (where - start) % 4:
            where = data.find(block, where + 1)
        if where < 0:
            lost += 1
        else:
            found += 1
            at = where + AUDIO_BLOCK_BYTES
    return found, lost


def _audio_through_catch_ups(data, start, pcm, service_log_text, strict):
    """Where the governor caught up, the sound of the catch-up's samples was
    time-stretched to half its length and cannot equal the sent PCM. The
    rest must: the sent PCM's blocks are looked for in order after the
    silence, and the blocks not found bit-exact must fit into the logged
    catch-ups, each with the crossfade after it and a vocoder window either
    side, and one block either side of every catch-up and pause where a
    block straddles its edge, and into the sound buffers the forwarder said
    it dropped (strict: as long as those are no more than one stall's).
    (None, why) when there is neither."""
    catch_ups, pauses = governor_catch_ups(service_log_text)
    dropped_blocks, dropped = logged_sound_drops(service_log_text)
    if not catch_ups and not dropped:
        return None, "no catch-up or dropped sound logged"
    if strict and dropped_blocks > SOUND_DROP_BLOCKS_ALLOWED:
        return False, "the forwarder dropped %d sound buffers (%d blocks), more than the %d blocks one stall " \
                      "may cost" % (dropped, dropped_blocks, SOUND_DROP_BLOCKS_ALLOWED)
    found, lost = _blocks_in_order(data, start, pcm)
    caught_seconds = sum(end - begin for begin, end in catch_ups) / float(GOVERNOR_TICKS_PER_SECOND)
    stretched_seconds = caught_seconds + (CROSSFADE_SECONDS + 2.0 * VOCODER_WINDOW_FRAMES / AUDIO_RATE) * len(catch_ups)
    allowed = math.ceil(stretched_seconds * AUDIO_BYTES_PER_SECOND / AUDIO_BLOCK_BYTES) + 2 * (len(catch_ups) + pauses)
    allowed += dropped_blocks
    line = "%d of %d blocks of the sent PCM arrived bit-exact and in order; %d (%.0f ms) did not, against %d " \
           "allowed by the governor's %d catch-ups (%.0f ms of samples at twice their rate, each with its " \
           "crossfade) and %d pauses" % (
               found, found + lost, lost, lost * AUDIO_BLOCK_BYTES * 1000.0 / AUDIO_BYTES_PER_SECOND, allowed,
               len(catch_ups), caught_seconds * 1000.0, pauses)
    if dropped:
        line += " and %d sound buffers the forwarder dropped (%d blocks)" % (dropped, dropped_blocks)
    return lost <= allowed, line


def check_audio(rec, from_offset, to_offset, sent_pcm_path, service_log_text=None, strict=False, real_time=True):
    """The device's stream against the sent PCM. With real_time False (the
    service on an emulated processor, several times slower than real time,
    so that how much of the sound the governor stretches and the device
    side misses is the machine's load), a failure that only timing explains
    is reported and passes: the sound must still be there and blocks of the
    sent PCM arrive in it bit-exact and in order (where the stretched sound
    begins the stream, its first sample may start with a zero byte: the
    blocks are looked for on the stereo frames from there)."""
    result, data, start, pcm = _check_audio(rec, from_offset, to_offset, sent_pcm_path, service_log_text, strict)
    if result.ok or real_time or start is None:
        return result
    found, lost = _blocks_in_order(data, start - start % 4, pcm)
    if not found:
        return CheckResult(False, "%s; none of the sent PCM's %d blocks arrived bit-exact" % (result.line, lost),
                           result.details, result.stats)
    line = "audio: reported, not held to real time on an emulated processor: " + result.line.split("FAIL, ", 1)[1]
    if "blocks of the sent PCM" not in line:
        line += "; %d of %d blocks of the sent PCM arrived bit-exact and in order" % (found, found + lost)
    return CheckResult(True, line, result.details, result.stats)


def _check_audio(rec, from_offset, to_offset, sent_pcm_path, service_log_text, strict):
    """(result, the stream, where the sent PCM starts in it or None, the
    sent PCM)."""
    data, pcm, start = b"", b"", None
    try:
        with open(sent_pcm_path, "rb") as f:
            pcm = f.read()
        data = rec.audio_bytes(from_offset, to_offset)
    except OSError as e:
        return CheckResult(False, "audio: FAIL, %s" % e), data, start, pcm
    stats = {"bytes": len(data), "sent": len(pcm), "leading_silence_bytes": None, "leading_silence_ms": None,
             "matched_bytes": 0}

    def result(ok, line):
        return CheckResult(ok, "audio: %s, %s" % ("ok" if ok else "FAIL", line), "", stats), data, start, pcm

    if not pcm or pcm.count(0) == len(pcm):
        return result(False, "the sent PCM %s is empty or silent" % sent_pcm_path)
    # The silence before the sound ends where the sent PCM's own leading
    # zeros begin.
    if _leading_zeros(data) == len(data):
        return result(False, "%d bytes of silence, no sound" % len(data))
    if _leading_zeros(data) < _leading_zeros(pcm):
        return result(False, "the stream starts with sound that is not the sent PCM (%s)" % (
            _first_difference(pcm, data)))
    start = _leading_zeros(data) - _leading_zeros(pcm)
    stats["leading_silence_bytes"] = start
    stats["leading_silence_ms"] = start * 1000.0 / AUDIO_BYTES_PER_SECOND
    run = data[start:start + len(pcm)]
    n = min(len(run), len(pcm))
    equal = np.frombuffer(run[:n], np.uint8) == np.frombuffer(pcm[:n], np.uint8)
    differ = np.nonzero(~equal)[0]
    stats["matched_bytes"] = int(differ[0]) if len(differ) else n
    silence = "after %.1f ms of silence" % stats["leading_silence_ms"]
    if start % 4:
        # Sound the governor stretched at the very start may begin with a
        # zero byte: only its logged catch-ups can excuse that, with the
        # blocks looked for on the stereo frames from the silence's end.
        ok, line = _audio_through_catch_ups(data, start - start % 4, pcm, service_log_text, strict)
        if ok:
            return result(True, "%s, its first frame stretched, %s" % (line, silence))
        return result(False, "the sound starts %d bytes in, inside a stereo frame" % start)
    if len(differ) or len(run) < len(pcm):
        ok, line = _audio_through_catch_ups(data, start, pcm, service_log_text, strict)
        if ok is not None:
            return result(ok, "%s, %s" % (line, silence))
    if len(differ):
        at = int(differ[0])
        return result(False, "byte %d of the sent PCM differs (sent %d, got %d at stream offset %d) %s; "
                      "%d bytes differ" % (at, pcm[at], run[at], from_offset + start + at, silence, len(differ)))
    if len(run) < len(pcm):
        return result(False, "only the first %d of %d sent bytes (%.2f of %.2f s) reached the device %s" % (
            len(run), len(pcm), len(run) / AUDIO_BYTES_PER_SECOND, len(pcm) / AUDIO_BYTES_PER_SECOND, silence))
    return result(True, "the %d sent bytes arrived as one run, bit-exact, %s" % (len(pcm), silence))
