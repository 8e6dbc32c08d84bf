#pragma once
// What the endpoint tests share: a notifier that records what it is told as
// short lines, and stream descriptions with chosen mux channel ids.
//
//   CCountedPtr<CRecordingNotifier> notifier(new CRecordingNotifier());
//   endpoint->AddEndpointNotifier(ZPEndpointNotifierPtr(notifier.Get()));
//   ... notifier->Events() == {"attached", "table changed 2", "added 51"} ...
//
// Streams are named by the high word of their mux channel id in hex
// ("added 51"), tables by their stream count ("table changed 2",
// "table unchanged 2", "table null"), change lists by their length
// ("changed 1"). Time bases are kept apart (TimeBases).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/time/time_value.h"
#include "media/codec_format.h"
#include "streaming/endpoint/link/endpoint_notifier.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/endpoint/stream_info_table.h"
#include "streaming/session/session.h"

class CRecordingNotifier : public ZPEndpointNotifier {
 public:
  void EndpointAttached(ZPEndpoint*) override { Add("attached"); }
  void StreamTableChanged(ZPEndpoint*, bool unchanged, const ZPStreamInfoTablePtr& table) override {
    if (table == nullptr) return Add("table null");
    Add(std::string(unchanged ? "table unchanged " : "table changed ") +
        std::to_string(table->GetStreamCount()));
  }
  void StreamAdded(ZPEndpoint*, const ZPStreamInfoPtr& stream) override { Add("added " + Name(stream)); }
  void StreamChanged(ZPEndpoint*, const ZPStreamInfoChangeList& changes) override {
    Add("changed " + std::to_string(changes.size()));
  }
  void StreamRemoved(ZPEndpoint*, const ZPStreamInfoPtr& stream) override {
    Add("removed " + Name(stream));
  }
  void TimeBaseChanged(ZPEndpoint*, const CTimeBase& timeBase) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mTimeBases.push_back(timeBase);
    mChanged.notify_all();
  }
  void EndpointDetached(ZPEndpoint*) override { Add("detached"); }

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  // The events since the last Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> taken(mEvents.begin() + static_cast<std::ptrdiff_t>(mTaken), mEvents.end());
    mTaken = mEvents.size();
    return taken;
  }
  std::vector<CTimeBase> TimeBases() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTimeBases;
  }
  // Waits (generously) until count time bases were reported.
  bool WaitForTimeBases(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return mTimeBases.size() >= count; });
  }
  // Waits (generously) until count events came since the last Take.
  bool WaitForNew(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(30),
                             [&] { return mEvents.size() - mTaken >= count; });
  }
  // Waits (generously) until an event equal to event was recorded count times.
  bool WaitFor(const std::string& event, size_t count = 1) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(30), [&] {
      size_t n = 0;
      for (const auto& e : mEvents) n += e == event;
      return n >= count;
    });
  }

  static std::string Name(const ZPStreamInfoPtr& stream) {
    if (stream == nullptr) return "(null)";
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(stream->MuxChannelID.high));
    return text;
  }

 private:
  void Add(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(event);
    }
    mChanged.notify_all();
  }

  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mEvents;
  std::vector<CTimeBase> mTimeBases;
  size_t mTaken = 0;
};

// Streams whose mux channel id has the given high word (printed by the
// recorder) and the kind's class in its low word.
inline ZPStreamInfoPtr MakeTestVideoStream(uint64_t high, double frameRate) {
  CImageTraits image;
  image.mWidth = 1280;
  image.mHeight = 720;
  return new ZPStreamInfoVideo(CCodecFormat{kCodecH264, 500000, 500000}, image,
                               CFrameRate{0, 0, frameRate}, 90000, CTimeValue(int64_t{-1}), 0,
                               CImageRect(), 1, CAtomUUID{0x20000, high}, CAtomUUID(), 1,
                               CModuleOrigin(), 0);
}

inline ZPStreamInfoPtr MakeTestAudioStream(uint64_t high) {
  return new ZPStreamInfoAudio(CCodecFormat{kCodecLinearPCM, 0, 0}, CSoundTraits(6, 2, 48000), 1,
                               48000, CTimeValue(int64_t{-1}), 0, CAtomUUID{0x30001, high},
                               CAtomUUID(), 1, CModuleOrigin(), 0);
}

inline ZPStreamInfoTablePtr MakeTestTable(const std::vector<ZPStreamInfoPtr>& streams) {
  ZPStreamInfoTablePtr table(
      new ZPStreamInfoTable(90000, kZPMakeMuxChannelID, CAtomUUID(), 1, CModuleOrigin(), 0));
  for (const auto& stream : streams) table->AddStream(stream);
  return table;
}

// Aborts an operation (a connection) and waits until its thread has let go
// of it, so that no thread of the test outlives the test; then drops it.
template <class Operation>
bool AbortAndRelease(CCountedPtr<Operation>& operation) {
  if (operation == nullptr) return true;
  operation->AbortOperation();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (operation->GetReferenceCount() > 1) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  operation.Clear();
  return true;
}

// A session whose thread does nothing: the test links its connections and
// runs its upkeep itself.
class CIdleTestSession : public ZPSession {
 public:
  using ZPSession::ZPSession;
  void DoRunThreadLoop() override {}
};

// Runs the upkeep of sessions every few milliseconds on a thread of its own,
// as their threads would, until destroyed.
class CUpkeepThread {
 public:
  explicit CUpkeepThread(std::vector<ZPSessionPtr> sessions)
      : mSessions(std::move(sessions)), mThread([this] { Run(); }) {}
  ~CUpkeepThread() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStop = true;
    }
    mWake.notify_all();
    mThread.join();
  }
  CUpkeepThread(const CUpkeepThread&) = delete;
  CUpkeepThread& operator=(const CUpkeepThread&) = delete;

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStop) {
      lock.unlock();
      for (const auto& session : mSessions) {
        int64_t delay = 0;
        session->PerformUpkeep(delay);
      }
      lock.lock();
      mWake.wait_for(lock, std::chrono::milliseconds(5), [this] { return mStop; });
    }
  }

  std::vector<ZPSessionPtr> mSessions;
  std::mutex mMutex;
  std::condition_variable mWake;
  bool mStop = false;
  std::thread mThread;
};
