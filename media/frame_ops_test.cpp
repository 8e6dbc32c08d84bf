#include "media/frame_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/objects/result.h"
#include "base/system/mem_utils.h"
#include "base/text/string_builder.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define TARNIX_TEST_ASAN 1
#endif
#endif

namespace {

// A counted element that reports its resource use and counts destructions.
class CProbe : public virtual CCountedObject {
 public:
  explicit CProbe(int32_t id) : id(id) {}
  ~CProbe() override { ++destroyed; }
  int64_t GetResourceUsage(int32_t kind, void*) const override {
    return kind == kResourceMainMemoryBytes ? 100 : kind == kResourceFrameCount ? 1 : 0;
  }
  int32_t id;
  static inline int32_t destroyed = 0;
};

using CProbeOps = CCountedPtrFrameOps<CProbe>;
using CObjectOps = CCountedPtrFrameOps<CCountedObject>;

CProbe** Slots(const CFrameArray& a) { return reinterpret_cast<CProbe**>(a.data); }

std::string Print(const CDataTraits& t, bool bracketed = false) {
  CStringBuilder text;
  if (bracketed) t.PrintBracketed(text);
  else t.Print(text);
  return text.GetText();
}

UlqResult AllocateCode(CFrameArray& out, const CFramePointer& model, int64_t n) {
  try {
    CFrameArray::Allocate(out, model, n, true);
  } catch (int code) {
    return code;
  }
  return kResultSuccess;
}

// ---- Traits

TEST(DataTraits, EqualityAndPrint) {
  EXPECT_EQ(Print(CDataTraits::Raw(4)), "Raw:4");
  EXPECT_EQ(Print(CDataTraits::Raw(4), true), "[Raw:4]");
  EXPECT_EQ(Print(CProbeOps::GetTraits()), "Object:[Raw]");
  EXPECT_EQ(Print(CDataTraits{8, 0, nullptr}), "Object:Null/8");

  EXPECT_EQ(CDataTraits::Raw(4), (CDataTraits{4, 1, nullptr}));  // raw: the table is not compared
  EXPECT_NE(CDataTraits::Raw(4), CDataTraits::Raw(2));
  EXPECT_EQ(CProbeOps::GetTraits(), CProbeOps::GetTraits());
  EXPECT_NE(CProbeOps::GetTraits(), CObjectOps::GetTraits());
  EXPECT_EQ(&CProbeOps::GetSingleton(), &CProbeOps::GetSingleton());
  EXPECT_EQ(&CFrameOps::GetDefault(), &CFrameOps::GetDefault());
  EXPECT_EQ(CProbeOps::GetTraits().unitSize, 8);
}

TEST(FrameView, AdvancesByWholeUnits) {
  uint8_t storage[64] = {};
  struct Case {
    int32_t unitSize;
    int64_t n;
    int64_t offset;
  } const cases[] = {{1, 5, 5}, {4, 3, 12}, {8, 2, 16}, {48, 1, 48}, {12, 0, 0}};
  for (const Case& c : cases) {
    CFrameView view(CDataTraits::Raw(c.unitSize), storage);
    EXPECT_EQ(view.Advance(c.n).data, storage + c.offset) << c.unitSize;
    EXPECT_EQ(view.traits.unitSize, c.unitSize);
  }
  // A view without storage stays without it.
  CFrameView empty(CDataTraits::Raw(4), nullptr);
  EXPECT_EQ(empty.Advance(3).data, nullptr);
}

// ---- Raw arrays

TEST(RawFrameArray, AllocateResizeAndMove) {
  CFrameArray a;
  CFrameArray::Allocate(a, CFramePointer(CDataTraits::Raw(4), nullptr), 10, true);
  ASSERT_NE(a.data, nullptr);
  EXPECT_EQ(a.count, 10);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data) % 64, 0u);
  for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(a.data[i], 0) << i;
  for (int32_t i = 0; i < 40; ++i) a.data[i] = static_cast<uint8_t>(i + 1);

  // Same count, same kind: nothing changes.
  uint8_t* before = a.data;
  const CFramePointer model(CDataTraits::Raw(4), nullptr);
  EXPECT_EQ(a.Resize(10, true, &model, false), kResultSuccess);
  EXPECT_EQ(a.data, before);

  // Keep from 10 to 4 elements: the first 16 bytes survive.
  EXPECT_EQ(a.Resize(4, true, nullptr, true), kResultSuccess);
  EXPECT_EQ(a.count, 4);
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(a.data[i], i + 1) << i;

  // Another unit size is another kind: nothing is kept.
  const CFramePointer wide(CDataTraits::Raw(2), nullptr);
  EXPECT_EQ(a.Resize(4, true, &wide, true), kResultSuccess);
  EXPECT_EQ(a.traits.unitSize, 2);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(a.data[i], 0) << i;

  CFrameArray b;
  b.MoveFrom(a);
  EXPECT_EQ(b.count, 4);
  EXPECT_NE(b.data, nullptr);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.traits.unitSize, 2);  // the source keeps its traits
  b.MoveFrom(b);                    // moving into itself keeps the storage
  EXPECT_NE(b.data, nullptr);

  EXPECT_EQ(b.Resize(0, true, nullptr, false), kResultSuccess);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.count, 0);
}

