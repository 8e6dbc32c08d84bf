/*
 * Tests the address value from its text forms down to its bytes. Parse results are checked against
 * field offsets, against Format's output and against vector files judged by other implementations,
 * and failed parses must leave an all-zero value. Further tests pin the exact buffer sizes at
 * which Format gives up, the sort order across families, the usbmuxd accessors and how many bytes
 * are copied from platform structures. FormatOf and IsAllZero carry the checks shared by most of
 * them.
 */
#include "net/network_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/string_builder.h"

namespace {

// Besides returning the text, checks the rules that hold for each call: the text with its NUL
// stays within size, and the result is 0 exactly when the text is not "(Error)". For that size
// must be at least 8, or the error word itself is cut, and at most 256.
std::string FormatOf(const CNetworkAddress& address, bool omitPort = false, int32_t size = 127) {
  char buffer[256];
  // The filler shows up in the text if Format leaves out the NUL or writes nothing.
  std::memset(buffer, 'x', sizeof buffer);
  const int32_t result = address.Format(buffer, size, omitPort);
  std::string text(buffer);
  EXPECT_LT(static_cast<int32_t>(text.size()), size);  // bounded, NUL-terminated
  EXPECT_EQ(result == 0, text != "(Error)") << text;
  return text;
}

bool IsAllZero(const CNetworkAddress& address) {
  return std::all_of(address.GetBytes(), address.GetBytes() + kNetworkAddressSize,
                     [](uint8_t b) { return b == 0; });
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Two digits make one byte; an odd last digit is dropped, which the callers notice by checking
  // for 16 bytes.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A platform socket address in storage as large as the value itself.
struct alignas(8) SockAddrBuffer {
  // Full size, because the constructor under test copies up to 128 bytes when it does not know the
  // family.
  uint8_t bytes[kNetworkAddressSize];
};

}  // namespace

TEST(NetworkAddress, NoneAndUnspecifiedAddresses) {
  const CNetworkAddress none;
  EXPECT_EQ(none.GetFamily(), kNetworkFamilyIPv4);
  EXPECT_EQ(none.GetIPv4(), 0xFFFFFFFFu);
  EXPECT_EQ(none.GetPort(), 0);
  EXPECT_TRUE(none.IsNone());
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.IsIP());
  EXPECT_EQ(none.GetSockAddrLength(), 16);
  EXPECT_EQ(FormatOf(none), "255.255.255.255");
  // The first 8 bytes hold family, port and address; everything after them must be zero.
  for (int32_t i = 8; i < kNetworkAddressSize; ++i) EXPECT_EQ(none.GetBytes()[i], 0) << i;

  const CNetworkAddress zero = CNetworkAddress::Unspecified();
  EXPECT_TRUE(IsAllZero(zero));
  EXPECT_EQ(zero.GetSockAddrLength(), 128);
  EXPECT_FALSE(zero.IsValid());
  EXPECT_FALSE(zero.IsNone());
  // The two special addresses differ already in length, 16 against 128.
  EXPECT_NE(none, zero);
  EXPECT_EQ(FormatOf(zero), "(Error)");

  // The none address orders before every IPv6 address, the lowest included.
  EXPECT_LT(none.Compare(CNetworkAddress::Parse("::")), 0);
  // The none address has an ordinary text, so Parse can return it with family IPv4: checking the
  // family for 0 does not detect it.
  EXPECT_EQ(CNetworkAddress::Parse("255.255.255.255"), none);
  EXPECT_FALSE(CNetworkAddress::Parse("255.255.255.255:1").IsNone());
}

