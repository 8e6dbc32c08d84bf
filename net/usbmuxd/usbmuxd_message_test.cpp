#include "net/usbmuxd/usbmuxd_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/usbmuxd/usbmuxd_packet.h"

namespace {

std::string MessageFromHex(const std::string& hex) {
  std::string bytes;
  if (hex == "-") return bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string PacketBytes(const CUsbmuxdPacketBuffer& packet) {
  return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetLength());
}

// The requests match, byte for byte, texts that python's plistlib reads as
// the intended dictionaries (testdata/usbmuxd_plist_vectors.py), and so do
// their packets.
TEST(UsbmuxdMessage, RequestsMatchTheIndependentModel) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/usbmuxd_plist_vectors.txt");
  ASSERT_TRUE(in) << "vectors missing";
  std::string line;
  int32_t requests = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    CStringBuilder text;
    std::string textHex, packetHex;
    if (kind == "listen") {
      fields >> textHex >> packetHex;
      EXPECT_TRUE(MakeUsbmuxdListenMessage(text));
    } else if (kind == "connect") {
      int64_t device = 0;
      int32_t port = 0;
      fields >> device >> port >> textHex >> packetHex;
      EXPECT_TRUE(MakeUsbmuxdConnectMessage(text, device, port));
    } else {
      continue;
    }
    SCOPED_TRACE(line.substr(0, 40));
    EXPECT_EQ(std::string(text.GetText()), MessageFromHex(textHex));
    EXPECT_EQ(PacketBytes(MakeUsbmuxdRequestPacket(text.GetText())), MessageFromHex(packetHex));
    ++requests;
  }
  EXPECT_EQ(requests, 7);
}

// The requests read back through the system's own parser: "Listen" holds no
// number, "Connect" for id 7 and port 9372 holds 7 and 39972.
TEST(UsbmuxdMessage, RequestValues) {
  CStringBuilder listen;
  MakeUsbmuxdListenMessage(listen);
  EXPECT_EQ(std::string(listen.GetText()).find("<integer>"), std::string::npos);
  CStringBuilder connect;
  MakeUsbmuxdConnectMessage(connect, 7, 9372);
  const std::string text = connect.GetText();
  EXPECT_NE(text.find("<key>DeviceID</key>\n\t\t<integer>7</integer>"), std::string::npos);
  EXPECT_NE(text.find("<key>PortNumber</key>\n\t\t<integer>39972</integer>"), std::string::npos);
  CStringBuilder negative;
  MakeUsbmuxdConnectMessage(negative, -12, 9373);
  EXPECT_NE(std::string(negative.GetText()).find("<integer>-12</integer>"), std::string::npos);
  EXPECT_NE(std::string(negative.GetText()).find("<integer>40228</integer>"), std::string::npos);
}

std::string Message(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         entries + "</dict>\n</plist>\n";
}

std::string MessageEntry(const std::string& key, const std::string& type, const std::string& value) {
  return "\t<key>" + key + "</key>\n\t<" + type + ">" + value + "</" + type + ">\n";
}

constexpr int32_t kUntouched = 12345;
constexpr int64_t kUntouchedId = 54321;