TEST(RawFrameArray, GrowKeepsTheElementsAndLeavesRoom) {
  CFrameArray a;
  CFrameArray::Allocate(a, CFramePointer(CDataTraits::Raw(2), nullptr), 3, true);
  for (int32_t i = 0; i < 6; ++i) a.data[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(a.Grow(2, true), kResultInvalidArg);  // below the count
  EXPECT_EQ(a.count, 3);

  // Short of room: twice the capacity, the old bytes first, zeros after.
  ASSERT_EQ(a.Grow(4, true), kResultSuccess);
  EXPECT_EQ(a.count, 4);
  EXPECT_EQ(a.capacity, 6);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data) % 64, 0u);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(a.data[i], i < 6 ? i + 1 : 0) << i;

  // Within the room the storage stays; room bytes written meanwhile (a
  // caller's stray write) are zeroed again when asked.
  uint8_t* storage = a.data;
  a.data[9] = 0x55;
  ASSERT_EQ(a.Grow(6, true), kResultSuccess);
  EXPECT_EQ(a.data, storage);
  EXPECT_EQ(a.data[9], 0);

  // More than twice: exactly what is asked.
  ASSERT_EQ(a.Grow(20, false), kResultSuccess);
  EXPECT_EQ(a.capacity, 20);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(a.data[i], i + 1) << i;

  // An exact resize drops the room; a move takes it along.
  ASSERT_EQ(a.Resize(5, true, nullptr, false), kResultSuccess);
  EXPECT_EQ(a.capacity, 5);
  ASSERT_EQ(a.Grow(6, true), kResultSuccess);
  CFrameArray b;
  b.MoveFrom(a);
  EXPECT_EQ(b.count, 6);
  EXPECT_EQ(b.capacity, 10);
  EXPECT_EQ(a.capacity, 0);

  // Storage beyond the byte limit is refused, the array unchanged; an empty
  // array grows from nothing.
  EXPECT_EQ(b.Grow(int64_t{1} << 31, true), kResultOutOfMemory);
  EXPECT_EQ(b.count, 6);
  CFrameArray e(CDataTraits::Raw(4));
  ASSERT_EQ(e.Grow(3, true), kResultSuccess);
  EXPECT_EQ(e.count, 3);
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(e.data[i], 0) << i;
}

TEST(RawFrameArray, ByteCountsBeyond32BitsAreRefused) {
  // These products wrap to small numbers in 32 bits; storage of the wrapped
  // size would be overrun by the first fill or copy.
  struct Case {
    int32_t unitSize;
    int64_t n;
  } cases[] = {
      {4, (int64_t{1} << 30) + 1},  // 2^32 + 4 bytes
      {0x10000, 0x10000},           // 2^32 bytes
      {1, int64_t{1} << 31},        // 2^31 bytes
      {8, int64_t{1} << 61},        // wraps in 64 bits too
  };
  for (const Case& c : cases) {
    const CFramePointer model(CDataTraits::Raw(c.unitSize), nullptr);
    CFrameArray a;
    CFrameArray::Allocate(a, model, 2, false);
    uint8_t* storage = a.data;
    EXPECT_EQ(a.Resize(c.n, false, &model, false), kResultOutOfMemory) << c.unitSize;
    EXPECT_EQ(a.data, storage);  // unchanged
    EXPECT_EQ(a.count, 2);
    CFrameArray b;
    EXPECT_EQ(AllocateCode(b, model, c.n), kResultOutOfMemory) << c.unitSize;
    EXPECT_EQ(b.count, 0);
  }
  CFrameArray a;
  EXPECT_EQ(a.Resize(-1, false, nullptr, false), kResultInvalidArg);
  EXPECT_EQ(AllocateCode(a, CFramePointer(CDataTraits::Raw(1), nullptr), -1), kResultInvalidArg);
}

