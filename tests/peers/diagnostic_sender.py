#!/usr/bin/env python3
"""A scripted network diagnostic sender for the diagnostic receiver tests.

Python 3 standard library only; the 'tNtD' packets are built with the
reference atom model tests/oracles/zp_atoms.py (six int64 items: Sequence,
SendTime, ServerQueue, IntervalMs and two reserved zeros), one UDP datagram
each. Started with --control PORT like every test peer (peer_control.py);
its TCP service socket is not used. Commands:

  send HOST PORT FROM INTERVAL SEQ...
                 sends one packet per sequence number, in order, to
                 HOST:PORT from a socket bound to FROM (any port); every
                 packet has IntervalMs INTERVAL, SendTime 0 and ServerQueue
                 the low 16 bits of the sequence number times 10; answers "sent N"
  short HOST PORT FROM SEQ
                 sends a packet of only two items (Sequence SEQ, SendTime
                 0), which the receiver must reject; answers "sent 1"
  quit

Each datagram carries one atom in the packet form of atoms over datagrams
(a 40-byte header and the payload), as the system's datagram sockets write
them; every sending socket numbers its packets from 0.
"""

import os
import socket
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "oracles"))
import peer_control  # noqa: E402
import zp_atoms as zp  # noqa: E402

CODE = zp.fourcc("tNtD")


def diagnostic_atom(values):
    atom = zp.Atom(CODE)
    for value in values:
        atom.append_scalar(zp.ITEM_INT64, value)
    return atom


class Sender:
    def serve(self, listener):
        pass

    def command(self, line):
        words = line.split()
        if not words or words[0] == "quit":
            return None
        if words[0] not in ("send", "short") or len(words) < 5:
            return "error unknown command %s" % line
        host, port, source = words[1], int(words[2]), words[3]
        if words[0] == "short":
            atoms = [diagnostic_atom((int(words[4]), 0))]
        else:
            interval = int(words[4])
            atoms = [diagnostic_atom((int(word), 0, (int(word) & 0xFFFF) * 10, interval, 0, 0)) for word in words[5:]]
        writer = zp.PacketWriter()
        datagrams = []
        for atom in atoms:
            packets = writer.write(atom)
            if len(packets) != 1:
                return "error %d packets for one atom" % len(packets)
            datagrams.extend(packets)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.bind((source, 0))
            for datagram in datagrams:
                udp.sendto(datagram, (host, port))
        return "sent %d" % len(datagrams)

    def stop(self):
        pass


def main():
    peer_control.run(Sender(), backlog=1)


if __name__ == "__main__":
    main()
