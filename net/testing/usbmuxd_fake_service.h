#pragma once
// The scripted usbmuxd stand-in (tests/peers/usbmuxd_fake.py) seen from a
// test: Start launches the python program, which connects back to a
// listener of ours and names its service port; each Script queues the steps
// for the next connection the client under test makes to that port.
//
//   CUsbmuxdFakeService fake;
//   ASSERT_TRUE(fake.Start());
//   fake.Script(R"([{"op":"expect"},{"op":"send","packets":[{"kind":"result","number":0}]}])");
//   SetUsbmuxdServiceAddressForTesting(&fake.GetAddress());
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/testing/peer_program.h"

class CUsbmuxdFakeService : public CPeerProgram {
 public:
  CUsbmuxdFakeService() : CPeerProgram("tests/peers/usbmuxd_fake.py", "the fake usbmuxd service") {}

  // Queues the script (a JSON list of steps) for the next connection.
  void Script(const std::string& json) { EXPECT_EQ(Command("script " + json), "ok"); }
  // Opens a gate the script waits at.
  void Release(const std::string& gate) { EXPECT_EQ(Command("release " + gate), "ok"); }
  // True once the script passed the mark (waits generously).
  bool WaitMark(const std::string& mark) { return Command("wait " + mark) == "ok"; }
  // The texts of the request packets read so far, with their tags.
  struct CRequest {
    std::string text;
    uint32_t tag;
  };
  std::vector<CRequest> Requests() {
    const std::string answer = Command("requests");
    std::vector<CRequest> requests;
    // "ok" and " TAG:HEX" per request.
    size_t at = answer.find(' ');
    while (at != std::string::npos) {
      const size_t colon = answer.find(':', at);
      if (colon == std::string::npos) break;
      CRequest request;
      request.tag = static_cast<uint32_t>(std::strtoull(answer.c_str() + at + 1, nullptr, 10));
      size_t hex = colon + 1;
      for (; hex + 1 < answer.size() && answer[hex] != ' '; hex += 2) {
        request.text += static_cast<char>(std::stoi(answer.substr(hex, 2), nullptr, 16));
      }
      requests.push_back(request);
      at = answer.find(' ', colon);
    }
    return requests;
  }
};
