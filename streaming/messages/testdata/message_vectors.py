#!/usr/bin/env python3
"""Streaming-message atoms, texts and digests written from the messages'
field tables with the independent reference model tests/oracles/zp_atoms.py
(digests with hashlib.md5 over the documented byte order).

The stream table inside 'sTaM' comes from the stream-table generator of
streaming/endpoint; its origin atom ends with the writer process's ids, here
the stand-ins WRITER, which the tests swap for their own.

Lines (hex is lower-case):
  atom <fixture> <atom hex>
  text <fixture> <text>
  digest <fixture> <md5 hex>
  read <case> <result hex> <atom hex>
      0 when the atom must read, else the result code it must fail with
  bytes <name> <hex>
      loose byte strings (the 'aUID' example)
"""
import hashlib
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "oracles"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "endpoint", "testdata"))
import zp_atoms as zp  # noqa: E402
import stream_info_vectors as si  # noqa: E402

F = zp.fourcc
ZPMG, SMRQ, SMRS, STAM, SCSR, SLSR, SMFR, SMNT = (F(c) for c in ("zpMg", "sMRq", "sMRs", "sTaM", "sCSr", "sLSR",
                                                                  "sMFR", "sMNt"))
AUID, HCID, LXTS, CFTS, CFTV, SDLS, CCPT, SITA, ZPNT, BTTG, ZPSI = (
    F(c) for c in ("aUID", "hcID", "LXts", "cfTS", "cfTV", "sDLS", "CCPt", "sITa", "zpNT", "BtTg", "zpsI"))

# The ids of the fixtures (the C++ tests set the same).
MID = 0x1111222233334444 << 64 | 0x5555666677778888
DEST = 0x3 << 64 | 0x50000
SRC = 0x50000
RCH = 0x7 << 64 | 0x60000
REQ = 0x4444
E_FAIL = -2147467259
INT64_MAX = (1 << 63) - 1


def aUID(u):
    return zp.container(AUID, zp.uuid_item(u))


def message(dest=DEST, src=SRC, mid=MID):
    return zp.container(ZPMG, zp.uuid_item(mid), aUID(dest), aUID(src))


def request(channel=RCH, code=SMRQ):
    legacy = 0x60000 if channel else 0
    return zp.container(code, message(), zp.container(HCID, zp.uint64_item(legacy)), aUID(channel))


def response(req=REQ, result=E_FAIL, code=SMRS):
    return zp.container(code, message(), zp.uuid_item(req), zp.int32_item(result))


def table_message(table):
    return zp.container(STAM, request(), zp.container(CCPT, zp.uint32_item(SITA), table))


def clock_sync(wall=123456789012, whole=42, fraction=0.25):
    return zp.container(SCSR, response(result=0), zp.container(LXTS, zp.int64_item(wall)),
                        zp.container(CFTS, zp.container(CFTV, zp.int64_item(whole), zp.double_item(fraction))))


SUMMARY = (1.5, 0.25, 3.75, 7)
LONG_TERM = (2.5, 0.5, 9.0, 1000)


def summary_atom(s):
    return zp.container(SDLS, zp.double_item(s[0]), zp.double_item(s[1]), zp.double_item(s[2]), zp.int32_item(s[3]))


def latency():
    return zp.container(SLSR, response(result=0), summary_atom(SUMMARY), summary_atom(LONG_TERM))


QCLK = F("Qclk")


def feature(code=QCLK, par0=-5, par1=7, par2="abc", par3=""):
    return zp.container(SMFR, request(), zp.int32_item(zp.s32(code)), zp.int64_item(par0), zp.int64_item(par1),
                        zp.text_item(par2), zp.text_item(par3))


TAG = (0x203, -5, 1.23456, 2.0, "Entered latency spike mode.", "x")
TAG_UNKNOWN = (-1, 0, 0.0, 0.0, "", "")


