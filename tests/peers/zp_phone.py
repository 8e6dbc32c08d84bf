#!/usr/bin/env python3
"""A scripted phone for the streaming connection and session tests.

Python 3 standard library only, over the reference atom model
tests/oracles/zp_atoms.py. It speaks the stream form of the atom protocol
(unit size 1, an 'aUID' atom before every atom that carries a UUID) on a TCP
service socket and plays one module of the phone side: it announces its
subscription with 'mCIt' atoms, answers requests addressed to its module,
sends requests and notifications of its own, and closes on command. The hello
exchange is left out: the connection under test runs its pumps at once.

The test opens a listening TCP socket of its own on 127.0.0.1 and starts this
program with --control PORT. The program binds its service socket
(127.0.0.1, any free port), connects back to the control port and sends one
line "port N". From then on the control connection carries one command line
from the test and one answer line from the program at a time. UUIDs are 32
hex digits, the high half first. Commands:

  module ID              the phone's module id (default 0x5A50...01)
  answer RESULT          the result of the responses to requests for the
                         module ("none": leave them unanswered); default 0
  subscribe [K:V ...]    sends the whole subscription as one 'mCIt' atom
                         (entries: key K, count 1, value V, which is the
                         module announcing it) with the next seed
  request DEST CHANNEL   sends an 'sMRq' keyed with DEST (destination DEST,
                         source the module, response channel CHANNEL, 0 for
                         none); answers "ok MESSAGEID"
  notify DEST            sends an 'sMNt' without a tag keyed with DEST
  atom KEY CODE [HEX]    sends one atom of CODE (payload HEX) keyed with KEY
  video KEY HEX [nomarker]
                         sends one video sample, the access unit HEX (Annex
                         B bytes), as an 'aDat' atom keyed with KEY (the
                         stream's mux channel), followed by the end-of-
                         picture marker a phone puts after every access unit
                         (an SEI unit of user data with the marker's UUID);
                         "nomarker" leaves the marker out
  wait CODE N [KEY]      answers once N atoms of CODE (with key KEY) came,
                         "ok" and " KEY:HEX" for every atom of that code (and
                         key), or "error" after 30 s
  response MESSAGEID     waits for the 'sMRs' answering the request:
                         "ok KEY RESULT" (the atom's key, the result as a
                         signed decimal number)
  received               "ok" and " KEY:CODE" for every atom taken so far
  close                  closes the phone's connection (the peer's end), once
                         one was accepted that this command has not closed
                         yet (after a reconnection: the new one, once its
                         hello is over)
  closed                 answers once the connection was closed by either end
  quit                   ends the program

Greeting mode, for discovery's direct services: after "greet", every
connection accepted is opened by the phone with the keyed handshake instead
of the plain atom traffic above:

  greet KEY [OPTION=VALUE ...]
                         greets with 'Helo' {version, mask, fresh challenge}
                         under KEY (10 printable characters), reads the
                         client's 'Logi', answers, and reads its second
                         'Logi'. Options: version (default 0x10000), mask
                         (default 2), reply: "svcs" (default; 'Welc' {'SvcS'
                         {'sCmS', 'zpSR'}}), "noreg" ('SvcS' without 'zpSR'),
                         "fail:CODE" ('Fail' {CODE}), "closegreet" (close
                         after the greeting); split=1 sends every atom in two
                         writes, the second after the client has had time to
                         read the first; txt=K:V,K:V the TXT pairs of the
                         registration; name=N its instance name
  logins [N]             waits until N logins came (30 s), then "ok" and
                         " OPERATION:RESULT" per 'Logi' read so far
                         (RESULT: the greeting side's check, 0 when the
                         response is right); "ok" alone when none came
  connections            "ok N": connections accepted so far
  zpsr NAME TXT HOST PORT
                         "ok HEX": the 'zpSR' atom this phone would send
                         (TXT as for greet, "-" for none)

Hello mode, for the PC's outgoing connections: after "hello", every
connection accepted runs the phone's half of the PC's hello exchange, then
goes on as the plain atom connection above (the connection that the
commands act on):

  hello KEY SCRIPT [OPTION=VALUE ...]
                         greets with 'Helo' under KEY, reads the PC's 'Logi'
                         (its 'ClPa' payload is kept), answers 'Welc' (or
                         reply=fail:CODE: 'Fail' {CODE}, then closes), then
                         sends the setup requests of SCRIPT one by one and
                         reads the PC's reply to each. Scripts: complete,
                         nostys, onetsyn, tbaszero, unknown, hundred,
                         secondtable, dtbeforesl, wakeup (the dialogue ends
                         with 'hsWU' and the phone answers the PC's 'hsWU'
                         with 'hsDn' {'mCIt'}). Options: version (default
                         0x10000), mask (default 1), table=HEX (the 'CCPt'
                         atom of the stream table the phone sends),
                         unit=WHOLE,FRACTION (a 'tBaN' time base after the
                         'tBas', its era the clock era's and its unit that
                         time value in ns, as the phone splits it)
  replies                waits until the dialogue of the last connection
                         ended (30 s): "ok CLASS" (the 'ClPa' value in hex,
                         "-" when none came) then " CODE:HEX" per atom the PC
                         sent after 'Logi' ("-" for the end of the stream)

Answers are "ok ..." or "error TEXT". Only one service connection is served
at a time: the next one accepted replaces it. The program ends when the
control connection closes, and at the latest after --lifetime seconds.
"""

