#!/usr/bin/env python3
"""What the scripted phone sends a receive endpoint: stream-table messages
('sTaM') and feature requests ('sMFR'), written from their field tables with
the independent reference model tests/oracles/zp_atoms.py through the
stream-table and message generators of streaming/endpoint and
streaming/messages. Every message comes from the phone's module (SRC), is
addressed to its Broadcast id (DEST) and wants its answers on the phone's
response channel (RCH); the ids are those generators'.

Lines (hex is lower-case):
  ids <SRC hex> <DEST hex> <RCH hex>
  send <name> <code> <payload hex>
      an atom for the phone's "atom" command
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "oracles"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testdata"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "messages", "testdata"))
import zp_atoms as zp  # noqa: E402
import stream_info_vectors as si  # noqa: E402
import message_vectors as mv  # noqa: E402

# Video 0x51 (29.97 frames per second), audio 0x61, log 0x71: the recorder of
# the tests names streams by their mux channel id's high word.
V, A, B = si.video, si.audio, si.log

MESSAGES = [
    ("first_V_A", mv.table_message(si.table([V(), A()]))),
    ("equal_V_A", mv.table_message(si.table([V(), A()]))),
    ("drop_A_add_B", mv.table_message(si.table([V(), B()]))),
    ("empty", mv.table_message(si.table([]))),
    ("again_V_B", mv.table_message(si.table([V(), B()]))),
    ("qlat", mv.feature(code=zp.fourcc("Qlat"), par0=0, par1=0, par2="", par3="")),
    ("qxyz", mv.feature(code=zp.fourcc("Qxyz"), par0=0, par1=0, par2="", par3="")),
]


def main(out_path):
    lines = ["ids %032x %032x %032x" % (mv.SRC, mv.DEST, mv.RCH)]
    for name, atom in MESSAGES:
        lines.append("send %s %s %s" % (name, zp.code_text(atom.code).strip("'"), bytes(atom.payload).hex()))
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
