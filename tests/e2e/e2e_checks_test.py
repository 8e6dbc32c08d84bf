"""The end-to-end checks on synthetic recordings: a good recording passes,
and each kind of fault fails with a line that names it.

  e2e_checks_test.py --convert-tool PATH [unittest arguments]

The good video recordings come from outside the checks' own models: NV12
from ffmpeg's repacking, YUY2 and BGRA from tarnix_e2e_convert (the
converter's reference kernels), the BGRA of a BT.709 full-range stream too
(the converter's own composition of the matrix and the colour-matrix
kernel's reference), which the numpy model must equal.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_checks as checks  # noqa: E402

CONVERT_TOOL = None
# At this size testsrc2 repeats pictures at 30 fps; at 5 every one differs.
W, H, FRAMES = 64, 48, 8


class FakeDevices:
    """Writes what the recording devices would: calls.txt lines, camera
    frames by hash and the audio stream."""

    def __init__(self, root):
        self.root = root
        self.seq = {"camera": 0, "audio": 0}
        self.time_ns = 1000
        self.stream = bytearray()
        for device in ("camera", "audio"):
            os.makedirs(os.path.join(root, device), exist_ok=True)
        os.makedirs(os.path.join(root, "camera", "frames"), exist_ok=True)

    def _line(self, device, code, error, size, payload):
        self.time_ns += 1000
        with open(os.path.join(self.root, device, "calls.txt"), "a") as f:
            f.write("%d %d %08x %d %d %s\n" % (self.seq[device], self.time_ns, code, error, size, payload))
        self.seq[device] += 1
        return self.seq[device] - 1

    def commit(self, frame):
        """One frame as the camera device client hands it over; answers the
        commit's seq."""
        self._line("camera", checks.CODE_GET_INFO, 0, 116, "00" * 116)
        digest = hashlib.sha1(frame).hexdigest()[:16]
        path = os.path.join(self.root, "camera", "frames", digest + ".raw")
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(frame)
        self._line("camera", checks.CODE_WRITE, 0, len(frame), "h" + digest)
        return self._line("camera", checks.CODE_COMMIT, 0, 116, "00" * 116)

    def poll(self):
        return self._line("camera", checks.CODE_GET_INFO, 0, 116, "00" * 116)

    def audio(self, data):
        self._line("audio", checks.CODE_WRITE, 0, len(data), str(len(self.stream)))
        self.stream += data
        with open(os.path.join(self.root, "audio", "stream.raw"), "wb") as f:
            f.write(self.stream)


def _run(command):
    subprocess.run(command, check=True, capture_output=True)