def tag_atom(t):
    return zp.container(ZPNT, zp.Atom(BTTG), zp.uint32_item(t[0] & 0xFFFFFFFF), zp.int64_item(t[1]),
                        zp.double_item(t[2]), zp.double_item(t[3]), zp.text_item(t[4]), zp.text_item(t[5]))


def notification(t):
    return zp.container(SMNT, request(channel=0), zp.container(CCPT, zp.uint32_item(ZPNT),
                                                               None if t is None else tag_atom(t)))


FIXTURES = {
    "message": message(),
    "message_zero_ids": message(dest=0, src=0),
    "request": request(),
    "request_no_channel": request(channel=0),
    "response": response(),
    "table_message": table_message(si.table([])),
    "table_message_null": table_message(None),
    "clock_sync": clock_sync(),
    "latency": latency(),
    "feature": feature(),
    "feature_default": feature(par0=0, par1=0, par2="", par3=""),
    "notification": notification(TAG),
    "notification_unknown": notification(TAG_UNKNOWN),
    "notification_null": notification(None),
}
SIZES = {"message": 96, "request": 160, "response": 140, "table_message_null": 188, "clock_sync": 220,
         "latency": 284, "feature_default": 230}
for name, size in SIZES.items():
    assert FIXTURES[name].size == size, (name, FIXTURES[name].size)


# ---- Texts

def bare(u):
    high, low = u >> 64, u & zp.M64
    return "0x%x%016x" % (high, low) if high else "0x%x" % low


def angle(u):
    return "<" + bare(u) + ">"


def text_message(dest=DEST, src=SRC):
    return "[ZPMessage mMessageID:%s mDestinationID:%s mSourceID:%s]" % (bare(MID), angle(dest), angle(src))


def text_request(channel=RCH):
    return "[ZPRequestMessage @ZPMessage:%s mLegacyResponseMuxChannelID:<0x%d> mResponseMuxChannelID:%s]" % (
        text_message(), 0x60000 if channel else 0, angle(channel))


def text_response(result=E_FAIL):
    return "[ZPResponseMessage @ZPMessage:%s mRequestID:%s mResult:%d]" % (text_message(), bare(REQ), result)


def text_summary(s):
    return "[Mean:%.3f N:%d StdDev:%.3f Max:%.3f]" % (s[0], s[3], s[1], s[2])


def text_tag(t):
    names = {0x203: "sncPerformanceSpikeModeStarted"}
    return '[%s(%d) Message:"%s" Par0:%d Par1:%.3f Par2:%.3f Par3:"%s"]' % (
        names.get(t[0], "<unknown>"), t[0] & 0xFFFFFFFF, t[4], t[1], t[2], t[3], t[5])


def inner(text):
    """A level's text without its class name and brackets."""
    return text[text.index(" "):-1]


TEXTS = {
    "message": text_message(),
    "request": text_request(),
    "request_no_channel": text_request(channel=0),
    "response": text_response(),
    "table_message_null": "[ZPStreamTableMessage @ZPRequestMessage:%s mTable:(null)]" % text_request(),
    "clock_sync_forever": "[ZPClockSyncResponseMessage @ZPResponseMessage:%s mWallClock:<Forever> "
                          "mTimeBaseClock:42.250]" % text_response(0),
    "latency": "[ZPLatencySummaryResponseMessage @ZPResponseMessage:%s mSummary:%s mLongTermSummary:%s]" % (
        text_response(0), text_summary(SUMMARY), text_summary(LONG_TERM)),
    "feature": "[ZPFeatureRequestMessage @ZPRequestMessage:%s mFeatureCode:%d mPar0:-5 mPar1:7 mPar2:abc mPar3:]" % (
        text_request(), QCLK),
    "notification": "[ZPNotificationMessage @ZPRequestMessage:%s mNotification:%s]" % (text_request(0), text_tag(TAG)),
    "notification_unknown": "[ZPNotificationMessage @ZPRequestMessage:%s mNotification:%s]" % (
        text_request(0), text_tag(TAG_UNKNOWN)),
    "notification_null": "[ZPNotificationMessage @ZPRequestMessage:%s mNotification:(null)]" % text_request(0),
}
assert " mFeatureCode:1365470315 " in TEXTS["feature"]
assert "(4294967295)" in TEXTS["notification_unknown"] and "Par1:1.235" in TEXTS["notification"]
assert "<0x393216>" in TEXTS["request"]