import os
import random
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "oracles"))
import peer_control  # noqa: E402
import zp_atoms as zp  # noqa: E402

F = zp.fourcc
DEFAULT_MODULE = 0x5A500000000000000000000000000001
# The end-of-picture marker: start code, SEI header, payload type 5 (user
# data unregistered), size 16, the UUID, the RBSP trailing bits.
PICTURE_END_MARKER_UUID = 0xa1f62082bb2c4d89bada38f95b2a4556
PICTURE_END_MARKER = bytes([0, 0, 0, 1, 0x06, 0x05, 0x10]) + PICTURE_END_MARKER_UUID.to_bytes(16, "big") + b"\x80"
SUBSCRIPTION_UPDATE_ID = 2
WAIT_SECONDS = 30


def message_atom(message_id, destination, source):
    return zp.container(F("zpMg"), zp.uuid_item(message_id), zp.uuid_atom(destination),
                        zp.uuid_atom(source))


def request_atom(message_id, destination, source, channel):
    return zp.container(F("sMRq"), message_atom(message_id, destination, source),
                        zp.container(F("hcID"), zp.scalar_item(0x44000009, 0)),
                        zp.uuid_atom(channel))


def response_atom(message_id, destination, source, request_id, result):
    return zp.container(F("sMRs"), message_atom(message_id, destination, source),
                        zp.uuid_item(request_id), zp.int32_item(result))


def notification_atom(message_id, destination, source):
    return zp.container(F("sMNt"), request_atom(message_id, destination, source, 0),
                        zp.container(F("CCPt"), zp.uint32_item(F("zpNT"))))


def read_uuid_child(atom):
    """The id of an optional 'aUID' section (0 when the child is anything else)."""
    return zp.read_uuid_atom(atom) if zp.is_uuid_atom(atom) else 0


def read_message(atom):
    """(message id, destination, source) of a 'zpMg' atom."""
    children = zp.split_children(atom)
    if atom.code != F("zpMg") or not children:
        raise zp.LayoutError("not a message atom")
    rest = children[1:] + [None, None]
    return zp.read_uuid_item(children[0]), read_uuid_child(rest[0]), read_uuid_child(rest[1])


def read_request(atom):
    """(message id, destination, source, response channel) of an 'sMRq' atom."""
    children = zp.split_children(atom)
    if len(children) < 2 or children[0].code != F("zpMg") or children[1].code != F("hcID"):
        raise zp.LayoutError("not a request atom")
    message_id, destination, source = read_message(children[0])
    channel = read_uuid_child(children[2]) if len(children) > 2 else 0
    return message_id, destination, source, channel


def read_response(atom):
    """(request id, result) of an 'sMRs' atom."""
    children = zp.split_children(atom)
    if len(children) < 3 or children[0].code != F("zpMg"):
        raise zp.LayoutError("not a response atom")
    return zp.read_uuid_item(children[1]), zp.read_int32_item(children[2])


def build_server_registration(name, txt, host, port, reg_type="_calzephrin._tcp",
                              domain="", interface=0):
    """The 'zpSR' atom: 'CbRg' {type, name, domain, int32 interface}, 'CbSD'
    {'CbTx' {'mxSL' {'CbTu' {key, value} ...}}, host, uint16 port}."""
    pairs = [zp.container(F("CbTu"), zp.text_item(k), zp.text_item(v)) for k, v in txt]
    registration = zp.container(F("CbRg"), zp.text_item(reg_type), zp.text_item(name),
                                zp.text_item(domain), zp.int32_item(interface))
    details = zp.container(F("CbSD"), zp.container(F("CbTx"), zp.container(F("mxSL"), *pairs)),
                           zp.text_item(host), zp.uint16_item(port))
    return zp.container(F("zpSR"), registration, details)


