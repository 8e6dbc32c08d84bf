#pragma once
// Multiplex sets: a list of I/O descriptors, each with the directions it waits
// for, on which one thread blocks until one of them is ready, the deadline
// passes or another thread wakes it. Every blocking network call of the
// program waits on one.
//
//   CCountedPtr<CMultiplexUnblocker> unblocker = TakeMultiplexUnblocker();
//   CSelectMultiplexSet* set = unblocker->GetSet();
//   set->Add(socketDescriptor, true, false);
//   int32_t index = set->Wait(unblocker, deadline, agent, CMultiplexChoice::Keep(),
//                             CMultiplexChoice::Keep());   // index or a result code
//
// Any thread may change a set while another waits on it: the wait holds the
// set's lock only while it builds its socket lists and while it reads the
// results, so a change reaches the waiter at its next pass.
#include <atomic>
#include <cstdint>
#include <span>

#include "base/tasks/control_agent.h"
#include "base/objects/counted_object.h"
#include "base/objects/counted_ptr_array.h"
#include "base/threads/mx_threads.h"
#include "base/time/time_base.h"
#include "net/system_sockets/windows_sockets.h"
#include "sockets/io/io_descriptor.h"

class CMultiplexUnblocker;

// One entry of a set.
class CAbstractMultiplexDescriptor : public virtual CCountedObject {
 public:
  static constexpr uint64_t kTag = 0x34D1FE07;

  CAbstractMultiplexDescriptor(const CAbstractIODescriptorPtr& watched, bool read, bool write,
                               void* entryContext)
      : descriptor(watched), context(entryContext), wantRead(read), wantWrite(write) {}

  CAbstractIODescriptorPtr descriptor;  // the watched descriptor
  void* context;                        // the caller's; not counted
  uint64_t tag = kTag;
  bool wantRead;
  bool wantWrite;
  bool readyRead = false;  // set by every wait
  bool readyWrite = false;
};

using CAbstractMultiplexDescriptorPtr = CCountedPtr<CAbstractMultiplexDescriptor>;

// What a wait does with one direction of every entry's wants: keep them, want
// the direction on every entry, on none, or per entry (entries beyond the
// given bytes keep their wants).
struct CMultiplexChoice {
  enum Mode : int32_t { kKeep = 0, kAll = 1, kNone = 2, kPerEntry = 3 };

  Mode mode = kKeep;
  std::span<const uint8_t> perEntry;

  static CMultiplexChoice Keep() { return {kKeep, {}}; }
  static CMultiplexChoice All() { return {kAll, {}}; }
  static CMultiplexChoice None() { return {kNone, {}}; }
  static CMultiplexChoice PerEntry(std::span<const uint8_t> wants) { return {kPerEntry, wants}; }

  // The entry's want after the choice.
  bool Apply(int32_t index, bool want) const;
};

// ForEachReady's result bits.
inline constexpr uint8_t kMultiplexSetWants = 0x10;  // bit 0: want read, bit 1: want write
inline constexpr uint8_t kMultiplexRemove = 0x04;    // with 0x10: remove the entry
inline constexpr uint8_t kMultiplexWantRead = 0x01;
inline constexpr uint8_t kMultiplexWantWrite = 0x02;

// Called for each taking part entry with the set's lock held (the callback
// may call the set again). It may leave another descriptor in descriptor to
// replace the entry's. Answers a result byte (see above).
using MultiplexReadyCallback = uint8_t (*)(void* data, CAbstractIODescriptorPtr& descriptor,
                                           bool readyRead, bool readyWrite, void* context);

class CAbstractMultiplexSet : public virtual CCountedObject {
 public:
  CAbstractMultiplexSet();
  ~CAbstractMultiplexSet() override;
  CAbstractMultiplexSet(const CAbstractMultiplexSet&) = delete;
  CAbstractMultiplexSet& operator=(const CAbstractMultiplexSet&) = delete;

  // The number of entries; a plain read without the lock.
  int32_t GetCount() const { return mCount.load(std::memory_order_acquire); }

  // The virtual operations below all take the set's lock.

  // The index of the entry watching descriptor, or -1.
  virtual int32_t IndexOf(const CAbstractIODescriptor* descriptor);
  // An existing entry gets the new wants and context; otherwise a new entry
  // is appended (EntryAttached). The index, or -1 for a null descriptor or a
  // failed append.
  virtual int32_t Add(const CAbstractIODescriptorPtr& descriptor, bool wantRead, bool wantWrite,
                      void* context = nullptr);
  // Add with an entry the caller made and keeps, so a caller that waits
  // again and again on pooled sets allocates its entry once: entry is
  // appended as it is (EntryAttached), or, when its descriptor is listed
  // already, that entry takes its wants and context. Not virtual. The index,
  // or -1 for an entry without a descriptor or a failed append.
  int32_t AddEntry(CAbstractMultiplexDescriptor* entry);
  // Takes entry itself (not another entry of its descriptor) out of the set
  // (EntryDetached); false when it is not there. Not virtual.
  bool RemoveEntry(const CAbstractMultiplexDescriptor* entry);

