#include "streaming/discovery/service_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atoms/core/ser_atom_cursor.h"

namespace {

CNetworkBonjourTXTRecord Record(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  CNetworkBonjourTXTRecord record;
  for (const auto& [key, value] : pairs) {
    record.Append(CNetworkBonjourTXTPair(key.data(), static_cast<int32_t>(key.size()), value.data(),
                                         static_cast<int32_t>(value.size())));
  }
  return record;
}

std::string Hex(const uint8_t* data, uint64_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint64_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The value of key in a record ("" when absent).
std::string ValueOf(const CNetworkBonjourTXTRecord& record, const char* key) {
  for (const CNetworkBonjourTXTPair* pair = record.GetFirst(); pair != nullptr; pair = pair->GetNext()) {
    if (std::string(pair->GetKey().GetText()) == key) {
      return std::string(pair->GetValue().GetText(), static_cast<size_t>(pair->GetValue().GetLength()));
    }
  }
  return "";
}

struct CVectorLine {
  std::string kind;
  std::vector<std::string> fields;
};

std::vector<CVectorLine> ReadVectors() {
  std::vector<CVectorLine> lines;
  std::ifstream in(TARNIX_TEST_DATA_DIR "/service_record_vectors.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    CVectorLine entry;
    words >> entry.kind;
    std::string word;
    while (words >> word) entry.fields.push_back(word);
    lines.push_back(entry);
  }
  return lines;
}

}  // namespace

TEST(ServiceRecordTest, ProtocolVersionTable) {
  struct {
    const char* value;
    uint32_t version;
  } const cases[] = {
      {"2", 2},         {"1", 1},        {"9999", 9999}, {"0", 3},   {"10000", 3},
      {"abc", 3},       {"-5", 3},       {" 7", 7},      {"+8", 8},  {"12abc", 12},
      // atoi would overflow on these; bounded, they read as out of range.
      {"99999999999999999999999", 3},    {"4294967298", 3},
  };
  for (const auto& c : cases) {
    ZPBonjourResolvedDetails details;
    details.ReadTXTRecord(Record({{"ZPr", c.value}}));
    EXPECT_EQ(details.mZephrinVersion, c.version) << c.value;
  }
  // Empty keeps what was there; no key at all leaves 0.
  ZPBonjourResolvedDetails details;
  details.ReadTXTRecord(Record({{"I", "x"}}));
  EXPECT_EQ(details.mZephrinVersion, 0u);
  details.ReadTXTRecord(Record({{"ZPr", "5"}}));
  details.ReadTXTRecord(Record({{"ZPr", ""}}));
  EXPECT_EQ(details.mZephrinVersion, 5u);
}

TEST(ServiceRecordTest, ValuesAgreeWithPythonEncoders) {
  const std::vector<CVectorLine> vectors = ReadVectors();
  ASSERT_FALSE(vectors.empty());
  for (const CVectorLine& v : vectors) {
    ZPBonjourResolvedDetails details;
    if (v.kind == "D") {
      details.ReadTXTRecord(Record({{"D", v.fields[0]}}));
      EXPECT_EQ(details.mSessionRef, std::stoll(v.fields[1])) << v.fields[0];
    } else if (v.kind == "P") {
      details.ReadTXTRecord(Record({{"P", v.fields[0]}}));
      EXPECT_EQ(details.mProductMBI, std::stoll(v.fields[1]));
      EXPECT_EQ(details.mProductCode, std::stoll(v.fields[2]));
      EXPECT_EQ(details.mInstanceID, std::stoll(v.fields[3]));
    } else if (v.kind == "V") {
      details.ReadTXTRecord(Record({{"V", v.fields[0]}}));
      EXPECT_EQ(std::string(details.mVendorDeviceUUID.GetText()), v.fields[1]);
    } else if (v.kind == "N") {
      details.ReadTXTRecord(Record({{"N", v.fields[0]}}));
      EXPECT_EQ(std::string(details.mUTF8Name.GetText()), FromHex(v.fields[1]));
    } else if (v.kind == "zpSR") {
      const std::string name = v.fields[0] == "-" ? "" : v.fields[0];
      const std::string host = v.fields[2] == "-" ? "" : v.fields[2];
      CNetworkBonjourTXTRecord txt;
      if (v.fields[1] != "-") {
        std::istringstream pairs(v.fields[1]);
        std::string pair;
        while (std::getline(pairs, pair, ',')) {
          const size_t colon = pair.find(':');
          txt.Append(CNetworkBonjourTXTPair(pair.substr(0, colon).c_str(), pair.substr(colon + 1).c_str()));
        }
      }
      const CNetworkBonjourServiceDetails written(static_cast<uint16_t>(std::stoi(v.fields[3])),
                                                  host.c_str(), txt);
      CSerAtomPlainBuffer atom;
      WriteServerRegistrationAtom(atom, MakeServiceRegistration(name.c_str(), false), written);
      EXPECT_EQ(Hex(atom.GetData(), atom.GetTotalSize()), v.fields[4]) << name;

      CNetworkBonjourRegistration registration;
      CNetworkBonjourServiceDetails read;
      ASSERT_EQ(ReadServerRegistrationAtom(atom.GetRef(), registration, read), 0);
      EXPECT_EQ(registration, MakeServiceRegistration(name.c_str(), false));
      EXPECT_EQ(read.GetTXTRecord(), txt);
      EXPECT_STREQ(read.GetHost(), host.c_str());
      EXPECT_EQ(read.GetPort(), written.GetPort());
    }
  }
}

TEST(ServiceRecordTest, WrittenRecordReadsBack) {
  const uint8_t vendor[16] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xff};
  ApplicationDescriptor descriptor = *GetApplicationDescriptor();
  descriptor.applicationCode = MakeAtomCode("TEST");
  const std::string longName(50, 'q');
  const CNetworkBonjourServiceDetails details =
      MakeServiceDetails("host.local.", longName.c_str(), vendor, &descriptor, 0x1122334455667788);
  EXPECT_EQ(details.GetPort(), kZPDefaultServicePort);
  EXPECT_EQ(ValueOf(details.GetTXTRecord(), "ZPr"), "2");
  EXPECT_EQ(ValueOf(details.GetTXTRecord(), "D").size(), 10u);