def module_spec_atom(module, broadcast, name):
    return zp.container(F("sCmS"), zp.uuid_atom(module), zp.uuid_atom(broadcast), zp.text_item(name),
                        zp.uint64_item(0), zp.uint32_item(2), zp.uint32_item(4))


SEND_ENDPOINT_NAME = "com.calder.StandardSendEndpoint"
HELLO_CLOCK_ERA = 5_000_000_000


def clock_stamp(code, value):
    return zp.container(F(code), zp.int64_item(value))


def source_description():
    header = zp.container(F("zpAT"), zp.uint32_item(3), zp.uint32_item(1), zp.uint64_item(0))
    return zp.container(F("zpST"), header, zp.uint64_item(1700), zp.uint64_item(0), zp.uint64_item(0),
                        zp.text_item("Camera"), zp.text_item("phone"), zp.text_item("3.4"),
                        zp.uint64_item(0))


def destination_description():
    header = zp.container(F("zpDA"), zp.uint32_item(1), zp.uint32_item(4), zp.uint64_item(0))
    return zp.container(F("zpDT"), header, *[zp.uint64_item(0)] * 4,
                        *[zp.text_item(t) for t in ("PC", "pc", "1.0", "test")],
                        zp.int32_item(4), zp.int32_item(3000))


def time_value_record(code, whole, fraction):
    return zp.container(F(code), zp.container(F("cfTV"), zp.int64_item(whole), zp.double_item(fraction)))


def time_base_request(era, unit):
    """'tBaN' {'CTib' {'cfTS' era, 'cfDu' unit}}: unit is (whole, fraction)."""
    return zp.container(F("tBaN"), zp.container(F("CTib"), time_value_record("cfTS", era, 0.0),
                                                 time_value_record("cfDu", *unit)))


def hello_script(name, module, table, unit=None):
    """The phone's setup requests of a named script; with a unit, a 'tBaN'
    time base follows the 'tBas'."""
    spec_list = zp.container(F("mxSL"), module_spec_atom(module, module ^ 0x50000, SEND_ENDPOINT_NAME))
    source = zp.container(F("STyS"), source_description(), spec_list)

    def clock(era):
        return zp.container(F("tBas"), zp.container(F("LXtb"), clock_stamp("LXts", era),
                                                      clock_stamp("LXdu", 1000)))

    def sync():
        return lambda: zp.container(F("tSyn"), clock_stamp("LXts", time.monotonic_ns()))

    stream_table = zp.container(F("STbS"), table)
    empty_table = zp.container(F("STbS"), zp.container(F("CCPt"), zp.uint32_item(F("sITa"))))
    done, wake, unknown = zp.Atom(F("hsDn")), zp.Atom(F("hsWU")), zp.Atom(F("Zzzz"))
    base = [source, clock(HELLO_CLOCK_ERA), sync(), sync(), stream_table]
    if unit is not None:
        base.insert(2, time_base_request(HELLO_CLOCK_ERA, unit))
    scripts = {
        "complete": base + [done],
        "nostys": base[1:] + [done],
        "onetsyn": base[:3] + base[4:] + [done],
        "tbaszero": [source, clock(0)] + base[2:] + [done],
        "unknown": [source, unknown] + base[1:] + [done],
        "hundred": base + [unknown] * 95 + [done],
        "secondtable": base + [empty_table, done],
        "dtbeforesl": [zp.container(F("STyS"), source_description(), destination_description())],
        "wakeup": base + [wake],
    }
    return scripts[name]


def parse_txt(text):
    if text in ("", "-"):
        return []
    return [tuple(pair.split(":", 1)) for pair in text.split(",")]


def code_of(text):
    if len(text) != 4:
        raise ValueError("a code is four characters, not %r" % text)
    return F(text)


