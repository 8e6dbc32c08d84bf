#!/usr/bin/env python3
"""Handshake known answers: keyed responses from python3's own hmac module,
and the handshake atoms from the independent reference model
tests/oracles/zp_atoms.py. The keys are the tests' own.

Lines (hex lower-case, "-" for none):
  key <name> <key text>
  response <key name> <challenge> <response hex>
  answer <key> <version> <min> <max> <operation> <payload 0|1> <hello hex> <result> <reply hex>
  check <key> <min> <max> <mask> <challenge> <login hex> <result> <operation|-> <payload hex>
  welcome <code> <payload 0|1> <reply hex>
  reply <reply hex> <code> <payload hex>
"""
import hashlib
import hmac
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "oracles"))
import zp_atoms as zp  # noqa: E402

KEYS = {"a": "Tarnix-T3s", "b": "0123456789"}
rng = random.Random(0x4A4D)


def response(key, challenge):
    digest = hmac.new(key.encode("ascii"), b"%d" % challenge, hashlib.md5).digest()
    return int.from_bytes(digest[:8], "big") ^ int.from_bytes(digest[8:], "big")


def payload_atom():
    return zp.container("Pay1", zp.int32_item(77), zp.text_item("first message"))


def hexs(atom):
    return atom.to_bytes().hex() if atom is not None else "-"


def s32(code):
    return zp.s32(code)


def main(path):
    out = open(path, "w")
    for name, key in KEYS.items():
        out.write("key %s %s\n" % (name, key))
    challenges = [0, 7, -7, 1, -1, 10, 2**63 - 1, -2**63, 123456789012345]
    challenges += [rng.randrange(-2**63, 2**63) for _ in range(12)]
    for name, key in KEYS.items():
        for c in challenges:
            r = response(key, c)
            assert r == zp.handshake_response(c, key)
            out.write("response %s %d %016x\n" % (name, c, r))

    # Client side: greeter version against [min, max], the mask against the operation.
    for greeter, mask, operation in [(5, 0, -1), (3, 1, 0), (9, 1, 0), (2, 0xFFFFFFFF, 5), (4, 0, 0),
                                     (4, 2, 33), (4, 1, 33), (4, 0x80000000, 31), (4, 0x40000000, -2),
                                     (1, 3, -1)]:
        for payload in (0, 1):
            challenge = rng.randrange(-2**63, 2**63)
            hello = zp.build_hello(greeter, mask, challenge)
            versions = zp.HandshakeVersions(version=6, minimum=3, maximum=9)
            result, reply = zp.answer_hello(versions, hello, KEYS["a"], operation,
                                            payload_atom() if payload else None)
            out.write("answer a 6 3 9 %d %d %s %d %s\n" % (operation, payload, hexs(hello), result, hexs(reply)))

    # Greeting side: logins of every kind against versions [3, 9] and a mask.
    challenge = -4242424242
    good = response(KEYS["a"], challenge)
    logins = [
        zp.build_login(5, good, -1, payload_atom()),
        zp.build_login(5, good, 0),
        zp.build_login(3, good, 1, payload_atom()),
        zp.build_login(9, good, 33),
        zp.build_login(2, good, -1),
        zp.build_login(10, good, -1),
        zp.build_login(5, (good + 1) % 2**64, -1),
        zp.build_login(5, response(KEYS["b"], challenge), -1),
        zp.build_login(5, good, 4),
        zp.build_failure(5),
        zp.build_failure(0x8BFE0004),
        zp.build_failure(0),
    ]
    versions = zp.HandshakeVersions(version=7, minimum=3, maximum=9, mask=0b11)
    for login in logins:
        result, operation, payload = zp.check_login(versions, challenge, login, KEYS["a"])
        out.write("check a 3 9 3 %d %s %d %s %s\n" % (challenge, hexs(login), result,
                                                      "-" if operation is None else operation,
                                                      hexs(payload)))

    for code, payload in [(0, 0), (0, 1), (zp.HS_AUTH_FAILED, 0), (zp.HS_CLIENT_TOO_OLD, 1)]:
        reply = zp.write_welcome(code, payload_atom() if payload else None)
        out.write("welcome %d %d %s\n" % (code, payload, hexs(reply)))

    for reply in [zp.build_failure(5), zp.build_failure(0x8BFE0004), zp.build_welcome(payload_atom()),
                  zp.build_welcome(), zp.Atom("Othr").append_int32(1), zp.build_failure(-1)]:
        code, payload = zp.read_handshake_reply(reply)
        out.write("reply %s %d %s\n" % (hexs(reply), code, hexs(payload)))
    out.close()


if __name__ == "__main__":
    main(sys.argv[1])