// Parse, Format and Parse again. Every failure must leave all 128 bytes zero.
TEST(NetworkAddress, TextFormsRoundTrip) {
  struct Case {
    const char* text;
    // What Format gives for the parsed value, which need not be the input: a port of 0 disappears
    // and hex digits come out in lower case.
    const char* printed;  // null: the parse fails
    const char* printedWithoutPort;
  };
  // 300 characters between the brackets are more than the 256-byte host buffer takes.
  const std::string longBracket = "[" + std::string(300, '1') + "]:80";
  // There is no colon, so the 5000 digits go to the platform conversion directly and not through
  // the host buffer.
  const std::string longIPv4 = std::string(5000, '1') + ".1";
  const std::string serial87 = std::string(87, 's');
  const std::string usbmuxd87 = "$Usbmuxd:[" + serial87 + "]";
  const std::string usbmuxd88 = "$Usbmuxd:[" + std::string(88, 's') + "]";
  // The letter a is a hex digit and passes the character check, so only the distance matters: the
  // port's colon stands at 5 + 200 = 205, past the limit of 200. In nearPort it stands at 155 and
  // is found.
  const std::string farPort = "[::1]" + std::string(200, 'a') + ":80";
  const std::string nearPort = "[::1]" + std::string(150, 'a') + ":80";
  // IPv4 ports wrap while usbmuxd ports do not: 70000 becomes 70000 - 65536 = 4464 in the first
  // group, but 65535 in a usbmuxd text is ignored and the rest of the address is kept.
  const Case cases[] = {
      // IPv4: the last colon splits off the port; only its low 16 bits count.
      {"127.0.0.1:27015", "127.0.0.1:27015", "127.0.0.1"},
      {"1.2.3.4", "1.2.3.4", "1.2.3.4"},
      {"1.2.3.4:70000", "1.2.3.4:4464", "1.2.3.4"},
      {"1.2.3.4:12345678901234567890", "1.2.3.4:2770", "1.2.3.4"},
      {"1.2.3.4:", "1.2.3.4", "1.2.3.4"},
      {"1.2.3.4:0:80", nullptr, nullptr},
      {"1.2.3", nullptr, nullptr},
      {"256.1.1.1", nullptr, nullptr},
      {"1.2.3.4 ", nullptr, nullptr},
      {"", nullptr, nullptr},
      {".", nullptr, nullptr},
      {"localhost:80", nullptr, nullptr},
      {longIPv4.c_str(), nullptr, nullptr},
      // IPv6: the host between the brackets, the port after the next colon.
      {"[fe80::1]:9372", "[fe80::1]:9372", "fe80::1"},
      {"fe80::1", "fe80::1", "fe80::1"},
      {"[fe80::1]", "fe80::1", "fe80::1"},
      {"[::1]:0", "::1", "::1"},
      {"[::1]:65535", "[::1]:65535", "::1"},
      {"[::ffff:1.2.3.4]:80", "[::ffff:1.2.3.4]:80", "::ffff:1.2.3.4"},
      {"[2001:DB8::A]:80", "[2001:db8::a]:80", "2001:db8::a"},
      {nearPort.c_str(), "[::1]:80", "::1"},
      {farPort.c_str(), "::1", "::1"},  // the colon lies beyond the first 200 characters
      {"]::1[", nullptr, nullptr},
      {"[::1", nullptr, nullptr},
      {"[::1]]:80", nullptr, nullptr},
      {"[fe80::1%1]:80", nullptr, nullptr},
      {longBracket.c_str(), nullptr, nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr, nullptr},
      // usbmuxd devices: [serial], #device id, port, each optional.
      {"$Usbmuxd:#12:9372", "$Usbmuxd:#12:9372", "$Usbmuxd:#12:9372"},
      {"$Usbmuxd:[abc]", "$Usbmuxd:[abc]", "$Usbmuxd:[abc]"},
      {"$Usbmuxd:[abc]:65535", "$Usbmuxd:[abc]", "$Usbmuxd:[abc]"},
      {"$Usbmuxd:[abc]:#7:80", "$Usbmuxd:[abc]:#7:80", "$Usbmuxd:[abc]:#7:80"},
      {"$Usbmuxd:[abc]:#7", "$Usbmuxd:[abc]:#7", "$Usbmuxd:[abc]:#7"},
      {"$Usbmuxd:[abc]:80", "$Usbmuxd:[abc]:80", "$Usbmuxd:[abc]:80"},
      {"$Usbmuxd:#7", "$Usbmuxd:#7", "$Usbmuxd:#7"},
      {"$Usbmuxd:9372", "$Usbmuxd:9372", "$Usbmuxd:9372"},
      {"$Usbmuxd:65534", "$Usbmuxd:65534", "$Usbmuxd:65534"},
      {"$Usbmuxd:80abc", "$Usbmuxd:80", "$Usbmuxd:80"},
      {"$Usbmuxd:#12x", "$Usbmuxd:#12", "$Usbmuxd:#12"},
      {"$Usbmuxd:[]:#7", "$Usbmuxd:#7", "$Usbmuxd:#7"},
      {"$Usbmuxd:[a]b:80", "$Usbmuxd:[a]", "$Usbmuxd:[a]"},
      {"$Usbmuxd:#99999999999:80", "$Usbmuxd:#2147483647:80", "$Usbmuxd:#2147483647:80"},
      {usbmuxd87.c_str(), usbmuxd87.c_str(), usbmuxd87.c_str()},
      {usbmuxd88.c_str(), nullptr, nullptr},
      {"$Usbmuxd:#0", nullptr, nullptr},
      {"$Usbmuxd:#", nullptr, nullptr},
      {"$Usbmuxd:0", nullptr, nullptr},
      {"$Usbmuxd:65535", nullptr, nullptr},
      {"$Usbmuxd:[abc", nullptr, nullptr},
      {"$Usbmuxd:", nullptr, nullptr},
      {"$Usbmuxd", nullptr, nullptr},
      {"$", nullptr, nullptr},
      {"$usbmuxd:1", nullptr, nullptr},
      {"$Usbmuxd;1", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Shortened so that the 5000-character case does not flood a failure message.
    SCOPED_TRACE(std::string(c.text).substr(0, 80));
    const CNetworkAddress address = CNetworkAddress::Parse(c.text);
    // The constructor taking text must agree with Parse on failures as well.
    EXPECT_EQ(CNetworkAddress(c.text), address);
    if (c.printed == nullptr) {
      // Checks all the bytes, so fields written before a parse gave up would be found here.
      EXPECT_TRUE(IsAllZero(address));
      continue;
    }
    EXPECT_TRUE(address.IsValid());
    EXPECT_EQ(FormatOf(address), c.printed);
    EXPECT_EQ(FormatOf(address, true), c.printedWithoutPort);
    // The printed form must lead back to the same value, even where the input was written
    // differently.
    EXPECT_EQ(CNetworkAddress::Parse(c.printed), address);
  }
  EXPECT_TRUE(IsAllZero(CNetworkAddress::Parse(nullptr)));
}

TEST(NetworkAddress, ParsedFieldsSitWhereTheSocketCallsExpectThem) {
  const CNetworkAddress v4 = CNetworkAddress::Parse("192.168.1.20:27015");
  EXPECT_EQ(v4.GetFamily(), kNetworkFamilyIPv4);
  EXPECT_EQ(v4.GetPort(), 27015);
  EXPECT_EQ(v4.GetIPv4(), 0xC0A80114u);
  // Port 27015 is 0x6987, high byte first, followed by the address as it is read. The comparison
  // starts at offset 2: the first two entries only fill the places of the family, whose byte order
  // depends on the host.
  const uint8_t v4Bytes[8] = {2, 0, 0x69, 0x87, 192, 168, 1, 20};
  EXPECT_EQ(std::memcmp(v4.GetBytes() + 2, v4Bytes + 2, 6), 0);
  EXPECT_TRUE(v4.IsIP());

  const CNetworkAddress v6 = CNetworkAddress::Parse("[fe80::1]:9372");
  EXPECT_EQ(v6.GetFamily(), kNetworkFamilyIPv6);
  EXPECT_EQ(v6.GetSockAddrLength(), 28);
  EXPECT_EQ(v6.GetPort(), 9372);
  EXPECT_EQ(v6.GetIPv4(), 0xFFFFFFFFu);
  // The 16 address bytes run from offset 8 to 23, so the final 1 of "fe80::1" is in byte 23.
  EXPECT_EQ(v6.GetBytes()[8], 0xFE);
  EXPECT_EQ(v6.GetBytes()[9], 0x80);
  EXPECT_EQ(v6.GetBytes()[23], 0x01);
  EXPECT_TRUE(v6.IsIP());
  // Bytes 8 to 15 are part of the IPv6 address here; the accessors must look at the family and not
  // hand them out as a device id.
  EXPECT_EQ(v6.GetDeviceID(), 0);
  EXPECT_EQ(v6.GetSerial(), nullptr);
  EXPECT_EQ(v6.GetDevicePort(), 0xFFFF);

  const CNetworkAddress device = CNetworkAddress::Parse("$Usbmuxd:#12:9372");
  EXPECT_EQ(device.GetFamily(), kNetworkFamilyUsbmuxd);
  EXPECT_EQ(device.GetSockAddrLength(), 104);
  EXPECT_EQ(device.GetDeviceID(), 12);
  EXPECT_EQ(device.GetDevicePort(), 9372);
  EXPECT_EQ(device.GetSerial(), nullptr);
  EXPECT_FALSE(device.IsIP());
  const uint8_t loopback[4] = {127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(device.GetBytes() + 4, loopback, 4), 0);
  // The parsed and the constructed value must agree in all 104 bytes, the loopback field included.
  EXPECT_EQ(device, CNetworkAddress(9372, 12, nullptr));
}

// IPv6 hosts judged by Python's ipaddress and inet_pton
// (testdata/network_address_vectors.py).
TEST(NetworkAddress, IPv6HostsMatchIndependentJudges) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/network_address_vectors.txt");
  ASSERT_TRUE(in) << "vectors missing";
  std::string line;
  int32_t good = 0;
  int32_t bad = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string verdict, text, hex, canonical;
    // A line is a verdict and a text; after "ok" come the 16 bytes in hex and the canonical text.
    // Fields are split at blanks, so a text cannot contain one.
    fields >> verdict >> text;
    SCOPED_TRACE(text);
    if (verdict == "bad") {
      // A refused host must fail in brackets too, where a valid port follows it.
      EXPECT_TRUE(IsAllZero(CNetworkAddress::Parse(text.c_str())));
      EXPECT_TRUE(IsAllZero(CNetworkAddress::Parse(("[" + text + "]:80").c_str())));
      ++bad;
      continue;
    }
    ASSERT_EQ(verdict, "ok");
    fields >> hex >> canonical;
    const std::vector<uint8_t> bytes = FromHex(hex);
    ASSERT_EQ(bytes.size(), 16u);
    const CNetworkAddress bare = CNetworkAddress::Parse(text.c_str());
    ASSERT_EQ(bare.GetFamily(), kNetworkFamilyIPv6);
    EXPECT_EQ(std::memcmp(bare.GetBytes() + 8, bytes.data(), 16), 0);
    // The canonical text is compared literally, so this also pins how the platform prints IPv6:
    // the place of "::" and the letter case.
    EXPECT_EQ(FormatOf(bare), canonical);
    const CNetworkAddress withPort = CNetworkAddress::Parse(("[" + text + "]:443").c_str());
    EXPECT_EQ(withPort.GetPort(), 443);
    EXPECT_EQ(FormatOf(withPort), "[" + canonical + "]:443");
    ++good;
  }
  // Lower bounds on the counts, so that an empty or shortened vector file cannot pass by checking
  // nothing.
  EXPECT_GT(good, 100);
  EXPECT_GT(bad, 10);
}

