#include "streaming/outgoing/outgoing_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ZPServiceAddress At(const char* text, int64_t sessionRef = 0, int32_t interfaceIndex = 0) {
  return ZPServiceAddress(CNetworkAddress::Parse(text), sessionRef, interfaceIndex);
}

ZPServiceAddress Usb(int64_t sessionRef) {
  return ZPServiceAddress(CNetworkAddress(62078, 9, "serial"), sessionRef, 0);
}

ZPServiceAddress AllZero() {
  ZPServiceAddress address;
  std::memset(address.mAddress.GetSockAddrStorage(), 0, kNetworkAddressSize);
  return address;
}

std::vector<std::string> Texts(const ZPServiceAddressList& list) {
  std::vector<std::string> texts;
  for (const ZPServiceAddress& address : list) {
    CStringBuilder text;
    address.Print(text);
    texts.emplace_back(text.GetText());
  }
  return texts;
}

TEST(ServiceAddressOrder, Ranks) {
  struct Case {
    ZPServiceAddress address;
    int32_t rank;
  };
  const Case cases[] = {
      {At("127.0.0.1:9000"), 1},     {Usb(0), 2},
      {At("192.168.1.4:9000"), 3},   {At("169.254.3.9:9000"), 4},
      {At("[fe80::1]:9000"), 5},     {ZPServiceAddress(), 7},
      {At("0.0.0.0:0"), 7},          {AllZero(), 7},
      {At("0.0.0.0:9000"), 3},
  };
  for (const Case& c : cases) {
    CStringBuilder text;
    c.address.Print(text);
    EXPECT_EQ(ZPServiceAddressRank(c.address), c.rank) << text.GetText();
  }
}

TEST(ServiceAddressOrder, OrderTable) {
  struct Case {
    const char* name;
    ZPServiceAddressList in;
    ZPServiceAddressList out;
  };
  const std::vector<Case> cases = {
      {"rank decides", {At("[fe80::1]:1"), At("10.0.0.2:1"), At("169.254.0.7:1"), At("127.0.0.1:1")},
       {At("127.0.0.1:1"), At("10.0.0.2:1"), At("169.254.0.7:1"), At("[fe80::1]:1")}},
      {"larger session reference first among network addresses",
       {At("127.0.0.1:1", 1), At("10.0.0.2:1", 5)}, {At("10.0.0.2:1", 5), At("127.0.0.1:1", 1)}},
      {"usbmuxd beats IPv4 whatever the references", {At("10.0.0.2:1", 9), Usb(1)}, {Usb(1), At("10.0.0.2:1", 9)}},
      {"larger reference among usbmuxd addresses", {Usb(1), Usb(4)}, {Usb(4), Usb(1)}},
      {"no-addresses dropped", {ZPServiceAddress(), At("0.0.0.0:0"), AllZero()}, {}},
      {"duplicates kept once each", {At("10.0.0.2:1"), At("10.0.0.2:1")}, {At("10.0.0.2:1"), At("10.0.0.2:1")}},
      {"ties keep list order", {At("10.0.0.3:1"), At("10.0.0.2:1")}, {At("10.0.0.3:1"), At("10.0.0.2:1")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Texts(OrderServiceAddresses(c.in)), Texts(c.out)) << c.name;
  }
}

TEST(ServiceInstructions, ResolveModeTable) {
  // Columns: null, "", "*", "[Block]", other text.
  const char* texts[] = {nullptr, "", "*", "[Block]", "ABC-123"};
  const struct {
    int32_t requested;
    int32_t expected[5];
  } rows[] = {
      {0, {3, 3, 3, 3, 3}}, {1, {3, 3, 3, 3, 3}}, {2, {3, 3, 3, 3, 3}},  {4, {3, 5, 5, 4, 6}},
      {7, {5, 5, 5, 7, 5}}, {8, {6, 6, 6, 8, 6}}, {3, {3, 3, 3, 3, 3}},  {5, {5, 5, 5, 5, 5}},
      {6, {6, 6, 6, 6, 6}}, {42, {42, 42, 42, 42, 42}},
  };
  for (const auto& row : rows) {
    for (int32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(ZPResolveInstructionMode(row.requested, texts[i]), row.expected[i])
          << row.requested << " with " << (texts[i] ? texts[i] : "null");
    }
  }
}

TEST(ServiceInstructions, ConnectionClassAndForms) {
  ZPServiceInstructions instructions;
  const struct {
    int32_t mode;
    uint8_t flag;
    int32_t word;
    const char* longForm;
    const char* shortForm;
  } rows[] = {
      {5, 0, 0x02000000, "CycleAll", "All+"},
      {5, 1, 0x01000000, "CycleAll", "All+"},
      {7, 0, 0x05000000, "CycleDeviceID:dev", "DevID+:dev"},
      {8, 1, 0x04000000, "CycleDeviceIDIndefinitely:dev", "DevID++:dev"},
      {3, 0, 0x02000000, "Index:2", "Idx:2"},
      {2, 0, 0x05000000, "Addresses:{}", "Addr:{}"},
      {0, 0, 0x02000000, "<None>", "<None>"},
      {9, 0, 0x02000000, "<Unknown>", "<Unknown>"},
  };
  instructions.mDeviceID << "dev";
  instructions.mIndex = 2;
  for (const auto& row : rows) {
    instructions.mMode = row.mode;
    instructions.mFlag = row.flag;
    EXPECT_EQ(instructions.GetConnectionClass(), row.word) << row.mode;
    CStringBuilder longText, shortText;
    instructions.Describe(longText, false);
    instructions.Describe(shortText, true);
    EXPECT_STREQ(longText.GetText(), row.longForm);
    EXPECT_STREQ(shortText.GetText(), row.shortForm);
  }
  instructions.mMode = kZPInstructionAddresses;
  instructions.mAddresses = {At("10.0.0.2:1"), At("10.0.0.3:1")};
  CStringBuilder shortText;
  instructions.Describe(shortText, true);
  EXPECT_STREQ(shortText.GetText(), "Addr:{[10.0.0.2:1 SRef:0 Intf:0],...}");
  EXPECT_TRUE(instructions.IsSatisfiable());
  instructions.mMode = kZPInstructionCycleAll;
  EXPECT_FALSE(instructions.IsSatisfiable());  // no browser
}

}  // namespace
