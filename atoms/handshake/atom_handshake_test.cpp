#include "atoms/handshake/atom_handshake.h"

#include <map>
#include <string>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/testing/atom_vectors.h"
#include "gtest/gtest.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ThrownCode;
using atom_test::ToHex;

const char kVectors[] = "atom_handshake_vectors";

// The tests' own keys, as the vector file names them.
std::map<std::string, std::string> Keys() {
  std::map<std::string, std::string> keys;
  for (const auto& v : atom_test::ReadVectors(kVectors, "key", 1, true)) keys[v.fields[0]] = v.rest;
  return keys;
}

template <class Storage>
std::string HandshakeHexOf(const Storage& atom) {
  return atom.IsEmpty() ? "-" : ToHex(atom.GetData(), atom.GetTotalSize());
}

CSerAtom PayloadAtom() {
  CSerAtom payload;
  payload.InitAtom(MakeAtomCode("Pay1"));
  payload.AppendInt32Item(77).AppendTextItem("first message");
  return payload;
}

TEST(AtomHandshake, ResponsesMatchPythonHmac) {
  const auto keys = Keys();
  const auto cases = atom_test::ReadVectors(kVectors, "response", 3, false);
  ASSERT_GT(cases.size(), 20u);
  for (const auto& v : cases) {
    const CAtomHandshakeKey key(keys.at(v.fields[0]).c_str());
    ASSERT_TRUE(key.IsValid());
    uint64_t response = 1;
    ASSERT_TRUE(HandshakeResponse(key, std::stoll(v.fields[1]), response));
    EXPECT_EQ(response, std::stoull(v.fields[2], nullptr, 16)) << v.fields[1];
  }
  // The response hashes the decimal text: 7 and -7 differ.
  const CAtomHandshakeKey key(keys.at("a").c_str());
  uint64_t plus = 0, minus = 0;
  HandshakeResponse(key, 7, plus);
  HandshakeResponse(key, -7, minus);
  EXPECT_NE(plus, minus);
}

TEST(AtomHandshake, KeysAreTenPrintableCharacters) {
  EXPECT_TRUE(CAtomHandshakeKey("abcdefghij").IsValid());
  EXPECT_TRUE(CAtomHandshakeKey(" ~ ~ ~ ~ ~").IsValid());
  EXPECT_FALSE(CAtomHandshakeKey().IsValid());
  EXPECT_FALSE(CAtomHandshakeKey(static_cast<const char*>(nullptr)).IsValid());
  EXPECT_FALSE(CAtomHandshakeKey("abcdefghi").IsValid());
  EXPECT_FALSE(CAtomHandshakeKey("abcdefghijk").IsValid());
  EXPECT_FALSE(CAtomHandshakeKey("abcde\tghij").IsValid());
  EXPECT_FALSE(CAtomHandshakeKey("abcde\x7Fghij").IsValid());
  EXPECT_FALSE(CAtomHandshakeKey("abcd\0fghij", 10).IsValid());
  uint64_t response = 5;
  EXPECT_FALSE(HandshakeResponse(CAtomHandshakeKey("short"), 1, response));
  uint8_t block[64];
  BuildHandshakeKey(CAtomHandshakeKey("abcdefghij"), block);
  EXPECT_EQ(ToHex(block, 12), "6162636465666768696a0000");
  EXPECT_EQ(ToHex(block + 12, 52), std::string(104, '0'));
  const CAtomHandshakeKey original("abcdefghij");
  CAtomHandshakeKey copy;
  copy = original;
  EXPECT_TRUE(copy.IsValid());
}

// Client side against the reference model's answers: 'Logi' with the
// response and payload, or 'Fail' with the version or operation refusal.
TEST(AtomHandshake, AnswerHelloLikeTheReference) {
  const auto keys = Keys();
  const auto cases = atom_test::ReadVectors(kVectors, "answer", 9, false);
  ASSERT_GT(cases.size(), 10u);
  const CSerAtom payload = PayloadAtom();
  for (const auto& v : cases) {
    const CAtomHandshakeKey key(keys.at(v.fields[0]).c_str());
    CAtomHandshakeVersions versions;
    versions.version = std::stoi(v.fields[1]);
    versions.minimum = std::stoi(v.fields[2]);
    versions.maximum = std::stoi(v.fields[3]);
    const Bytes hello = FromHex(v.fields[6]);
    CSerAtomPlainBuffer reply;
    const UlqResult result = versions.AnswerHello(reply, CSerAtomRef(hello.data()), std::stoi(v.fields[4]),
                                                  v.fields[5] == "1" ? payload.GetRef() : CSerAtomRef(), key);
    EXPECT_EQ(result, std::stoi(v.fields[7])) << v.fields[6];
    EXPECT_EQ(HandshakeHexOf(reply), v.fields[8]);
  }
}