// IPv6 texts in every standard form, each with the bytes Python's ipaddress
// gives (testdata/ipv6_text_vectors.py): compressed, exploded, "::" over any
// zero run, and a dotted IPv4 in the last 32 bits. Each parses to its bytes,
// bare and in brackets with a port, and what Format writes parses back.
// Mutations of them that Python refuses are refused too.
TEST(NetworkAddress, IPv6TextFormsParseAndRoundTrip) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/ipv6_text_vectors.txt");
  ASSERT_TRUE(in) << "vectors missing";
  std::string line;
  int32_t dotted = 0;
  int32_t count = 0;
  int32_t refused = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string text, hex;
    fields >> text >> hex;
    SCOPED_TRACE(text);
    // A "-" in place of the bytes marks a text that must be refused.
    if (hex == "-") {
      // Bare, a text with one colon at most may still be an IPv4 host.
      EXPECT_NE(CNetworkAddress::Parse(text.c_str()).GetFamily(), kNetworkFamilyIPv6);
      EXPECT_TRUE(IsAllZero(CNetworkAddress::Parse(("[" + text + "]:80").c_str())));
      ++refused;
      continue;
    }
    const std::vector<uint8_t> bytes = FromHex(hex);
    ASSERT_EQ(bytes.size(), 16u);
    // Runs through 1 to 65535 and is never 0, since Format would leave out a port of 0 and with it
    // the brackets.
    const uint16_t port = static_cast<uint16_t>(1 + count % 65535);
    const CNetworkAddress bare = CNetworkAddress::Parse(text.c_str());
    const CNetworkAddress withPort = CNetworkAddress::Parse(("[" + text + "]:" + std::to_string(port)).c_str());
    ASSERT_EQ(bare.GetFamily(), kNetworkFamilyIPv6);
    ASSERT_EQ(withPort.GetFamily(), kNetworkFamilyIPv6);
    EXPECT_EQ(std::memcmp(bare.GetBytes() + 8, bytes.data(), 16), 0);
    EXPECT_EQ(std::memcmp(withPort.GetBytes() + 8, bytes.data(), 16), 0);
    EXPECT_EQ(bare.GetPort(), 0);
    EXPECT_EQ(withPort.GetPort(), port);
    // Both values must survive printing and parsing, the bare one without brackets and the other
    // with them.
    for (const CNetworkAddress& address : {bare, withPort}) {
      const std::string printed = FormatOf(address);
      EXPECT_EQ(CNetworkAddress::Parse(printed.c_str()), address) << printed;
      // Without the port the values can no longer be equal as a whole, so only the 16 address
      // bytes are compared.
      const std::string host = FormatOf(address, true);
      EXPECT_EQ(std::memcmp(CNetworkAddress::Parse(host.c_str()).GetBytes() + 8, bytes.data(), 16), 0) << host;
    }
    // Counts the texts with a dotted tail, so that the check below shows this form was really
    // covered.
    dotted += text.find('.') != std::string::npos;
    ++count;
  }
  EXPECT_GT(count, 2000);
  EXPECT_GT(dotted, 600);
  EXPECT_GT(refused, 1000);

  // An IPv4-compatible address is written with a dotted tail by some
  // platforms ("::0.9.0.2"): that text must read back too.
  const CNetworkAddress compatible = CNetworkAddress::Parse("[::9:2]:80");
  // The text printed here may differ between platforms; only its way back to the same value is
  // required.
  ASSERT_EQ(compatible.GetFamily(), kNetworkFamilyIPv6);
  EXPECT_EQ(CNetworkAddress::Parse(FormatOf(compatible).c_str()), compatible);
  EXPECT_EQ(CNetworkAddress::Parse("::0.9.0.2"), CNetworkAddress::Parse("::9:2"));
}