  ZPBonjourResolvedDetails read;
  read.ReadTXTRecord(details.GetTXTRecord());
  EXPECT_EQ(std::string(read.mUTF8Name.GetText()), longName.substr(0, 39));
  EXPECT_EQ(read.mSessionRef, GetSessionReference());
  EXPECT_EQ(std::string(read.mVendorDeviceUUID.GetText()), "deadbeef-0102-0304-0506-0708090a0bff");
  EXPECT_EQ(read.mProductMBI, MakeVersionWord(&descriptor));
  EXPECT_EQ(read.mProductCode, 1);
  EXPECT_EQ(read.mInstanceID, 0x1122334455667788);
  EXPECT_EQ(read.mZephrinVersion, 2u);
  EXPECT_EQ(std::string(read.FormatUSID().GetText()),
            "[USID:%:deadbeef-0102-0304-0506-0708090a0bff:%:1:%:1234605616436508552]");

  const CNetworkBonjourServiceDetails upgrade = MakeUpgradeServiceDetails(nullptr, "n", vendor);
  EXPECT_EQ(upgrade.GetPort(), kZPUpgradeServicePort);
  EXPECT_EQ(ValueOf(upgrade.GetTXTRecord(), "ZPr"), "1");
  EXPECT_EQ(ValueOf(upgrade.GetTXTRecord(), "P"), "");
}

