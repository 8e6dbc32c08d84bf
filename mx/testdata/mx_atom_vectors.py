#!/usr/bin/env python3
"""Bytes of the module exchange layer's atoms from the independent reference
model tests/oracles/zp_atoms.py.

Lines: build <name> <hex>   the atom the C++ test writes under the same name
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

GENERIC_EXCEPTION = 0x45676E78  # its bytes read "xngE"


def exception(version, code, text):
    return zp.container(GENERIC_EXCEPTION, zp.int32_item(version), zp.int32_item(code), zp.text_item(text))


def builds():
    yield "exception_5_abc", exception(1, 5, "abc")
    yield "exception_null_text", exception(1, -1, "")
    yield "exception_negative", exception(1, -10101000, "MxGenericException version too new")


def main():
    with open(sys.argv[1], "w") as out:
        for name, atom in builds():
            out.write("build %s %s\n" % (name, atom.to_bytes().hex()))


if __name__ == "__main__":
    main()
