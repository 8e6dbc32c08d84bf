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
STRING, LIST, DIRECTORY, CLASS, MEMBER, TREE = 0x6D785367, 0x6D78534C, 0x6D784D4F, 0x6D784543, 0x6D78454D, 0x4D78444D
ITEM_CHAR = 0x44000002


def exception(version, code, text):
    return zp.container(GENERIC_EXCEPTION, zp.int32_item(version), zp.int32_item(code), zp.text_item(text))


def builds():
    yield "exception_5_abc", exception(1, 5, "abc")
    yield "exception_null_text", exception(1, -1, "")
    yield "exception_negative", exception(1, -10101000, "MxGenericException version too new")
    member = zp.container(MEMBER, zp.container(STRING, zp.text_item("C::m")))
    klass = zp.container(CLASS, zp.text_item("C"), zp.Atom(ITEM_CHAR, bytes([1])), member)
    yield "directory_d", zp.container(DIRECTORY, zp.text_item("d"), klass)
    leaf_a = zp.container(TREE, zp.uint64_item(1), zp.text_item("a"))
    leaf_b = zp.container(TREE, zp.uint64_item(0xFFFFFFFFFFFFFFFF), zp.text_item("b"))
    yield "tree_root", zp.container(TREE, zp.uint64_item(7), zp.text_item("root"), leaf_a, leaf_b)
    yield "text_list", zp.container(LIST, zp.text_item("one"), zp.text_item(""), zp.text_item("three"))


def main():
    with open(sys.argv[1], "w") as out:
        for name, atom in builds():
            out.write("build %s %s\n" % (name, atom.to_bytes().hex()))


if __name__ == "__main__":
    main()