TEST(ServiceRecordTest, FirstUsableAndLastValueRules) {
  ZPBonjourResolvedDetails details;
  // "N" only while no name is set; "I" always replaces.
  details.ReadTXTRecord(Record({{"N", "Rmlyc3Q"}}));  // "First"
  details.ReadTXTRecord(Record({{"N", "U2Vjb25k"}}));  // "Second"
  EXPECT_STREQ(details.mUTF8Name.GetText(), "First");
  details.ReadTXTRecord(Record({{"I", "Later"}, {"N", "U2Vjb25k"}}));
  EXPECT_STREQ(details.mUTF8Name.GetText(), "Later");

  // "V" of fewer than 16 bytes is ignored; the first 16-byte one stays.
  details.ReadTXTRecord(Record({{"V", "AAECAwQFBgcICQoLDA0O"}}));  // 15 bytes
  EXPECT_TRUE(details.mVendorDeviceUUID.IsEmpty());
  details.ReadTXTRecord(Record({{"V", "AAECAwQFBgcICQoLDA0ODw"}}));
  details.ReadTXTRecord(Record({{"V", "_____________________w"}}));
  EXPECT_STREQ(details.mVendorDeviceUUID.GetText(), "00010203-0405-0607-0809-0a0b0c0d0e0f");

  // "P": 9 bytes leave the instance 0, kind 0xFF reads -1; a second "P"
  // does not replace a set one; fewer than 9 bytes change nothing.
  details.ReadTXTRecord(Record({{"P", "AQAAAAAAAAA"}}));  // 8 bytes
  EXPECT_EQ(details.mProductMBI, 0);
  details.ReadTXTRecord(Record({{"P", "AgAAAAAAAAD_"}}));  // 2, kind 0xFF
  EXPECT_EQ(details.mProductMBI, 2);
  EXPECT_EQ(details.mProductCode, -1);
  EXPECT_EQ(details.mInstanceID, 0);
  details.ReadTXTRecord(Record({{"P", "AwAAAAAAAAAD"}}));
  EXPECT_EQ(details.mProductMBI, 2);

  // "D" keeps the last usable value; a short one leaves it.
  details.ReadTXTRecord(Record({{"D", "AAAAAAAAAB"}}));  // 1 << 4 >> 4
  EXPECT_EQ(details.mSessionRef, 1);
  details.ReadTXTRecord(Record({{"D", "AAAA"}}));
  EXPECT_EQ(details.mSessionRef, 1);
  // Keys are case-sensitive.
  details.ReadTXTRecord(Record({{"zpr", "7"}, {"d", "AAAAAAAAAC"}}));
  EXPECT_EQ(details.mSessionRef, 1);
  EXPECT_EQ(details.mZephrinVersion, 0u);
}

TEST(ServiceRecordTest, SessionIDs) {
  const ZPServiceSessionID id =
      MakeBrowseSessionID(CNetworkBonjourRegistration(kZPServiceType, 3, "Phone", "local."), nullptr);
  EXPECT_STREQ(id.mID.GetText(), "[UBID:%:Phone:%:_calzephrin._tcp:%:3:%:local.]");
  EXPECT_STREQ(id.mName.GetText(), "Phone");
  EXPECT_EQ(id.mType, kSessionIDTypeBonjourBasic);
  EXPECT_TRUE(IsBasicBonjourSessionID(id.mID.GetText()));
  EXPECT_STREQ(BasicBonjourSessionIDName(id.mID.GetText()).GetText(), "Phone");

  const ZPServiceSessionID shown =
      MakeBrowseSessionID(CNetworkBonjourRegistration(nullptr, 0, "Phone", nullptr), "Shown");
  EXPECT_STREQ(shown.mID.GetText(), "[UBID:%:Phone:%:<null>:%:0:%:<null>]");
  EXPECT_STREQ(shown.mName.GetText(), "Shown");

  EXPECT_EQ(MakeBrowseSessionID(MakeServiceRegistration(nullptr, false), "x").mType, kSessionIDTypeNone);
  EXPECT_FALSE(IsBasicBonjourSessionID("[USID:%:x]"));
  EXPECT_TRUE(BasicBonjourSessionIDName("[UBID:%:no separator").IsEmpty());
}

