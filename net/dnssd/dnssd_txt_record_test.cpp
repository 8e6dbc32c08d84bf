#include "net/dnssd/dnssd_txt_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/recording_logger.h"

namespace {

using Bytes = std::string;  // byte strings, zero bytes included
using Pairs = std::vector<std::pair<Bytes, Bytes>>;

Bytes TextOf(const CStringBuilder& text) { return Bytes(text.GetText(), static_cast<size_t>(text.GetLength())); }

// The record's pairs as exact byte strings (stricter than operator==, which
// stops at a zero byte), checking the links both ways on the walk.
Pairs PairsOf(const CNetworkBonjourTXTRecord& record) {
  Pairs pairs;
  const CNetworkBonjourTXTPair* previous = nullptr;
  for (const CNetworkBonjourTXTPair* pair = record.GetFirst(); pair != nullptr; pair = pair->GetNext()) {
    EXPECT_EQ(pair->GetPrevious(), previous);
    previous = pair;
    pairs.emplace_back(TextOf(pair->GetKey()), TextOf(pair->GetValue()));
  }
  EXPECT_EQ(record.GetLast(), previous);
  EXPECT_EQ(record.GetCount(), static_cast<int32_t>(pairs.size()));
  return pairs;
}

CNetworkBonjourTXTRecord RecordOf(const Pairs& pairs) {
  CNetworkBonjourTXTRecord record;
  for (const auto& [key, value] : pairs) {
    record.Append(CNetworkBonjourTXTPair(key.data(), static_cast<int32_t>(key.size()), value.data(),
                                         static_cast<int32_t>(value.size())));
  }
  return record;
}

CNetworkBonjourTXTRecord Decode(const Bytes& wire) {
  return CNetworkBonjourTXTRecord(wire.data(), static_cast<int32_t>(wire.size()));
}

Bytes Encode(const CNetworkBonjourTXTRecord& record) { return TextOf(record.Encode()); }

Bytes Entry(const Bytes& body) { return Bytes(1, static_cast<char>(body.size())) + body; }

std::string PrintOf(const CNetworkBonjourTXTRecord& record) {
  CStringBuilder text;
  record.Print(text);
  return TextOf(text);
}

// Installs a recording logger as the process-wide logger for one test.
class GlobalLoggerScope {
 public:
  GlobalLoggerScope() : mLogger(new CRecordingLogger) { SwapGlobalLogger(&mPrevious, CCountedPtr<CRelayLogger>(mLogger.Get())); }
  ~GlobalLoggerScope() { SwapGlobalLogger(nullptr, mPrevious); }
  CRecordingLogger& Logger() { return *mLogger; }

