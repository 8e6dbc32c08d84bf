#!/usr/bin/env python3
"""A stored latency block for the receiver group: one whole 'ldgS' atom as
the channel client would hand it in, built with the latency database's own
generator over the independent atom model.

Lines: latency <name> <hex>
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "delay", "testdata"))
import latency_database_vectors as ldb  # noqa: E402


def main(path):
    camera = ldb.CAMERA
    block = ldb.database(*ldb.entry_atoms(camera, ldb.versions_atom(3, 2, 1)))
    with open(path, "w") as out:
        out.write("latency valid " + ldb.hex_of(block) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