// Texts that are no IPv6 host, bare or in brackets with a port.
TEST(NetworkAddress, MalformedIPv6TextsFail) {
  const char* const texts[] = {
      // more than 8 groups, or 8 with "::"
      "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "1:2:3:4::5:6:7:8",
      "1:2:3:4:5:6:7:1.2.3.4", "1:2:3:4:5:6::1.2.3.4", "::1:2:3:4:5:6:1.2.3.4",
      // fewer than 8 without "::"
      "1:2:3:4:5:6:7", "1:2:3:4:5:6:1.2.3",
      // two "::", or a stray colon
      "1::2::3", "::1::", ":::1", "1:::2", ":1::", "1::2:", "::1:", ":", "1:", ":1",
      // groups over 4 hex digits
      "12345::", "::00001", "1:2:3:4:5:6:7:fffff",
      // bad dotted parts, or a dotted part not in the last 32 bits
      "::1.2.3", "::1.2.3.4.5", "::1..3.4", "::.1.2.3", "::256.1.1.1", "::1.2.3.04", "::01.2.3.4",
      "::1.2.3.4.", "1.2.3.4::", "::1.2.3.4:5", "::1.2.3.4:", "::1.2.3.4::", "::ffff:1.2.3.4.5",
      // trailing junk
      "::1]", "::1.2.3.4]", "fe80::1]:80",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Bare texts take a path through Parse that depends on their dots and colons; the line after
    // it puts the same text in brackets, where the host is cut out first. Both must end in an
    // all-zero value.
    EXPECT_TRUE(IsAllZero(CNetworkAddress::Parse(text)));
    EXPECT_TRUE(IsAllZero(CNetworkAddress::Parse(("[" + std::string(text) + "]:80").c_str())));
  }
}

