#pragma once
// Recording fakes for socket tests: a source whose frames are their own
// stream positions, a target that keeps what it was given, hook recorders
// for the forward sockets and a tag that carries an id. Each fake follows a
// script of per-call answers and falls back to a plain answer once the
// script is used up.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "sockets/core/data_pump_socket.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/sideband_list.h"

namespace socket_test {

// Frames of the fakes: 4-byte raw elements holding int32 values.
inline CDataTraits Int32Traits() { return CDataTraits::Raw(4); }

inline CFramePointer FramesOf(std::vector<int32_t>& values) {
  return CFramePointer(Int32Traits(), reinterpret_cast<uint8_t*>(values.data()));
}

inline std::vector<int32_t> ValuesAt(const CFramePointer& frames, int64_t n) {
  std::vector<int32_t> out(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) std::memcpy(out.data(), frames.data, out.size() * sizeof(int32_t));
  return out;
}

// from, from + 1, ... (count values): what a recording source delivers from
// position `from`.
inline std::vector<int32_t> ValuesFrom(int32_t from, int64_t count) {
  std::vector<int32_t> out(static_cast<size_t>(count > 0 ? count : 0));
  for (size_t i = 0; i < out.size(); ++i) out[i] = from + static_cast<int32_t>(i);
  return out;
}

// from, from + 1, ... up to to - 1.
inline std::vector<int32_t> ValuesBetween(int32_t from, int32_t to) { return ValuesFrom(from, to - from); }

// A tag that says which one it is.
class CTestTag : public CBitstreamTag {
 public:
  explicit CTestTag(int32_t id) : id(id) {}
  void Print(CStringBuilder& out) const override { out.AppendFormat(16, "T%d", id); }
  const int32_t id;
};

inline CCountedPtr<CBitstreamTag> Tag(int32_t id) { return CCountedPtr<CBitstreamTag>(new CTestTag(id)); }

inline int32_t TagId(const CCountedPtr<CBitstreamTag>& tag) {
  auto* t = dynamic_cast<CTestTag*>(tag.Get());
  return t != nullptr ? t->id : -1;
}

// {position, tag id} of every entry.
using Entries = std::vector<std::pair<int64_t, int32_t>>;
inline Entries EntriesOf(const CSidebandList& list) {
  Entries out;
  for (const CSidebandListItem& item : list) out.emplace_back(item.position, TagId(item.tag));
  return out;
}

inline std::string PrintOf(const CDataSocket& socket) {
  CStringBuilder text;
  socket.Print(text);
  return text.GetText();
}

// One scripted answer: at most `limit` frames (-1: all asked and available),
// then completion with `code` (0: the plain outcome). A `code` of 1 throws
// `thrown` instead of answering.
struct Answer {
  int64_t limit = -1;
  UlqResult code = kResultSuccess;
  int32_t thrown = 0;
};

// What a fake was asked.
struct Call {
  int64_t position;
  int64_t requested;
  uint32_t flags;
  int32_t attachmentKind;
  void* attachment;
  CSocketDeadline deadline;
};

inline Call CallOf(const CDataSocketRequest& r) {
  return Call{r.position, r.requested, r.flags, r.attachmentKind, r.attachment, r.deadline};
}

// Records the call and takes the next scripted answer (the plain one once
// the script is used up); a throwing answer throws here.
inline Answer NextAnswer(std::deque<Answer>& script, std::vector<Call>& calls,
                         const CDataSocketRequest& r) {
  calls.push_back(CallOf(r));
  Answer answer;
  if (!script.empty()) {
    answer = script.front();
    script.pop_front();
  }
  if (answer.code == 1) throw answer.thrown;
  return answer;
}

// A source of `size` frames whose values are their stream positions, with
// tags at chosen positions. Its length is unknown when `knownLength` is off.
class CRecordingSource : public CDataPullSocket {
 public:
  explicit CRecordingSource(int64_t size, bool knownLength = true)
      : CDataPullSocket(Int32Traits()), size(size), knownLength(knownLength) {}