class Phone:
    def __init__(self):
        self.lock = threading.Condition()
        self.module = DEFAULT_MODULE
        self.answer = 0
        self.seed = 0
        self.connection = None
        self.open = False
        self.closed_by_command = None  # the connection "close" shut last
        self.received = []  # (key, atom)
        self.writer = None
        self.stopping = False
        self.greeting = None  # the options of greeting mode
        self.logins = []  # (operation, result)
        self.accepted = 0
        self.adopted = 0  # connections the commands have acted on, in turn
        self.hello_options = None  # the options of hello mode
        self.hello_record = None  # {"class", "replies", "over"} of the last connection

    # -- the service side -------------------------------------------------
    def serve(self, listener):
        while not self.stopping:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.accepted += 1
                greeting = self.greeting
                self.lock.notify_all()
            if greeting is not None:
                threading.Thread(target=self.greet, args=(connection, greeting), daemon=True).start()
                continue
            with self.lock:
                hello = self.hello_options
            if hello is not None:
                threading.Thread(target=self.hello, args=(connection, hello), daemon=True).start()
                continue
            self.adopt(connection)

    def adopt(self, connection):
        """Makes connection the one the commands act on and reads it."""
        with self.lock:
            if self.connection is not None:
                self.shut(self.connection)
            self.connection = connection
            self.open = True
            self.adopted += 1
            self.received = []
            self.writer = zp.StreamWriter()
            self.lock.notify_all()
        threading.Thread(target=self.read_loop, args=(connection,), daemon=True).start()

    # -- hello mode -------------------------------------------------------
    def hello(self, connection, options):
        record = {"class": None, "replies": [], "over": False}
        with self.lock:
            self.hello_record = record
            module = self.module
        versions = zp.HandshakeVersions(int(options.get("version", "0x10000"), 0), 0, 0x7FFFFFFF,
                                        int(options.get("mask", "1"), 0))
        table = zp.parse_atom(bytes.fromhex(options.get("table", "")))
        reader, pending = zp.StreamReader(), []
        adopted = False

        def take_reply():
            atom = self.read_atom(connection, reader, pending)
            with self.lock:
                record["replies"].append(None if atom is None else atom)
            return atom

        try:
            hello, challenge = zp.make_hello(versions)
            self.send_atom(connection, hello, False)
            login = self.read_atom(connection, reader, pending)
            if login is None:
                return
            result, _, payload = zp.check_login(versions, challenge, login, options["key"])
            if payload is not None and payload.code == F("ClPa"):
                value = zp.read_int32_item(zp.Cursor(payload).take_item(zp.ITEM_INT32))
                with self.lock:
                    record["class"] = value & 0xFFFFFFFF
            reply = options.get("reply", "")
            if result != 0 or reply.startswith("fail:"):
                self.send_atom(connection, zp.build_failure(int(reply[5:], 0) if reply else result), False)
                take_reply()
                return
            self.send_atom(connection, zp.build_welcome(), False)
            unit = None
            if "unit" in options:
                whole, fraction = options["unit"].split(",")
                unit = (int(whole), float(fraction))
            for request in hello_script(options["script"], module, table, unit):
                atom = request() if callable(request) else request
                self.send_atom(connection, atom, False)
                if atom.code == F("hsWU"):
                    if take_reply() is None:
                        return
                    seed = zp.build_subscription_update(1, [])
                    self.send_atom(connection, zp.container(F("hsDn"), seed), False)
                elif atom.code != F("hsDn"):
                    if take_reply() is None:
                        return
            adopted = True
        except (OSError, zp.AtomError):
            pass
        finally:
            with self.lock:
                record["over"] = True
                self.lock.notify_all()
            if adopted:
                self.adopt_read(connection, reader, pending)
            else:
                try:
                    connection.close()
                except OSError:
                    pass

    def adopt_read(self, connection, reader, pending):
        """Goes on with the plain atom connection on this thread."""
        with self.lock:
            if self.connection is not None:
                self.shut(self.connection)
            self.connection = connection
            self.open = True
            self.adopted += 1
            self.received = list((a.uuid, a) for a in pending)
            self.writer = zp.StreamWriter()
            self.lock.notify_all()
        self.read_loop(connection, reader)

    @staticmethod
    def shut(connection):
        try:
            connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # -- greeting mode ----------------------------------------------------
    @staticmethod
    def read_atom(connection, reader, pending):
        while not pending:
            data = connection.recv(65536)
            if not data:
                return None
            pending.extend(reader.feed(data))
        return pending.pop(0)

    @staticmethod
    def send_atom(connection, atom, split):
        data = zp.StreamWriter().write(atom)
        if not split or len(data) < 2:
            connection.sendall(data)
            return
        half = len(data) // 2
        connection.sendall(data[:half])
        time.sleep(0.2)
        connection.sendall(data[half:])

    def record_login(self, versions, challenge, login, key):
        try:
            result, operation, _ = zp.check_login(versions, challenge, login, key)
        except zp.AtomError:
            result, operation = zp.R_LAYOUT, None
        with self.lock:
            self.logins.append((operation, zp.s32(result)))
            self.lock.notify_all()

    def greet(self, connection, options):
        key = options["key"]
        split = options.get("split") == "1"
        versions = zp.HandshakeVersions(int(options.get("version", "0x10000"), 0), 0, 0x7FFFFFFF,
                                        int(options.get("mask", "2"), 0))
        reader, pending = zp.StreamReader(), []
        try:
            hello, challenge = zp.make_hello(versions)
            self.send_atom(connection, hello, split)
            reply = options.get("reply", "svcs")
            if reply == "closegreet":
                connection.shutdown(socket.SHUT_RDWR)
                return
            login = self.read_atom(connection, reader, pending)
            if login is None:
                return
            self.record_login(versions, challenge, login, key)
            if reply.startswith("fail:"):
                self.send_atom(connection, zp.build_failure(int(reply[5:], 0)), split)
            else:
                children = [module_spec_atom(self.module, self.module ^ 0x50000, "com.calder.Phone")]
                if reply != "noreg":
                    children.append(build_server_registration(
                        options.get("name", "phone"), parse_txt(options.get("txt", "ZPr:2")),
                        "phone.local.", 9372))
                self.send_atom(connection, zp.build_welcome(zp.container(F("SvcS"), *children)), split)
            login = self.read_atom(connection, reader, pending)
            if login is not None:
                self.record_login(versions, challenge, login, key)
        except (OSError, zp.AtomError):
            pass
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def read_loop(self, connection, reader=None):
        reader = reader or zp.StreamReader()
        try:
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                for atom in reader.feed(data):
                    self.take(atom)
        except (OSError, zp.AtomError):
            pass
        finally:
            with self.lock:
                if self.connection is connection:
                    self.open = False
                    self.lock.notify_all()
            connection.close()

    def take(self, atom):
        with self.lock:
            self.received.append((atom.uuid, atom))
            self.lock.notify_all()
            module, answer = self.module, self.answer
        if atom.code != F("sMRq") or answer is None:
            return
        try:
            message_id, destination, source, channel = read_request(atom)
        except zp.AtomError:
            return
        if channel == 0 or (atom.uuid != module and destination != module):
            return
        reply = response_atom(random.getrandbits(128), source, module, message_id, answer)
        reply.uuid = channel
        self.send(reply)

    def send(self, atom):
        with self.lock:
            # The test's connect may return before this side accepted it.
            self.lock.wait_for(lambda: self.connection is not None or self.stopping, WAIT_SECONDS)
            if self.connection is None or not self.open:
                raise OSError("no connection")
            data = self.writer.write(atom)
            self.connection.sendall(data)

    # -- the control side -------------------------------------------------
    def wait_for(self, predicate):
        with self.lock:
            return self.lock.wait_for(lambda: predicate() or self.stopping, WAIT_SECONDS) and not self.stopping

    def matching(self, code, key):
        return [(k, a) for k, a in self.received if a.code == code and (key is None or k == key)]

    def command(self, line):
        verb, _, rest = line.partition(" ")
        args = rest.split()
        if verb == "module":
            with self.lock:
                self.module = zp.parse_uuid_text(args[0])
            return "ok"
        if verb == "answer":
            with self.lock:
                self.answer = None if args[0] == "none" else zp.s32(int(args[0], 0))
            return "ok"
        if verb == "subscribe":
            entries = []
            for entry in args:
                key, _, value = entry.partition(":")
                entries.append((zp.parse_uuid_text(key), 1, zp.parse_uuid_text(value or "0")))
            with self.lock:
                self.seed += 1
                seed = self.seed
            self.send(zp.build_subscription_update(seed, sorted(entries), SUBSCRIPTION_UPDATE_ID))
            return "ok"
        if verb == "request":
            destination, channel = zp.parse_uuid_text(args[0]), zp.parse_uuid_text(args[1])
            message_id = random.getrandbits(128) | 1
            atom = request_atom(message_id, destination, self.module, channel)
            atom.uuid = destination
            self.send(atom)
            return "ok " + zp.uuid_hex(message_id)
        if verb == "notify":
            destination = zp.parse_uuid_text(args[0])
            atom = notification_atom(random.getrandbits(128) | 1, destination, self.module)
            atom.uuid = destination
            self.send(atom)
            return "ok"
        if verb == "atom":
            atom = zp.Atom(code_of(args[1]), bytes.fromhex(args[2]) if len(args) > 2 else b"")
            atom.uuid = zp.parse_uuid_text(args[0])
            self.send(atom)
            return "ok"
        if verb == "video":
            sample = bytes.fromhex(args[1])
            if "nomarker" not in args[2:]:
                sample += PICTURE_END_MARKER
            atom = zp.Atom(F("aDat"), sample)
            atom.uuid = zp.parse_uuid_text(args[0])
            self.send(atom)
            return "ok"
        if verb == "wait":
            code, count = code_of(args[0]), int(args[1])
            key = zp.parse_uuid_text(args[2]) if len(args) > 2 else None
            if not self.wait_for(lambda: len(self.matching(code, key)) >= count):
                return "error %d atoms of %s did not come" % (count, args[0])
            with self.lock:
                found = self.matching(code, key)
            return " ".join(["ok"] + ["%s:%s" % (zp.uuid_hex(k), a.payload.hex()) for k, a in found])
        if verb == "response":
            request_id = zp.parse_uuid_text(args[0])
            found = []

            def answered():
                for key, atom in self.matching(F("sMRs"), None):
                    try:
                        answered_id, result = read_response(atom)
                    except zp.AtomError:
                        continue
                    if answered_id == request_id:
                        found.append((key, result))
                        return True
                return False

            if not self.wait_for(answered):
                return "error no response to %s" % args[0]
            return "ok %s %d" % (zp.uuid_hex(found[0][0]), found[0][1])
        if verb == "received":
            with self.lock:
                return " ".join(["ok"] + ["%s:%s" % (zp.uuid_hex(k), zp.code_text(a.code).strip("'"))
                                          for k, a in self.received])
        if verb == "close":
            # The client's connect completes in the kernel before this
            # program's accept returns, so wait for the connection itself.
            # After a reconnection the client can see the end of the hello
            # before this program adopts the new connection: wait for one
            # that was not closed here already.
            if not self.wait_for(lambda: self.connection is not None
                                 and self.connection is not self.closed_by_command):
                return "error no connection was accepted"
            with self.lock:
                self.shut(self.connection)
                self.closed_by_command = self.connection
            return "ok"
        if verb == "closed":
            if not self.wait_for(lambda: self.connection is not None and not self.open):
                return "error the connection is still open"
            return "ok"
        if verb == "greet":
            options = {"key": args[0]}
            for option in args[1:]:
                name, _, value = option.partition("=")
                options[name] = value
            with self.lock:
                self.greeting = options
                self.logins = []
            return "ok"
        if verb == "hello":
            options = {"key": args[0], "script": args[1]}
            for option in args[2:]:
                name, _, value = option.partition("=")
                options[name] = value
            with self.lock:
                self.hello_options = options
                self.hello_record = None
            return "ok"
        if verb == "replies":
            if not self.wait_for(lambda: self.hello_record is not None and self.hello_record["over"]):
                return "error the dialogue did not end"
            with self.lock:
                record = self.hello_record
                words = ["ok", "-" if record["class"] is None else "%08x" % record["class"]]
                for atom in record["replies"]:
                    words.append("-" if atom is None else
                                 "%s:%s" % (zp.code_text(atom.code).strip("'"), atom.payload.hex()))
            return " ".join(words)
        if verb == "logins":
            count = int(args[0]) if args else 0
            if not self.wait_for(lambda: len(self.logins) >= count):
                return "error %d logins did not come" % count
            with self.lock:
                return " ".join(["ok"] + ["%s:%d" % (op, result) for op, result in self.logins])
        if verb == "connections":
            with self.lock:
                return "ok %d" % self.accepted
        if verb == "adopted":
            # Accepting a connection and making it the one the commands act
            # on happen apart: a test that reconnects waits for the latter
            # before it sends, or it meets what the last connection left.
            count = int(args[0])
            if not self.wait_for(lambda: self.adopted >= count):
                return "error %d connections were not adopted" % count
            return "ok"
        if verb == "zpsr":
            atom = build_server_registration(args[0], parse_txt(args[1]), args[2], int(args[3]))
            return "ok " + atom.to_bytes().hex()
        if verb == "quit":
            return None
        return "error unknown command %s" % verb

    def stop(self):
        with self.lock:
            self.stopping = True
            self.lock.notify_all()
            if self.connection is not None:
                self.shut(self.connection)


def main():
    peer_control.run(Phone(), backlog=4)


if __name__ == "__main__":
    main()
