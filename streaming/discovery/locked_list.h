#pragma once
// TLockedList: a list with a recursive lock, walked under that lock. The
// count is kept apart in an atomic so that it can be read as a snapshot
// without the lock.
//
//   TLockedList<CCountedPtr<X>> queue;
//   queue.Append(item);                       // any thread
//   std::list<CCountedPtr<X>> taken = queue.TakeAll();
//   queue.Walk([&](CCountedPtr<X>& x) { ...; return true; });  // false stops
//
// The lock is the list's own unless one is lent at construction (a browser
// lends its own lock, so that its notifier list and its service list share
// one lock and one lock order).
#include <atomic>
#include <cstdint>
#include <list>
#include <utility>

#include "base/threads/mx_threads.h"

template <class T>
class TLockedList {
 public:
  using Items = std::list<T>;
  using Iterator = typename Items::iterator;

  // sharedLock, when given, is used instead of a lock of the list's own and
  // must outlive the list.
  explicit TLockedList(MxCriticalSection* sharedLock = nullptr) {
    if (sharedLock != nullptr) {
      mLock = sharedLock;
    } else {
      mOwnLock.Init();
      mLock = &mOwnLock;
    }
  }
  ~TLockedList() {
    ClearFromTail();
    if (mLock == &mOwnLock) mOwnLock.Delete();
  }
  TLockedList(const TLockedList&) = delete;
  TLockedList& operator=(const TLockedList&) = delete;

  MxCriticalSection* GetLock() const { return mLock; }
  void Lock() const { mLock->Enter(); }
  void Unlock() const { mLock->Leave(); }

  // A snapshot, read without the lock.
  int32_t GetCount() const { return mCount.load(std::memory_order_acquire); }

  // With the lock held.
  Items& ItemsLocked() { return mItems; }
  void AppendLocked(T item) {
    mItems.push_back(std::move(item));
    mCount.store(static_cast<int32_t>(mItems.size()), std::memory_order_release);
  }
  Iterator EraseLocked(Iterator at) {
    Iterator next = mItems.erase(at);
    mCount.store(static_cast<int32_t>(mItems.size()), std::memory_order_release);
    return next;
  }

  void Append(T item) {
    MxScopedLock lock(mLock);
    AppendLocked(std::move(item));
  }

  // Takes every element out, first to last.
  Items TakeAll() {
    Items taken;
    if (GetCount() == 0) return taken;
    MxScopedLock lock(mLock);
    taken.swap(mItems);
    mCount.store(0, std::memory_order_release);
    return taken;
  }

  // Calls visit(element) first to last with the lock held while it answers
  // true; answers false when a visit stopped the walk. A list that is empty
  // at the first look is passed over without taking the lock. Visits must
  // not add or remove elements.
  template <class Visit>
  bool Walk(Visit&& visit) {
    if (GetCount() == 0) return true;
    MxScopedLock lock(mLock);
    for (T& item : mItems) {
      if (!visit(item)) return false;
    }
    return true;
  }

  // A copy of the elements, first to last, taken under the lock (for work
  // that must not hold the lock, such as polling counted elements).
  Items Snapshot() {
    Items copy;
    if (GetCount() == 0) return copy;
    MxScopedLock lock(mLock);
    copy = mItems;
    return copy;
  }

  // Unlinks the first element for which match(element) answers true, handing
  // it to taken when given; false when none matches.
  template <class Match>
  bool EraseFirstIf(Match&& match, T* taken = nullptr) {
    MxScopedLock lock(mLock);
    for (auto at = mItems.begin(); at != mItems.end(); ++at) {
      if (!match(*at)) continue;
      if (taken != nullptr) *taken = std::move(*at);
      EraseLocked(at);
      return true;
    }
    return false;
  }

  // Releases the elements from the last to the first.
  void ClearFromTail() {
    MxScopedLock lock(mLock);
    while (!mItems.empty()) mItems.pop_back();
    mCount.store(0, std::memory_order_release);
  }

 private:
  MxCriticalSection mOwnLock;
  MxCriticalSection* mLock = nullptr;
  Items mItems;
  std::atomic<int32_t> mCount{0};
};
