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
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "atoms/core/atom_uuid.h"
#include "net/testing/peer_program.h"

// A UUID as the phone writes it: 32 hex digits, the high half first.
inline std::string ZPPhoneHex(const CAtomUUID& id) {
  char text[40];
  std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, id.high, id.low);
  return text;
}

class CZPPhonePeer : public CPeerProgram {
 public:
  CZPPhonePeer() : CPeerProgram("tests/peers/zp_phone.py", "the phone") {}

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
};