class VideoChecks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="e2e-checks-test-")
        cls.i420 = os.path.join(cls.dir, "clip.i420")
        _run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=5" % (W, H),
              "-frames:v", str(FRAMES), "-pix_fmt", "yuv420p", "-f", "rawvideo", cls.i420])
        nv12 = os.path.join(cls.dir, "clip.nv12")
        _run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
              "-s", "%dx%d" % (W, H), "-i", cls.i420, "-f", "rawvideo", "-pix_fmt", "nv12", nv12])
        cls.pictures = {"NV12": cls._split(nv12, W * H * 3 // 2)}
        # BGRA709: BGRA of the same samples read as BT.709, full range (the
        # stream's colour description in the tool's packed word).
        for fmt, extra in (("YUY2", []), ("BGRA", []), ("BGRA709", ["01010185"])):
            out = os.path.join(cls.dir, "clip." + fmt)
            _run([CONVERT_TOOL, str(W), str(H), fmt[:4], cls.i420, out] + extra)
            frames = cls._split(out, checks.frame_size(fmt[:4], W, H))
            if fmt.startswith("BGRA"):  # the camera's RGB frames are bottom row first
                frames = [np.frombuffer(f, np.uint8).reshape(H, W * 4)[::-1].tobytes() for f in frames]
            cls.pictures[fmt] = frames

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @staticmethod
    def _split(path, size):
        with open(path, "rb") as f:
            data = f.read()
        return [data[i:i + size] for i in range(0, len(data), size)]

    def record(self, fmt, order, before=0, log="", strict=True, corrupt=None, after=(), colour=None, pictures=None):
        """Commits pictures (of fmt, or those of the key pictures) by index
        (None: the previous frame again) after `before` frames of another
        format and before the frames `after`, then checks them."""
        root = tempfile.mkdtemp(dir=self.dir)
        devices = FakeDevices(root)
        first = devices.poll()
        for i in range(before):
            devices.commit(bytes([i + 1]) * checks.frame_size(fmt, W, H))
        previous = None
        for index in order:
            frame = previous if index is None else self.pictures[pictures or fmt][index]
            if corrupt is not None and index == corrupt:
                frame = bytearray(frame)
                frame[len(frame) // 3] ^= 0x40
                frame = bytes(frame)
            devices.commit(frame)
            previous = frame
        for frame in after:
            devices.commit(frame)
        last = devices.poll()
        failures = os.path.join(root, "failures")
        result = checks.check_video(checks.Recording(root), first, last, fmt, W, H, self.i420, W, H, strict, log,
                                    failures, CONVERT_TOOL, colour=colour)
        return result, failures

    def test_a_bt709_full_range_stream_is_held_to_the_composed_matrix(self):
        everything = list(range(FRAMES))
        result, _ = self.record("BGRA", everything, colour="bt709-full", pictures="BGRA709")
        self.assertTrue(result.ok, result.line + "\n" + result.details)
        self.assertEqual(result.stats["matched"], FRAMES)
        self.assertLessEqual(result.stats["float_max_difference"], 1)
        # The default description's fixed BT.601 pictures are not those.
        result, _ = self.record("BGRA", everything, colour="bt709-full")
        self.assertFalse(result.ok)
        self.assertIn("equals an expected picture", result.line)

    def test_good_recordings_pass_in_every_format(self):
        everything = list(range(FRAMES))
        for fmt in ("NV12", "YUY2", "BGRA"):
            with self.subTest(fmt=fmt):
                result, _ = self.record(fmt, everything[:3] + [None] + everything[3:], before=2)
                self.assertTrue(result.ok, result.line + "\n" + result.details)
                self.assertEqual(result.stats["matched"], FRAMES)
                self.assertEqual(result.stats["repeats"], 1)
                self.assertEqual(result.stats["before_first_match"], 2)
                self.assertEqual([i for i, _ in result.stats["matched_pictures"]], everything)
        # The first matched picture need not be the clip's first.
        result, _ = self.record("NV12", everything[2:])
        self.assertTrue(result.ok, result.line)
        self.assertEqual(result.stats["first_matched_picture"], 2)
        # The video ends with its last picture, or where the idle animation
        # begins with a black frame.
        black = checks.black_frame("YUY2", W, H)
        junk = b"\x05" * checks.frame_size("YUY2", W, H)
        for order, after in [(everything, [junk, black]), (everything[:5], [black, junk])]:
            with self.subTest(after=len(order)):
                result, _ = self.record("YUY2", order, strict=False, after=after,
                                        log="Dropping stale video frame with timestamp=\n" * 3)
                self.assertTrue(result.ok, result.line + "\n" + result.details)
                self.assertEqual((result.stats["matched"], result.stats["after_video"]), (len(order), 2))
        # Or where the phone streams the clip again from its first picture,
        # its last one dropped: that picture counts as missing.
        result, _ = self.record("NV12", everything[:-1] + everything[:3], strict=False,
                                log="Dropping stale video frame with timestamp=\n")
        self.assertTrue(result.ok, result.line + "\n" + result.details)
        self.assertEqual((result.stats["missing"], result.stats["after_video"]), (1, 3))

    def test_faults_fail_with_a_clear_line(self):
        everything = list(range(FRAMES))
        drop = "[12:00:00:000] ZPAutoVideoForwarder::ForwardVideoSample Dropping stale video frame with timestamp=5\n"
        cases = [
            # name, format, order, strict, log, corrupt, words in the line
            ("wrong byte in picture 5", "YUY2", everything, True, "", 5, "picture 5 was next"),
            ("missing picture, strict", "NV12", everything[:3] + everything[4:], True, "", None, "picture 3 missing"),
            ("missing tail, strict", "NV12", everything[:6], True, "", None, "2 pictures missing"),
            ("missing, no drop logged", "NV12", everything[:3] + everything[4:], False, "", None,
             "1 pictures missing, the service logged 0 drops"),
            ("swapped pair, strict", "BGRA", [0, 1, 2, 4, 3, 5, 6, 7], True, "", None, "picture 3 missing"),
            ("swapped pair, drops logged", "NV12", [0, 1, 2, 4, 3, 5, 6, 7], False, drop, None,
             "picture 3 came after picture 4 (camera call 15): out of order"),
            ("wrong format throughout", "NV12", [], True, "", None, "equals an expected picture"),
        ]
        for name, fmt, order, strict, log, corrupt, words in cases:
            with self.subTest(name):
                result, failures = self.record(fmt, order, before=1 if not order else 0, strict=strict, log=log,
                                               corrupt=corrupt)
                self.assertFalse(result.ok, name)
                self.assertIn("FAIL", result.line)
                self.assertIn(words, result.line)
                if corrupt is not None:
                    saved = sorted(os.listdir(failures))
                    self.assertEqual(len([n for n in saved if n.endswith("-expected-5.png")]), 1, saved)
                    self.assertEqual(len([n for n in saved if n.endswith("-got.png")]), 1, saved)
                    with open(os.path.join(failures, saved[0]), "rb") as f:
                        self.assertEqual(checks.decode_png(f.read()).shape, (H, W, 4))
        # Drops the forwarder logged excuse missing pictures when not strict.
        result, _ = self.record("NV12", everything[:3] + everything[4:], strict=False, log=drop)
        self.assertTrue(result.ok, result.line)
        self.assertEqual((result.stats["missing"], result.stats["dropped_logged"]), (1, 1))
        # So do the live stream's late pictures and the governor's catch-ups:
        # 9 pictures at twice their rate skip 5, a catch-up printed twice
        # counts once, and segments at other speeds skip none.
        timeline = ("ZPAutoDelayGovernor::ResyncLocked: 06:04:53.145: Governor timeline: [Timeline: "
                    "0:[Sample:1..1097663.006 Presentation:19501.000..1117163.006] "
                    "1:[Sample:1097663.006..1124663.006 Presentation:1117163.006..1130663.006 Speed:2.000] "
                    "2:[Sample:1148718.512 Presentation:1154718.512..1162218.512 Speed:0.000]]\n")
        late = "ZPLiveStream::DoRead: 06:11:56.201: ZP Video discarding 2 frames of previously filled-in input\n"
        # A picture the forwarder dropped because the camera side stalled;
        # the sound forwarder's drops are no pictures.
        overflow = ("ZPAutoPushForwarder::QueueSample: 06:12:01.020: Video output unit overflowed by 131ms, "
                    "dropping sample: [PTS:1130663 DTS:-1 Comp:1130663 Adj:1130663 Scale:90000]\n")
        sound = overflow.replace("Video", "Audio")
        for log, drops in ((timeline, 5), (timeline * 2, 5), (late, 2), (timeline + late, 7), (overflow * 3, 3),
                           (sound, 0), (overflow + late + sound, 3)):
            with self.subTest(log=log[:40], drops=drops):
                self.assertEqual(checks.logged_video_drops(log), drops)
        result, _ = self.record("NV12", everything[:2] + everything[7:], strict=False, log=timeline)
        self.assertTrue(result.ok, result.line)
        result, _ = self.record("NV12", everything[:1] + everything[7:], strict=False, log=timeline)
        self.assertIn("6 pictures missing, the service logged 5 drops", result.line)


class RecordingReader(unittest.TestCase):
    def test_a_half_written_last_line_is_ignored(self):
        with tempfile.TemporaryDirectory() as root:
            devices = FakeDevices(root)
            devices.poll()
            devices.commit(b"\x01" * 12)
            with open(os.path.join(root, "camera", "calls.txt"), "a") as f:
                f.write("4 99999 0022")
            rec = checks.Recording(root)
            calls = rec.camera_calls()
            self.assertEqual([c.seq for c in calls], [0, 1, 2, 3])
            self.assertEqual(calls[2].code, checks.CODE_WRITE)
            self.assertEqual(rec.frame_bytes(calls[2]), b"\x01" * 12)
            self.assertEqual(rec.bad_lines, [])

    def test_camera_record_layout(self):
        # Offsets the service reads: buffer size 16, width 72, height 76,
        # bit count 82, compression 84, size image 88, time per frame 60.
        cases = [("NV12", 1280, 720, 12, 0x3231564E, 1382400), ("YUY2", 320, 240, 16, 0x32595559, 153600),
                 ("BGRA", 1280, 720, 32, 0, 3686400)]
        with tempfile.TemporaryDirectory() as root:
            for fmt, w, h, bits, compression, size in cases:
                checks.write_camera_record(root, fmt, w, h)
                with open(os.path.join(root, "camera", "record"), "rb") as f:
                    r = f.read()
                self.assertEqual(len(r), 116)
                fields = (int.from_bytes(r[16:20], "little"), int.from_bytes(r[72:76], "little", signed=True),
                          int.from_bytes(r[76:80], "little", signed=True), int.from_bytes(r[82:84], "little"),
                          int.from_bytes(r[84:88], "little"), int.from_bytes(r[88:92], "little"),
                          int.from_bytes(r[60:68], "little"))
                self.assertEqual(fields, (size, w, h, bits, compression, size, 333333), fmt)
            checks.write_camera_record(root, None, 0, 0)
            with open(os.path.join(root, "camera", "record"), "rb") as f:
                self.assertEqual(f.read(), bytes(116))
            self.assertEqual(os.listdir(os.path.join(root, "camera")), ["record"])


class AudioChecks(unittest.TestCase):
    @staticmethod
    def recorded(root, name, pieces):
        """The audio device's recording of the pieces, one after another,
        and where it ends."""
        devices = FakeDevices(os.path.join(root, name))
        for piece in pieces:
            devices.audio(piece)
        return checks.Recording(devices.root), len(devices.stream)

    def test_cases(self):
        rng = np.random.default_rng(7)
        pcm = rng.integers(-32768, 32768, size=2 * 4410, dtype=np.int16).tobytes()
        pcm = bytes(8) + pcm  # the sound may start with zeros of its own
        silence = bytes(4 * 441)  # 10 ms
        gap = bytes(4 * 100)
        cut = 4 * 1000
        cases = [
            ("good", [silence, pcm, b"\x07" * 16], True, "after 10.0 ms of silence"),
            ("gap", [silence, pcm[:cut], gap, pcm[cut:]], False, "byte %d of the sent PCM differs" % cut),
            ("ended early", [silence, pcm[:cut]], False, "only the first %d of %d" % (cut, len(pcm))),
            ("wrong byte", [silence, pcm[:99], b"\x55", pcm[100:]], False, "byte 99 of the sent PCM differs"),
            ("silence only", [silence], False, "no sound"),
            ("not on a frame boundary", [bytes(2), pcm], False, "inside a stereo frame"),
        ]
        with tempfile.TemporaryDirectory() as root:
            sent = os.path.join(root, "sent.pcm")
            with open(sent, "wb") as f:
                f.write(pcm)
            for name, pieces, ok, words in cases:
                with self.subTest(name):
                    devices = FakeDevices(os.path.join(root, name))
                    devices.audio(b"\x09" * 40)  # before the window
                    for piece in pieces:
                        devices.audio(piece)
                    result = checks.check_audio(checks.Recording(devices.root), 40, len(devices.stream), sent)
                    self.assertEqual(result.ok, ok, result.line)
                    self.assertIn(words, result.line)
                    if ok:
                        self.assertAlmostEqual(result.stats["leading_silence_ms"], 10.0)

    def test_the_governors_catch_ups_excuse_stretched_sound(self):
        rng = np.random.default_rng(8)
        pcm = rng.integers(-32768, 32768, size=2 * 44100, dtype=np.int16).tobytes()  # 1 s

        def stretched(begin, end):
            """The sound with pcm[begin:end] replaced by other sound of half its length."""
            other = rng.integers(-32768, 32768, size=(end - begin) // 4, dtype=np.int16).tobytes()
            return [bytes(4 * 441), pcm[:begin], other, pcm[end:]]

        def timeline(ticks):
            return ("ZPAutoDelayGovernor::ResyncLocked: 06:04:53.145: Governor timeline: [Timeline: "
                    "0:[Sample:1..1000 Presentation:2000.000..3000.000] "
                    "1:[Sample:1000..%d Presentation:3000.000..%d Speed:2.000]]\n" % (1000 + ticks, 3000 + ticks // 2))

        # Stretched sound first: its first sample begins with a zero byte.
        begins_stretched = [bytes(4 * 441), b"\x00\x00\x31\x7f", rng.integers(-32768, 32768, size=4998,
                            dtype=np.int16).tobytes(), pcm[20000:]]
        cases = [
            # name, stream, log, ok, words
            ("113 ms caught up", stretched(20000, 40000), timeline(10200), True,
             "did not, against 25 allowed by the governor's 1 catch-ups"),
            ("caught up from the first sample", begins_stretched, timeline(10200), True, "its first frame stretched"),
            ("a first frame off without a catch-up", begins_stretched, "", False, "inside a stereo frame"),
            ("600 ms lost for an 11 ms catch-up", stretched(20000, 126000), timeline(1000), False,
             "did not, against 21 allowed"),
            ("no catch-up", stretched(20000, 40000), "", False, "byte 20000 of the sent PCM differs"),
        ]
        with tempfile.TemporaryDirectory() as root:
            sent = os.path.join(root, "sent.pcm")
            with open(sent, "wb") as f:
                f.write(pcm)
            for name, pieces, log, ok, words in cases:
                with self.subTest(name):
                    devices = FakeDevices(os.path.join(root, name))
                    for piece in pieces:
                        devices.audio(piece)
                    result = checks.check_audio(checks.Recording(devices.root), 0, len(devices.stream), sent, log)
                    self.assertEqual(result.ok, ok, result.line)
                    self.assertIn(words, result.line)


    def test_sound_the_forwarder_dropped_in_one_stall_is_excused(self):
        rng = np.random.default_rng(9)
        pcm = rng.integers(-32768, 32768, size=2 * 44100, dtype=np.int16).tobytes()  # 1 s
        buffer = 4 * 256  # the forwarder's buffers: 256 frames, 522.4 governor ticks

        def without(*runs):
            """The sound with runs of whole buffers (first buffer, count) left out."""
            kept, at = [bytes(4 * 441)], 0
            for first, count in runs:
                kept.append(pcm[at:first * buffer])
                at = (first + count) * buffer
            return kept + [pcm[at:]]

        def drops(*runs):
            line = ("ZPAutoPushForwarder::QueueSample: 11:20:24.295: WARNING: Audio output unit overflowed by 9ms, "
                    "dropping sample: [PTS:1063845 DTS:-1 Comp:%d Adj:%d Scale:90000 Tracker:[]]\n")
            times = [round(1000000 + b * 256 * 90000 / 44100) for first, count in runs
                     for b in range(first, first + count)]
            return "".join(line % (t, t) for t in times)

        half = [(b, 1) for b in range(0, 170, 2)]
        cases = [
            # name, stream, log, ok when strict, words when strict, ok and words otherwise
            ("a stall's 12 buffers, logged", without((40, 12)), drops((40, 12)),
             True, "and 12 sound buffers the forwarder dropped (4 blocks)", True, None),
            ("two runs, logged", without((20, 3), (60, 2)), drops((20, 3), (60, 2)),
             True, "and 5 sound buffers the forwarder dropped (4 blocks)", True, None),
            # More than a stall: a strict run holds that lost, logged or not;
            # otherwise every logged drop is excused, as logged video drops are.
            ("three runs, logged", without((20, 3), (60, 2), (100, 5)), drops((20, 3), (60, 2), (100, 5)),
             False, "the forwarder dropped 10 sound buffers (7 blocks), more than the 4 blocks",
             True, "did not, against 7 allowed by the governor's 0 catch-ups (0 ms of samples at twice their rate, "
                   "each with its crossfade) and 0 pauses and 10 sound buffers the forwarder dropped (7 blocks)"),
            ("half the buffers, logged", without(*half), drops(*half),
             False, "the forwarder dropped 85 sound buffers", True, "and 85 sound buffers the forwarder dropped"),
            # The video forwarder's drops excuse no sound.
            ("not logged", without((40, 12)), drops((40, 12)).replace("Audio", "Video"),
             False, "byte %d of the sent PCM differs" % (40 * buffer), False, None),
            ("more lost than logged", without((40, 40)), drops((40, 2)),
             False, "did not, against 2 allowed", False, None),
            ("more lost than logged, beyond a stall", without((20, 3), (60, 2), (100, 40)),
             drops((20, 3), (60, 2), (100, 5)), False, "more than the 4 blocks", False, "against 7 allowed"),
        ]
        with tempfile.TemporaryDirectory() as root:
            sent = os.path.join(root, "sent.pcm")
            with open(sent, "wb") as f:
                f.write(pcm)
            for name, pieces, log, strict_ok, strict_words, ok, words in cases:
                recording, end = self.recorded(root, name, pieces)
                for strict in (True, False):
                    with self.subTest(name, strict=strict):
                        result = checks.check_audio(recording, 0, end, sent, log, strict=strict)
                        self.assertEqual(result.ok, strict_ok if strict else ok, result.line)
                        self.assertIn(strict_words if strict or words is None else words, result.line)

    def test_an_emulated_run_reports_what_keeping_up_decides(self):
        # Under an emulated processor the stretched and missed sound is the
        # machine's load: reported, not held; sound that is not there, or
        # of which no block arrived bit-exact, still fails.
        rng = np.random.default_rng(10)
        pcm = rng.integers(-32768, 32768, size=2 * 44100, dtype=np.int16).tobytes()  # 1 s
        other = rng.integers(-32768, 32768, size=2 * 44100, dtype=np.int16).tobytes()
        catch_up = ("ZPAutoDelayGovernor::ResyncLocked: 06:04:53.145: Governor timeline: [Timeline: "
                    "0:[Sample:1..1000 Presentation:2000.000..3000.000] "
                    "1:[Sample:1000..2000 Presentation:3000.000..3500 Speed:2.000]]\n")
        silence = bytes(4 * 441)
        cases = [
            # name, stream, log, ok in real time, ok emulated, words emulated
            ("600 ms stretched for an 11 ms catch-up", [silence, pcm[:20000], other[:53000], pcm[126000:]],
             catch_up, False, True, "reported, not held to real time on an emulated processor: 16 of 43 blocks"),
            ("late, no catch-up logged", [silence, pcm[:20000], bytes(4000), pcm[20000:]], "", False, True,
             "42 of 43 blocks"),
            # The stretched sound's first sample may begin with a zero byte:
            # the catch-up excuses it in real time too.
            ("stretched from the start", [silence, b"\x00\x00\x01\x02", other[:4000], pcm[8192:]], catch_up,
             True, True, "41 of 43 blocks"),
            ("good", [silence, pcm], "", True, True, "arrived as one run, bit-exact"),
            ("nothing of the sent sound", [silence, other], catch_up, False, False,
             "none of the sent PCM's 43 blocks arrived bit-exact"),
            ("silence only", [silence], "", False, False, "no sound"),
        ]
        with tempfile.TemporaryDirectory() as root:
            sent = os.path.join(root, "sent.pcm")
            with open(sent, "wb") as f:
                f.write(pcm)
            for name, pieces, log, real_time_ok, ok, words in cases:
                recording, end = self.recorded(root, name, pieces)
                for real_time in (True, False):
                    with self.subTest(name, real_time=real_time):
                        result = checks.check_audio(recording, 0, end, sent, log, real_time=real_time)
                        self.assertEqual(result.ok, real_time_ok if real_time else ok, result.line)
                        if not real_time:
                            self.assertIn(words, result.line)


class IdleChecks(unittest.TestCase):
    """Small animation images (every kind of alpha) on a small frame."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="e2e-idle-test-")
        cls.images = os.path.join(cls.dir, "images")
        os.makedirs(cls.images)
        make = checks._overlay["image"]
        for i in range(checks.ANIMATION_FRAMES):
            with open(os.path.join(cls.images, "png_%d.png" % (2000 + i)), "wb") as f:
                f.write(checks.png_bytes(make(100 + i, 18, 14)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def record(self, fmt, order, black=True, sound_at=None):
        root = tempfile.mkdtemp(dir=self.dir)
        devices = FakeDevices(root)
        first = devices.poll()
        models = {}
        if black:
            devices.commit(checks.black_frame(fmt, 32, 24))
        for n, index in enumerate(order):
            if n == sound_at:
                devices.audio(b"\x01" * 8)
            if index not in models:
                with open(os.path.join(self.images, "png_%d.png" % (2000 + index)), "rb") as f:
                    model = checks.OverlayModel(checks.decode_png(f.read()))
                models[index] = checks.animation_frame(model, fmt, 32, 24)
            devices.commit(models[index])
        last = devices.poll()
        return checks.check_idle(checks.Recording(root), first, last, fmt, 32, 24, self.images)

    def test_cases(self):
        loop = [(7 + i) % 51 for i in range(53)]  # from the counter's value 7, wrapping
        swapped = loop[:10] + [loop[11], loop[10]] + loop[12:]
        cases = [
            ("good", "NV12", loop, True, None, True, "53 animation frames in order from image 2007"),
            ("good", "YUY2", loop, True, None, True, "from image 2007"),
            ("good", "BGRA", loop, True, None, True, "from image 2007"),
            ("no black frame", "NV12", loop, False, None, False, "is not black"),
            ("swapped", "YUY2", swapped, True, None, False, "is not image 2017: image 2018 instead"),
            ("short", "NV12", loop[:50], True, None, False, "50 animation frames"),
            ("sound", "NV12", loop, True, 5, False, "audio writes while idle"),
        ]
        for name, fmt, order, black, sound_at, ok, words in cases:
            with self.subTest(name=name, fmt=fmt):
                result = self.record(fmt, order, black, sound_at)
                self.assertEqual(result.ok, ok, result.line)
                self.assertIn(words, result.line)

    def test_a_png_it_cannot_read_is_named(self):
        rgb = np.zeros((4, 4, 4), np.uint8)
        data = bytearray(checks.png_bytes(rgb))
        data[25] = 2  # colour type RGB
        with self.assertRaisesRegex(ValueError, "only 8-bit RGBA non-interlaced"):
            checks.decode_png(bytes(data), "x.png")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--convert-tool", required=True)
    args, rest = parser.parse_known_args()
    CONVERT_TOOL = args.convert_tool
    unittest.main(argv=[sys.argv[0]] + rest)