TEST(RawFrameOps, CopyClearUsageAndObjects) {
  CFrameArray a;
  CFrameArray::Allocate(a, CFramePointer(CDataTraits::Raw(2), nullptr), 8, false);
  for (int32_t i = 0; i < 16; ++i) a.data[i] = static_cast<uint8_t>(i);
  CFrameOps& ops = CFrameOps::GetDefault();

  // Overlapping copy within one array, forward by one element.
  CFramePointer after;
  ops.Copy(after, CFramePointer(a.traits, a.GetElement(1)), a, 5);
  EXPECT_EQ(after.data, a.GetElement(6));
  const uint8_t expected[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15};
  EXPECT_EQ(std::memcmp(a.data, expected, 16), 0);

  ops.Clear(after, a, 3);
  EXPECT_EQ(after.data, a.GetElement(3));
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(a.data[i], 0);
  EXPECT_EQ(a.data[6], 4);

  EXPECT_EQ(ops.GetResourceUsage(a, 8, kResourceMainMemoryBytes, nullptr), 16);
  EXPECT_EQ(ops.GetResourceUsage(a, 8, kResourceFrameCount, nullptr), 8);
  EXPECT_EQ(ops.GetResourceUsage(a, 8, kResourceVideoMemoryBytes, nullptr), 0);

  CCountedObjectPtr object(new CProbe(1));
  EXPECT_FALSE(ops.SetObject(a, object));
  CCountedObjectPtr got(new CProbe(2));
  ops.GetObject(got, a);
  EXPECT_EQ(got, nullptr);

  CFramePointer p = a;
  const CFramePointer old = p++;
  EXPECT_EQ(old.data, a.data);
  EXPECT_EQ(p.data, a.data + 2);
  EXPECT_EQ(p.GetByteSize(3), 6);
  EXPECT_EQ(CFramePointer(CProbeOps::GetTraits(), a.data).GetRawData(), nullptr);
}

// ---- Counted-pointer arrays

class CountedFrameArray : public ::testing::Test {
 protected:
  void SetUp() override {
    CProbe::destroyed = 0;
    for (int32_t i = 0; i < 6; ++i) probes.emplace_back(new CProbe(i));
  }
  // Fills an array of n elements with the pattern (index into probes, -1 null).
  void Fill(CFrameArray& a, const std::vector<int32_t>& pattern) {
    CFrameArray::Allocate(a, CFramePointer(CProbeOps::GetTraits(), nullptr),
                          static_cast<int64_t>(pattern.size()), true);
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] < 0) continue;
      ASSERT_TRUE(a.traits.ops->SetObject(CFramePointer(a.traits, a.GetElement(static_cast<int64_t>(i))),
                                          CCountedObjectPtr(probes[pattern[i]].Get())));
    }
  }
  std::vector<int32_t> Contents(const CFrameArray& a) {
    std::vector<int32_t> out;
    for (int64_t i = 0; i < a.count; ++i) out.push_back(Slots(a)[i] ? Slots(a)[i]->id : -1);
    return out;
  }
  // Every probe's count is the test's own reference plus its appearances.
  void ExpectCounts(const std::vector<std::vector<int32_t>>& arrays, const std::string& what) {
    for (size_t p = 0; p < probes.size(); ++p) {
      int32_t held = 1;
      for (const auto& contents : arrays) {
        for (int32_t id : contents) held += id == static_cast<int32_t>(p) ? 1 : 0;
      }
      EXPECT_EQ(probes[p]->GetReferenceCount(), held) << what << " probe " << p;
    }
  }
  std::vector<CCountedPtr<CProbe>> probes;
};

