#pragma once
// Fakes for sound socket tests: a source over a byte image of its whole
// stream and a target that keeps every byte and tag it takes. Both follow a
// script of per-call answers and record their calls (socket_test's Answer
// and Call), so tests see how a socket split a request.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "audio/sockets/sound_socket.h"
#include "sockets/testing/test_sockets.h"

namespace sound_test {

using socket_test::Answer;
using socket_test::Call;
using socket_test::Entries;

template <class T>
std::vector<uint8_t> BytesOf(const std::vector<T>& values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

template <class T>
std::vector<T> ValuesOf(const std::vector<uint8_t>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// The items of a comma-separated vector line.
inline std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

// Samples of a comma-separated vector line as a stream of sample type `type`
// stores them: 6 float, 14 byte-swapped 16-bit, any other native 16-bit.
inline std::vector<uint8_t> StoredSamples(const std::string& text, int32_t type) {
  std::vector<uint8_t> bytes;
  for (const std::string& item : SplitCommas(text)) {
    if (type == 6) {
      const std::vector<uint8_t> one = BytesOf(std::vector<float>{std::strtof(item.c_str(), nullptr)});
      bytes.insert(bytes.end(), one.begin(), one.end());
      continue;
    }
    const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(std::stoi(item)));
    if (type == 14) {
      bytes.insert(bytes.end(), {uint8_t(bits >> 8), uint8_t(bits)});
    } else {
      bytes.insert(bytes.end(), {uint8_t(bits), uint8_t(bits >> 8)});
    }
  }
  return bytes;
}

// Frames of `bytes` (the whole stream); reads at their position or, when
// sequential, where the last read ended. Tags are put at stream positions.
class CBytesSoundSource : public CSoundPullSocket {
 public:
  CBytesSoundSource(const CSoundTraits& traits, std::vector<uint8_t> bytes, bool knownLength = true)
      : CSoundPullSocket(traits), bytes(std::move(bytes)), knownLength(knownLength) {}

  int64_t Frames() const { return unitSize > 0 ? static_cast<int64_t>(bytes.size()) / unitSize : 0; }

  std::vector<uint8_t> bytes;
  bool knownLength;
  int64_t cursor = 0;
  Entries tags;
  std::deque<Answer> script;
  std::vector<Call> calls;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const Answer answer = socket_test::NextAnswer(script, calls, r);
    const int64_t at = r.position < 0 ? cursor : r.position;
    int64_t n = std::max<int64_t>(0, std::min(r.requested, Frames() - at));
    if (answer.limit >= 0) n = std::min(n, answer.limit);
    if (n > 0 && r.frames.data != nullptr) {
      std::memcpy(r.frames.data, bytes.data() + at * unitSize, static_cast<size_t>(n * unitSize));
    }
    for (const auto& [position, id] : tags) {
      if (position >= at && position < at + n) r.GetSideband().Insert(socket_test::Tag(id), position);
    }
    cursor = at + n;
    return r.Complete(answer.code, n);
  }
  int64_t DoGetLength() override { return knownLength ? Frames() : kSeqPosition; }
};

class CRecordingSoundTarget : public CSoundPushSocket {
 public:
  explicit CRecordingSoundTarget(const CSoundTraits& traits) : CSoundPushSocket(traits) {}

  std::vector<uint8_t> bytes;
  Entries sideband;
  std::deque<Answer> script;
  std::vector<Call> calls;
  int32_t flushes = 0;
  int32_t flushCode = kResultSuccess;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    const Answer answer = socket_test::NextAnswer(script, calls, r);
    int64_t n = r.requested;
    if (answer.limit >= 0) n = std::min(n, answer.limit);
    const uint8_t* data = r.frames.data;
    if (n > 0 && data != nullptr) bytes.insert(bytes.end(), data, data + n * unitSize);
    for (const CSidebandListItem& item : r.GetSideband()) {
      sideband.emplace_back(item.position, socket_test::TagId(item.tag));
    }
    return r.Complete(answer.code, n);
  }
  int32_t DoFlush(bool) override {
    ++flushes;
    return flushCode;
  }
};

// The outcome of one transfer made with flags 0 (nothing raised).
struct Transfer {
  int64_t count;
  UlqResult result;
  Entries sideband;
};

// Reads frames into out (resized to hold them) at position.
inline Transfer ReadFrames(CDataPullSocket& socket, std::vector<uint8_t>& out, int64_t frames,
                           int64_t position = kSeqPosition,
                           CSocketDeadline deadline = CSocketDeadline()) {
  out.assign(static_cast<size_t>(std::max<int64_t>(frames, 0) * socket.unitSize), 0);
  CDataSocketRequest r(CFramePointer(socket.GetTraits(), out.data()), frames, position, nullptr,
                       deadline, nullptr, 0);
  const int64_t n = socket.Read(r);
  out.resize(static_cast<size_t>(std::max<int64_t>(n, 0) * socket.unitSize));
  return Transfer{n, r.result, socket_test::EntriesOf(r.GetSideband())};
}

// Writes the frames of bytes at position with the given sideband.
inline Transfer WriteFrames(CDataPushSocket& socket, std::vector<uint8_t> bytes,
                            int64_t position = kSeqPosition, const CSidebandList* sideband = nullptr) {
  const int64_t frames = socket.unitSize > 0 ? static_cast<int64_t>(bytes.size()) / socket.unitSize : 0;
  CSidebandList list;
  if (sideband != nullptr) list = *sideband;
  CDataSocketRequest r(CFramePointer(socket.GetTraits(), bytes.data()), frames, position, &list,
                       CSocketDeadline(), nullptr, 0);
  const int64_t n = socket.Write(r);
  return Transfer{n, r.result, {}};
}

// Silent stereo float frames with a tag on every `every`-th frame of the
// stream, named by its stream position: a sequential read reports its tags
// from its own first frame, a positioned one at stream positions.
class CEvenlyTaggedSource : public CSoundPullSocket {
 public:
  explicit CEvenlyTaggedSource(int64_t every) : CSoundPullSocket(CSoundTraits(6, 2, 48000)), mEvery(every) {}

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const bool sequential = r.position == kSeqPosition;
    const int64_t at = sequential ? mCursor : r.position;
    const int64_t n = std::max<int64_t>(r.requested, 0);
    if (n > 0 && r.frames.data != nullptr) std::memset(r.frames.data, 0, static_cast<size_t>(n * unitSize));
    for (int64_t p = (at + mEvery - 1) / mEvery * mEvery; p < at + n; p += mEvery) {
      r.GetSideband().Insert(socket_test::Tag(static_cast<int32_t>(p)), sequential ? p - at : p);
    }
    mCursor = at + n;
    return r.Complete(kResultSuccess, n);
  }

 private:
  int64_t mEvery;
  int64_t mCursor = 0;
};

}  // namespace sound_test