TEST(AtomHandshake, CheckLoginLikeTheReference) {
  const auto keys = Keys();
  const auto cases = atom_test::ReadVectors(kVectors, "check", 9, false);
  ASSERT_GT(cases.size(), 10u);
  for (const auto& v : cases) {
    const CAtomHandshakeKey key(keys.at(v.fields[0]).c_str());
    CAtomHandshakeVersions versions;
    versions.minimum = std::stoi(v.fields[1]);
    versions.maximum = std::stoi(v.fields[2]);
    versions.capabilityMask = static_cast<uint32_t>(std::stoul(v.fields[3]));
    const Bytes login = FromHex(v.fields[5]);
    CSerAtom payload = PayloadAtom();  // replaced on success only
    int32_t operation = 1234;
    const int32_t result = CheckHandshakeLogin(versions, payload, operation, std::stoll(v.fields[4]),
                                               CSerAtomRef(login.data()), key);
    EXPECT_EQ(result, std::stoi(v.fields[6])) << v.fields[5];
    if (v.fields[7] != "-") {
      EXPECT_EQ(operation, std::stoi(v.fields[7])) << v.fields[5];
    }
    if (result == 0) {
      EXPECT_EQ(HandshakeHexOf(payload), v.fields[8]);
    }
  }
}

TEST(AtomHandshake, WelcomeAndReplyLikeTheReference) {
  const CSerAtom payload = PayloadAtom();
  for (const auto& v : atom_test::ReadVectors(kVectors, "welcome", 3, false)) {
    CSerAtomPlainBuffer reply;
    EXPECT_EQ(WriteHandshakeWelcome(reply, std::stoi(v.fields[0]),
                                    v.fields[1] == "1" ? payload.GetRef() : CSerAtomRef()),
              0);
    EXPECT_EQ(HandshakeHexOf(reply), v.fields[2]);
  }
  for (const auto& v : atom_test::ReadVectors(kVectors, "reply", 3, false)) {
    const Bytes reply = FromHex(v.fields[0]);
    CSerAtom received = PayloadAtom();
    EXPECT_EQ(ReadHandshakeReply(received, CSerAtomRef(reply.data())), std::stoi(v.fields[1]));
    if (v.fields[1] == "0") {
      EXPECT_EQ(HandshakeHexOf(received), v.fields[2]) << v.fields[0];
    }
  }
}

// The whole conversation, and what makes it fail.
TEST(AtomHandshake, ConversationAndFailures) {
  const auto keys = Keys();
  const CAtomHandshakeKey key(keys.at("a").c_str());
  const CAtomHandshakeKey otherKey(keys.at("b").c_str());
  CAtomHandshakeVersions greeter{7, 3, 9, 0b101};
  CAtomHandshakeVersions client{5, 6, 8, 0};

  int64_t challenge = 0, second = 0;
  CSerAtomPlainBuffer hello;
  EXPECT_EQ(MakeHandshakeHello(greeter, hello, challenge), 0);
  EXPECT_EQ(hello.GetCode(), kHandshakeHelloCode);
  EXPECT_EQ(hello.GetPayloadSize(), 40u);
  CSerAtomCursor cursor(hello.GetRef());
  EXPECT_EQ(ReadInt32Item(cursor.TakeItem(kSerItemInt32)), 7);
  EXPECT_EQ(ReadUInt32Item(cursor.TakeItem(kSerItemUInt32)), 0b101u);
  EXPECT_EQ(ReadInt64Item(cursor.TakeItem(kSerItemInt64)), challenge);
  CSerAtomPlainBuffer another;
  MakeHandshakeHello(greeter, another, second);
  EXPECT_NE(challenge, second);  // a fresh challenge for every hello

  const CSerAtom payload = PayloadAtom();
  CSerAtomPlainBuffer login;
  ASSERT_EQ(client.AnswerHello(login, hello.GetRef(), 2, payload.GetRef(), key), 0);
  CSerAtom received;
  int32_t operation = 0;
  EXPECT_EQ(CheckHandshakeLogin(greeter, received, operation, challenge, login.GetRef(), key), 0);
  EXPECT_EQ(operation, 2);
  EXPECT_EQ(HandshakeHexOf(received), HandshakeHexOf(payload));
  // The greeter checks against its own challenge and key.
  EXPECT_EQ(CheckHandshakeLogin(greeter, received, operation, second, login.GetRef(), key),
            kHandshakeAuthenticationFailed);
  EXPECT_EQ(CheckHandshakeLogin(greeter, received, operation, challenge, login.GetRef(), otherKey),
            kHandshakeAuthenticationFailed);
  ASSERT_EQ(client.AnswerHello(login, hello.GetRef(), 2, CSerAtomRef(), otherKey), 0);
  EXPECT_EQ(CheckHandshakeLogin(greeter, received, operation, challenge, login.GetRef(), key),
            kHandshakeAuthenticationFailed);

  // Without a key neither side goes on.
  EXPECT_EQ(client.AnswerHello(login, hello.GetRef(), 2, CSerAtomRef(), CAtomHandshakeKey()), kHandshakeFailed);
  EXPECT_EQ(login.GetCode(), kHandshakeFailureCode);
  EXPECT_EQ(ReadInt32Item(CSerAtomCursor(login.GetRef()).NextInt32Item()), kHandshakeFailed);
  ASSERT_EQ(client.AnswerHello(login, hello.GetRef(), 2, CSerAtomRef(), key), 0);
  EXPECT_EQ(CheckHandshakeLogin(greeter, received, operation, challenge, login.GetRef(),
                                CAtomHandshakeKey("not a key")),
            kHandshakeFailed);

  // No reply is a failure, not a welcome.
  EXPECT_EQ(ReadHandshakeReply(received, CSerAtomRef()), kSerLayoutError);

  EXPECT_STREQ(ResultName(kHandshakeAuthenticationFailed), "Autentication attempt failed");
  EXPECT_STREQ(ResultName(kHandshakeDisallowedConnection), "Disallowed connection type");
  EXPECT_STREQ(ResultName(kHandshakeFailed), "Handshake failed");
  EXPECT_STREQ(ResultName(MakeUlqFailure(kAtomHandshakeResultFacility, 10)), "UnknownError");
}

