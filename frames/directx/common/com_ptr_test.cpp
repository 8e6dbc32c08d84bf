#include "frames/directx/common/com_ptr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>

namespace {

// Counts its references the way a COM interface does; it starts with the one
// reference its maker hands out. The tests keep it alive themselves, so a
// count that goes wrong shows as a number instead of a freed object.
class CCountedInterface {
 public:
  uint32_t AddRef() { return ++count; }
  uint32_t Release() {
    --count;
    if (onRelease) onRelease();
    return static_cast<uint32_t>(count);
  }

  int32_t count = 1;
  std::function<void()> onRelease;
};

// A call that hands out a new reference through its out-parameter.
void Make(CCountedInterface& object, CCountedInterface** out) {
  object.AddRef();
  *out = &object;
}

TEST(ComPtr, OwnsOneReferenceUntilItDies) {
  CCountedInterface object;
  {
    TComPtr<CCountedInterface> empty;
    EXPECT_EQ(empty.Get(), nullptr);
    EXPECT_FALSE(empty);
    EXPECT_TRUE(empty == nullptr);

    TComPtr<CCountedInterface> owner(&object);  // takes the maker's reference
    EXPECT_EQ(object.count, 1);
    EXPECT_EQ(owner.Get(), &object);
    EXPECT_EQ(owner.operator->(), &object);
    EXPECT_TRUE(owner);
    EXPECT_FALSE(owner == nullptr);
  }
  EXPECT_EQ(object.count, 0);
}

TEST(ComPtr, CopiesAddAReferenceAndMovesHandItOver) {
  CCountedInterface a, b;
  {
    TComPtr<CCountedInterface> first(&a);
    TComPtr<CCountedInterface> copy(first);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(copy.Get(), &a);

    TComPtr<CCountedInterface> other(&b);
    other = copy;  // b's reference goes, a gains one
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(a.count, 3);
    const auto& self = other;
    other = self;
    EXPECT_EQ(a.count, 3);

    TComPtr<CCountedInterface> moved(std::move(copy));
    EXPECT_EQ(copy.Get(), nullptr);
    EXPECT_EQ(moved.Get(), &a);
    EXPECT_EQ(a.count, 3);
    first = std::move(moved);  // first's own reference is the one that goes
    EXPECT_EQ(moved.Get(), nullptr);
    EXPECT_EQ(a.count, 2);
  }
  EXPECT_EQ(a.count, 0);
}

TEST(ComPtr, OutParameterReleasesWhatWasHeldFirst) {
  CCountedInterface a, b;
  TComPtr<CCountedInterface> owner(&a);
  Make(b, owner.Put());
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(b.count, 2);
  EXPECT_EQ(owner.Get(), &b);

  // The void** form reaches the same slot.
  void** slot = owner.PutVoid();
  EXPECT_EQ(b.count, 1);
  EXPECT_EQ(*slot, nullptr);
  *slot = &a;
  a.AddRef();
  EXPECT_EQ(owner.Get(), &a);
  owner.Reset();
  EXPECT_EQ(a.count, 0);
}

TEST(ComPtr, DetachAndReset) {
  CCountedInterface a, b;
  TComPtr<CCountedInterface> owner(&a);
  CCountedInterface* raw = owner.Detach();
  EXPECT_EQ(raw, &a);
  EXPECT_EQ(owner.Get(), nullptr);
  EXPECT_EQ(a.count, 1);  // the caller's now

  owner.Reset(raw);  // taken back, no AddRef
  EXPECT_EQ(a.count, 1);
  owner.Reset(&b);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(b.count, 1);
  owner.Reset();
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(owner.Get(), nullptr);
}

// A Release that reaches back to its owner (an object whose last reference
// tears down what holds it) finds the owner empty already.
TEST(ComPtr, ReleaseSeesTheOwnerCleared) {
  CCountedInterface object;
  TComPtr<CCountedInterface> owner(&object);
  CCountedInterface* seen = &object;
  object.onRelease = [&] { seen = owner.Get(); };
  owner.Reset();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(object.count, 0);
}

}  // namespace