TEST_F(CountedFrameArray, OverlappingCopiesMatchACopyThroughATemporary) {
  const std::vector<int32_t> pattern = {0, 1, -1, 2, 3, 3, 4, -1, 5, 0, 1, 2};
  struct Case {
    int64_t to, from, n;
  } cases[] = {{1, 0, 11}, {0, 1, 11}, {3, 0, 9}, {0, 4, 8}, {2, 2, 10}, {5, 3, 4}, {0, 0, 0},
               {6, 0, 6},  {0, 6, 6},  {3, 0, 1},  {0, 3, 1}, {4, 5, 1}, {2, 1, 1}, {1, 2, 1},
               {7, 7, 1}};  // single elements: over another, the same, from and into null
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.to) + "<-" + std::to_string(c.from) + " x" +
                             std::to_string(c.n);
    CFrameArray a;
    Fill(a, pattern);
    std::vector<int32_t> expected = pattern;
    const std::vector<int32_t> temporary(pattern.begin() + c.from, pattern.begin() + c.from + c.n);
    std::copy(temporary.begin(), temporary.end(), expected.begin() + c.to);

    CFramePointer after;
    a.traits.ops->Copy(after, CFramePointer(a.traits, a.GetElement(c.to)),
                       CFramePointer(a.traits, a.GetElement(c.from)), c.n);
    EXPECT_EQ(after.data, a.GetElement(c.to + c.n)) << what;
    EXPECT_EQ(Contents(a), expected) << what;
    ExpectCounts({expected}, what);
  }
  ExpectCounts({}, "after the arrays ended");
  EXPECT_EQ(CProbe::destroyed, 0);
}

TEST_F(CountedFrameArray, CopyBetweenArraysTakesAndDropsReferences) {
  CFrameArray a, b;
  Fill(a, {0, 1, 2, 3});
  Fill(b, {4, 1, -1, 5});
  const CFramePointer end = b.Copy(a, 4);
  EXPECT_EQ(end.data, b.GetElement(4));
  EXPECT_EQ(Contents(b), (std::vector<int32_t>{0, 1, 2, 3}));
  ExpectCounts({Contents(a), Contents(b)}, "copied");

  // The only other holders gone: releasing the array destroys them.
  probes[0] = nullptr;
  a.Free();
  EXPECT_EQ(CProbe::destroyed, 0);
  b.Free();
  EXPECT_EQ(CProbe::destroyed, 1);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.count, 0);
}

TEST_F(CountedFrameArray, ResizeMoveAndClear) {
  CFrameArray a;
  Fill(a, {0, 1, 2, 3, 4, 5, 0, 1, 2, 3});
  // Keep from 10 to 4: the first four survive, the other six are released.
  EXPECT_EQ(a.Resize(4, true, nullptr, false), kResultSuccess);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 1, 2, 3}));
  ExpectCounts({Contents(a)}, "resized");

  // Growing keeps them and adds null elements.
  const CFramePointer model(CProbeOps::GetTraits(), nullptr);
  EXPECT_EQ(a.Resize(6, true, &model, false), kResultSuccess);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 1, 2, 3, -1, -1}));
  ExpectCounts({Contents(a)}, "grown");

  CFrameArray b;
  b.MoveFrom(a);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.traits, CProbeOps::GetTraits());
  ExpectCounts({Contents(b)}, "moved");

  CFramePointer after;
  b.traits.ops->Clear(after, b, 2);
  EXPECT_EQ(after.data, b.GetElement(2));
  EXPECT_EQ(Contents(b), (std::vector<int32_t>{-1, -1, 2, 3, -1, -1}));
  ExpectCounts({Contents(b)}, "cleared");
  b.traits.ops->Clear(after, CFramePointer(b.traits, b.GetElement(3)), 1);
  EXPECT_EQ(after.data, b.GetElement(4));
  b.traits.ops->Clear(after, CFramePointer(b.traits, b.GetElement(4)), 1);  // already null
  EXPECT_EQ(after.data, b.GetElement(5));
  EXPECT_EQ(Contents(b), (std::vector<int32_t>{-1, -1, 2, -1, -1, -1}));
  ExpectCounts({Contents(b)}, "one cleared");

  // To raw elements: nothing is kept, every reference is dropped.
  const CFramePointer raw(CDataTraits::Raw(1), nullptr);
  EXPECT_EQ(b.Resize(6, true, &raw, true), kResultSuccess);
  EXPECT_TRUE(b.traits.IsRaw());
  ExpectCounts({}, "to raw");
}

