#!/usr/bin/env python3
"""A scripted stand-in for the usbmuxd service, for the usbmuxd client tests.

Python 3 standard library only (socket, plistlib, json, threading).

The test opens a listening TCP socket of its own on 127.0.0.1 and starts this
program with --control PORT. The program binds its service socket (127.0.0.1,
--port or any free port), connects back to the control port and sends one
line "port N". From then on the control connection carries one command line
from the test and one answer line from the program at a time:

  script JSON      the script for the next service connection accepted
                   (connections without a script are closed at once)
  always JSON      the script for every connection accepted while no
                   "script" is queued (replaces the previous one; "always
                   null" drops it)
  release NAME     opens the gate NAME for good (steps "gate" wait for it)
  wait NAME        answers once the step "mark" NAME has run, or "error"
                   after 30 s
  requests         the request packets read so far, as "ok" followed by
                   " TAG:HEX" for each (the tag in decimal, the payload in
                   hexadecimal)
  quit             ends the program

Answers are "ok" (with the requests after it) or "error TEXT". The program ends when the
control connection closes (the test process ended, whatever the reason), and
at the latest after --lifetime seconds.

A script is a JSON list of steps, run in order on the connection's thread:

  {"op": "expect"}                 read one request packet and record it
  {"op": "send", "packets": [P...], "from": a, "to": b}
                                   send the packets back to back, or only the
                                   bytes [a, b) of their concatenation (a
                                   packet split over writes, two packets in
                                   one segment)
  {"op": "raw", "hex": "..."}      send raw bytes (the phone's bytes after a
                                   tunnel's Result)
  {"op": "gate", "name": "..."}    wait until the test releases the gate
  {"op": "mark", "name": "..."}    record that the script got here
  {"op": "echo"}                   echo every byte until the peer closes
  {"op": "drain"}                  read and drop bytes until the peer closes
                                   (the steps after it still run)
  {"op": "close"}                  close the connection (the script ends)
  {"op": "tunnel", "port": N}      connect to 127.0.0.1:N (a phone's service
                                   port) and relay bytes both ways until
                                   either side closes, as the service does
                                   after a Connect's Result 0
  {"op": "dispatch", "cases": {"Listen": [...], "Connect": [...]}}
                                   read one request packet, record it as
                                   "expect" does, and go on with the steps
                                   listed for its plist's MessageType (the
                                   connection closes when none are listed):
                                   one script for a client whose order of
                                   connections is not known beforehand

A packet P is one of
  {"kind": "result", "number": N}
  {"kind": "attached", "id": N, "serial": S, "product": N, "location": N,
   "speed": N}                     (properties left out are not sent)
  {"kind": "detached", "id": N}
  {"kind": "plist", "dict": {...}} any dictionary
  {"kind": "text", "text": "..."}  any payload text
and may carry "tag", "version" and "type" (defaults 0x44000030, 1 and 8) and
"length" (the header's length word, to send a lying or oversized header; the
payload is then sent as made, or left out with "payload": false). An
"attached" packet with "properties": false has no Properties dictionary.
"""

import json
import plistlib
import socket
import struct
import threading
import time

import peer_control

HEADER = struct.Struct("<IIII")
DEFAULT_TAG = 0x44000030


def plist_bytes(dictionary):
    return plistlib.dumps(dictionary, fmt=plistlib.FMT_XML, sort_keys=True)


def payload_of(packet):
    kind = packet.get("kind")
    if kind == "result":
        return plist_bytes({"MessageType": "Result", "Number": packet["number"]})
    if kind == "attached":
        properties = {}
        for key, name in (("serial", "SerialNumber"), ("product", "ProductID"),
                          ("location", "LocationID"), ("speed", "ConnectionSpeed")):
            if key in packet:
                properties[name] = packet[key]
        message = {"MessageType": "Attached", "DeviceID": packet["id"]}
        if packet.get("properties", True):
            message["Properties"] = properties
        return plist_bytes(message)
    if kind == "detached":
        return plist_bytes({"MessageType": "Detached", "DeviceID": packet["id"]})
    if kind == "plist":
        return plist_bytes(packet["dict"])
    if kind == "text":
        return packet["text"].encode("utf-8")
    raise ValueError("unknown packet kind %r" % kind)


def packet_bytes(packet):
    payload = payload_of(packet)
    length = packet.get("length", len(payload) + HEADER.size)
    header = HEADER.pack(length & 0xFFFFFFFF, packet.get("version", 1), packet.get("type", 8),
                         packet.get("tag", DEFAULT_TAG))
    if packet.get("payload", True) is False:
        return header
    return header + payload


