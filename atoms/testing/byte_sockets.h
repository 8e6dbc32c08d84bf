#pragma once
// Byte sockets for the atom socket tests: a source over a block of bytes and
// a target that keeps what it takes, both following a script of per-call
// answers (how many units, which code).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "base/objects/result.h"
#include "sockets/core/data_socket.h"

namespace atom_test {

inline constexpr uint32_t kFlagsQuiet = 0;

// One scripted answer of a byte socket: at most limit units (-1: as many as
// asked and available), then the code.
struct Answer {
  int64_t limit = -1;
  UlqResult code = kResultSuccess;
};

// A byte source over a block of bytes. It hands over whole units only, never
// more than asked, and follows its script call by call.
class CByteSource : public CDataPullSocket {
 public:
  CByteSource(std::vector<uint8_t> bytes, int32_t unit) : CDataPullSocket(CDataTraits::Raw(unit)), bytes(std::move(bytes)) {}

  std::vector<uint8_t> bytes;
  size_t offset = 0;
  std::deque<Answer> script;
  int64_t everyCall = -1;      // a limit for every call once the script is used up
  bool leaveIncomplete = false;  // answer a short count without completing the request
  int64_t calls = 0;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    ++calls;
    Answer answer{everyCall, kResultSuccess};
    if (!script.empty()) {
      answer = script.front();
      script.pop_front();
    }
    const int64_t available = static_cast<int64_t>((bytes.size() - offset) / unitSize);
    int64_t n = std::min(r.requested, available);
    if (answer.limit >= 0) n = std::min(n, answer.limit);
    std::memcpy(r.frames.data, bytes.data() + offset, static_cast<size_t>(n * unitSize));
    offset += static_cast<size_t>(n * unitSize);
    if (leaveIncomplete) return n;
    return r.Complete(answer.code, n);
  }
};

// A byte target that keeps what it takes, following its script.
class CByteTarget : public CDataPushSocket {
 public:
  explicit CByteTarget(int32_t unit) : CDataPushSocket(CDataTraits::Raw(unit)) {}

  std::vector<uint8_t> written;
  std::deque<Answer> script;
  int32_t flushes = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    Answer answer;
    if (!script.empty()) {
      answer = script.front();
      script.pop_front();
    }
    int64_t n = r.requested;
    if (answer.limit >= 0) n = std::min(n, answer.limit);
    written.insert(written.end(), r.frames.data, r.frames.data + n * unitSize);
    return r.Complete(answer.code, n);
  }
  int32_t DoFlush(bool) override {
    ++flushes;
    return kResultSuccess;
  }
};

}  // namespace atom_test
