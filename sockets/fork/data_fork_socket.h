#pragma once
// CDataForkSocket: a push socket that writes every request it receives to
// each of a list of destination push sockets, so that one stream feeds
// several consumers.
//
//   CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(traits));
//   fork->AddDestination(file);
//   fork->AddDestination(meter);
//   fork->Write(frames, n, kSeqPosition, &sideband, deadline, agent);
//
// Destinations are written in index order with the caller's frames and
// sideband; the first one that fails ends the round. A fork without
// destinations swallows the frames, or, with block if none, waits for one
// to be added. A request whose attachment is of kind kAttachForkDestination
// is written to that destination alone.
//
// The list may be changed from other threads while a write runs (that is
// how a waiting fork gets its destination): list changes and the write's
// look at a slot take a short spin lock, never held during a destination's
// write. A write tolerates destinations removed or replaced under it.
#include <cstdint>

#include "base/threads/spin_lock.h"
#include "sockets/core/data_socket.h"

// Gives, for a sideband entry, a replacement tag or none (null keeps the
// entry as it is). Used by a fork to hand its destinations their own tags.
class CSidebandTagTransformer : public virtual CCountedObject {
 public:
  virtual CCountedPtr<CBitstreamTag> TransformTag(const CSidebandEntry& entry) = 0;
};

class CDataForkSocket : public CDataPushSocket {
 public:
  // Waits while no destination exists (block if none) and for a null slot.
  static constexpr int64_t kNoDestinationWaitNs = 10000000;
  static constexpr int64_t kNullSlotWaitNs = 1000000;

  explicit CDataForkSocket(const CDataTraits& traits, bool blockIfNone = false,
                           CCountedPtr<CSidebandTagTransformer> transformer = nullptr);
  ~CDataForkSocket() override;

  // "[DataFork Dests:[" destinations ", "-separated "] BlockIfNone:" true or
  // false " Pos:" position "]".
  void Print(CStringBuilder& text) const override;

  virtual int32_t GetDestinationCount() const;
  // The slot at index, or a null holder for an index out of range. A caller
  // may store into the slot (also null); it must not hold the reference
  // across list changes.
  virtual CDataPushSocketPtr& GetDestination(int32_t index);
  // Appends destination with a reference of its own. Other traits than the
  // fork's raise 0x8C000004; a null socket is refused the same way.
  virtual void AddDestination(const CDataPushSocketPtr& destination);
  // Later destinations move down; nothing for an index out of range.
  virtual void RemoveDestinationAt(int32_t index);
  // Removes the first slot holding destination; nothing when absent.
  virtual void RemoveDestination(const CDataPushSocket* destination);

  bool GetBlockIfNone() const { return mBlockIfNone; }
  void SetBlockIfNone(bool block) { mBlockIfNone = block; }
  int64_t GetPosition() const { return mPosition; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Flushes every destination in index order and answers 0.
  int32_t DoFlush(bool complete) override;

 private:
  // The destination at index (a reference taken), under the lock; false
  // when index is not below the count.
  bool TakeSlot(int32_t index, CDataPushSocketPtr& out) const;
  // True while slot index still holds destination.
  bool SlotHolds(int32_t index, const CDataPushSocket* destination) const;
  void RemoveAtLocked(int32_t index);

  CDataPushSocketPtr* mDestinations = nullptr;
  int32_t mCount = 0;
  int32_t mCapacity = 0;
  int64_t mPosition = kSeqPosition;
  CDataPushSocketPtr mEmptyHolder;
  CCountedPtr<CSidebandTagTransformer> mTransformer;
  bool mBlockIfNone;
  mutable CSpinLock mLock;
};

using CDataForkSocketPtr = CCountedPtr<CDataForkSocket>;
