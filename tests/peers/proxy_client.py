#!/usr/bin/env python3
"""A scripted client of a relaying proxy, for the proxy session tests.

Python 3 standard library only, over the reference atom model
tests/oracles/zp_atoms.py: it speaks the stream form of the atom protocol
(unit size 1, an 'aUID' atom before every atom that carries a UUID) on one
TCP connection that it opens on command, as a client on the network would.
Started with --control PORT like every test peer (peer_control.py); its own
service socket is not used. UUIDs are 32 hex digits, the high half first.
Commands:

  connect HOST PORT      opens the connection; answers "ok"
  send KEY CODE [HEX]    sends one atom of CODE (payload HEX) keyed with KEY
  wait CODE              answers "ok KEY:HEX" for the first atom of CODE
                         that came, once it came; "error closed" when the
                         connection ended before, "error" after 30 s
  close                  closes the client's end of the connection
  closed                 answers "ok" once the other end closed the
                         connection, or "error" after 30 s
  quit                   ends the program
"""

import os
import socket
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "oracles"))
import peer_control  # noqa: E402
import zp_atoms as zp  # noqa: E402

WAIT_SECONDS = 30


class Client:
    def __init__(self):
        self.lock = threading.Condition()
        self.connection = None
        self.writer = zp.StreamWriter()
        self.received = []
        self.ended = False
        self.failure = None

    def serve(self, listener):
        pass

    def read_loop(self, connection):
        reader = zp.StreamReader()
        try:
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                atoms = reader.feed(data)
                with self.lock:
                    if self.connection is connection:
                        self.received.extend(atoms)
                    self.lock.notify_all()
        except (OSError, zp.AtomError) as error:
            with self.lock:
                if self.connection is connection:
                    self.failure = str(error)
        # A connection the client has already replaced ends late on a busy
        # machine: its end is not the current connection's.
        with self.lock:
            if self.connection is connection:
                self.ended = True
            self.lock.notify_all()

    def command(self, line):
        words = line.split()
        if not words or words[0] == "quit":
            return None
        verb, args = words[0], words[1:]
        if verb == "connect" and len(args) == 2:
            connection = socket.create_connection((args[0], int(args[1])), timeout=WAIT_SECONDS)
            connection.settimeout(None)
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.connection = connection
                self.writer = zp.StreamWriter()
                self.received = []
                self.ended = False
            threading.Thread(target=self.read_loop, args=(connection,), daemon=True).start()
            return "ok"
        if verb == "send" and len(args) in (2, 3):
            atom = zp.Atom(zp.fourcc(args[1]), bytes.fromhex(args[2]) if len(args) == 3 else b"")
            atom.uuid = zp.parse_uuid_text(args[0])
            with self.lock:
                connection = self.connection
                data = self.writer.write(atom)
            if connection is None:
                return "error not connected"
            connection.sendall(data)
            return "ok"
        if verb == "wait" and len(args) == 1:
            code = zp.fourcc(args[0])
            with self.lock:
                found = lambda: [a for a in self.received if a.code == code]  # noqa: E731
                self.lock.wait_for(lambda: found() or self.ended, WAIT_SECONDS)
                if found():
                    atom = found()[0]
                    return "ok %s:%s" % (zp.uuid_hex(atom.uuid), atom.payload.hex())
                return "error closed" if self.ended else "error"
        if verb == "close" and not args:
            with self.lock:
                connection = self.connection
            if connection is None:
                return "error not connected"
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            connection.close()
            return "ok"
        if verb == "closed" and not args:
            with self.lock:
                self.lock.wait_for(lambda: self.ended, WAIT_SECONDS)
                return "ok" if self.ended else "error"
        return "error unknown command %s" % line

    def stop(self):
        with self.lock:
            connection = self.connection
        if connection is not None:
            connection.close()


def main():
    peer_control.run(Client(), backlog=1)


if __name__ == "__main__":
    main()
