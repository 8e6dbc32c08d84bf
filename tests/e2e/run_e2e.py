#!/usr/bin/env python3
"""The end-to-end run: a phone is found, connects and streams into the
service's camera and microphone, and what the recording devices kept is
checked against ffmpeg's decode of the clip and the sent PCM.

  run_e2e.py --service PATH --peer PATH --convert-tool PATH --images DIR
             [--size 1280x720] [--seconds 3] [--runs wifi,usb] [--strict]
             [--wine --wine-prefix DIR] [--pipeline-mode N] [--no-markers] [--work DIR]
             [--emulator "qemu-x86_64 -cpu Westmere"]

Each run lives in a network namespace (and a mount namespace with a private
/run) of its own, so nothing it starts is heard outside:

  wifi  a dummy interface (a veth where the kernel has no dummy) with a
        private address, a D-Bus and avahi-daemon
        of the run's own (on that interface only: 127.0.0.1 counts as USB),
        the real usbmuxd with no device behind 127.0.0.1:27015, the stub tray,
        the service; the phone registers over DNS-SD. A reader appears
        (NV12): black, then the idle animation; the phone streams; it leaves
        and the animation comes back; the reader switches to YUY2 and a second
        connection streams again; 'q' ends the service.
  usb   a scripted usbmuxd (tests/peers/usbmuxd_fake.py) that announces one
        device and tunnels the service's Connect to the phone on 127.0.0.1;
        the reader takes BGRA; a second connection (not under --emulator)
        streams a clip whose stream says BT.709, full range, and its pictures
        are checked against a numpy model of the colour matrix the converter
        composes for it.

The phone follows every access unit with the end-of-picture marker, as a
phone does; --no-markers has it leave the marker out.

What the service logs that it dropped (pictures, sound buffers) is excused;
--strict excuses no missing picture and the sound of one stall only. Under
--emulator the sound is reported, not held to what keeping up in real time
gives, but it must still arrive, blocks of it bit-exact.

Needs root (namespaces), unshare, ip, ffmpeg and, for the wifi run,
dbus-daemon, avahi-daemon, usbmuxd and socat; without them it says why and
exits 77 (skipped). Exit status 0 only when every check passed. The work
folder is kept when something failed; on success only summary.txt stays.
"""
import argparse
import hashlib
import json
import math
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import e2e_checks  # noqa: E402

SKIP = 77
KEY = "e2e.Key-42"  # the test handshake key, phone and service
PHONE_NAME = "Tarnix E2E Phone"
DUMMY_LINK = "e2e0"
DUMMY_ADDRESS = "10.77.0.1/24"
PRODUCT_KEY = ("software", "sableth", "tarnix")
TRAY_REPLY = b"Default answer from server\0"
# Deadlines: generous, a sanitizer build is slow; nothing waits a fixed time.
STEP_SECONDS = 240
EXIT_SECONDS = 120
IDLE_FRAMES = e2e_checks.ANIMATION_FRAMES + 1
# Streaming after the clip's end, longer than any delay the governor plays with.
PLAY_OUT_SECONDS = 1.5
USB_DEVICE = {"kind": "attached", "id": 7, "serial": "e2e0000000000000000000000000000000000001",
              "product": 4776, "location": 0, "speed": 480000000}


class RunFailure(Exception):
    pass


def log(text):
    print(text, flush=True)