# ---- Digests

def u128(u):
    return struct.pack("<QQ", u & zp.M64, u >> 64)


def d_message():
    return u128(MID) + u128(DEST) + u128(SRC)


def d_request(channel=RCH):
    return d_message() + struct.pack("<Q", 0x60000 if channel else 0) + u128(channel)


def d_response(result=E_FAIL):
    return d_message() + u128(REQ) + struct.pack("<i", result)


def d_summary(s):
    return struct.pack("<dddi", *s)


def d_tag(t):
    return (struct.pack("<Iqdd", t[0] & 0xFFFFFFFF, t[1], t[2], t[3]) + t[4].encode() + b"\0" + t[5].encode() + b"\0")


DIGESTS = {
    "message": d_message(),
    "request": d_request(),
    "response": d_response(),
    "table_message_null": d_request() + bytes(8),
    "clock_sync": d_response(0) + struct.pack("<qqd", 123456789012, 42, 0.25),
    "latency": d_response(0) + d_summary(SUMMARY) + d_summary(LONG_TERM),
    "feature": d_request() + struct.pack("<iqq", zp.s32(QCLK), -5, 7) + b"abc\0" + b"\0",
    "notification": d_request(0) + d_tag(TAG),
    "notification_null": d_request(0) + bytes(8),
}


# ---- Reader cases

def with_children(atom, children):
    return zp.container(atom.code, *children)