def recv_exact(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def relay(client, phone):
    """Copies bytes both ways until either side closes; then closes both."""
    phone.settimeout(None)

    def pump(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    back = threading.Thread(target=pump, args=(phone, client), daemon=True)
    back.start()
    pump(client, phone)
    back.join(30)
    phone.close()


class Fake:
    def __init__(self):
        self.lock = threading.Condition()
        self.scripts = []
        self.always = None
        self.gates = set()
        self.marks = set()
        self.requests = []
        self.stopping = False

    # -- the service side -------------------------------------------------
    def serve(self, listener):
        while not self.stopping:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            with self.lock:
                script = self.scripts.pop(0) if self.scripts else self.always
            if script is None:
                connection.close()
                continue
            threading.Thread(target=self.run_script, args=(connection, script),
                             daemon=True).start()

    def read_request(self, connection):
        """Reads and records one request packet; its payload, or None."""
        header = recv_exact(connection, HEADER.size)
        if header is None:
            return None
        length, version, kind, tag = HEADER.unpack(header)
        if length < HEADER.size or length > 1 << 20:
            return None
        payload = recv_exact(connection, length - HEADER.size)
        if payload is None:
            return None
        record = "%d:%s" % (tag, payload.hex())
        with self.lock:
            self.requests.append(record)
            self.lock.notify_all()
        return payload

    def wait_gate(self, name):
        with self.lock:
            return self.lock.wait_for(lambda: name in self.gates or self.stopping, 60)

    def run_script(self, connection, script):
        try:
            for step in script:
                if not self.run_step(connection, step):
                    break
        except OSError:
            pass
        finally:
            connection.close()

    def run_step(self, connection, step):
        op = step["op"]
        if op == "expect":
            return self.read_request(connection) is not None
        elif op == "dispatch":
            payload = self.read_request(connection)
            if payload is None:
                return False
            try:
                message = plistlib.loads(payload).get("MessageType")
            except Exception:  # not a plist: no case applies
                message = None
            for inner in step["cases"].get(message, []) if isinstance(message, str) else []:
                if not self.run_step(connection, inner):
                    return False
            return bool(step["cases"].get(message)) if isinstance(message, str) else False
        elif op == "send":
            data = b"".join(packet_bytes(p) for p in step["packets"])
            data = data[step.get("from", 0):step.get("to", len(data))]
            connection.sendall(data)
        elif op == "raw":
            connection.sendall(bytes.fromhex(step["hex"]))
        elif op == "gate":
            if not self.wait_gate(step["name"]):
                return False
        elif op == "mark":
            with self.lock:
                self.marks.add(step["name"])
                self.lock.notify_all()
        elif op == "echo":
            while True:
                data = connection.recv(65536)
                if not data:
                    return False
                connection.sendall(data)
        elif op == "drain":
            while connection.recv(65536):
                pass
            return True  # a "mark" after it tells the test that the peer closed
        elif op == "close":
            return False
        elif op == "tunnel":
            relay(connection, socket.create_connection(("127.0.0.1", int(step["port"])), timeout=30))
            return False
        else:
            raise ValueError("unknown step %r" % op)
        return True

    # -- the control side -------------------------------------------------
    def command(self, line):
        verb, _, argument = line.partition(" ")
        if verb == "script":
            script = json.loads(argument)
            for step in script:  # refuse a bad script here, not on the connection
                for packet in step.get("packets", []):
                    packet_bytes(packet)
            with self.lock:
                self.scripts.append(script)
            return "ok"
        if verb == "always":
            script = json.loads(argument)
            for step in script or []:
                for packet in step.get("packets", []):
                    packet_bytes(packet)
            with self.lock:
                self.always = script
            return "ok"
        if verb == "release":
            with self.lock:
                self.gates.add(argument)
                self.lock.notify_all()
            return "ok"
        if verb == "wait":
            with self.lock:
                if self.lock.wait_for(lambda: argument in self.marks, 30):
                    return "ok"
            return "error mark %s not reached" % argument
        if verb == "requests":
            with self.lock:
                return " ".join(["ok"] + self.requests)
        if verb == "quit":
            return None
        return "error unknown command %s" % verb

    def stop(self):
        with self.lock:
            self.stopping = True
            self.lock.notify_all()


def main():
    peer_control.run(Fake(), backlog=16)


if __name__ == "__main__":
    main()
