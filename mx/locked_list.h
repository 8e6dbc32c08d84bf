#pragma once
// MxLockedList: a doubly linked list of values guarded by one recursive lock,
// which a walk holds from its first node to its last. A walker may therefore
// change or walk the same list again on its own thread while walking.
#include <atomic>
#include <cstdint>
#include <new>

#include "base/threads/mx_threads.h"

template <class T>
class MxLockedList {
 public:
  MxLockedList() { mLock.Init(); }
  MxLockedList(const MxLockedList&) = delete;
  MxLockedList& operator=(const MxLockedList&) = delete;
  ~MxLockedList() {
    Clear();
    mLock.Delete();
  }

  // Appends value; true when the list was empty before.
  bool PushBack(const T& value) {
    Node* node = new Node{value, nullptr, nullptr};
    MxScopedLock hold(&mLock);
    node->previous = mBack;
    if (mBack != nullptr) {
      mBack->next = node;
    } else {
      mFront = node;
    }
    mBack = node;
    mCount.fetch_add(1, std::memory_order_release);
    return node->previous == nullptr;
  }

  // Unlinks and frees the first node holding value; true when there was one.
  bool Remove(const T& value) {
    MxScopedLock hold(&mLock);
    for (Node* node = mFront; node != nullptr; node = node->next) {
      if (!(node->value == value)) continue;
      Unlink(node);
      return true;
    }
    return false;
  }

  void Clear() {
    MxScopedLock hold(&mLock);
    while (mFront != nullptr) Unlink(mFront);
  }

  // A new list with the same values in the same order.
  MxLockedList* Copy() const {
    MxLockedList* copy = new MxLockedList;
    try {
      MxScopedLock hold(&mLock);
      for (Node* node = mFront; node != nullptr; node = node->next) copy->PushBack(node->value);
    } catch (...) {
      delete copy;
      throw;
    }
    return copy;
  }

  // Calls visit(value) for each value from front to back, holding the lock
  // for the whole walk; visit returns false to end the walk early. An empty
  // list is walked without the lock. The walk goes on behind a visit that
  // removed its own value or another one.
  template <class Visit>
  void Walk(Visit&& visit) {
    if (mCount.load(std::memory_order_acquire) == 0) return;
    MxScopedLock hold(&mLock);
    for (Node* node = mFront; node != nullptr;) {
      Node* next = node->next;
      const bool goOn = visit(node->value);
      if (!goOn) return;
      // The visit may have removed its own node or the next one: go on from
      // whichever is still in the list.
      if (StillLinked(node)) {
        node = node->next;
      } else {
        node = StillLinked(next) ? next : nullptr;
      }
    }
  }

  int32_t Count() const { return mCount.load(std::memory_order_acquire); }
  bool IsEmpty() const { return Count() == 0; }

 private:
  struct Node {
    T value;
    Node* next;
    Node* previous;
  };

  bool StillLinked(const Node* wanted) const {
    if (wanted == nullptr) return false;
    for (const Node* node = mFront; node != nullptr; node = node->next) {
      if (node == wanted) return true;
    }
    return false;
  }
  void Unlink(Node* node) {
    if (node->previous != nullptr) {
      node->previous->next = node->next;
    } else {
      mFront = node->next;
    }
    if (node->next != nullptr) {
      node->next->previous = node->previous;
    } else {
      mBack = node->previous;
    }
    mCount.fetch_sub(1, std::memory_order_release);
    delete node;
  }

  Node* mFront = nullptr;
  Node* mBack = nullptr;
  mutable MxCriticalSection mLock;
  std::atomic<int32_t> mCount{0};  // read without the lock to skip empty walks
};