 private:
  CCountedPtr<CRecordingLogger> mLogger;
  CCountedPtr<CRelayLogger> mPrevious;
};

TEST(DnssdTxtRecord, DecodesWireBytes) {
  struct Case {
    const char* name;
    Bytes wire;
    Pairs expected;
  };
  const Bytes full255 = Entry("k=" + Bytes(253, 'v'));
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"value keeps further equals signs", Entry("a=b=c"), {{"a", "b=c"}}},
      {"key with a trailing equals sign has an empty value", Entry("key="), {{"key", ""}}},
      {"key alone", Entry("flag"), {{"flag", ""}}},
      {"entries without a key are skipped, later ones kept",
       Entry("") + Entry("=orphan") + Entry("=") + Entry("abc"),
       {{"abc", ""}}},
      {"an entry running past the end stops decoding", Entry("a=1") + "\x09" "de", {{"a", "1"}}},
      {"a lone length byte at the end stops decoding", Entry("a=1") + "\x01", {{"a", "1"}}},
      {"duplicates kept in wire order", Entry("a=1") + Entry("b") + Entry("a=2"), {{"a", "1"}, {"b", ""}, {"a", "2"}}},
      {"zero bytes survive in key and value", Entry(Bytes("k\0y=v\0l", 7)), {{Bytes("k\0y", 3), Bytes("v\0l", 3)}}},
      {"an entry of 255 bytes fills the record exactly", full255, {{"k", Bytes(253, 'v')}}},
      {"an entry of 255 bytes one byte short", full255.substr(0, 255), {}},
      {"case is kept", Entry("Key=Value") + Entry("KEY=value"), {{"Key", "Value"}, {"KEY", "value"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PairsOf(Decode(c.wire)), c.expected);
  }
  // Null data, or a length of 0 or below over real bytes, decodes nothing.
  const Bytes some = Entry("a=1");
  EXPECT_EQ(CNetworkBonjourTXTRecord(nullptr, 12).GetCount(), 0);
  EXPECT_EQ(CNetworkBonjourTXTRecord(some.data(), 0).GetCount(), 0);
  EXPECT_EQ(CNetworkBonjourTXTRecord(some.data(), -1).GetCount(), 0);
  EXPECT_EQ(CNetworkBonjourTXTRecord(some.data(), INT32_MIN).GetCount(), 0);
}

TEST(DnssdTxtRecord, EncodesWithinTheEntryLimit) {
  struct Case {
    const char* name;
    Pairs pairs;
    Bytes wire;
    size_t logged;  // pairs left out for their length
  };
  const Bytes key60(60, 'k');
  const Bytes exact127Value(127 - 60 - 1, 'v');
  const std::vector<Case> cases = {
      {"key and value", {{"Hello", "World"}}, Entry("Hello=World"), 0},
      {"key alone, written without an equals sign", {{"flag", ""}}, Entry("flag"), 0},
      {"a pair without key is left out silently", {{"", "value"}, {"a", "1"}}, Entry("a=1"), 0},
      {"duplicates written in order", {{"a", "1"}, {"a", "2"}}, Entry("a=1") + Entry("a=2"), 0},
      {"entry of exactly 127 bytes", {{key60, exact127Value}}, Entry(key60 + "=" + exact127Value), 0},
      {"entry of 128 bytes left out", {{key60, exact127Value + "v"}, {"b", ""}}, Entry("b"), 1},
      {"key alone of 127 bytes", {{Bytes(127, 'k'), ""}}, Entry(Bytes(127, 'k')), 0},
      {"key alone of 128 bytes left out", {{Bytes(128, 'k'), ""}}, "", 1},
      {"value alone longer than the limit", {{"k", Bytes(200, 'v')}, {"x", "y"}}, Entry("x=y"), 1},
      {"zero bytes written as they are", {{Bytes("a\0b", 3), Bytes("\0", 1)}}, Entry(Bytes("a\0b=\0", 5)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalLoggerScope scope;
    EXPECT_EQ(Encode(RecordOf(c.pairs)), c.wire);
    EXPECT_EQ(scope.Logger().Count(), c.logged);
  }
  // "key=" decodes to a key with an empty value and goes back as the key alone.
  EXPECT_EQ(Encode(Decode(Entry("key="))), Bytes("\x03key"));
}

// A pair too long for the wire is named in a warning; its value stays out of
// the log.
TEST(DnssdTxtRecord, LogsAPairLeftOutForItsLength) {
  GlobalLoggerScope scope;
  EXPECT_EQ(Encode(RecordOf({{"secretish", Bytes(130, 'S')}})), "");
  const std::vector<CRecordedLine> lines = scope.Logger().Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CNetworkBonjourTXTRecord::Encode");
  EXPECT_EQ(lines[0].level, kLogWarning);
  EXPECT_NE(lines[0].text.find("\"secretish\""), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[0].text.find("140"), std::string::npos) << lines[0].text;
  EXPECT_EQ(lines[0].text.find("SSSS"), std::string::npos) << lines[0].text;
}

TEST(DnssdTxtRecord, PairConstructorsKeepTextsByTheirRules) {
  struct Case {
    const char* key;
    const char* value;
    Bytes expectedKey;
    Bytes expectedValue;
  };
  const std::vector<Case> cases = {
      {"k", "v", "k", "v"},
      {"k", "", "k", ""},
      {"k", nullptr, "k", ""},
      {"", "v", "", ""},
      {nullptr, "v", "", ""},
      {nullptr, nullptr, "", ""},
      {"a", "b=c", "a", "b=c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key ? c.key : "<null>") + "/" + (c.value ? c.value : "<null>"));
    const CNetworkBonjourTXTPair plain(c.key, c.value);
    EXPECT_EQ(TextOf(plain.GetKey()), c.expectedKey);
    EXPECT_EQ(TextOf(plain.GetValue()), c.expectedValue);
  }
  // Counted texts: kept by pointer and length, bytes copied by length.
  const char bytes[] = "keyvalue";
  struct CountedCase {
    const char* key;
    int32_t keyLength;
    const char* value;
    int32_t valueLength;
    Bytes expectedKey;
    Bytes expectedValue;
  };
  const std::vector<CountedCase> counted = {
      {bytes, 3, bytes + 3, 5, "key", "value"},
      {bytes, 3, bytes + 3, 0, "key", ""},
      {bytes, 3, bytes + 3, -4, "key", ""},
      {bytes, 3, nullptr, 5, "key", ""},
      {bytes, 0, bytes + 3, 5, "", ""},
      {bytes, -1, bytes + 3, 5, "", ""},
      {nullptr, 3, bytes + 3, 5, "", ""},
      {"a\0b", 3, "\0", 1, Bytes("a\0b", 3), Bytes("\0", 1)},
  };
  for (const CountedCase& c : counted) {
    const CNetworkBonjourTXTPair pair(c.key, c.keyLength, c.value, c.valueLength);
    EXPECT_EQ(TextOf(pair.GetKey()), c.expectedKey);
    EXPECT_EQ(TextOf(pair.GetValue()), c.expectedValue);
  }
}

TEST(DnssdTxtRecord, ComparesTextsUpToTheirFirstZeroByteAndInOrder) {
  struct Case {
    const char* name;
    Pairs a;
    Pairs b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"same pairs", {{"a", "1"}, {"b", ""}}, {{"a", "1"}, {"b", ""}}, true},
      {"both empty", {}, {}, true},
      {"keys differing in case", {{"Key", "1"}}, {{"key", "1"}}, false},
      {"values differing in case", {{"k", "On"}}, {{"k", "on"}}, false},
      {"texts differing only after a zero byte", {{Bytes("k\0x", 3), Bytes("v\0y", 3)}},
       {{Bytes("k\0z", 3), Bytes("v", 1)}}, true},
      {"same pairs in another order", {{"a", "1"}, {"b", "2"}}, {{"b", "2"}, {"a", "1"}}, false},
      {"another count", {{"a", "1"}}, {{"a", "1"}, {"a", "1"}}, false},
      {"value present against absent", {{"a", "1"}}, {{"a", ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CNetworkBonjourTXTRecord a = RecordOf(c.a);
    const CNetworkBonjourTXTRecord b = RecordOf(c.b);
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(b == a, c.equal);
    EXPECT_EQ(a != b, !c.equal);
    if (c.a.size() == 1 && c.b.size() == 1) {
      EXPECT_EQ(*a.GetFirst() == *b.GetFirst(), c.equal);
      EXPECT_EQ(*a.GetFirst() != *b.GetFirst(), !c.equal);
    }
  }
}

TEST(DnssdTxtRecord, PrintsPairsWithTheirPositions) {
  EXPECT_EQ(PrintOf(RecordOf({{"Hello", "World"}, {"Foo", "Bar"}})), "[0:[Hello=World] 1:[Foo=Bar]]");
  EXPECT_EQ(PrintOf(CNetworkBonjourTXTRecord()), "[]");
  EXPECT_EQ(PrintOf(RecordOf({{"flag", ""}, {"", "lost"}, {"a", "b=c"}})), "[0:[flag] 1:[] 2:[a=b=c]]");
}

TEST(DnssdTxtRecord, CopiesAreDeepAndClearEmpties) {
  CNetworkBonjourTXTRecord original = RecordOf({{"a", "1"}, {"b", ""}, {"a", "2"}});
  CNetworkBonjourTXTRecord copy(original);
  EXPECT_EQ(PairsOf(copy), PairsOf(original));
  EXPECT_NE(copy.GetFirst(), original.GetFirst());
  original.Clear();
  EXPECT_EQ(original.GetFirst(), nullptr);
  EXPECT_EQ(original.GetLast(), nullptr);
  EXPECT_EQ(original.GetCount(), 0);
  EXPECT_EQ(PairsOf(copy), (Pairs{{"a", "1"}, {"b", ""}, {"a", "2"}}));

  original = copy;  // assignment copies too, and a cleared record grows again
  original.Append(CNetworkBonjourTXTPair("c", "3"));
  EXPECT_EQ(copy.GetCount(), 3);
  EXPECT_EQ(PairsOf(original).back(), (std::pair<Bytes, Bytes>{"c", "3"}));

  CNetworkBonjourTXTRecord moved(std::move(original));
  EXPECT_EQ(moved.GetCount(), 4);
  EXPECT_EQ(original.GetCount(), 0);  // NOLINT(bugprone-use-after-move): moved-from is empty
  copy = std::move(moved);
  EXPECT_EQ(copy.GetCount(), 4);

  // A pair copied out of a record is linked to nothing.
  const CNetworkBonjourTXTPair single(*copy.GetFirst()->GetNext());
  EXPECT_EQ(single.GetNext(), nullptr);
  EXPECT_EQ(single.GetPrevious(), nullptr);
  EXPECT_EQ(TextOf(single.GetKey()), "b");
}

// Both directions against the python model of the wire format
// (testdata/dnssd_txt_vectors.py), and every encoded record decodes back to
// the pairs that fit on the wire.
TEST(DnssdTxtRecord, MatchesTheIndependentModel) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/dnssd_txt_vectors.txt");
  ASSERT_TRUE(in) << "vectors missing";
  const auto fromHex = [](const std::string& hex) {
    Bytes bytes;
    if (hex == "-") return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  };
  GlobalLoggerScope quiet;  // over-long pairs are logged; not the subject here
  std::string line;
  int32_t encodes = 0;
  int32_t decodes = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, wireHex, keyHex, valueHex;
    fields >> kind >> wireHex;
    const Bytes wire = fromHex(wireHex);
    Pairs pairs;
    while (fields >> keyHex >> valueHex) pairs.emplace_back(fromHex(keyHex), fromHex(valueHex));
    SCOPED_TRACE(line);
    if (kind == "encode") {
      EXPECT_EQ(Encode(RecordOf(pairs)), wire);
      ++encodes;
    } else {
      ASSERT_EQ(kind, "decode");
      const CNetworkBonjourTXTRecord decoded = Decode(wire);
      EXPECT_EQ(PairsOf(decoded), pairs);
      // What was decoded goes back to the wire as the model writes it.
      Pairs fitting;
      for (const auto& [key, value] : pairs) {
        if ((value.empty() ? key.size() : key.size() + 1 + value.size()) <= 127) fitting.emplace_back(key, value);
      }
      EXPECT_EQ(PairsOf(Decode(Encode(decoded))), fitting);
      ++decodes;
    }
  }
  EXPECT_GT(encodes, 100);
  EXPECT_GT(decodes, 100);
}

}  // namespace
