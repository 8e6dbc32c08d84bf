#!/usr/bin/env python3
"""Latency database atoms ('ldgS') built from their field tables with the
independent reference model tests/oracles/zp_atoms.py.

Fixture records are (sum, sumOfSquares, min, max, count); a latency record is
nine of them (normal, spike, overall for kinds 0..2), given here as a dict
from position to record (the others zero). The tests build the same values.

Lines (hex is lower-case):
  save <fixture> <hex>      what Save writes for the named fixture database
  load <case> <hex>         an atom for Load (the tests know each case's outcome)
  resave <case> <hex>       what Save writes after loading that case into an
                            empty database
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

F = zp.fourcc
LDGS, LDGX, ZPAT, SLTS, SDLS, STAT = (F(c) for c in ("ldgS", "ldgX", "zpAT", "sLtS", "sDLS", "staT"))
ZERO = (0.0, 0.0, 0.0, 0.0, 0)


def stat_atom(record):
    s, s2, lo, hi, n = record
    return zp.container(STAT, zp.double_item(s), zp.double_item(s2), zp.double_item(lo), zp.double_item(hi),
                        zp.int32_item(n))


def triple(records, count=3):
    return zp.container(zp.ARAY, zp.int32_item(count), *(stat_atom(r) for r in records))


def latency_atom(positions, counts=(3, 3, 3)):
    records = [positions.get(i, ZERO) for i in range(9)]
    return zp.container(SLTS, *(triple(records[3 * t:3 * t + 3] + ([ZERO] if counts[t] == 4 else [])
                                       if counts[t] >= 3 else records[3 * t:3 * t + counts[t]], counts[t])
                               for t in range(3)))


def summary_atom(mean, sd, mx, n):
    return zp.container(SDLS, zp.double_item(mean), zp.double_item(sd), zp.double_item(mx), zp.int32_item(n))


def archetype_atom(signal, hardware, subgroup):
    return zp.container(ZPAT, zp.uint32_item(signal), zp.uint32_item(hardware), zp.uint64_item(subgroup))


def versions_atom(*values):
    return zp.container(LDGX, *(zp.uint32_item(v) for v in values))


# The fixture database: a camera entry stored first, then the default
# archetype's entry.
CAMERA = dict(archetype=(3, 2, 0x123),
              recent={0: (0.5, 0.13, 0.2, 0.3, 2)},
              all_time={0: (1.5, 0.77, 0.2, 0.6, 4), 7: (0.9, 0.81, 0.9, 0.9, 1)},
              summary=(0.25, 0.05, 0.3, 2))
DEFAULT = dict(archetype=(1, 1, 0),
               recent={7: (0.1, 0.01, 0.1, 0.1, 1)},
               all_time={7: (0.1, 0.01, 0.1, 0.1, 1)},
               summary=(0.1, 0.0, 0.6, 1))


def entry_atoms(entry, versions):
    return [latency_atom(entry["recent"]), latency_atom(entry["all_time"]), summary_atom(*entry["summary"]),
            archetype_atom(*entry["archetype"]), versions]


def database(*children):
    return zp.container(LDGS, *children)


def hex_of(atom):
    return atom.to_bytes().hex()


def main(path):
    lines = []
    v3 = versions_atom(3, 3, 3)
    lines.append("save fixture " + hex_of(database(*entry_atoms(DEFAULT, v3), *entry_atoms(CAMERA, v3))))
    lines.append("save empty " + hex_of(database()))

    # Version 1: entries of the two 'sLtS' only; all carry the default
    # archetype, so the last one stays.
    v1 = database(latency_atom({0: (0.4, 0.1, 0.15, 0.25, 2)}), latency_atom({0: (2.0, 1.0, 0.1, 0.9, 8)}),
                  latency_atom({1: (0.3, 0.09, 0.3, 0.3, 1)}), latency_atom({1: (0.6, 0.18, 0.3, 0.3, 2)}))
    lines.append("load v1 " + hex_of(v1))
    lines.append("resave v1 " + hex_of(database(latency_atom({}), latency_atom({1: (0.6, 0.18, 0.3, 0.3, 2)}),
                                                summary_atom(0.0, 0.0, 0.0, 0), archetype_atom(1, 1, 0),
                                                versions_atom(3, 3, 1))))
    # Version 2: an empty 'ldgX'; an entry that ends after its summary.
    v2 = database(latency_atom(CAMERA["recent"]), latency_atom(CAMERA["all_time"]), summary_atom(*CAMERA["summary"]),
                  archetype_atom(*CAMERA["archetype"]), zp.Atom(LDGX),
                  latency_atom({}), latency_atom({2: (0.2, 0.04, 0.2, 0.2, 1)}), summary_atom(0.5, 0.1, 0.9, 3))
    lines.append("load v2 " + hex_of(v2))
    v2_versions = versions_atom(3, 3, 1)
    lines.append("resave v2 " + hex_of(database(
        latency_atom({}), latency_atom({2: (0.2, 0.04, 0.2, 0.2, 1)}), summary_atom(0.0, 0.0, 0.0, 0),
        archetype_atom(1, 1, 0), v2_versions,
        latency_atom({}), latency_atom(CAMERA["all_time"]), summary_atom(0.0, 0.0, 0.0, 0),
        archetype_atom(*CAMERA["archetype"]), v2_versions)))
    # Round trip of the current version.
    lines.append("load v3 " + hex_of(database(*entry_atoms(CAMERA, versions_atom(3, 2, 1)))))
    # Layout errors.
    lines.append("load archetype-without-versions " + hex_of(database(
        latency_atom({}), latency_atom({}), summary_atom(0, 0, 0, 0), archetype_atom(3, 2, 0))))
    lines.append("load versions-without-archetype " + hex_of(database(
        latency_atom({}), latency_atom({}), summary_atom(0, 0, 0, 0), v3)))
    lines.append("load empty " + hex_of(database()))
    lines.append("load one-latency " + hex_of(database(latency_atom({}))))
    lines.append("load wrong-code " + hex_of(zp.container(F("ldgT"), latency_atom({}), latency_atom({}))))
    lines.append("load array-of-two " + hex_of(database(latency_atom({}, (3, 2, 3)), latency_atom({}))))
    lines.append("load array-of-four " + hex_of(database(latency_atom({}), latency_atom({}, (3, 3, 4)))))
    lines.append("load trailing-bytes " + hex_of(zp.Atom(LDGS, database(latency_atom({}), latency_atom({})).payload
                                                        + b"\x01\x02\x03")))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
