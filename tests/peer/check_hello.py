#!/usr/bin/env python3
"""Plays the PC against the phone peer program (tarnix_phone_peer) and checks
the bytes of the phone's half of the hello exchange with the independent atom
model (tests/oracles/zp_atoms.py) and the scripted phone's layouts
(tests/peers/zp_phone.py).

  check_hello.py --peer PROGRAM --h264 CLIP --key KEY

The program is started on a free loopback port for two connections, after a
look at the phone that does not count as one:
  0. a PC that asks for the phone's summary (operation 1, as a PC that found
     the phone through usbmuxd does) gets 'Welc' {'SvcS' {'sCmS', 'zpSR'
     {'CbRg', 'CbSD'}}}, sends its last 'Logi' and closes;
  1. a PC that answers the greeting under another key gets 'Fail' {0x8BFE0003}
     and the connection closes;
  2. a PC with the right key gets 'Welc', then the setup requests 'STyS',
     'tBaN', 'tSyn', 'tSyn', 'STbS' (each answered) and 'hsDn'; then it
     closes.
Prints "hello ok" and exits 0 when every check held, else prints what
differed and exits 1.
"""

import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "oracles"))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import zp_atoms as zp  # noqa: E402
import zp_phone  # noqa: E402

F = zp.fourcc
PC_CLASS = 0x02000000
PC_VERSIONS = zp.HandshakeVersions(0x10000, 0x10000, 0x1FFFF, 0)
AUTH_FAILED = 0x8BFE0003
WAIT = 60