TEST_F(CountedFrameArray, GrowKeepsReferencesAndAddsNullElements) {
  CFrameArray a;
  Fill(a, {0, 1, 2});
  std::vector<int32_t> expected = {0, 1, 2};
  // A run of one-element extensions, through reallocations and room.
  for (int32_t i = 3; i < 12; ++i) {
    ASSERT_EQ(a.Grow(i + 1, false), kResultSuccess);
    EXPECT_EQ(Slots(a)[i], nullptr) << i;
    ASSERT_TRUE(a.traits.ops->SetObject(CFramePointer(a.traits, a.GetElement(i)),
                                        CCountedObjectPtr(probes[i % 6].Get())));
    expected.push_back(i % 6);
    EXPECT_EQ(Contents(a), expected) << i;
    ExpectCounts({expected}, "grown to " + std::to_string(i + 1));
  }
  EXPECT_EQ(a.capacity, 12);  // 3, 6, 12
  // Shrinking exactly releases the elements cut off.
  ASSERT_EQ(a.Resize(2, true, nullptr, false), kResultSuccess);
  ExpectCounts({{0, 1}}, "resized");
  a.Free();
  ExpectCounts({}, "freed");
  EXPECT_EQ(CProbe::destroyed, 0);
}

TEST_F(CountedFrameArray, ResourceUsageCountsElementsAndObjects) {
  CFrameArray a;
  Fill(a, {0, -1, 1});
  CFrameOps& ops = *a.traits.ops;
  EXPECT_EQ(ops.GetResourceUsage(a, 3, kResourceMainMemoryBytes, nullptr), 3 * 8 + 2 * (312 + 100));
  EXPECT_EQ(ops.GetResourceUsage(a, 3, kResourceFrameCount, nullptr), 2);
  EXPECT_EQ(ops.GetResourceUsage(a, 3, 0, nullptr), 0);
}

TEST_F(CountedFrameArray, ObjectsOfAnotherKindAreRefused) {
  // A source of plain counted objects: probe 0, a plain object, probe 2.
  CFrameArray source;
  CFrameArray::Allocate(source, CFramePointer(CObjectOps::GetTraits(), nullptr), 3, true);
  CCountedObjectPtr plain(new CCountedObject());
  CObjectOps& objectOps = CObjectOps::GetSingleton();
  ASSERT_TRUE(objectOps.SetObject(CFramePointer(source.traits, source.GetElement(0)),
                                  CCountedObjectPtr(probes[0].Get())));
  ASSERT_TRUE(objectOps.SetObject(CFramePointer(source.traits, source.GetElement(1)), plain));
  ASSERT_TRUE(objectOps.SetObject(CFramePointer(source.traits, source.GetElement(2)),
                                  CCountedObjectPtr(probes[2].Get())));

  CFrameArray destination;
  Fill(destination, {-1, -1, -1});
  const CFramePointer stop = CFramePointer::CopyObjects(destination, source, 3);
  EXPECT_EQ(stop.data, destination.GetElement(1));  // stopped at the plain object
  EXPECT_EQ(Contents(destination), (std::vector<int32_t>{0, -1, -1}));
  EXPECT_EQ(probes[0]->GetReferenceCount(), 3);  // test, source, destination
  EXPECT_EQ(plain->GetReferenceCount(), 2);      // no temporary reference left

  CProbeOps& probeOps = CProbeOps::GetSingleton();
  EXPECT_FALSE(probeOps.SetObject(destination, CCountedObjectPtr()));
  CCountedObjectPtr got;
  probeOps.GetObject(got, destination);
  EXPECT_EQ(got.Get(), static_cast<CCountedObject*>(probes[0].Get()));

  // Storage of another kind is never touched.
  CFramePointer answer;
  probeOps.Copy(answer, destination, source, 3);
  EXPECT_EQ(answer.data, nullptr);
  EXPECT_EQ(answer.traits, CProbeOps::GetTraits());
  probeOps.Clear(answer, source, 3);
  EXPECT_EQ(answer.data, nullptr);
  probeOps.GetObject(got, source);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(Contents(destination), (std::vector<int32_t>{0, -1, -1}));
  EXPECT_EQ(plain->GetReferenceCount(), 2);
}