def wait_for(what, predicate, seconds=STEP_SECONDS, interval=0.05):
    """Polls predicate until it answers something true; RunFailure when the
    deadline passes."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RunFailure("timed out after %d s waiting for %s" % (seconds, what))
        time.sleep(interval)


# --- Media ---------------------------------------------------------------------

# The stream's colour description of the second clip (VUI): BT.709
# primaries, transfer and matrix, full range.
BT709_FULL = ["-color_range", "pc", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"]


def make_clip(work, name, width, height, seconds, colour):
    """A clip (H.264 High, 30 fps, no B-frames, Annex B) and ffmpeg's
    decode of it, its samples as the stream carries them."""
    clip = os.path.join(work, name + ".264")
    # The pattern is drawn in RGB; for a full-range BT.709 stream swscale
    # turns it into YUV by those equations, so the colours are the pattern's.
    # ffmpeg names full-range 4:2:0 yuvj420p: asking for yuv420p would have
    # it squeeze the samples into the studio range on either side.
    convert = ["-vf", "scale=out_color_matrix=bt709:out_range=full"] if colour else []
    pix_fmt = "yuvj420p" if colour else "yuv420p"
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%dx%d:rate=30:duration=%s" % (width, height, seconds)] + convert +
                   ["-c:v", "libx264", "-profile:v", "high", "-pix_fmt", pix_fmt, "-bf", "0", "-r", "30"] +
                   colour + ["-f", "h264", clip], check=True)
    expected = os.path.join(work, name + ".i420")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-threads", "1", "-i", clip,
                    "-f", "rawvideo", "-pix_fmt", pix_fmt, expected], check=True)
    return clip, expected


def make_media(work, width, height, seconds):
    """The clip and ffmpeg's decode of it, the same for the BT.709
    full-range clip, and the PCM (16-bit stereo 44.1 kHz, a rising tone per
    channel, so that no stretch of it repeats and every piece of it can be
    found in the device's stream)."""
    clip, expected = make_clip(work, "clip", width, height, seconds, [])
    clip709, expected709 = make_clip(work, "clip709", width, height, seconds, BT709_FULL)
    pcm = os.path.join(work, "sound.raw")
    frames = int(round(float(seconds) * 44100))
    samples = bytearray()
    duration = max(frames, 1) / 44100.0
    for i in range(frames):
        t = i / 44100.0
        # Phase of a tone rising linearly from f0 to f1 over the clip.
        left = 2 * math.pi * (200 * t + (2000 - 200) * t * t / (2 * duration))
        right = 2 * math.pi * (1250 * t + (300 - 1250) * t * t / (2 * duration))
        samples += struct.pack("<hh", int(round(8000 * math.sin(left))), int(round(6000 * math.sin(right))))
    with open(pcm, "wb") as f:
        f.write(samples)
    return clip, pcm, expected, clip709, expected709


# --- Processes -----------------------------------------------------------------

class Processes:
    """Every program a run starts, stopped by its pid (its own process group,
    so a wrapper's children go with it) in the reverse order."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.started.append((name, process))
        return process

    def stop(self, process, seconds=20):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(seconds)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()

    def stop_all(self):
        for _, process in reversed(self.started):
            self.stop(process)


class Peer:
    """tarnix_phone_peer: its "port N" and "served ..." lines."""

    def __init__(self, processes, argv, log_path, env):
        self.lines = []
        self.cond = threading.Condition()
        self.log_file = open(log_path, "ab")
        self.process = processes.start("peer", argv, stdout=subprocess.PIPE, stderr=self.log_file, env=env)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").strip())
                self.cond.notify_all()

    def wait_line(self, prefix, seconds=STEP_SECONDS):
        def found():
            with self.cond:
                hit = next((line for line in self.lines if line.startswith(prefix)), None)
            if hit is None and self.process.poll() is not None:
                raise RunFailure("the phone peer ended (status %d) before printing %r" % (
                    self.process.returncode, prefix))
            return hit
        return wait_for("the phone peer's %r line" % prefix, found, seconds)


class TrayStub(threading.Thread):
    """The tray program's end of the pipe: a SOCK_SEQPACKET server that
    keeps every digit it gets and answers as the tray does."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.codes = []
        self.stopping = False
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.server.bind(path)
        self.server.listen(4)
        self.server.settimeout(0.2)
        self.path = path

    def run(self):
        while not self.stopping:
            try:
                client, _ = self.server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with client:
                client.settimeout(30)
                try:
                    data = client.recv(4096)
                    if data[:1].isdigit():
                        self.codes.append(int(data[:1]))
                    if data:
                        client.send(TRAY_REPLY)
                except OSError:
                    pass

    def stop(self):
        self.stopping = True
        self.join(5)
        self.server.close()
        if os.path.exists(self.path):
            os.unlink(self.path)


class UsbmuxdFake:
    """tests/peers/usbmuxd_fake.py on 127.0.0.1:27015, driven over its
    control connection."""

    def __init__(self, processes, log_path):
        control = socket.socket()
        control.bind(("127.0.0.1", 0))
        control.listen(1)
        control.settimeout(60)
        script = os.path.join(REPO, "tests", "peers", "usbmuxd_fake.py")
        self.log_file = open(log_path, "ab")
        self.process = processes.start("usbmuxd_fake", [sys.executable, script, "--control",
                                                        str(control.getsockname()[1]), "--port", "27015",
                                                        "--lifetime", "3600"],
                                       stdout=self.log_file, stderr=self.log_file)
        self.connection, _ = control.accept()
        control.close()
        self.connection.settimeout(60)
        self.reader = self.connection.makefile("rb")
        first = self.reader.readline().decode().strip()
        if first != "port 27015":
            raise RunFailure("the usbmuxd stand-in said %r" % first)

    def command(self, line):
        self.connection.sendall(line.encode() + b"\n")
        answer = self.reader.readline().decode().strip()
        if not answer.startswith("ok"):
            raise RunFailure("the usbmuxd stand-in answered %r to %s" % (answer, line.split(" ")[0]))
        return answer

    def serve_phone(self, port):
        """Every connection: Listen gets Result 0 and the device, Connect
        Result 0 and a tunnel to the phone's port."""
        self.command("always " + json.dumps([{"op": "dispatch", "cases": {
            "Listen": [{"op": "send", "packets": [{"kind": "result", "number": 0}, USB_DEVICE]}, {"op": "drain"}],
            "Connect": [{"op": "send", "packets": [{"kind": "result", "number": 0}]},
                        {"op": "tunnel", "port": port}]}}]))

    def close(self):
        try:
            self.connection.sendall(b"quit\n")
        except OSError:
            pass
        self.connection.close()


# --- One run -------------------------------------------------------------------

class Run:
    def __init__(self, options, name, folder):
        self.o = options
        self.name = name
        self.folder = folder
        self.processes = Processes()
        self.lines = []        # the summary's lines of this run
        self.ok = True
        self.latency = []      # commit - sent, ns, over matched pictures
        self.device_dir = os.path.join(folder, "devices")
        self.run_dir = os.path.join(folder, "run")
        self.data_root = os.path.join(folder, "data")
        self.registry_dir = os.path.join(folder, "registry")
        self.width, self.height = options.width, options.height
        self.rec = e2e_checks.Recording(self.device_dir)
        self.tray = None
        self.tray_code = None
        self.phone_seen = False
        self.service = None
        self.env = dict(os.environ)
        self.env.pop("XDG_RUNTIME_DIR", None)
        self._idle_digests = {}
        for d in (self.device_dir, self.run_dir, self.data_root, self.registry_dir):
            os.makedirs(d, exist_ok=True)

    def result(self, check):
        self.lines.append(check.line)
        if not check.ok:
            self.ok = False
            if check.details:
                with open(os.path.join(self.folder, "failure.txt"), "a") as f:
                    f.write(check.line + "\n" + check.details + "\n\n")
        return check

    # -- the network --
    def ip(self, *arguments):
        subprocess.run(["ip"] + list(arguments), check=True)

    def private_run_folder(self):
        # usbmuxd and avahi-daemon keep their sockets and pid files in /run:
        # this mount namespace has its own.
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
        os.makedirs("/run/avahi-daemon", exist_ok=True)

    def start_dbus_and_avahi(self):
        bus_dir = os.path.join(self.folder, "bus")
        os.makedirs(bus_dir, exist_ok=True)
        bus = os.path.join(bus_dir, "bus")
        config = os.path.join(bus_dir, "dbus.conf")
        with open(config, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
""" % bus)
        dbus_log = open(os.path.join(self.folder, "dbus.log"), "ab")
        self.processes.start("dbus-daemon", ["dbus-daemon", "--nofork", "--config-file=" + config],
                             stdout=dbus_log, stderr=dbus_log)
        wait_for("the D-Bus socket", lambda: os.path.exists(bus))
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + bus
        avahi_conf = os.path.join(bus_dir, "avahi.conf")
        with open(avahi_conf, "w") as f:
            f.write("[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=%s\nenable-dbus=yes\n"
                    "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n"
                    "publish-aaaa-on-ipv4=no\n"
                    % DUMMY_LINK)
        avahi_log_path = os.path.join(self.folder, "avahi.log")
        avahi_log = open(avahi_log_path, "ab")
        self.processes.start("avahi-daemon", ["avahi-daemon", "--no-chroot", "--no-drop-root", "--no-rlimits",
                                              "-f", avahi_conf], env=self.env, stdout=avahi_log, stderr=avahi_log)
        wait_for("avahi-daemon's start-up", lambda: b"Server startup complete" in read_bytes(avahi_log_path))

    def start_real_usbmuxd(self):
        usb_log = open(os.path.join(self.folder, "usbmuxd.log"), "ab")
        self.processes.start("usbmuxd", ["usbmuxd", "-f", "-n"], stdout=usb_log, stderr=usb_log)
        wait_for("usbmuxd's socket", lambda: os.path.exists("/var/run/usbmuxd"))
        self.processes.start("socat", ["socat", "TCP-LISTEN:27015,bind=127.0.0.1,reuseaddr,fork",
                                       "UNIX-CONNECT:/var/run/usbmuxd"], stdout=usb_log, stderr=usb_log)
        wait_for("the usbmuxd bridge on 127.0.0.1:27015", lambda: port_open("127.0.0.1", 27015))

    # -- the service --
    def write_settings(self):
        # The registry store's file for the "HandshakeKey" text value.
        folder = os.path.join(self.registry_dir, "HKLM", *PRODUCT_KEY)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "handshakekey.value"), "wb") as f:
            f.write(struct.pack("<I", 1) + KEY.encode("ascii"))
        if self.o.wine:
            # The prefix outlives the run: its log starts afresh, so that
            # the checks read this run's lines only.
            folder = self.client_data_folder()
            for name in os.listdir(folder):
                if name.endswith("Log.txt"):
                    os.unlink(os.path.join(folder, name))
        if self.o.pipeline_mode is not None:
            with open(os.path.join(self.client_data_folder(), "TarnixPipelineHardwareMode.txt"), "w") as f:
                f.write("%d\n" % self.o.pipeline_mode)

    def client_data_folder(self):
        if self.o.wine:
            folder = os.path.join(self.o.wine_prefix, "drive_c", "ProgramData", "Calder", "TarnixService")
        else:
            folder = os.path.join(self.data_root, "Calder", "TarnixService")
        os.makedirs(folder, exist_ok=True)
        return folder

    def start_service(self):
        env = self.env
        env.update({"TARNIX_REGISTRY_DIR": self.registry_dir, "TARNIX_DATA_ROOT": self.data_root,
                    "TARNIX_RUN_DIR": self.run_dir, "TARNIX_CONSOLE_UID": str(os.getuid()),
                    "TARNIX_DEVICE_DIR": self.device_dir})
        self.stdout_path = os.path.join(self.folder, "service.stdout.txt")
        self.stderr_path = os.path.join(self.folder, "service.stderr.txt")
        out, err = open(self.stdout_path, "ab"), open(self.stderr_path, "ab")
        if self.o.wine:
            prefix = os.path.abspath(self.o.wine_prefix)
            env["TARNIX_DEVICE_DIR"] = "Z:" + self.device_dir.replace("/", "\\")
            # The key goes to Wine's registry, in the 64-bit view the service reads.
            script = ('wine reg add "HKLM\\Software\\Sableth\\Tarnix" /v HandshakeKey /t REG_SZ /d "%s" /f '
                      '/reg:64 >/dev/null 2>&1 && exec wine "$0" interactive') % KEY
            argv = ["bash", os.path.join(REPO, "scripts", "with-wine.sh"), prefix, "bash", "-c", script,
                    os.path.abspath(self.o.service)]
        else:
            argv = self.o.emulator + [os.path.abspath(self.o.service), "interactive"]
        self.service = self.processes.start("service", argv, env=env, stdin=subprocess.PIPE, stdout=out,
                                            stderr=err, cwd=self.folder)
        # The devices are installed before the engine; the camera is asked
        # for its record from then on.
        wait_for("the camera's first call", lambda: self.camera_calls() or self.service_gone())

    def service_gone(self):
        if self.service.poll() is not None:
            raise RunFailure("the service ended early with status %d" % self.service.returncode)
        return False

    def service_log_text(self):
        """The console output and the service's log file
        (TarnixServiceLog.txt in its data folder)."""
        parts = [read_bytes(self.stdout_path), read_bytes(self.stderr_path)]
        parts += [read_bytes(path) for path in self.service_log_files()]
        return b"\n".join(parts).decode("utf-8", "replace")

    def service_log_files(self):
        folder = self.client_data_folder()
        return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith("Log.txt")]

    def service_log_mark(self):
        """Where the service's log files end now."""
        return {path: len(read_bytes(path)) for path in self.service_log_files()}

    def service_log_since(self, mark):
        """What the service's log files got since mark: one connection's
        lines, so that its checks count its own drops and catch-ups."""
        return b"\n".join(read_bytes(path)[mark.get(path, 0):]
                           for path in self.service_log_files()).decode("utf-8", "replace")

    def report_service_errors(self):
        log_text = self.service_log_text()
        errors = [line for line in log_text.splitlines() if "ERROR" in line or "Sanitizer" in line]
        with open(os.path.join(self.folder, "failure.txt"), "a") as f:
            f.write("The service's error lines (%d):\n%s\n" % (len(errors), "\n".join(errors[:200])))
        # DNS-SD's own errors (no daemon in the usb run, none in Wine) say
        # nothing about the streaming.
        streaming = [line for line in errors if "Bonjour" not in line]
        if streaming:
            self.lines.append("service log: first error: %s" % streaming[0][:240])

    def quit_service(self):
        self.service.stdin.write(b"q\n")
        self.service.stdin.flush()
        try:
            status = self.service.wait(EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            status = None
        if status is None:
            self.ok = False
            self.lines.append("exit: FAIL, the service did not end within %d s of 'q'" % EXIT_SECONDS)
            return
        sanitizer = [line for line in read_bytes(self.stderr_path).decode("utf-8", "replace").splitlines()
                     if "ERROR: AddressSanitizer" in line or "ERROR: LeakSanitizer" in line or
                     "runtime error:" in line]
        if status != 0 or sanitizer:
            self.ok = False
            self.lines.append("exit: FAIL, status %d%s" % (status, ("; " + sanitizer[0]) if sanitizer else ""))
        else:
            self.lines.append("exit: ok, status 0 after 'q'%s" % ("" if self.o.wine else ", no sanitizer report"))

    # -- the camera --
    def camera_calls(self):
        return self.rec.camera_calls()

    def last_seq(self):
        calls = self.camera_calls()
        return calls[-1].seq if calls else -1

    def audio_offset(self):
        try:
            return os.path.getsize(os.path.join(self.device_dir, "audio", "stream.raw"))
        except OSError:
            return 0

    def commits_after(self, seq):
        return e2e_checks.committed_frames(self.camera_calls(), seq + 1, 1 << 62)

    def idle_digests(self, fmt):
        """The digests of the frames the camera shows without a phone: black
        and the animation's images."""
        if fmt not in self._idle_digests:
            model = e2e_checks._load_animation(self.o.images)
            frames = [e2e_checks.black_frame(fmt, self.width, self.height)]
            frames += [e2e_checks.animation_frame(model(k), fmt, self.width, self.height)
                       for k in range(e2e_checks.ANIMATION_FRAMES)]
            self._idle_digests[fmt] = {hashlib.sha1(f).digest() for f in frames}
        return self._idle_digests[fmt]

    def phone_window(self, fmt, start_seq, digests):
        """(last seq of the phone's pictures, seq where the idle frames came
        back) once a phone picture has been followed by a black frame, else
        None."""
        black = hashlib.sha1(e2e_checks.black_frame(fmt, self.width, self.height)).digest()
        seen_phone, last_phone = False, None
        for write, commit in self.commits_after(start_seq):
            digest = digests.get(write.payload)
            if digest is None:
                digest = digests[write.payload] = hashlib.sha1(self.rec.frame_bytes(write)).digest()
            if digest not in self.idle_digests(fmt):
                seen_phone, last_phone = True, commit.seq
                self.phone_seen = True
            elif seen_phone and digest == black:
                return last_phone, write.seq
        return None

    def wait_commits(self, after_seq, count):
        wait_for("%d committed camera frames" % count,
                 lambda: len(self.commits_after(after_seq)) >= count or self.service_gone())

    # -- the phone --
    def start_peer(self, index, usb, clip):
        # The phone streams on past the clip (its pictures again from the
        # start, the sound once), as a phone would: the PC drops what it still
        # holds when the link ends, and the clip's last pictures and sound
        # must be played out first. The checks stop at the clip's end.
        argv = [os.path.abspath(self.o.peer), "--h264", clip, "--pcm", self.o.pcm,
                "--duration", "%g" % (self.o.seconds + PLAY_OUT_SECONDS),
                "--size", "%dx%d" % (self.width, self.height), "--fps", "30", "--key", KEY,
                "--connections", "1", "--sent-log", os.path.join(self.folder, "sent-%d.txt" % index)]
        argv += ["--loopback", "--port", "0"] if usb else ["--register", PHONE_NAME]
        if self.o.no_markers:
            argv.append("--no-markers")
        return Peer(self.processes, argv, os.path.join(self.folder, "peer-%d.log" % index), self.env)

    def stream_once(self, index, fmt, usb, fake=None, bt709=False):
        """One connection: the phone streams the clip (the BT.709 full-range
        one with bt709) and leaves; its pictures and sound are checked. The
        seq where the idle frames came back."""
        start_seq, start_audio = self.last_seq(), self.audio_offset()
        log_mark = self.service_log_mark()
        clip, expected = (self.o.clip709, self.o.expected709) if bt709 else (self.o.clip, self.o.expected)
        peer = self.start_peer(index, usb, clip)
        port = int(peer.wait_line("port ").split()[1])
        if fake is not None:
            fake.serve_phone(port)
        served = peer.wait_line("served ", STEP_SECONDS + 2 * self.o.seconds)
        hello, units = served.split()[1], int(served.split()[3])
        if int(hello, 16) != 0:
            raise RunFailure("the phone's hello failed: %s" % served)
        if units == 0:
            raise RunFailure("the phone connected but sent nothing: the service never listened to its streams")
        self.processes.stop(peer.process, EXIT_SECONDS)
        digests = {}
        self.phone_seen = False
        try:
            window = wait_for("the idle frames after the phone left",
                              lambda: self.phone_window(fmt, start_seq, digests) or self.service_gone())
        except RunFailure:
            # The sound is checked all the same: it travels its own road.
            self.check_audio(start_audio, self.audio_offset(), log_mark)
            if not self.phone_seen:
                raise RunFailure("no picture of the phone reached the camera (%d frames committed since the phone "
                                 "started, all black or the idle animation)" % len(self.commits_after(start_seq)))
            raise
        last_phone, idle_seq = window
        end_audio = self.audio_offset()
        video = self.result(e2e_checks.check_video(
            self.rec, start_seq + 1, last_phone, fmt, self.width, self.height, expected, self.width,
            self.height, self.o.strict, self.service_log_since(log_mark), os.path.join(self.folder, "failures"),
            self.o.convert_tool, colour="bt709-full" if bt709 else None))
        self.check_audio(start_audio, end_audio, log_mark)
        if not self.o.wine and video.ok:
            self.latency += latencies(video.stats.get("matched_pictures", []),
                                      os.path.join(self.folder, "sent-%d.txt" % index))
        return idle_seq

    def check_audio(self, start_audio, end_audio, log_mark):
        # On an emulated processor the service runs several times slower
        # than real time: how much of its sound is stretched or missed is
        # the machine's load, so that part is reported, not held (the
        # native runs hold the sound bit-exact, and the kernel checker the
        # emulated processors' sound kernels).
        return self.result(e2e_checks.check_audio(self.rec, start_audio, end_audio, self.o.pcm,
                                                  self.service_log_since(log_mark), strict=self.o.strict,
                                                  real_time=not self.o.emulator))

    def tray_line(self, wanted):
        if self.o.wine:
            self.lines.append("connected: tray not checked under Wine (its pipe is a Windows named pipe there)")
            return
        if wanted in self.tray.codes:
            self.lines.append("connected: ok, the tray got code %d (codes %s)" % (
                wanted, " ".join(map(str, self.tray.codes))))
        else:
            self.ok = False
            self.lines.append("connected: FAIL, the tray got codes [%s], not %d" % (
                " ".join(map(str, self.tray.codes)), wanted))

    # -- the runs --
    def run_wifi(self):
        self.ip("link", "set", "lo", "up")
        # A dummy interface; where the kernel has none, one end of a veth
        # pair (the other end up, so the link has its carrier).
        if subprocess.run(["ip", "link", "add", DUMMY_LINK, "type", "dummy"], capture_output=True).returncode:
            self.ip("link", "add", DUMMY_LINK, "type", "veth", "peer", "name", DUMMY_LINK + "p")
            self.ip("link", "set", DUMMY_LINK + "p", "up")
        self.ip("addr", "add", DUMMY_ADDRESS, "dev", DUMMY_LINK)
        self.ip("link", "set", DUMMY_LINK, "multicast", "on")
        self.ip("link", "set", DUMMY_LINK, "up")
        self.private_run_folder()
        self.start_dbus_and_avahi()
        self.start_real_usbmuxd()
        self.tray = TrayStub(os.path.join(self.run_dir, "sablethpipe"))
        self.tray.start()
        e2e_checks.write_camera_record(self.device_dir, None, self.width, self.height)
        self.write_settings()
        self.start_service()
        # A reader appears: black, then the animation.
        reader_seq = self.last_seq()
        e2e_checks.write_camera_record(self.device_dir, "NV12", self.width, self.height)
        self.wait_commits(reader_seq, IDLE_FRAMES + 1)
        self.result(e2e_checks.check_idle(self.rec, reader_seq + 1, self.last_seq(), "NV12", self.width,
                                          self.height, self.o.images))
        self.tray_code = 7
        self.lines.insert(0, "phone found: over DNS-SD (avahi-daemon on %s)" % DUMMY_ADDRESS.split("/")[0])
        idle_seq = self.stream_once(1, "NV12", usb=False)
        # The animation is back; then the reader takes YUY2 and the phone
        # connects again.
        self.wait_commits(idle_seq - 1, IDLE_FRAMES + 1)
        before_switch = self.last_seq()
        self.result(e2e_checks.check_idle(self.rec, idle_seq, before_switch, "NV12", self.width, self.height,
                                          self.o.images))
        e2e_checks.write_camera_record(self.device_dir, "YUY2", self.width, self.height)
        self.wait_commits(before_switch, 2)
        self.stream_once(2, "YUY2", usb=False)
        self.quit_service()

    def run_usb(self):
        self.ip("link", "set", "lo", "up")
        self.private_run_folder()
        fake = UsbmuxdFake(self.processes, os.path.join(self.folder, "usbmuxd_fake.log"))
        try:
            if not self.o.wine:
                self.tray = TrayStub(os.path.join(self.run_dir, "sablethpipe"))
                self.tray.start()
            e2e_checks.write_camera_record(self.device_dir, "BGRA", self.width, self.height)
            self.write_settings()
            self.start_service()
            self.tray_code = 6
            self.lines.insert(0, "phone found: over usbmuxd (scripted usbmuxd on 127.0.0.1:27015, device %d)"
                              % USB_DEVICE["id"])
            idle_seq = self.stream_once(1, "BGRA", usb=True, fake=fake)
            # The animation is back; the phone connects again with the
            # BT.709 full-range clip. Not under an emulator: there the sound
            # of every connection is stretched by catch-ups while the slow
            # service starts, so each one more is a check left to chance; the
            # emulated processors' colour-matrix kernels are held to their
            # references by the kernel checker instead.
            if not self.o.emulator:
                self.wait_commits(idle_seq - 1, IDLE_FRAMES + 1)
                self.stream_once(2, "BGRA", usb=True, fake=fake, bt709=True)
            self.quit_service()
        finally:
            fake.close()

    def execute(self):
        try:
            (self.run_wifi if self.name == "wifi" else self.run_usb)()
        except (RunFailure, subprocess.CalledProcessError, OSError) as error:
            self.ok = False
            self.lines.append("FAIL: %s" % error)
        except Exception:  # a fault of the run itself: kept for the report
            self.ok = False
            self.lines.append("FAIL: the run itself failed (traceback in failure.txt)")
            with open(os.path.join(self.folder, "failure.txt"), "a") as f:
                f.write(traceback.format_exc() + "\n")
        finally:
            if self.service is not None and self.service.poll() is None and self.service.returncode is None:
                # A failed step: the service is still asked to end as usual.
                try:
                    self.quit_service()
                except OSError as error:
                    self.ok = False
                    self.lines.append("exit: FAIL, %s" % error)
            if self.tray_code is not None:
                self.tray_line(self.tray_code)
            self.processes.stop_all()
            if self.o.wine and self.service is not None:
                # The Wine server with-wine.sh left for the run's own prefix
                # (it ends by itself after a normal exit).
                subprocess.run(["wineserver", "-k"], env=dict(self.env, WINEPREFIX=os.path.abspath(
                    self.o.wine_prefix)), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.tray is not None:
                self.tray.stop()
            if not self.ok and self.service is not None:
                self.report_service_errors()
        if self.latency:
            ordered = sorted(self.latency)
            p95 = ordered[min(len(ordered) - 1, int(math.ceil(0.95 * len(ordered))) - 1)]
            self.lines.append("latency (phone hands a picture over -> camera commit): median %.1f ms, "
                              "95th percentile %.1f ms over %d pictures" % (
                                  statistics.median(ordered) / 1e6, p95 / 1e6, len(ordered)))
        elif self.o.wine:
            self.lines.append("latency: not measured under Wine (its clock is not the phone's)")
        return {"run": self.name, "ok": self.ok, "lines": self.lines}


def latencies(matched_pictures, sent_log):
    sent = {}
    for line in read_bytes(sent_log).decode().splitlines():
        parts = line.split()
        if len(parts) == 2:
            sent.setdefault(int(parts[0]), int(parts[1]))
    return [commit - sent[index] for index, commit in matched_pictures if index in sent]


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def port_open(host, port):
    try:
        socket.create_connection((host, port), timeout=1).close()
        return True
    except OSError:
        return False


# --- The driver ----------------------------------------------------------------

def parse_options(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--service", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--wine-prefix")
    parser.add_argument("--peer", required=True)
    parser.add_argument("--convert-tool", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--size", default="1280x720")
    parser.add_argument("--seconds", type=float, default=3)
    parser.add_argument("--runs", default="wifi,usb")
    parser.add_argument("--strict", action="store_true")
    parser.add_argument("--pipeline-mode", type=int)
    # A program (with its options) the service runs under, such as
    # "qemu-x86_64 -cpu Westmere": a processor without AVX2.
    parser.add_argument("--emulator", default="")
    parser.add_argument("--no-markers", action="store_true")
    parser.add_argument("--work")
    # Inside a run's namespaces: the run's name and the prepared media.
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    parser.add_argument("--clip", help=argparse.SUPPRESS)
    parser.add_argument("--pcm", help=argparse.SUPPRESS)
    parser.add_argument("--expected", help=argparse.SUPPRESS)
    parser.add_argument("--clip709", help=argparse.SUPPRESS)
    parser.add_argument("--expected709", help=argparse.SUPPRESS)
    options = parser.parse_args(argv)
    options.width, options.height = (int(n) for n in options.size.split("x"))
    options.runs = [r for r in options.runs.split(",") if r]
    options.emulator = options.emulator.split()
    if any(r not in ("wifi", "usb") for r in options.runs):
        parser.error("--runs takes wifi and usb")
    if options.wine and not options.wine_prefix:
        parser.error("--wine needs --wine-prefix")
    return options


def skip_reason(options):
    if os.geteuid() != 0:
        return "needs root for its network namespaces"
    needed = ["unshare", "ip", "ffmpeg", "mount"]
    if "wifi" in options.runs:
        needed += ["dbus-daemon", "avahi-daemon", "usbmuxd", "socat"]
    if options.wine:
        needed += ["wine"]
    needed += options.emulator[:1]
    missing = [n for n in needed if shutil.which(n) is None]
    if missing:
        return "missing programs: " + " ".join(missing)
    probe = subprocess.run(["unshare", "-n", "-m", "--propagation", "private", "true"], capture_output=True)
    if probe.returncode != 0:
        return "unshare cannot make namespaces here: " + probe.stderr.decode().strip()
    return None


def main(argv):
    options = parse_options(argv)
    if options.inside:
        folder = options.work
        result = Run(options, options.inside, folder).execute()
        with open(os.path.join(folder, "result.json"), "w") as f:
            json.dump(result, f)
        return 0
    reason = skip_reason(options)
    if reason:
        print("end-to-end run skipped: " + reason, flush=True)
        return SKIP
    work = os.path.abspath(options.work or tempfile.mkdtemp(prefix="tarnix-e2e-"))
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()
    clip, pcm, expected, clip709, expected709 = make_media(work, options.width, options.height, options.seconds)
    results = []
    for name in options.runs:
        folder = os.path.join(work, name)
        # What a failed earlier run kept there would be read as this run's
        # (the recording devices append to their files).
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder, exist_ok=True)
        inner = [sys.executable, os.path.abspath(__file__)] + argv + [
            "--inside", name, "--work", folder, "--clip", clip, "--pcm", pcm, "--expected", expected,
            "--clip709", clip709, "--expected709", expected709]
        log("== %s run (%s)" % (name, folder))
        status = subprocess.run(["unshare", "-n", "-m", "--propagation", "private", "--"] + inner).returncode
        try:
            with open(os.path.join(folder, "result.json")) as f:
                results.append(json.load(f))
        except (OSError, ValueError):
            results.append({"run": name, "ok": False, "lines": ["FAIL: the run ended with status %d and no "
                                                                "result" % status]})
    ok = bool(results) and all(r["ok"] for r in results)
    summary = []
    platform = "Wine" if options.wine else "Linux"
    if options.emulator:
        platform += " under " + " ".join(options.emulator)
    for r in results:
        summary.append("%s run (%s, %dx%d, %s s clip, %s):" % (
            r["run"], platform, options.width, options.height, options.seconds,
            "no end-of-picture markers" if options.no_markers else "end-of-picture markers"))
        summary += ["  " + line for line in r["lines"]]
    summary.append("%s (%.0f s)" % ("PASS" if ok else "FAIL", time.monotonic() - started))
    text = "\n".join(summary) + "\n"
    log(text.rstrip("\n"))
    if ok:
        for entry in os.listdir(work):
            path = os.path.join(work, entry)
            shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)
    else:
        log("kept for the failure: " + work)
    with open(os.path.join(work, "summary.txt"), "w") as f:
        f.write(text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
