#!/usr/bin/env python3
"""Wire bytes for the atom network socket tests, from the independent
reference model tests/oracles/zp_atoms.py.

An atom list is comma-separated code:payload:uuid entries in hex ("-" for an
empty payload), as in atoms/testdata/atom_stream_vectors.py.

Lines:
  peer-stream <stream hex> <atoms the reader delivers>
      bytes a peer sends over TCP, and the atoms an atom stream socket reads
  socket-stream <atoms> <stream hex>
      atoms an atom stream socket writes, and the bytes the peer receives
  size <payload length> <result hex>
      what the network stream reader answers for a header announcing length
  packets <atoms> <packet hex>,<packet hex>,...
      atoms a datagram atom socket writes (512-byte packets), and the
      datagrams that leave it
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

rng = random.Random(0xA70E)


def describe(atoms):
    return ",".join("%08x:%s:%032x" % (a.code, bytes(a.payload).hex() or "-", a.uuid) for a in atoms) or "-"


def payload(size):
    return bytes(rng.getrandbits(8) for _ in range(size))


def main(path):
    u1 = 0x0123456789ABCDEF0011223344556677
    u2 = 0xFEDCBA98765432100000000000000001
    with open(path, "w") as out:
        # What a phone sends: a message before any UUID, one larger than the
        # reader's first storage, an empty one, a UUID change.
        sent = [zp.Atom("Msg1", b"abc"), zp.Atom("aDat", payload(100000), u1), zp.Atom("Msg2", b""),
                zp.Atom("Msg3", payload(1000), u2), zp.Atom("Msg4", payload(9))]
        data = zp.encode_stream(sent)
        out.write("peer-stream %s %s\n" % (data.hex(), describe(zp.decode_stream(data))))

        # What the service sends.
        written = [zp.Atom("Helo", payload(30)), zp.Atom("aDat", payload(70000), u2), zp.Atom("Msg5", b"z")]
        out.write("socket-stream %s %s\n" % (describe(written), zp.encode_stream(written).hex()))

        # The size limit of the network stream sockets: 40 MiB with the header.
        for length in (zp.DEFAULT_MAX_ATOM_SIZE - 8, zp.DEFAULT_MAX_ATOM_SIZE - 7, 0x7FFFFFF8):
            reader = zp.StreamReader(zp.DEFAULT_MAX_ATOM_SIZE, 1, 0)
            result = 0
            try:
                reader.feed(zp.Atom("Big1").header()[:4] + length.to_bytes(4, "little"))
            except zp.AtomError as exc:
                result = exc.result
            out.write("size %d %08x\n" % (length, result))

        # Packets: one atom of three packets, then a single-packet one.
        atoms = [zp.Atom("Diag", payload(1000), u1), zp.Atom("Ping", payload(100))]
        packets = zp.encode_packets(atoms, zp.DEFAULT_PACKET_SIZE, 1, 0, 0)
        out.write("packets %s %s\n" % (describe(atoms), ",".join(p.hex() for p in packets)))


if __name__ == "__main__":
    main(sys.argv[1])