// ---- Recycled storage

// Takes every kept block of a request's class out of the pool (the pool is
// the process's: other tests leave blocks in it), so the next release of that
// class is the one the class hands out next.
std::vector<uint8_t*> DrainClass(int64_t bytes) {
  std::vector<uint8_t*> held;
  for (int32_t i = 0; i < 64; ++i) held.push_back(AllocateFrameStorage(bytes, 1, false));
  return held;
}

void ReleaseAll(std::vector<uint8_t*>& blocks) {
  for (uint8_t* b : blocks) ReleaseFrameStorage(b);
  blocks.clear();
}

TEST(FrameStorage, ReleasedBlocksServeTheirClassClearedAndOnlyRequestsThatFit) {
  std::vector<uint8_t*> held = DrainClass(100);
  uint8_t* block = AllocateFrameStorage(100, 1, true);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 100);
  ReleaseFrameStorage(block);
#if defined(TARNIX_TEST_ASAN)
  EXPECT_TRUE(__asan_address_is_poisoned(block));  // a use after release still faults
#endif
  // A larger class never gets it (the write over its whole length would
  // overflow the smaller block).
  uint8_t* larger = AllocateFrameStorage(1000, 1, false);
  ASSERT_NE(larger, nullptr);
  EXPECT_NE(larger, block);
  std::memset(larger, 0x5A, 1000);
  // A request of the same class (rounded to the alignment) does, cleared
  // when asked, whatever the released block held.
  uint8_t* again = AllocateFrameStorage(25, 4, true);
  EXPECT_EQ(again, block);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 64, 0u);
  for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(again[i], 0) << i;
  ReleaseFrameStorage(again);
  ReleaseFrameStorage(larger);
  ReleaseAll(held);

  // A block from the aligned allocator of a size between classes serves only
  // the class below its size.
  std::vector<uint8_t*> held960 = DrainClass(960);
  std::vector<uint8_t*> held1000 = DrainClass(1000);
  auto* odd = static_cast<uint8_t*>(MemAllocAligned(1000, 64));
  ASSERT_NE(odd, nullptr);
  ReleaseFrameStorage(odd);
  uint8_t* whole = AllocateFrameStorage(1000, 1, false);
  EXPECT_NE(whole, odd);
  std::memset(whole, 1, 1000);
  uint8_t* below = AllocateFrameStorage(960, 1, false);
  EXPECT_EQ(below, odd);
  std::memset(below, 2, 960);
  ReleaseFrameStorage(whole);
  ReleaseFrameStorage(below);
  ReleaseAll(held960);
  ReleaseAll(held1000);
  ReleaseFrameStorage(nullptr);
}

// Sound blocks are made on one thread and dropped on another, and the pool is
// shared by every thread: no block may be handed to two owners at once, nor
// come back with another owner's bytes in the part its owner wrote.
TEST(FrameStorage, BlocksSharedByThreadsHaveOneOwnerAtATime) {
  constexpr int32_t kThreads = 4;
  constexpr int32_t kRounds = 4000;
  constexpr int64_t kSizes[] = {128, 384, 512, 4096};
  std::vector<std::thread> threads;
  std::vector<int32_t> faults(kThreads, 0);
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &faults, &kSizes] {
      std::vector<uint8_t*> mine;
      for (int32_t r = 0; r < kRounds; ++r) {
        const int64_t bytes = kSizes[(r + t) % 4];
        uint8_t* b = AllocateFrameStorage(bytes, 1, false);
        if (b == nullptr) {
          ++faults[t];
          continue;
        }
        std::memset(b, t + 1, static_cast<size_t>(bytes));
        mine.push_back(b);
        if (mine.size() == 8) {
          for (uint8_t* m : mine) {
            if (m[0] != t + 1 || m[127] != t + 1) ++faults[t];
            ReleaseFrameStorage(m);
          }
          mine.clear();
        }
      }
      for (uint8_t* m : mine) ReleaseFrameStorage(m);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int32_t t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << t;
}

}  // namespace
