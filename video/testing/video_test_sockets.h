#pragma once
// Fakes for video socket tests: a source that delivers a list of frames, a
// sink that keeps what it is given, both answering the negotiation questions
// as told and recording what they were asked; forward sockets that record
// their hooks and per-frame calls; small fake frames that carry an id.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frames/testing/fake_frame.h"
#include "sockets/testing/test_sockets.h"
#include "video/video_pump_socket.h"
#include "video/video_sockets.h"

namespace video_test {

// A frame of spec on a device of its own, marked with an id.
class CIdFrame : public CFakeFrame {
 public:
  CIdFrame(int32_t id, const CAbstractFrameSpec& spec)
      : CFakeFrame(spec, CAbstractFrameDevicePtr(new CFakeFrameDevice)), id(id) {}
  const int32_t id;
};

inline CAbstractFramePtr IdFrame(int32_t id, const CAbstractFrameSpec& spec = FakeFrameSpec()) {
  return CAbstractFramePtr(new CIdFrame(id, spec));
}

// The id of an id frame, 0 for null, -1 for another frame.
inline int32_t IdOf(const CAbstractFramePtr& frame) {
  if (frame == nullptr) return 0;
  auto* f = dynamic_cast<CIdFrame*>(frame.Get());
  return f != nullptr ? f->id : -1;
}

// An array of n counted frame slots, owned by the caller.
inline CFrameArray FrameSlots(int64_t n) {
  CFrameArray slots(MakeVideoFrameTraits());
  CFrameArray::Allocate(slots, CFramePointer(MakeVideoFrameTraits(), nullptr), n, true);
  return slots;
}

inline std::vector<int32_t> IdsOf(const CFramePointer& frames, int64_t n) {
  std::vector<int32_t> ids;
  for (int64_t i = 0; i < n; ++i) ids.push_back(IdOf(VideoFrameSlot(frames, i)));
  return ids;
}

// Records one negotiation question (a null one as a default entry, also
// counted in nullAsks) and gives the answer the fake was told to give.
template <class Asked, class Answer>
Answer RecordAsk(const Asked* wanted, std::vector<Asked>& asked, int32_t& nullAsks, const Answer& answer) {
  if (wanted != nullptr) {
    asked.push_back(*wanted);
  } else {
    asked.emplace_back();
    ++nullAsks;
  }
  return answer;
}

// Delivers its frames in order, then ends its stream; its length is the
// number of frames. Answers GetVideoPullSource with `answer` and records
// the wanted descriptors (kind 0 for a null one).
class CListSource : public CVideoPullSocket {
 public:
  explicit CListSource(std::vector<CAbstractFramePtr> list = {}, const CRelayLoggerPtr& logger = CRelayLoggerPtr())
      : CVideoPullSocket(logger), frames(std::move(list)) {}

  std::vector<CAbstractFramePtr> frames;
  size_t next = 0;
  // Sideband {position, tag id} every read delivers.
  socket_test::Entries tags;
  CAbstractFrameConversionSource answer;
  std::vector<CAbstractFrameConversionDest> asked;
  int32_t nullAsks = 0;

  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted) override {
    return RecordAsk(wanted, asked, nullAsks, answer);
  }

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const int64_t left = static_cast<int64_t>(frames.size() - next);
    const int64_t n = std::min<int64_t>(std::max<int64_t>(r.requested, 0), left);
    for (int64_t i = 0; i < n; ++i) VideoFrameSlot(r.frames, i) = frames[next++];
    for (const auto& [position, id] : tags) r.GetSideband().Insert(socket_test::Tag(id), position);
    return r.Complete(n < r.requested ? kSocketEndOfStream : kResultSuccess, n);
  }
  int64_t DoGetLength() override { return static_cast<int64_t>(frames.size()); }
};

// Keeps every frame written (null ones too) and the positions of the writes.
class CListSink : public CVideoPushSocket {
 public:
  explicit CListSink(const CRelayLoggerPtr& logger = CRelayLoggerPtr()) : CVideoPushSocket(logger) {}

  std::vector<CAbstractFramePtr> frames;
  std::vector<int64_t> positions;
  CAbstractFrameConversionDest answer;
  std::vector<CAbstractFrameConversionSource> asked;
  int32_t nullAsks = 0;
  int32_t flushes = 0;

  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* wanted) override {
    return RecordAsk(wanted, asked, nullAsks, answer);
  }
  std::vector<int32_t> Ids() const {
    std::vector<int32_t> ids;
    for (const auto& f : frames) ids.push_back(IdOf(f));
    return ids;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    positions.push_back(r.position);
    for (int64_t i = 0; i < r.requested; ++i) frames.push_back(VideoFrameSlot(r.frames, i));
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override {
    ++flushes;
    return kResultSuccess;
  }
};

// A forward video socket that records its hooks, as socket_test's recorder
// does, and every ProcessFrame call as "F<id>@<position>/T<tag id>" (tag id
// -1 without a tag). ProcessFrame fails with failCode at the failAt-th call
// (counted from 0 over the socket's life).
template <class Base>
class TRecordingVideoForward : public Base {
 public:
  using Base::Base;

  std::vector<std::string> log;
  int32_t frameCalls = 0;
  int32_t failAt = -1;
  UlqResult failCode = kResultFail;

  void BeginTransfer(CDataSocketRequest&) override { log.push_back("Begin"); }
  void InputTransferred(CDataSocketRequest&) override { log.push_back("Input"); }
  int64_t ProcessTransfer(CDataSocketRequest& sub) override {
    log.push_back("Process:" + std::to_string(sub.requested) + "@" + std::to_string(sub.position));
    return Base::ProcessTransfer(sub);
  }
  void EndTransfer(CDataSocketRequest&, int64_t count) override { log.push_back("End:" + std::to_string(count)); }
  void AbortTransfer(CDataSocketRequest&) override { log.push_back("Abort"); }
  int32_t ProcessFrame(CAbstractFramePtr& frame, int64_t position, CCountedPtr<CBitstreamTag>& tag) override {
    log.push_back("F" + std::to_string(IdOf(frame)) + "@" + std::to_string(position) + "/T" +
                  std::to_string(socket_test::TagId(tag)));
    return frameCalls++ == failAt ? failCode : kResultSuccess;
  }

  std::string Log() const {
    std::string out;
    for (const std::string& entry : log) out += (out.empty() ? "" : " ") + entry;
    return out;
  }
};

using CRecordingForwardPull = TRecordingVideoForward<CVideoForwardPullSocket>;
using CRecordingForwardPush = TRecordingVideoForward<CVideoForwardPushSocket>;

}  // namespace video_test