  // The entry's descriptor and, where asked, its fields; null and every out
  // zero when index is out of range.
  virtual CAbstractIODescriptorPtr GetEntry(int32_t index, bool* wantRead = nullptr,
                                            bool* wantWrite = nullptr, void** context = nullptr,
                                            bool* readyRead = nullptr, bool* readyWrite = nullptr);
  // Adds directions to an entry's wants: -1 when it asks for a direction the
  // entry already wants. A new descriptor gets an entry (no context).
  virtual int32_t AddInterest(const CAbstractIODescriptorPtr& descriptor, bool read, bool write);
  // EntryDetached, then the entry leaves (later ones move up). False when
  // there is none.
  virtual bool Remove(const CAbstractIODescriptor* descriptor);
  virtual void Clear();
  // For a set that goes back to a pool, emptied and held by no thread: the
  // orders its lock was taken in under this owner are forgotten (see
  // MxCriticalSection::ForgetLockOrder). A thread that keeps a pooled set
  // for its life takes other sets' locks inside its own; a socket wait that
  // later borrows that set does so inside another thread's, and the two
  // uses never overlap.
  void ForgetLockOrder() { mLock.ForgetLockOrder(); }
  // Removes every entry with that context, keeping the others' order; true
  // when any was removed.
  virtual bool RemoveByContext(void* context);
  // Blocks until an entry is ready (its index), the deadline passes or the
  // wait is woken (a result code); see CSelectMultiplexSet. readyRead and
  // readyWrite get one byte per entry, as far as they reach.
  virtual int32_t Wait(const CCountedPtr<CMultiplexUnblocker>& unblocker,
                       const UlqTimeout<0>& deadline, const CAbstractControlAgentPtr& agent,
                       const CMultiplexChoice& readChoice, const CMultiplexChoice& writeChoice,
                       std::span<uint8_t> readyRead = {}, std::span<uint8_t> readyWrite = {}) = 0;
  // Whether the entry exists and is ready in an asked direction (as the last
  // wait found it).
  virtual bool IsReady(const CAbstractIODescriptor* descriptor, bool read, bool write);
  virtual bool IsReadyAt(int32_t index, bool read, bool write);
  // Walks the entries in order; an entry takes part when it is ready in each
  // needed direction. See MultiplexReadyCallback.
  virtual void ForEachReady(MultiplexReadyCallback callback, void* data, bool needRead,
                            bool needWrite);
  // Sends one wake byte; true when it was sent.
  virtual bool SendWake() = 0;
  // Reads one wake byte back; true when one was read.
  virtual bool ReceiveWake() = 0;
  // The descriptor a wake makes readable.
  virtual CAbstractIODescriptorPtr GetWakeDescriptor() = 0;
  // Whether a socket may keep this set's unblocker between calls; false.
  virtual bool CanKeepUnblocker();
  // Hooks around an entry's joining and leaving; nothing here.
  virtual void EntryAttached(CAbstractMultiplexDescriptor* entry);
  virtual void EntryDetached(CAbstractMultiplexDescriptor* entry);

 protected:
  // With the lock held: the entry at index (in range).
  CAbstractMultiplexDescriptor* EntryLocked(int32_t index) const { return mEntries[index].Get(); }
  int32_t IndexOfLocked(const CAbstractIODescriptor* descriptor) const;
  void RemoveAtLocked(int32_t index);

  MxCriticalSection mLock;
  TCountedPtrArray<CAbstractMultiplexDescriptor> mEntries;
  std::atomic<int32_t> mCount{0};
};

using CAbstractMultiplexSetPtr = CCountedPtr<CAbstractMultiplexSet>;

// The set of the system: waits with the platform's select and wakes through a
// loopback socket pair.
class CSelectMultiplexSet : public CAbstractMultiplexSet, public virtual CCountedObject {
 public:
  // Makes the wake pair; raises its failure (0x8C000005, 0x8C000004).
  CSelectMultiplexSet();

  // Each pass: builds the socket lists from the entries (at most 64 sockets
  // per list, the wake socket included), waits inside a blocking section of
  // the agent with the unblocker attached, and records every entry's
  // readiness. Answers the first ready index, or:
  //   0x8C000001  the deadline passed (or a wake-flag agent was woken),
  //   0x8BFD000A  select gave up more than 2 ms before the deadline,
  //   0x8C000006  woken without a ready entry and without an agent, or
  //               woken by the unblocker's Interrupt (with or without one),
  //   a mapped select failure.
  // An agent's abort code is raised as an int exception; with an agent a
  // wake without a ready entry starts another pass. A descriptor that is not
  // a Windows socket descriptor raises 1.
  int32_t Wait(const CCountedPtr<CMultiplexUnblocker>& unblocker, const UlqTimeout<0>& deadline,
               const CAbstractControlAgentPtr& agent, const CMultiplexChoice& readChoice,
               const CMultiplexChoice& writeChoice, std::span<uint8_t> readyRead = {},
               std::span<uint8_t> readyWrite = {}) override;
  // Sends "{" on the pair's sending end.
  bool SendWake() override;
  bool ReceiveWake() override;
  CAbstractIODescriptorPtr GetWakeDescriptor() override;

 private:
  CWindowsSocketDescriptorPtr mWakeSending;
  CWindowsSocketDescriptorPtr mWakeReceiving;
};

using CSelectMultiplexSetPtr = CCountedPtr<CSelectMultiplexSet>;
