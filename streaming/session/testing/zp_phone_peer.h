#pragma once
// The scripted phone (tests/peers/zp_phone.py) seen from a test: Start
// launches the python program, which connects back to a listener of ours and
// names its service port; a connection under test connects to GetAddress and
// the test steers the phone with Command lines (the program's docstring
// lists them).
//
//   CZPPhonePeer phone;
//   ASSERT_TRUE(phone.Start()) << phone.GetError();
//   ... connect a test connection to phone.GetAddress() ...
//   EXPECT_EQ(phone.Command("subscribe " + Hex(key) + ":" + Hex(module)), "ok");
//
// The control connection is made with the system's own sockets, and the
// program is started by the launcher of the usbmuxd stand-in, so the same
// fixture serves the native build and the Windows build under Wine.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "atoms/core/atom_uuid.h"
#include "net/network_listening_socket.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/testing/usbmuxd_fake_service.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/stream_position.h"

// A UUID as the phone writes it: 32 hex digits, the high half first.
inline std::string ZPPhoneHex(const CAtomUUID& id) {
  char text[40];
  std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, id.high, id.low);
  return text;
}

class CZPPhonePeer {
 public:
  CZPPhonePeer() = default;
  ~CZPPhonePeer() { Stop(); }
  CZPPhonePeer(const CZPPhonePeer&) = delete;
  CZPPhonePeer& operator=(const CZPPhonePeer&) = delete;

  // Launches the program and waits for its service port. False (with a
  // reason in GetError) when python3 or the program is missing.
  bool Start() {
    const CDataTraits bytes = CDataTraits::Raw(1);
    mListener = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 1);
    if (!mListener) return Fail("no listening socket for the control connection");
    const std::string port = std::to_string(mListener->GetAddress().GetPort());
    const std::string script = std::string(TARNIX_SOURCE_DIR) + "/tests/peers/zp_phone.py";
    mProcess = LaunchUsbmuxdFakeProcess(script, {"--control", port});
    if (mProcess < 0) return Fail("python3 could not be started");
    CCountedPtr<CNetworkListeningSocketSet> set(
        new CNetworkListeningSocketSet(nullptr, mListener, nullptr));
    CAbstractIODescriptorPtr read, write;
    if (set->TryAcceptNextConnection(read, write, Deadline(), nullptr) != 0) {
      return Fail("the phone did not call back");
    }
    mControl = MakeStreamSocketFromDescriptor(read, write, nullptr, bytes);
    if (!mControl) return Fail("no socket for the control connection");
    const std::string hello = ReadLine();
    if (hello.rfind("port ", 0) != 0) return Fail("the phone said \"" + hello + "\"");
    mAddress = CNetworkAddress(("127.0.0.1:" + hello.substr(5)).c_str());
    return mAddress.GetPort() != 0 || Fail("bad port line \"" + hello + "\"");
  }

  // Closes the control connection (the program ends) and waits for it.
  void Stop() {
    if (mControl) {
      Command("quit", false);
      mControl->Close();
      mControl = nullptr;
    }
    if (mListener) {
      mListener->Close();
      mListener = nullptr;
    }
    if (mProcess >= 0) StopUsbmuxdFakeProcess(mProcess);
    mProcess = -1;
  }

  // The phone's service address.
  const CNetworkAddress& GetAddress() const { return mAddress; }
  const std::string& GetError() const { return mError; }

  // One command line and its answer line ("" when the connection failed).
  std::string Command(const std::string& line, bool answer = true) {
    if (!mControl) return "";
    std::string out = line + "\n";
    CDataSocketRequest request(
        CFramePointer(CDataTraits::Raw(1), reinterpret_cast<uint8_t*>(out.data())),
        static_cast<int64_t>(out.size()), kSeqPosition, nullptr, Deadline(), nullptr, 0);
    if (mControl->Write(request) != static_cast<int64_t>(out.size())) return "";
    return answer ? ReadLine() : "";
  }

  // The words of an answer after its first ("ok").
  static std::vector<std::string> Words(const std::string& answer) {
    std::vector<std::string> words;
    size_t at = answer.find(' ');
    while (at != std::string::npos) {
      const size_t end = answer.find(' ', at + 1);
      words.push_back(answer.substr(at + 1, end == std::string::npos ? end : end - at - 1));
      at = end;
    }
    return words;
  }

 private:
  // Longer than the phone's own 30 s waits, so its "error" answer arrives.
  static CSocketDeadline Deadline() { return CSocketDeadline::FromNowMilliseconds(60000); }

  bool Fail(const std::string& why) {
    mError = why;
    return false;
  }

  std::string ReadLine() {
    std::string line;
    for (;;) {
      uint8_t byte = 0;
      CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), &byte), 1, kSeqPosition,
                                 nullptr, Deadline(), nullptr, 0);
      if (mControl->Read(request) != 1) return line;
      if (byte == '\n') return line;
      line += static_cast<char>(byte);
    }
  }

  CNetworkListeningSocketPtr mListener;
  CNetworkStreamSocketPtr mControl;
  CNetworkAddress mAddress;
  std::string mError;
  int64_t mProcess = -1;
};
