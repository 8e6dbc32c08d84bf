#!/usr/bin/env python3
"""Packet-form bytes from the independent reference model
tests/oracles/zp_atoms.py: the packets the writer must send for a run of
counted atoms, and what the reader must deliver and log for a run of packets,
whole or with packets corrupted, lost, repeated and reordered.

An atom list is "-" or comma-separated entries, each "null" (a skipped frame)
or code:payload:uuid in hex ("-" for an empty payload). A packet list is "-"
or comma-separated packets in hex.

Lines:
  checksum <bytes hex> <hash, 16 hex digits> <checksum, 8 hex digits>
  write <unit> <packet size> <counter> <initial uuid> <atoms> <packets>
  read <unit> <packet size> <initial uuid> <packets> <atoms delivered> <log>
where the log is "-" or "level:message" entries separated by "|".
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402
from atom_stream_vectors import describe  # noqa: E402  (the same atom lists)

rng = random.Random(0x9AC7)


def packets_text(packets):
    return ",".join(p.hex() for p in packets) or "-"


def random_atom(unit):
    size = rng.choice([0, 1, 3, 8, 57, 100, 471, 472, 473, 944, 1000, 3000])
    size -= size % unit  # readers deliver payloads in whole units
    uuid = rng.choice([0, 0, 0, rng.getrandbits(128), rng.getrandbits(64)])
    code = rng.choice([zp.fourcc("Msg1"), zp.fourcc("aDat"), rng.getrandbits(32) | 1])
    if code == zp.AUID:
        code = zp.fourcc("Msg2")
    return zp.Atom(code, bytes(rng.getrandbits(8) for _ in range(size)), uuid)


def write_cases():
    u1 = 0x00112233445566778899AABBCCDDEEFF
    cases = [
        # One 100-byte atom: one packet of 140 bytes.
        (1, 512, 0, 0, [zp.Atom("Msg1", bytes(range(100)))]),
        # Two single-packet atoms from counter n: n and n + 1.
        (1, 512, 41, 0, [zp.Atom("Msg1", b"abc"), zp.Atom("Msg2", b"xy")]),
        # An empty payload sends nothing; null frames are skipped.
        (1, 512, 0, 0, [zp.Atom("Msg1", b""), None, zp.Atom("Msg2", b"z")]),
        # An atom of several packets, each numbered; the UUID of an atom and
        # of an 'aUID' atom goes into the headers that follow.
        (1, 512, 7, 0, [zp.Atom("Big1", bytes(rng.getrandbits(8) for _ in range(1000)), u1),
                        zp.Atom("Msg2", b"after")]),
        (1, 64, 0xFFFFFFFE, 5, [zp.uuid_atom(u1), zp.Atom("Msg1", bytes(range(60))),
                                zp.Atom("Msg2", b"q", 9)]),
        # Unit sizes: totals and fragments in whole units, padded with zeros.
        (2, 30, 0, 0, [zp.Atom("Msg1", b"abc"), zp.Atom("Msg2", bytes(range(33)))]),
        (4, 16, 0, 0, [zp.Atom("Msg1", bytes(range(50)))]),
        (8, 6, 0, 0, [zp.Atom("Msg1", bytes(range(17)))]),
    ]
    for _ in range(16):
        unit = rng.choice([1, 1, 2, 4, 8])
        packet = rng.choice([512, 64, 100]) // unit
        atoms = [random_atom(unit) if rng.random() > 0.1 else None for _ in range(rng.randrange(1, 6))]
        cases.append((unit, packet, rng.choice([0, 100, 0xFFFFFFFF]), rng.choice([0, rng.getrandbits(128)]), atoms))
    return cases


def read_case(out, unit, packet_size, initial_uuid, packets):
    reader = zp.PacketReader(packet_size, unit, initial_uuid)
    atoms = reader.feed(b"".join(packets), strict=False)
    log = "|".join("%d:%s" % entry for entry in reader.log) or "-"
    out.write("read %d %d %032x %s %s %s\n" % (unit, packet_size, initial_uuid, packets_text(packets),
                                               describe(atoms), log))


def header_of(packet):
    return zp.PacketHeader.unpack(packet)


def with_header(packet, **fields):
    header = header_of(packet)
    for name, value in fields.items():
        setattr(header, name, value)
    return header.pack() + packet[zp.PACKET_HEADER_SIZE:]


def corrupted(packet):
    data = bytearray(packet)
    i = rng.randrange(zp.PACKET_HEADER_SIZE, len(data))
    data[i] ^= 1 << rng.randrange(8)
    return bytes(data)


def mutations(packets):
    """Runs of the packets with one thing gone wrong, and a few with several."""
    n = len(packets)
    runs = [packets]
    for i in range(n):
        runs.append(packets[:i] + packets[i + 1:])                                  # lost
        runs.append(packets[:i + 1] + packets[i:])                                  # repeated
        runs.append(packets[:i] + [corrupted(packets[i])] + packets[i + 1:])        # corrupted
        runs.append(packets[:i] + [corrupted(packets[i])] + packets[i:])            # corrupted, sent again
        if i + 1 < n:
            runs.append(packets[:i] + [packets[i + 1], packets[i]] + packets[i + 2:])  # reordered
    for _ in range(4):
        run = list(packets)
        for _ in range(rng.randrange(2, 5)):
            if not run:
                break
            i = rng.randrange(len(run))
            what = rng.randrange(4)
            if what == 0:
                del run[i]
            elif what == 1:
                run.insert(i, run[i])
            elif what == 2:
                run[i] = corrupted(run[i])
            else:
                j = rng.randrange(len(run))
                run[i], run[j] = run[j], run[i]
        runs.append(run)
    return runs


def main(path):
    with open(path, "w") as out:
        for data in [b"abc", b"", b"\x00", bytes(range(256)), bytes(rng.getrandbits(8) for _ in range(472))]:
            h = zp.hash_bytes(data)
            out.write("checksum %s %016x %08x\n" % (data.hex() or "-", h, zp.packet_checksum(data)))

        for unit, packet_size, counter, initial, atoms in write_cases():
            packets = zp.encode_packets(atoms, packet_size, unit, initial, counter)
            out.write("write %d %d %d %032x %s %s\n" % (unit, packet_size, counter, initial, describe(atoms),
                                                        packets_text(packets)))
            read_case(out, unit, packet_size, 0, packets)

        # Damaged runs: single-packet atoms, an atom of three packets between
        # them, a UUID change.
        u1 = 0x0F0E0D0C0B0A09080706050403020100
        for unit, packet_size in [(1, 64), (2, 64), (8, 64)]:
            atoms = [zp.Atom("Msg1", b"one!one!"), zp.Atom("Big1", bytes(range(64)) + bytes(range(40)), u1),
                     zp.Atom("Msg2", b"two!two!"), zp.Atom("Msg3", b"3333")]
            packets = zp.encode_packets(atoms, packet_size, unit, 0, 5)
            for run in mutations(packets):
                read_case(out, unit, packet_size, 0x77, run)

        # Invalid headers between good packets: each is logged and its 40
        # bytes skipped; reading goes on with the next header.
        good = zp.encode_packets([zp.Atom("Msg1", b"abcd"), zp.Atom("Msg2", b"efgh")], 512, 1, 0, 1)
        bad_fields = [dict(checksum=0), dict(total=0x1000000, fragment_length=4), dict(magic=0x63EE),
                      dict(fragment_length=0), dict(offset=1), dict(total=3)]
        for fields in bad_fields:
            bad = with_header(good[0], **fields)[:zp.PACKET_HEADER_SIZE]
            read_case(out, 1, 512, 0, [good[0], bad, good[1]])

        # offset + fragment length wrapping in 32 bits passes the header
        # check: the whole packet is skipped as incompletable, in place.
        for offset in [0xFFFFFFFF, 0xFFFFFFFD]:
            read_case(out, 1, 512, 0, [good[0], with_header(good[0], offset=offset), good[1]])


if __name__ == "__main__":
    main(sys.argv[1])
