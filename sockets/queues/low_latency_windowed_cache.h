#pragma once
// CLowLatencyWindowedCache: a pull socket that serves reads near the current
// read position from memory. The source stream is cut into windows of F
// frames (window w holds frames w*F ... w*F + F - 1); a fixed set of slots
// holds loaded windows. A feed thread wakes every 50 ms and loads the
// windows of the wanted range (lead windows from the read position, or
// centred on it) that are missing; a read whose window is not loaded loads
// it at once on the reader's thread.
//
//   CCountedPtr<CLowLatencyWindowedCache> cache(
//       new CLowLatencyWindowedCache(source, false, false, 8, 4, 4800));
//   cache->Read(frames, 480, kSeqPosition, &sideband, deadline, nullptr);
//
// Both threads touch the slots, the read position and the use counter only
// under the cache's lock, and a load reads the source with the lock held, so
// the source is never used by two threads at once. The feed thread's loads
// carry an agent that the destructor aborts, so a source that waits through
// its caller's agent cannot keep the destructor waiting.
#include <cstdint>
#include <vector>

#include "base/tasks/control_agent.h"
#include "base/threads/mx_threads.h"
#include "sockets/buffers/data_buffer.h"
#include "sockets/core/data_socket.h"

class CWindowStoreFeedThread;

class CLowLatencyWindowedCache : public CDataPullSocket {
 public:
  // The largest lead: the feed's bitmap of missing windows has room for it.
  static constexpr int32_t kMaxLead = 1024;
  // How long the feed thread waits between rounds.
  static constexpr int64_t kFeedIntervalNs = 50'000'000;

  // The half-open range [first, last) of window indexes.
  struct CWindowRange {
    int64_t first;
    int64_t last;
  };

  // Slots of windowSize frames each, then the feed thread. A lead above
  // 1024 or not below the slot count, a slot count or window size of 0 or
  // less throw 0x8C000004; a null source E_POINTER; missing memory
  // E_OUTOFMEMORY.
  CLowLatencyWindowedCache(const CDataPullSocketPtr& source, bool centred, bool prefetchOff,
                           int32_t slotCount, int32_t lead, int64_t windowSize);
  // Stops the feed thread (aborting a load it is blocked in) and waits until
  // it has acknowledged.
  ~CLowLatencyWindowedCache() override;

  // The windows to keep loaded around the read position, clipped to the
  // window count (0 when the source's length is unknown).
  CWindowRange ComputeWantedRange();
  // The first empty slot, else the slot unused for longest among those
  // outside the wanted range (never the one used last); -1 when none
  // qualifies.
  int32_t ChooseSlotToReplace();
  // The first window of the wanted range that no slot holds; -1 when none.
  int64_t NextWindowToFetch();
  // Loads window w (0x8C000004 when it cannot start inside the int64 range)
  // into the slot ChooseSlotToReplace picks (0x8C000005 when there is none)
  // with the source's sideband of those frames; frames the source does not
  // deliver read as cleared and end a read. Source failures other than end
  // of stream and time-out are raised, and the slot is then left empty.
  void LoadWindow(int64_t w);

  // The number of windows of a source of known length, else 0.
  int64_t GetWindowCount();
  // The window slot holds, -1 for an empty slot or an index out of range.
  int64_t GetSlotWindow(int32_t slot);
  int64_t GetReadPosition();
  int32_t GetSlotCount() const { return mSlotCount; }
  int32_t GetLead() const { return mLead; }
  int64_t GetWindowSize() const { return mWindowSize; }

 protected:
  // From the read position (or the request's position when it is not
  // kSeqPosition): the frames of the covering windows, loading missing
  // ones, with their sideband at stream positions. A negative position
  // completes with 0x8C000004.
  int64_t DoRead(CDataSocketRequest& request) override;
  // The source's length.
  int64_t DoGetLength() override;

 private:
  friend class CWindowStoreFeedThread;

  struct CSlot {
    int64_t window = -1;
    int64_t stamp = 0;
    int64_t valid = 0;  // frames the source delivered for the window
    CDataBufferPtr buffer;
  };

  // Owned platform objects, so that a constructor that throws leaks none.
  struct COwnedSection {
    MxCriticalSection section;
    COwnedSection() { section.Init(); }
    ~COwnedSection() { section.Delete(); }
  };
  struct COwnedSemaphore {
    MxSemaphore semaphore;
    COwnedSemaphore();
    ~COwnedSemaphore() { semaphore.Close(); }
  };

  int64_t WindowCountLocked(int64_t length) const;
  CWindowRange WantedRangeLocked(int64_t length) const;
  int32_t ChooseSlotLocked(int64_t length) const;
  // The slot whose window covers position, or null.
  CSlot* FindSlotLocked(int64_t position);
  void LoadWindowLocked(int64_t w, const CAbstractControlAgentPtr& agent);
  // The feed thread's body; acknowledges the stop on every way out.
  void RunFeedLoop();

  CDataPullSocketPtr mSource;
  bool mCentred;
  bool mPrefetchOff;
  COwnedSection mLock;
  int32_t mSlotCount;
  int32_t mLead;
  int64_t mWindowSize;
  int64_t mReadPosition = 0;
  // 64 bits: a counter of every use does not wrap in a service's lifetime.
  int64_t mUseCounter = 1;
  COwnedSemaphore mStop;
  COwnedSemaphore mAcknowledge;
  CControlAgentPtr mFeedAgent;
  std::vector<CSlot> mSlots;
};

using CLowLatencyWindowedCachePtr = CCountedPtr<CLowLatencyWindowedCache>;

// The feed thread: runs the cache's feed loop; deletes itself when done.
class CWindowStoreFeedThread : public MxThreadRunner {
 public:
  explicit CWindowStoreFeedThread(CLowLatencyWindowedCache* cache) : mCache(cache) {}
  void Run() override { mCache->RunFeedLoop(); }

 private:
  CLowLatencyWindowedCache* mCache;  // not counted: the cache waits for the thread
};