TEST(ServiceRecordTest, DefaultRegistrationAtom) {
  CSerAtomPlainBuffer atom;
  const std::string name = "My phone! " + std::string(100, 'z');
  WriteDefaultServerRegistrationAtom(atom, name.c_str(), nullptr);
  CNetworkBonjourRegistration registration;
  CNetworkBonjourServiceDetails details;
  ASSERT_EQ(ReadServerRegistrationAtom(atom.GetRef(), registration, details), 0);
  const std::string instance = registration.GetName();
  EXPECT_EQ(instance, "My-phone-" + std::string(69, 'z'));  // the first 79 characters as a slug
  EXPECT_EQ(registration.GetInterfaceIndex(), 0);
  EXPECT_EQ(details.GetPort(), kZPDefaultServicePort);
  EXPECT_EQ(ValueOf(details.GetTXTRecord(), "V").size(), 22u);

  WriteDefaultServerRegistrationAtom(atom, nullptr, nullptr);
  ASSERT_EQ(ReadServerRegistrationAtom(atom.GetRef(), registration, details), 0);
  EXPECT_STREQ(registration.GetName(), "Zephrin-Server");
}

TEST(ServiceRecordTest, MalformedRegistrationAtoms) {
  CSerAtomPlainBuffer good;
  WriteServerRegistrationAtom(good, MakeServiceRegistration("p", false),
                              MakeServiceDetails("h", "p", nullptr, nullptr, 0));
  const CSerAtomRef ref = good.GetRef();
  CSerAtomCursor cursor(ref);
  const CSerAtomRef rg = cursor.NextItem(true);
  const CSerAtomRef sd = cursor.NextItem(true);

  const auto build = [](uint32_t code, std::initializer_list<CSerAtomRef> children) {
    CSerAtomPlainBuffer atom;
    atom.InitAtom(code);
    for (const CSerAtomRef& child : children) atom.AppendChild(child);
    return atom;
  };
  CSerAtomPlainBuffer intItem;
  intItem.InitAtom(kZPRegistrationAtomCode);
  intItem.AppendInt32Item(1);

  struct {
    const char* what;
    CSerAtomPlainBuffer atom;
    bool registrationReplaced;
  } cases[] = {
      {"wrong code", build(MakeAtomCode("zpSX"), {rg, sd}), false},
      {"children swapped", build(kZPServerRegistrationCode, {sd, rg}), false},
      {"no details", build(kZPServerRegistrationCode, {rg}), false},
      {"registration of the wrong layout", build(kZPServerRegistrationCode, {intItem.GetRef(), sd}), false},
      {"details of the wrong layout",
       build(kZPServerRegistrationCode, {rg, build(kZPServiceDetailsAtomCode, {rg}).GetRef()}), true},
  };
  for (auto& c : cases) {
    CNetworkBonjourRegistration registration(nullptr, 7, "before", nullptr);
    CNetworkBonjourServiceDetails details(5, "before", CNetworkBonjourTXTRecord());
    EXPECT_EQ(ReadServerRegistrationAtom(c.atom.GetRef(), registration, details), kSerLayoutError)
        << c.what;
    EXPECT_EQ(std::string(registration.GetName()), c.registrationReplaced ? "p" : "before") << c.what;
    EXPECT_STREQ(details.GetHost(), "before") << c.what;
  }
  // Anything after the two children is ignored.
  CSerAtomPlainBuffer extended = build(kZPServerRegistrationCode, {rg, sd, rg});
  CNetworkBonjourRegistration registration;
  CNetworkBonjourServiceDetails details;
  EXPECT_EQ(ReadServerRegistrationAtom(extended.GetRef(), registration, details), 0);
}
