#!/usr/bin/env python3
"""Stored latency blocks for the auto group's governor restore, built with the
latency database generator (itself on the independent atom model).

Lines (hex is lower-case):
  block <case> <hex>   the bytes of a stored block
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "delay", "testdata"))
import latency_database_vectors as ldb  # noqa: E402


def main(path):
    valid = ldb.database(*ldb.entry_atoms(ldb.CAMERA, ldb.versions_atom(3, 2, 1)))
    lines = ["block valid " + ldb.hex_of(valid)]
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