TEST(NetworkAddress, FormatFailsRatherThanCutting) {
  const CNetworkAddress v6 = CNetworkAddress::Parse("[::1]:8080");
  EXPECT_EQ(FormatOf(v6, false, 19), "(Error)");  // a port needs 20 bytes at least
  EXPECT_EQ(FormatOf(v6, false, 20), "[::1]:8080");
  // The 20-byte minimum applies only when a port is printed.
  EXPECT_EQ(FormatOf(v6, true, 19), "::1");
  const CNetworkAddress longV6 = CNetworkAddress::Parse("[1:2:3:4:5:6:7:8]:65535");
  EXPECT_EQ(FormatOf(longV6, false, 23), "(Error)");  // "]:65535" and the NUL must fit
  EXPECT_EQ(FormatOf(longV6, false, 24), "[1:2:3:4:5:6:7:8]:65535");

  // The longest IPv4 text: 15 characters of host, 6 of port and the NUL make 22 bytes.
  const CNetworkAddress v4 = CNetworkAddress::Parse("255.255.255.254:65535");
  EXPECT_EQ(FormatOf(v4, false, 21), "(Error)");
  EXPECT_EQ(FormatOf(v4, false, 22), "255.255.255.254:65535");
  EXPECT_EQ(FormatOf(v4, false, 15), "(Error)");  // not even the host fits

  // The longest usbmuxd text fits the usual 127 characters exactly.
  const std::string serial(kUsbmuxdSerialMaxLength, 'z');
  // The lowest 64-bit number has the longest decimal form, 20 characters with its sign. With 87
  // characters of serial and a five-digit port no field can be longer.
  const CNetworkAddress device(65535, INT64_MIN, serial.c_str());
  const std::string full = "$Usbmuxd:[" + serial + "]:#-9223372036854775808:65535";
  // 10 characters up to the bracket, 87 of serial, 3 for "]:#", 20 of id and 6 for the port make
  // 126, so with the NUL a size of 127 is just enough.
  ASSERT_EQ(full.size(), 126u);
  EXPECT_EQ(FormatOf(device), full);
  EXPECT_EQ(FormatOf(device, false, 126), "(Error)");
  EXPECT_EQ(FormatOf(CNetworkAddress(0, 0, nullptr)), "(Error)");
  // An empty serial counts as none, just like null, so nothing is left to print.
  EXPECT_EQ(FormatOf(CNetworkAddress(0, 0, "")), "(Error)");
  EXPECT_EQ(FormatOf(CNetworkAddress(5, 0, nullptr)), "$Usbmuxd:5");

  // Called directly, since FormatOf expects the whole error word and this buffer cannot hold it.
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(v4.Format(small, 3, false), -1);
  // Size 3 leaves room for two characters and the NUL.
  EXPECT_STREQ(small, "(E");
  EXPECT_EQ(v4.Format(small, 0, false), -1);
  EXPECT_EQ(v4.Format(nullptr, 10, false), -1);

  CStringBuilder sb;
  sb << "peer " << v6;
  EXPECT_STREQ(sb.GetText(), "peer [::1]:8080");
}

