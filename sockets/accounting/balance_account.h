#pragma once
// Balance accounts: how much is in flight between an input point and an
// output point of a pipeline whose two ends run on threads that share no
// lock.
//
// The input side announces amounts tagged with a growing marker (a position
// or sequence number); the output side reports the marker it has reached,
// and the account releases the announced credit in proportion to how far the
// output marker moved towards the input marker:
//
//   account->BeginMarker(10, 100);   // input side
//   account->BeginMarker(20, 100);
//   account->EndMarker(15);          // output side: releases 100, balance 100
//
// Markers are 32-bit and compared by the sign of their difference, so they
// may wrap. CJournaledAtomicBalanceAccount remembers every announced marker,
// so that an output marker releases exactly what was announced up to it.
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/threads/spin_lock.h"

class CStringBuilder;

class CAtomicBalanceAccount : public virtual CCountedObject {
 public:
  CAtomicBalanceAccount() = default;
  CAtomicBalanceAccount(const CAtomicBalanceAccount&) = delete;
  CAtomicBalanceAccount& operator=(const CAtomicBalanceAccount&) = delete;

  // Announces amount (ignored unless positive) at marker.
  virtual void BeginMarker(int32_t marker, int32_t amount);
  // Reports that the output reached marker; answers the credit released.
  virtual int32_t EndMarker(int32_t marker);
  // "[" PrintFields "]".
  virtual void Print(CStringBuilder& text) const;
  virtual void PrintFields(CStringBuilder& text) const;
  // Releases the share advance / span of the outstanding credit (advance
  // held to span); answers it.
  virtual int32_t Spend(int32_t advance, int32_t span);

  // Adds delta to the balance alone (the frame and tag weights of a meter).
  void AddToBalance(int32_t delta) { mBalance.fetch_add(delta, std::memory_order_acq_rel); }

  int32_t GetBalance() const { return mBalance.load(std::memory_order_acquire); }
  int32_t GetMarkerCredits() const { return mMarkerCredits.load(std::memory_order_acquire); }
  int32_t GetBeginCalls() const { return mBeginCalls.load(std::memory_order_acquire); }
  int32_t GetEndCalls() const { return mEndCalls.load(std::memory_order_acquire); }
  bool IsInputSet() const { return mInputState.load(std::memory_order_acquire) == kSet; }
  bool IsOutputSet() const { return mOutputState.load(std::memory_order_acquire) == kSet; }
  int32_t GetInputMarker() const { return mInputMarker.load(std::memory_order_acquire); }
  int32_t GetOutputMarker() const { return mOutputMarker.load(std::memory_order_acquire); }

  // Whether marker a is ahead of marker b (a - b > 0 in 32-bit arithmetic).
  static bool IsAhead(int32_t a, int32_t b) { return Distance(a, b) > 0; }
  // a - b, wrapping.
  static int32_t Distance(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  }

 protected:
  static constexpr int32_t kUnset = 0;
  static constexpr int32_t kBeingSet = 1;
  static constexpr int32_t kSet = 2;

  // Sets marker as the first value of a marker whose state is not set yet;
  // true for the one caller that did it. Every other caller sleeps until
  // the first one is done and answers false.
  static bool SetFirstMarker(std::atomic<int32_t>& state, std::atomic<int32_t>& value,
                             int32_t marker);
  // Raises value to marker when marker is ahead of it.
  static void RaiseMarker(std::atomic<int32_t>& value, int32_t marker);

  std::atomic<int32_t> mBalance{0};
  std::atomic<int32_t> mMarkerCredits{0};
  std::atomic<int32_t> mInputState{kUnset};
  std::atomic<int32_t> mInputMarker{0};
  std::atomic<int32_t> mOutputState{kUnset};
  std::atomic<int32_t> mOutputMarker{0};
  std::atomic<int32_t> mBeginCalls{0};
  std::atomic<int32_t> mEndCalls{0};
};

class CJournaledAtomicBalanceAccount : public CAtomicBalanceAccount {
 public:
  struct Entry {
    int32_t marker;
    int32_t amount;
  };

  CJournaledAtomicBalanceAccount();

  // With journaling on, also records {marker, amount}.
  void BeginMarker(int32_t marker, int32_t amount) override;
  // With journaling on, releases exactly the amounts announced up to the
  // first entry with marker. A marker the journal does not hold is logged
  // at the error level to the process-wide logger and switches journaling
  // off for good (unless nothing was ever announced).
  int32_t EndMarker(int32_t marker) override;
  // "Journaling:true " or "Journaling:false ", the base fields, then
  // " Entries:[" marker[/amount], ... "]".
  void PrintFields(CStringBuilder& text) const override;

  bool IsJournaling() const { return !mJournalingOff.load(std::memory_order_acquire); }
  std::vector<Entry> GetEntries() const;

 private:
  mutable CSpinLock mLock;
  std::vector<Entry> mJournal;  // guarded by mLock
  std::atomic<bool> mJournalingOff{false};
};

using CAtomicBalanceAccountPtr = CCountedPtr<CAtomicBalanceAccount>;