class Failed(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failed(text)


def shape(atom):
    """The atom's tree as codes and item kinds, values left out."""
    kind, detail = zp.atom_shape(atom)
    if kind == "container":
        return (zp.code_text(atom.code), tuple(shape(child) for child in detail))
    return (zp.code_text(atom.code), kind, detail)


def codes_within(atom, found=None):
    """Every code in the atom's tree."""
    found = set() if found is None else found
    found.add(atom.code)
    try:
        children = zp.split_children(atom)
    except zp.AtomError:
        return found
    for child in children:
        codes_within(child, found)
    return found


class PC:
    def __init__(self, port):
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.reader = zp.StreamReader()
        self.pending = []

    def read(self):
        while not self.pending:
            data = self.connection.recv(65536)
            if not data:
                return None
            self.pending.extend(self.reader.feed(data))
        return self.pending.pop(0)

    def send(self, atom):
        self.connection.sendall(zp.StreamWriter().write(atom))

    def close(self):
        self.connection.close()

    def greet(self, key, operation=0):
        """Reads 'Helo', checks its bytes, answers 'Logi' {ClPa} for the
        operation; the phone's answer."""
        hello = self.read()
        expect(hello is not None, "no 'Helo' came")
        version, mask, challenge = zp.read_hello(hello)
        expect(bytes(hello.to_bytes()) == bytes(zp.build_hello(0x10000, 3, challenge).to_bytes()),
               "the 'Helo' bytes differ from the model's: %s" % hello.to_bytes().hex())
        self.hello = hello
        class_atom = zp.container(F("ClPa"), zp.int32_item(PC_CLASS))
        result, login = zp.answer_hello(PC_VERSIONS, hello, key, operation, class_atom)
        expect(result == 0, "the model refused the greeting: 0x%08X" % (result & 0xFFFFFFFF))
        self.send(login)
        return self.read()


def pc_reply(request):
    """The PC's answer to one setup request: the reply code, and for 'tSyn'
    the PC's clock stamp."""
    replies = {"STyS": "STyK", "tBaN": "tBaN", "tSyn": "tSyn", "STbS": "STbK", "tBas": "tBas",
               "LtOS": "LtOK", "MtDS": "MtDK"}
    code = zp.code_text(request.code).strip("'")
    reply = zp.Atom(F(replies.get(code, "UnkK")))
    if code == "tSyn":
        reply.append_child(zp.container(F("LXts"), zp.int64_item(time.monotonic_ns())))
    return reply


def check_summary(port, key):
    pc = PC(port)
    try:
        welcome = pc.greet(key, 1)
        result, summary = zp.read_handshake_reply(welcome)
        expect(result == 0 and summary is not None and summary.code == F("SvcS"),
               "the summary request was answered %s" % (welcome.to_bytes().hex() if welcome else "with the end"))
        children = zp.split_children(summary)
        expect([c.code for c in children] == [F("sCmS"), F("zpSR")], "'SvcS' holds %s" % (
            [zp.code_text(c.code) for c in children],))
        expect(shape(children[0]) == shape(zp_phone.module_spec_atom(1, 2, "x")),
               "the 'sCmS' differs in layout: %s" % (shape(children[0]),))
        registration = zp.split_children(children[1])
        expect([c.code for c in registration] == [F("CbRg"), F("CbSD")], "'zpSR' is not {'CbRg', 'CbSD'}")
        items = zp.split_children(registration[0])
        expect([zp.read_text_item(i) for i in items[:2]] == [b"_calzephrin._tcp", b"Tarnix test phone"],
               "the registration names %s" % ([zp.read_text_item(i) for i in items[:2]],))
        # The PC's last word; then it closes and the phone counts nothing.
        _, login = zp.answer_hello(PC_VERSIONS, pc.hello, key, -1, None)
        pc.send(login)
    finally:
        pc.close()


def check_refused(port, key):
    pc = PC(port)
    try:
        answer = pc.greet(key[::-1] if key[::-1] != key else "0123456789")
        expect(answer is not None and answer.code == F("Fail"), "a wrong key was not answered with 'Fail'")
        expect(bytes(answer.to_bytes()) == bytes(zp.build_failure(AUTH_FAILED).to_bytes()),
               "the 'Fail' bytes differ: %s" % answer.to_bytes().hex())
        expect(pc.read() is None, "the phone went on after refusing the login")
    finally:
        pc.close()


def check_dialogue(port, key):
    pc = PC(port)
    try:
        welcome = pc.greet(key)
        expect(welcome is not None and bytes(welcome.to_bytes()) == bytes(zp.build_welcome().to_bytes()),
               "the phone did not answer 'Welc': %s" % (welcome.to_bytes().hex() if welcome else "end"))
        requests = []
        while True:
            request = pc.read()
            expect(request is not None, "the dialogue ended before 'hsDn'")
            requests.append(request)
            if request.code in (F("hsDn"), F("hsWU")):
                break
            expect(len(requests) < 100, "no 'hsDn' after 100 requests")
            pc.send(pc_reply(request))
    finally:
        pc.close()

    codes = [zp.code_text(r.code).strip("'") for r in requests]
    expect(codes == ["STyS", "tBaN", "tSyn", "tSyn", "STbS", "hsDn"], "requests %s" % codes)
    by_code = {}
    for r in requests:
        by_code.setdefault(zp.code_text(r.code).strip("'"), []).append(r)

    # 'STyS': the source description and the module list as the scripted
    # phone lays them out; the send endpoint is listed.
    source_type = zp.split_children(by_code["STyS"][0])
    expect(len(source_type) == 2, "'STyS' has %d children" % len(source_type))
    # The scripted phone leaves out the trailing 'CLgB' origin record.
    ours, model = shape(source_type[0]), shape(zp_phone.source_description())
    expect(ours[0] == model[0] and ours[1][:-1] == model[1] and ours[1][-1][0] == "'CLgB'",
           "'zpST' differs in layout: %s" % (ours,))
    specs = zp.split_children(source_type[1])
    expect(source_type[1].code == F("mxSL") and specs, "no module list")
    model_spec = zp_phone.module_spec_atom(1, 2, zp_phone.SEND_ENDPOINT_NAME)
    senders = []
    for spec in specs:
        expect(shape(spec) == shape(model_spec), "an 'sCmS' differs in layout: %s" % (shape(spec),))
        items = zp.split_children(spec)
        name = zp.read_text_item(items[2])
        if zp.read_uint32_item(items[5]) == 4:
            senders.append(name)
    expect(senders == [zp_phone.SEND_ENDPOINT_NAME.encode()], "send endpoint specs %s" % senders)

    # 'tBaN': one time base record {'cfTS', 'cfDu'}.
    time_base = zp.split_children(by_code["tBaN"][0])
    expect(len(time_base) == 1 and time_base[0].code == F("CTib"), "'tBaN' holds no 'CTib'")
    expect([c.code for c in zp.split_children(time_base[0])] == [F("cfTS"), F("cfDu")],
           "'CTib' is not {'cfTS', 'cfDu'}")

    # 'tSyn': the phone's clock stamp as the scripted phone writes it.
    model_sync = zp.container(F("tSyn"), zp_phone.clock_stamp("LXts", 1))
    for sync in by_code["tSyn"]:
        expect(shape(sync) == shape(model_sync), "'tSyn' differs in layout: %s" % (shape(sync),))

    # 'STbS': the counted pointer of class 'sITa' holding a table with a
    # channel of a video and an audio stream.
    table = zp.split_children(by_code["STbS"][0])
    expect(len(table) == 1 and table[0].code == F("CCPt"), "'STbS' holds no 'CCPt'")
    envelope = zp.split_children(table[0])
    expect(len(envelope) == 2 and zp.read_uint32_item(envelope[0]) == F("sITa"),
           "the 'CCPt' is not of class 'sITa' with its object")
    found = codes_within(envelope[1])
    for code in ("sICh", "sIVi", "sIAu"):
        expect(F(code) in found, "the table has no %s" % code)
    expect(requests[-1].length == 0, "'hsDn' carries a payload")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer", required=True)
    parser.add_argument("--h264", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryFile() as log:
        program = subprocess.Popen([args.peer, "--port", "0", "--loopback", "--h264", args.h264, "--key", args.key,
                                    "--connections", "2"],
                                   stdout=subprocess.PIPE, stderr=log, text=True)
        try:
            line = program.stdout.readline().split()
            expect(len(line) == 2 and line[0] == "port", "the peer said %r" % line)
            port = int(line[1])
            check_summary(port, args.key)
            check_refused(port, args.key)
            check_dialogue(port, args.key)
            served = [program.stdout.readline().split() for _ in range(2)]
            expect(program.wait(WAIT) == 0, "the peer ended with %s" % program.returncode)
            expect(served[0][:3] == ["served", "%08x" % AUTH_FAILED, "00000000"], "first %s" % served[0])
            expect(served[1][:3] == ["served", "00000000", "%08x" % PC_CLASS], "second %s" % served[1])
        except (Failed, zp.AtomError, OSError, ValueError, subprocess.TimeoutExpired) as error:
            program.kill()
            program.wait()
            log.seek(0)
            sys.stdout.write(log.read().decode(errors="replace"))
            print("hello failed: %s" % error)
            return 1
    print("hello ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