TEST(NetworkAddress, OrdersByLengthThenBytes) {
  const CNetworkAddress http = CNetworkAddress::Parse("9.9.9.9:80");
  const CNetworkAddress https = CNetworkAddress::Parse("1.1.1.1:443");
  EXPECT_EQ(http.Compare(https), -1);  // the port comes first in memory
  EXPECT_EQ(https.Compare(http), 1);
  // With equal ports the host decides.
  EXPECT_EQ(CNetworkAddress::Parse("1.1.1.1:80").Compare(http), -1);

  // In the order expected: IPv4, IPv6, usbmuxd, other families.
  const std::vector<CNetworkAddress> ordered = {
      CNetworkAddress::Parse("1.1.1.1"),       CNetworkAddress::Parse("2.0.0.0"),
      CNetworkAddress(),                       CNetworkAddress::Parse("0.0.0.0:1"),
      CNetworkAddress::Parse("::1"),           CNetworkAddress::Parse("ffff::"),
      CNetworkAddress::Parse("[::]:1"),        CNetworkAddress(0, 0, "a"),
      CNetworkAddress(0, 1, nullptr),          CNetworkAddress(1, 0, nullptr),
      CNetworkAddress::Unspecified(),
  };
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      const int32_t expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(ordered[i].Compare(ordered[j]), expected) << i << " " << j;
      EXPECT_EQ(ordered[i] == ordered[j], i == j);
    }
  }
}

