#pragma once
// Checks of the element operations of a stream of counted T pointers, run
// by each element class's own tests over five objects it makes: storage
// starts empty, setting, copying (overlapping ranges too) and clearing keep
// every object's reference count right, and the resource usage adds what
// the held objects report plus one T per held object.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "media/frame_ops.h"

namespace counted_ops_test {

template <class T>
CFramePointer ElementAt(const CFrameArray& a, int64_t i) {
  return CFramePointer(a.traits, a.GetElement(i));
}

template <class T>
int32_t CountOf(const CCountedPtr<T>& p) {
  return static_cast<const CCountedObject*>(p.Get())->GetReferenceCount();
}

// make(i) answers the i-th object (i from 0 to 4), held once by the caller;
// stranger is a counted object that is no T.
template <class T, class Make>
void CheckCountedPtrFrameOps(Make make, const CCountedObjectPtr& stranger) {
  CFrameOps& ops = CCountedPtrFrameOps<T>::GetSingleton();
  CFrameArray a;
  CFrameArray::Allocate(a, CFramePointer(CCountedPtrFrameOps<T>::GetTraits(), nullptr), 5, true);
  EXPECT_EQ(a.traits.unitSize, 8);
  EXPECT_EQ(a.traits.raw, 0);
  EXPECT_EQ(a.traits.ops, &ops);
  for (int64_t i = 0; i < 5; ++i) {
    CCountedObjectPtr none;
    ops.GetObject(none, ElementAt<T>(a, i));
    EXPECT_EQ(none, nullptr);
  }

  std::vector<CCountedPtr<T>> objects;
  for (int32_t i = 0; i < 5; ++i) objects.push_back(make(i));
  const auto counts = [&] {
    std::vector<int32_t> out;
    for (const auto& o : objects) out.push_back(CountOf(o));
    return out;
  };
  const std::vector<int32_t> held = counts();
  for (int64_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(ops.SetObject(ElementAt<T>(a, i), CCountedObjectPtr(objects[i].Get())));
  }
  EXPECT_FALSE(ops.SetObject(ElementAt<T>(a, 0), stranger));
  std::vector<int32_t> expected = held;
  for (int32_t& c : expected) ++c;
  EXPECT_EQ(counts(), expected);

  int64_t bytes = 5 * 8;
  int64_t frames = 0;
  for (const auto& o : objects) {
    const CCountedObject& base = *o;
    bytes += base.GetResourceUsage(kResourceMainMemoryBytes, nullptr) + static_cast<int64_t>(sizeof(T));
    frames += base.GetResourceUsage(kResourceFrameCount, nullptr);
  }
  EXPECT_EQ(ops.GetResourceUsage(a, 5, kResourceMainMemoryBytes, nullptr), bytes);
  EXPECT_EQ(ops.GetResourceUsage(a, 5, kResourceFrameCount, nullptr), frames);
  EXPECT_EQ(ops.GetResourceUsage(a, 5, 0, nullptr), 0);

  // 0-3 onto 1-4 of the same storage: A A B C D, A gains, E loses.
  CFramePointer after;
  ops.Copy(after, ElementAt<T>(a, 1), ElementAt<T>(a, 0), 4);
  EXPECT_EQ(after.data, a.GetElement(5));
  for (int64_t i = 0; i < 5; ++i) {
    CCountedObjectPtr o;
    ops.GetObject(o, ElementAt<T>(a, i));
    EXPECT_EQ(o.Get(), static_cast<CCountedObject*>(objects[i == 0 ? 0 : i - 1].Get())) << i;
  }
  expected[0] += 1;
  expected[4] -= 1;
  EXPECT_EQ(counts(), expected);

  // Clearing two elements of which one is already empty releases one.
  ops.Clear(after, ElementAt<T>(a, 0), 1);
  ops.Clear(after, ElementAt<T>(a, 0), 2);
  EXPECT_EQ(after.data, a.GetElement(2));
  expected[0] -= 2;
  EXPECT_EQ(counts(), expected);

  // The array's end releases what it still holds.
  a.Free();
  EXPECT_EQ(counts(), held);
}

// Every thread asking for the instance at once gets the same one.
template <class T>
void CheckSingletonFromThreads() {
  std::vector<CFrameOps*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &CCountedPtrFrameOps<T>::GetSingleton(); });
  }
  for (std::thread& t : threads) t.join();
  for (CFrameOps* ops : seen) EXPECT_EQ(ops, &CCountedPtrFrameOps<T>::GetSingleton());
}

}  // namespace counted_ops_test
