#pragma once
// Fakes for the routing tests: push sockets that record every atom written
// to them (with its key, sidebands and attachment), optionally subscribers
// with a key subscription of their own, that can fail a chosen write or run
// a hook inside it; and a pull socket that hands out queued atoms.
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "atoms/transport/counted_atom.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/sideband_list.h"
#include "sockets/core/socket_result.h"
#include "streaming/session/atom_demultiplexer.h"

namespace session_test {

using AtomPtr = CCountedPtr<CCountedAtom>;

// The atom code the routing tests write, and a module's broadcast id.
inline constexpr uint32_t kCode = MakeAtomCode("abcd");
inline constexpr CAtomUUID kModule{0x50000, 0x77};

inline constexpr CAtomUUID Key(uint64_t low, uint64_t high = 0) { return CAtomUUID{low, high}; }

// An atom of code with a 4-byte payload holding tag, routed with key.
inline AtomPtr MakeAtom(uint32_t code, const CAtomUUID& key = {}, uint32_t tag = 0) {
  AtomPtr atom;
  MakeCountedAtom(atom, code, 4);
  std::memcpy(atom->GetPayload(), &tag, 4);
  atom->SetUUID(key);
  return atom;
}

inline uint32_t AtomTag(const CCountedAtom& atom) {
  uint32_t tag = 0;
  if (atom.GetPayloadSize() >= 4) std::memcpy(&tag, atom.GetPayload(), 4);
  return tag;
}

inline CFramePointer AtomFrames(std::vector<AtomPtr>& atoms) {
  return CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(atoms.data()));
}

// One write a recording socket took (one atom per write in these tests:
// every row is the first atom of its request).
struct CRecordedWrite {
  AtomPtr atom;
  CAtomUUID key;  // the atom's key when it arrived
  int64_t requested;
  int64_t position;
  uint32_t flags;
  int32_t attachmentKind;
  void* attachment;
  std::vector<int64_t> sidebandPositions;
};

class CRecordingAtomSocket : public CDataPushSocket {
 public:
  CRecordingAtomSocket() : CDataPushSocket(MakeCountedAtomTraits()) {}

  // Runs inside every write, before the atoms are taken.
  std::function<void()> onWrite;
  // The write with this index (0-based) fails with failCode, taking nothing.
  int64_t failAt = -1;
  UlqResult failCode = kSocketIOError;

  std::vector<CRecordedWrite> Writes() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWrites;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWrites.size();
  }
  // The tags of the atoms taken, in order.
  std::vector<uint32_t> Tags() const {
    std::vector<uint32_t> tags;
    for (const auto& w : Writes()) tags.push_back(w.atom != nullptr ? AtomTag(*w.atom) : 0xFFFFFFFFu);
    return tags;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override {
    if (onWrite) onWrite();
    int64_t index;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      index = mCalls++;
    }
    if (index == failAt) return request.Complete(failCode, 0);
    auto* atoms = reinterpret_cast<AtomPtr*>(request.frames.data);
    std::lock_guard<std::mutex> lock(mMutex);
    for (int64_t i = 0; i < request.requested; ++i) {
      CRecordedWrite w{atoms[i], atoms[i] != nullptr ? atoms[i]->GetUUID() : CAtomUUID{}, request.requested,
                       request.position, request.flags, request.attachmentKind, request.attachment, {}};
      for (const auto& item : request.GetSideband()) w.sidebandPositions.push_back(item.position);
      mWrites.push_back(std::move(w));
    }
    return request.Complete(kResultSuccess, request.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  mutable std::mutex mMutex;
  std::vector<CRecordedWrite> mWrites;
  int64_t mCalls = 0;
};

// A recording socket with a key subscription of its own.
class CRecordingSubscriber : public CRecordingAtomSocket, public CAtomDemuxSubscriber {
 public:
  CAtomDemuxSubscription& GetSubscription() override { return mSubscription; }

 private:
  CAtomDemuxSubscription mSubscription;
};

// Hands out the atoms queued in it, as many as asked and present; an empty
// queue answers "Socket operation timed out" with nothing.
class CQueuedAtomSource : public CDataPullSocket {
 public:
  CQueuedAtomSource() : CDataPullSocket(MakeCountedAtomTraits()) {}
  void Push(const AtomPtr& atom) { mQueue.push_back(atom); }
  size_t Remaining() const { return mQueue.size(); }
  int64_t lastPosition = 0;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    lastPosition = request.position;
    auto* slots = reinterpret_cast<AtomPtr*>(request.frames.data);
    int64_t n = 0;
    while (n < request.requested && !mQueue.empty()) {
      slots[n++] = mQueue.front();
      mQueue.pop_front();
    }
    if (n == 0) return request.Complete(kSocketTimedOut, 0);
    return request.Complete(kResultSuccess, n);
  }

 private:
  std::deque<AtomPtr> mQueue;
};

}  // namespace session_test