TEST(UsbmuxdMessage, Classification) {
  const std::string attachedProperties =
      MessageEntry("MessageType", "string", "Attached") + MessageEntry("DeviceID", "integer", "5") +
      "\t<key>Properties</key>\n\t<dict>\n" + MessageEntry("ConnectionSpeed", "integer", "480000000") +
      MessageEntry("DeviceID", "integer", "5") + MessageEntry("LocationID", "integer", "336592896") +
      MessageEntry("ProductID", "integer", "4776") + MessageEntry("SerialNumber", "string", "00008030-001A") + "\t</dict>\n";
  struct Case {
    const char* name;
    std::string text;
    int32_t kind;
    int32_t number;  // kUntouched when not written
    int64_t id;      // kUntouchedId when not written
  };
  const std::vector<Case> cases = {
      {"result 0", Message(MessageEntry("MessageType", "string", "Result") + MessageEntry("Number", "integer", "0")), 3, 0,
       kUntouchedId},
      {"result 3, lower case", Message(MessageEntry("MessageType", "string", "result") + MessageEntry("Number", "integer", "3")),
       3, 3, kUntouchedId},
      {"result without number", Message(MessageEntry("MessageType", "string", "Result")), 0, -100000000, kUntouchedId},
      {"result -99999999", Message(MessageEntry("MessageType", "string", "Result") + MessageEntry("Number", "integer", "-99999999")),
       3, -99999999, kUntouchedId},
      // A number beyond 32 bits must not alias success.
      {"result 2^32", Message(MessageEntry("MessageType", "string", "Result") + MessageEntry("Number", "integer", "4294967296")), 3,
       kUsbmuxdResultOutOfRange, kUntouchedId},
      {"result 2^31", Message(MessageEntry("MessageType", "string", "Result") + MessageEntry("Number", "integer", "2147483648")), 3,
       kUsbmuxdResultOutOfRange, kUntouchedId},
      {"result 2^32 + 2", Message(MessageEntry("MessageType", "string", "Result") + MessageEntry("Number", "integer", "4294967298")),
       3, kUsbmuxdResultOutOfRange, kUntouchedId},
      {"attached", Message(attachedProperties), 1, kUntouched, 5},
      {"attached, no id", Message(MessageEntry("MessageType", "string", "Attached")), 0, kUntouched, -100000000},
      {"detached", Message(MessageEntry("MessageType", "string", "Detached") + MessageEntry("DeviceID", "integer", "-5")), 2,
       kUntouched, -5},
      {"detached -100000000",
       Message(MessageEntry("MessageType", "string", "Detached") + MessageEntry("DeviceID", "integer", "-100000000")), 0, kUntouched,
       -100000000},
      {"other type", Message(MessageEntry("MessageType", "string", "Paired") + MessageEntry("DeviceID", "integer", "1")), 0,
       kUntouched, kUntouchedId},
      {"no type", Message(MessageEntry("Number", "integer", "0")), 0, kUntouched, kUntouchedId},
      {"type not a string", Message(MessageEntry("MessageType", "integer", "3")), 0, kUntouched, kUntouchedId},
      {"plist first", "<plist><dict>" + MessageEntry("MessageType", "string", "Result") + MessageEntry("Number", "integer", "0") +
                          "</dict></plist>", 0, kUntouched, kUntouchedId},
      {"no dict", "<?xml?><plist><array/></plist>", 0, kUntouched, kUntouchedId},
      {"not a document", "Result", 0, kUntouched, kUntouchedId},
      {"empty", "", 0, kUntouched, kUntouchedId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t number = kUntouched;
    int64_t id = kUntouchedId;
    EXPECT_EQ(ParseUsbmuxdMessage(c.text.c_str(), number, id, nullptr), c.kind);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(id, c.id);
  }
  int32_t number = kUntouched;
  int64_t id = 0;
  EXPECT_EQ(ParseUsbmuxdMessage(nullptr, number, id, nullptr), 0);
}

TEST(UsbmuxdMessage, AttachedProperties) {
  const auto parse = [](const std::string& entries, UsbmuxdDeviceProperties& properties) {
    int32_t number = 0;
    int64_t id = 0;
    return ParseUsbmuxdMessage(Message(MessageEntry("MessageType", "string", "Attached") + MessageEntry("DeviceID", "integer", "9") +
                                       entries)
                                   .c_str(),
                               number, id, &properties);
  };
  UsbmuxdDeviceProperties full;
  ASSERT_EQ(parse("\t<key>Properties</key>\n\t<dict>\n" + MessageEntry("ConnectionSpeed", "integer", "480000000") +
                      MessageEntry("LocationID", "integer", "336592896") + MessageEntry("ProductID", "integer", "4776") +
                      MessageEntry("SerialNumber", "string", "00008030-001A") + "\t</dict>\n",
                  full),
            1);
  CStringBuilder printed;
  full.Print(printed);
  EXPECT_EQ(std::string(printed.GetText()),
            "[UsbmuxdDeviceProperties mSerialNumber:00008030-001A mProductID:4776 mLocationID:336592896 "
            "mConnectionSpeed:480000000]");

  UsbmuxdDeviceProperties none;
  none.mSerialNumber = CStringBuilder("stale");
  ASSERT_EQ(parse("", none), 1);
  EXPECT_TRUE(none.mSerialNumber.IsEmpty());
  EXPECT_EQ(none.mProductID, -1);
  EXPECT_EQ(none.mLocationID, -1);
  EXPECT_EQ(none.mConnectionSpeed, -1);

  // Only integer elements are numbers.
  UsbmuxdDeviceProperties text;
  ASSERT_EQ(parse("\t<key>Properties</key>\n\t<dict>\n" + MessageEntry("ProductID", "string", "4776") + "\t</dict>\n", text),
            1);
  EXPECT_EQ(text.mProductID, -1);
  EXPECT_TRUE(text.mSerialNumber.IsEmpty());

  UsbmuxdDeviceProperties defaults;
  CStringBuilder defaultText;
  defaults.Print(defaultText);
  EXPECT_EQ(std::string(defaultText.GetText()),
            "[UsbmuxdDeviceProperties mSerialNumber: mProductID:0 mLocationID:0 mConnectionSpeed:0]");
}

}  // namespace