TEST(NetworkAddress, UsbmuxdValuesAndAccessors) {
  const std::string longSerial(200, 'q');
  const CNetworkAddress cut(80, 5, longSerial.c_str());
  ASSERT_NE(cut.GetSerial(), nullptr);
  EXPECT_EQ(std::string(cut.GetSerial()), longSerial.substr(0, kUsbmuxdSerialMaxLength));
  // The serial field starts at offset 16, so this is byte 103, the last of the 104, which must
  // remain the NUL.
  EXPECT_EQ(cut.GetBytes()[16 + kUsbmuxdSerialMaxLength], 0);

  CNetworkAddress device(0, 0, "serial");
  EXPECT_TRUE(device.IsValid());
  EXPECT_FALSE(device.IsIP());
  EXPECT_STREQ(device.GetSerial(), "serial");
  // 0 and not 0xFFFF: the family is usbmuxd, only the port is not set.
  EXPECT_EQ(device.GetDevicePort(), 0);
  device.SetPort(99);  // not an IP address: unchanged
  EXPECT_EQ(device.GetDevicePort(), 0);
  EXPECT_FALSE(CNetworkAddress(0, 0, nullptr).IsValid());
  // A negative id is accepted; validity asks only whether it differs from 0.
  EXPECT_TRUE(CNetworkAddress(0, -3, nullptr).IsValid());
  EXPECT_TRUE(CNetworkAddress(1, 0, nullptr).IsValid());

  CNetworkAddress v6 = CNetworkAddress::Parse("::1");
  v6.SetPort(5353);
  EXPECT_EQ(FormatOf(v6), "[::1]:5353");
  CNetworkAddress none;
  none.SetPort(1);
  EXPECT_FALSE(none.IsNone());
  EXPECT_TRUE(none.IsValid());
}

TEST(NetworkAddress, CopiesPlatformSocketAddressesByFamilyLength) {
  SockAddrBuffer source;
  // The filler reveals both mistakes: a fill that writes past its structure changes it, and a copy
  // that reads too much carries it into the value.
  std::memset(source.bytes, 0xAB, sizeof source.bytes);
  FillSockAddrIPv4(reinterpret_cast<sockaddr_in*>(source.bytes), 0x7F000001u, 27015);
  EXPECT_EQ(source.bytes[16], 0xAB);  // nothing beyond 16 bytes is touched
  const CNetworkAddress v4(reinterpret_cast<const sockaddr*>(source.bytes));
  EXPECT_EQ(v4, CNetworkAddress::Parse("127.0.0.1:27015"));
  EXPECT_EQ(v4.GetBytes()[16], 0);  // bytes beyond the family's length stay zero
  // The typed constructor and the one that goes by the family must give the same value.
  EXPECT_EQ(CNetworkAddress(*reinterpret_cast<const sockaddr_in*>(source.bytes)), v4);

  std::memset(source.bytes, 0xAB, sizeof source.bytes);
  const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  FillSockAddrIPv6(reinterpret_cast<sockaddr_in6*>(source.bytes), loopback6, 443);
  EXPECT_EQ(source.bytes[28], 0xAB);
  const CNetworkAddress v6(reinterpret_cast<const sockaddr*>(source.bytes));
  EXPECT_EQ(v6, CNetworkAddress::Parse("[::1]:443"));
  EXPECT_EQ(v6.GetBytes()[28], 0);
  EXPECT_EQ(CNetworkAddress(*reinterpret_cast<const sockaddr_in6*>(source.bytes)), v6);

  const CNetworkAddress device(80, 12, "abc");
  // Overwrites the whole buffer, so none of the filler is left behind the device's 104 bytes.
  std::memcpy(source.bytes, device.GetBytes(), sizeof source.bytes);
  EXPECT_EQ(CNetworkAddress(reinterpret_cast<const sockaddr*>(source.bytes)), device);
  // What GetSockAddr hands out can be read back by the constructor, which finds the length from
  // the family inside.
  EXPECT_EQ(CNetworkAddress(device.GetSockAddr()), device);

  EXPECT_TRUE(CNetworkAddress(static_cast<const sockaddr*>(nullptr)).IsNone());
}
