#pragma once
// A python test peer (tests/peers/*.py) seen from a test: Start launches the
// program, which connects back to a listener of ours and names its service
// port; the test steers it with Command lines over that control connection.
// The control connection is made with the system's own sockets, so the same
// fixture serves the native build and the Windows build under Wine (whose
// CreateProcess runs the Linux python directly). The program ends when the
// control connection closes, whatever ends the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/network_listening_socket.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/stream_position.h"

// Starts python3 with the program and the given arguments, without waiting
// for it; answers a handle for StopUsbmuxdFakeProcess (0 when none is kept:
// the program then ends by itself), or -1 when it could not be started.
// Defined per platform (net/testing/launch/).
int64_t LaunchUsbmuxdFakeProcess(const std::string& script, const std::vector<std::string>& args);
// Waits for the program to end after its control connection closed, and
// stops it by its handle when it has not ended after a generous time.
void StopUsbmuxdFakeProcess(int64_t handle);

class CPeerProgram {
 public:
  // script: the program's path below the source folder; name: how failures
  // name it ("the phone").
  CPeerProgram(const char* script, const char* name) : mScript(script), mName(name) {}
  ~CPeerProgram() { Stop(); }
  CPeerProgram(const CPeerProgram&) = delete;
  CPeerProgram& operator=(const CPeerProgram&) = delete;

  // Launches the program and waits for its service port. False (with a
  // reason in GetError) when python3 or the program is missing.
  bool Start() {
    const CDataTraits bytes = CDataTraits::Raw(1);
    mListener = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 1);
    if (!mListener) return Fail("no listening socket for the control connection");
    const std::string port = std::to_string(mListener->GetAddress().GetPort());
    const std::string script = std::string(TARNIX_SOURCE_DIR) + "/" + mScript;
    mProcess = LaunchUsbmuxdFakeProcess(script, {"--control", port});
    if (mProcess < 0) return Fail("python3 could not be started");
    CCountedPtr<CNetworkListeningSocketSet> set(
        new CNetworkListeningSocketSet(nullptr, mListener, nullptr));
    CAbstractIODescriptorPtr read, write;
    const UlqResult accepted = set->TryAcceptNextConnection(read, write, Deadline(), nullptr);
    if (accepted != 0) return Fail(mName + " did not call back (" + std::to_string(accepted) + ")");
    mControl = MakeStreamSocketFromDescriptor(read, write, nullptr, bytes);
    if (!mControl) return Fail("no socket for the control connection");
    const std::string hello = ReadLine();
    if (hello.rfind("port ", 0) != 0) return Fail(mName + " said \"" + hello + "\"");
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

  // The program's service address.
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

 private:
  // Longer than the programs' own 30 s waits, so their "error" answers arrive.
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

  std::string mScript;
  std::string mName;
  CNetworkListeningSocketPtr mListener;
  CNetworkStreamSocketPtr mControl;
  CNetworkAddress mAddress;
  std::string mError;
  int64_t mProcess = -1;
};