// Malformed greetings and logins throw and write nothing.
TEST(AtomHandshake, MalformedAtomsThrow) {
  const CAtomHandshakeKey key("abcdefghij");
  CAtomHandshakeVersions client{5, 1, 9, 0};
  CSerAtomPlainBuffer hello;
  hello.InitAtom(kHandshakeHelloCode);
  hello.AppendInt32Item(4).AppendInt32Item(1).AppendInt64Item(3);  // mask as an int32 item
  CSerAtomPlainBuffer reply;
  reply.InitAtom(MakeAtomCode("Keep"));
  EXPECT_EQ(ThrownCode([&] { client.AnswerHello(reply, hello.GetRef(), -1, CSerAtomRef(), key); }),
            kSerLayoutError);
  EXPECT_EQ(reply.GetCode(), MakeAtomCode("Keep"));
  hello.InitAtom(MakeAtomCode("Hell"));
  EXPECT_EQ(ThrownCode([&] { client.AnswerHello(reply, hello.GetRef(), -1, CSerAtomRef(), key); }),
            kSerLayoutError);
  EXPECT_EQ(ThrownCode([&] { client.AnswerHello(reply, CSerAtomRef(), -1, CSerAtomRef(), key); }),
            kSerLayoutError);
  hello.InitAtom(kHandshakeHelloCode);
  hello.AppendInt32Item(4).AppendUInt32Item(1);  // no challenge
  EXPECT_EQ(ThrownCode([&] { client.AnswerHello(reply, hello.GetRef(), -1, CSerAtomRef(), key); }),
            kSerLayoutError);
  EXPECT_EQ(reply.GetCode(), MakeAtomCode("Keep"));

  CAtomHandshakeVersions greeter{5, 1, 9, 1};
  CSerAtom payload;
  int32_t operation = 0;
  CSerAtomPlainBuffer login;
  EXPECT_EQ(ThrownCode([&] { CheckHandshakeLogin(greeter, payload, operation, 1, CSerAtomRef(), key); }),
            kSerLayoutError);
  login.InitAtom(kHandshakeLoginCode);
  login.AppendInt32Item(5).AppendInt32Item(1).AppendInt32Item(0);  // response as an int32 item
  EXPECT_EQ(ThrownCode([&] { CheckHandshakeLogin(greeter, payload, operation, 1, login.GetRef(), key); }),
            kSerLayoutError);
  login.InitAtom(kHandshakeFailureCode);  // 'Fail' without its code
  EXPECT_EQ(ThrownCode([&] { CheckHandshakeLogin(greeter, payload, operation, 1, login.GetRef(), key); }),
            kSerLayoutError);
  EXPECT_EQ(ThrownCode([&] { ReadHandshakeReply(payload, login.GetRef()); }), kSerLayoutError);
  login.InitAtom(MakeAtomCode("Wrng"));
  EXPECT_EQ(ThrownCode([&] { CheckHandshakeLogin(greeter, payload, operation, 1, login.GetRef(), key); }),
            kSerLayoutError);
}

}  // namespace