  int64_t size;
  bool knownLength;
  int64_t cursor = 0;  // the next position of sequential reads
  Entries tags;        // {position, id}
  std::deque<Answer> script;
  std::vector<Call> calls;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const Answer answer = NextAnswer(script, calls, r);
    const int64_t at = r.position == kSeqPosition ? cursor : r.position;
    int64_t n = std::max<int64_t>(0, std::min(r.requested, size - at));
    if (answer.limit >= 0) n = std::min(n, answer.limit);
    auto* values = reinterpret_cast<int32_t*>(r.frames.data);
    for (int64_t i = 0; i < n; ++i) values[i] = static_cast<int32_t>(at + i);
    for (const auto& [position, id] : tags) {
      if (position >= at && position < at + n) r.GetSideband().Insert(Tag(id), position);
    }
    cursor = at + n;
    return r.Complete(answer.code, n);
  }
  int64_t DoGetLength() override { return knownLength ? size : kSeqPosition; }
};

// A target that keeps every frame and sideband entry it takes.
class CRecordingTarget : public CDataPushSocket {
 public:
  CRecordingTarget() : CDataPushSocket(Int32Traits()) {}

  std::vector<int32_t> written;
  Entries sideband;  // {position, id} as given with the frames it took
  std::deque<Answer> script;
  std::vector<Call> calls;
  int32_t flushes = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    const Answer answer = NextAnswer(script, calls, r);
    int64_t n = r.requested;
    if (answer.limit >= 0) n = std::min(n, answer.limit);
    const std::vector<int32_t> values = ValuesAt(r.frames, n);
    written.insert(written.end(), values.begin(), values.end());
    for (const CSidebandListItem& item : r.GetSideband()) {
      sideband.emplace_back(item.position, TagId(item.tag));
    }
    return r.Complete(answer.code, n);
  }
  int32_t DoFlush(bool) override {
    ++flushes;
    return kResultSuccess;
  }
};

// Records the hooks of a forward socket (or of a forward pump, which is the
// hook socket of its target pump) as text, e.g. "Begin Input Process:7 End:7".
// The hooks can refuse, process part, fail or throw.
template <class Base>
class TRecordingHooks : public Base {
 public:
  using Base::Base;

  std::vector<std::string> log;
  UlqResult beginCode = kResultSuccess;    // stored in the request by BeginTransfer
  int64_t processLimit = -1;               // frames ProcessTransfer processes (-1 all)
  UlqResult processCode = kResultSuccess;  // completion code of ProcessTransfer
  bool throwInProcess = false;             // ProcessTransfer throws kResultFail
  std::vector<int64_t> processPositions;   // positions of the sub-requests seen

  void BeginTransfer(CDataSocketRequest& r) override {
    log.push_back("Begin");
    if (beginCode != kResultSuccess) r.SetResult(beginCode, -1);
  }
  void InputTransferred(CDataSocketRequest&) override { log.push_back("Input"); }
  int64_t ProcessTransfer(CDataSocketRequest& sub) override {
    log.push_back("Process:" + std::to_string(sub.requested));
    processPositions.push_back(sub.position);
    if (throwInProcess) throw static_cast<int>(kResultFail);
    const int64_t n = processLimit >= 0 ? std::min(processLimit, sub.requested) : sub.requested;
    return sub.Complete(processCode, n);
  }
  void EndTransfer(CDataSocketRequest&, int64_t count) override {
    log.push_back("End:" + std::to_string(count));
  }
  void AbortTransfer(CDataSocketRequest&) override { log.push_back("Abort"); }

  std::string Log() const {
    std::string out;
    for (const std::string& entry : log) out += (out.empty() ? "" : " ") + entry;
    return out;
  }
};

// A progress object that counts what the pump tells it.
class CRecordingProgress : public CDataSocket::Progress {
 public:
  int32_t iterations = 0;
  std::vector<int64_t> writes;
  void PumpIteration() override { ++iterations; }
  void FramesWritten(int64_t count) override { writes.push_back(count); }
};

// The code a call raised, or 0.
template <class F>
int32_t CodeThrownBy(F&& f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

}  // namespace socket_test