def read_cases():
    ok, layout, not_sub, missing = 0, zp.R_LAYOUT, zp.R_NOT_SUBCLASS, zp.R_NO_SERIALIZATION
    cases = []
    m = message().children()
    cases.append(("message_uuid_only", ok, with_children(message(), m[:1])))
    cases.append(("message_second_child_uuid_item", ok, with_children(message(), [m[0], zp.uuid_item(9), m[2]])))
    cases.append(("message_empty_auid", layout, with_children(message(), [m[0], zp.Atom(AUID)])))
    cases.append(("message_no_id", layout, zp.Atom(ZPMG)))
    cases.append(("message_id_short", layout, with_children(message(), [zp.Atom(zp.ITEM_UUID, bytes(8))])))
    # A child whose length runs past its parent counts as missing.
    cut = zp.Atom(ZPMG, struct.pack("<II", zp.ITEM_UUID, 32) + bytes(16))
    cases.append(("message_id_truncated", layout, cut))
    q = request().children()
    cases.append(("request_without_hcid", layout, with_children(request(), [q[0], q[2]])))
    cases.append(("request_hcid_int64", layout,
                  with_children(request(), [q[0], zp.container(HCID, zp.int64_item(0x60000)), q[2]])))
    cases.append(("request_base_missing", layout, with_children(request(), q[1:])))
    cases.append(("request_channel_other_child", ok, with_children(request(), [q[0], q[1], zp.int32_item(1)])))
    r = response().children()
    cases.append(("response_result_uint32", layout, with_children(response(), [r[0], r[1], zp.uint32_item(5)])))
    cases.append(("response_missing_result", layout, with_children(response(), r[:2])))
    cases.append(("response_base_is_request", layout, with_children(response(), [request()] + r[1:])))
    t = table_message(None).children()
    cases.append(("table_ccpt_code_only", ok, table_message(None)))
    cases.append(("table_ccpt_wrong_code", layout,
                  with_children(table_message(None), [t[0], zp.container(CCPT, zp.uint32_item(ZPSI))])))
    cases.append(("table_ccpt_empty", layout, with_children(table_message(None), [t[0], zp.Atom(CCPT)])))
    cases.append(("table_ccpt_missing", layout, with_children(table_message(None), t[:1])))
    # A newer writer's children after the table are skipped; each must still
    # lie wholly inside the section.
    grown = table_message(si.table([]))
    g = grown.children()
    section = g[1].children()
    cases.append(("table_ccpt_child_after_table", ok,
                  with_children(grown, [g[0], zp.container(CCPT, *section, zp.int32_item(77), zp.Atom(F("newr")))])))
    cases.append(("table_ccpt_child_after_table_cut", layout,
                  with_children(grown, [g[0], zp.Atom(CCPT, bytes(zp.container(CCPT, *section).payload)
                                                      + struct.pack("<II", zp.ITEM_INT32, 5) + bytes(4))])))
    cases.append(("table_ccpt_byte_after_table", layout,
                  with_children(grown, [g[0], zp.Atom(CCPT, bytes(zp.container(CCPT, *section).payload) + b"\1")])))
    cases.append(("table_object_stream_description", not_sub, table_message(si.plain())))
    cases.append(("table_object_unknown_class", missing,
                  table_message(zp.container(F("zzzz"), zp.int32_item(1)))))
    cases.append(("table_object_message", not_sub, table_message(message())))
    nested = si.table([])
    for _ in range(40):
        nested = si.table([nested])
    cases.append(("table_nesting_past_limit", layout, table_message(nested)))
    shallow = si.table([])
    for _ in range(3):
        shallow = si.table([shallow])
    cases.append(("table_nesting_within_limit", ok, table_message(shallow)))
    c = clock_sync().children()
    cases.append(("clock_missing_cftv", layout, with_children(clock_sync(), [c[0], c[1], zp.Atom(CFTS)])))
    cases.append(("clock_lxts_uint64", layout,
                  with_children(clock_sync(), [c[0], zp.container(LXTS, zp.uint64_item(1)), c[2]])))
    cases.append(("clock_fraction_nan", ok, clock_sync(fraction=float("nan"))))
    l = latency().children()
    cases.append(("latency_summary_without_count", layout,
                  with_children(latency(), [l[0], zp.container(SDLS, *summary_atom(SUMMARY).children()[:3]), l[2]])))
    f = feature().children()
    cases.append(("feature_code_int64", layout, with_children(feature(), [f[0], zp.int64_item(QCLK)] + f[2:])))
    cases.append(("feature_text_without_nul", ok,
                  with_children(feature(), f[:4] + [zp.Atom(zp.ITEM_TEXT, b"abc"), f[5]])))
    cases.append(("feature_missing_par3", layout, with_children(feature(), f[:5])))
    cases.append(("feature_par2_int32", layout, with_children(feature(), f[:4] + [zp.int32_item(1), f[5]])))
    n = notification(None).children()
    cases.append(("notification_ccpt_code_only", ok, notification(None)))
    cases.append(("notification_wrong_code", layout,
                  with_children(notification(None), [n[0], zp.container(CCPT, zp.uint32_item(SITA))])))
    cases.append(("notification_object_not_tag", not_sub,
                  with_children(notification(None), [n[0], zp.container(CCPT, zp.uint32_item(ZPNT), message())])))
    # Extra children at every level are ignored.
    extra = zp.int32_item(77)
    base = response(result=0)
    base_extra = with_children(base, base.children() + [extra])
    cases.append(("extra_children", ok, with_children(clock_sync(), [base_extra] + c[1:] + [extra])))
    cases.append(("unknown_class", missing, zp.container(F("xxxx"), zp.int32_item(1))))
    return cases


def main(out_path):
    lines = []
    for name, atom in FIXTURES.items():
        lines.append("atom %s %s" % (name, atom.to_bytes().hex()))
    for name, text in TEXTS.items():
        lines.append("text %s %s" % (name, text))
    for name, data in DIGESTS.items():
        lines.append("digest %s %s" % (name, hashlib.md5(data).hexdigest()))
    for name, result, atom in read_cases():
        lines.append("read %s %x %s" % (name, result & 0xFFFFFFFF, atom.to_bytes().hex()))
    lines.append("bytes aUID_example %s" % aUID(1).to_bytes().hex())
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
