#include "base/system/mem_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/text/string_builder.h"

namespace {
class CNamedProbe : public virtual CCountedObject {};
namespace inner {
template <class T>
struct TNamedProbe : CNamedProbe {};
}  // namespace inner
}  // namespace

TEST(MemUtils, SafeComparisons) {
  struct Case {
    const char* a;
    const char* b;
    int32_t cmp;
    int32_t icmp;
  };
  const char* same = "same";
  const Case cases[] = {
      {nullptr, nullptr, 0, 0},
      {nullptr, "", -1, -1},
      {"", nullptr, 1, 1},
      {same, same, 0, 0},
      {"abc", "abc", 0, 0},
      {"abc", "ABD", 1, -1},
      {"abc", "ABC", 1, 0},
      {"ab", "abc", -1, -1},
      {"abc", "ab", 1, 1},
      {"a\x80", "a\x7f", -1, -1},  // bytes compare as signed chars
      {"[", "a", -1, 1},           // '[' sorts after 'A' once 'a' is upper case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(SafeStrCmp(c.a, c.b), c.cmp);
    EXPECT_EQ(SafeStrICmp(c.a, c.b), c.icmp);
  }
  EXPECT_EQ(SafeMemCmp(nullptr, nullptr, 4), 0);
  EXPECT_EQ(SafeMemCmp(nullptr, "a", 1), -1);
  EXPECT_EQ(SafeMemCmp("a", nullptr, 1), 1);
  EXPECT_EQ(SafeMemCmp("a\x80", "a\x7f", 2), 1);  // memory compares as unsigned
  EXPECT_EQ(SafeMemCmp("abc", "abd", 2), 0);
  EXPECT_EQ(SafeMemCmp("abc", "abd", 3), -1);
  EXPECT_EQ(SafeStrLen(nullptr), 0u);
  EXPECT_EQ(SafeStrLen("four"), 4u);

  char* copy = SafeStrDup("text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  MemFree(copy);
  char* empty = SafeStrDup(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  MemFree(empty);
}

TEST(MemUtils, Allocation) {
  void* plain = MemAlloc(100);
  ASSERT_NE(plain, nullptr);
  EXPECT_GE(MemSize(plain), 100u);
  MemSet(plain, 0x5A, 100);
  plain = MemRealloc(plain, 300);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(plain)[99], 0x5A);
  MemFree(plain);

  for (size_t alignment : {1u, 8u, 16u, 64u, 4096u}) {
    SCOPED_TRACE(alignment);
    auto* p = static_cast<uint8_t*>(MemAllocAligned(1000, alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    EXPECT_GE(MemAlignedSize(p, alignment), 1000u);
    for (int32_t i = 0; i < 1000; ++i) p[i] = static_cast<uint8_t>(i);

    auto* q = static_cast<uint8_t*>(MemReallocAligned(p, 3000, alignment, 1000));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % alignment, 0u);
    for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(q[i], static_cast<uint8_t>(i));

    auto* r = static_cast<uint8_t*>(MemAlignedRealloc(q, 500, alignment));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % alignment, 0u);
    for (int32_t i = 0; i < 500; ++i) ASSERT_EQ(r[i], static_cast<uint8_t>(i));
    MemFreeAligned(r, 500, alignment);
  }
  EXPECT_EQ(MemAllocAligned(64, 48), nullptr);  // not a power of two
  void* fresh = MemReallocAligned(nullptr, 64, 32, 0);
  ASSERT_NE(fresh, nullptr);
  MemFreeAligned(fresh);

  char buffer[8] = "abcdefg";
  EXPECT_EQ(MemCopy(buffer, "XY", 2), buffer);
  EXPECT_STREQ(buffer, "XYcdefg");
}

namespace {

// Reference: element i of the result is element i of the source reversed.
std::vector<uint8_t> Swapped(const std::vector<uint8_t>& src, size_t total, size_t size,
                             std::vector<uint8_t> dest) {
  if (size <= 1) {
    std::copy(src.begin(), src.begin() + static_cast<ptrdiff_t>(total), dest.begin());
    return dest;
  }
  if (size > 256) return dest;
  for (size_t e = 0; e < total / size; ++e) {
    for (size_t k = 0; k < size; ++k) dest[e * size + k] = src[e * size + size - 1 - k];
  }
  return dest;
}

}  // namespace

TEST(MemUtils, CopySwappingBytes) {
  for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 256u, 257u}) {
    for (size_t total : {size_t{0}, size * 3, size * 3 + 1, size_t{7}}) {
      SCOPED_TRACE("size " + std::to_string(size) + " total " + std::to_string(total));
      std::vector<uint8_t> src(total + 8), dest(total + 8, 0xEE);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 1);
      const std::vector<uint8_t> expected = Swapped(src, total, size, dest);
      CopySwappingBytes(dest.data(), src.data(), total, size);
      EXPECT_EQ(dest, expected);

      // In place.
      std::vector<uint8_t> inPlace = src;
      CopySwappingBytes(inPlace.data(), inPlace.data(), total, size);
      EXPECT_EQ(inPlace, Swapped(src, total, size, src));
    }
  }
  // Size 3 over 7 bytes: two elements, the 7th byte stays.
  const uint8_t src[7] = {1, 2, 3, 4, 5, 6, 7};
  uint8_t dest[7] = {0, 0, 0, 0, 0, 0, 0xAA};
  CopySwappingBytes(dest, src, 7, 3);
  const uint8_t expected[7] = {3, 2, 1, 6, 5, 4, 0xAA};
  EXPECT_EQ(std::memcmp(dest, expected, 7), 0);

  // Partly overlapping ranges, both directions, behave like a copy from an
  // untouched source.
  for (size_t size : {2u, 3u, 4u, 8u, 12u}) {
    for (ptrdiff_t shift : {-5, -1, 1, 3, 9}) {
      SCOPED_TRACE("size " + std::to_string(size) + " shift " + std::to_string(shift));
      std::vector<uint8_t> buffer(128);
      for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i);
      const size_t from = 40, total = size * 5;
      const std::vector<uint8_t> source(buffer.begin() + from, buffer.begin() + from + total);
      std::vector<uint8_t> expected = buffer;
      const std::vector<uint8_t> swapped = Swapped(source, total, size, source);
      std::copy(swapped.begin(), swapped.end(),
                expected.begin() + static_cast<ptrdiff_t>(from) + shift);
      CopySwappingBytes(buffer.data() + from + shift, buffer.data() + from, total, size);
      EXPECT_EQ(buffer, expected);
    }
  }
}

TEST(MemUtils, NextPrimeAndIndent) {
  const std::pair<int64_t, int32_t> primes[] = {
      {-3, 53},          {1, 53},           {53, 53},          {54, 97},
      {512, 769},        {1520, 1543},      {12582917, 12582917},
      {12582918, 50331653}, {1ll << 30, 100663319}, {100663319, 100663319},
  };
  for (const auto& [n, prime] : primes) EXPECT_EQ(NextPrime(n), prime) << n;

  EXPECT_STREQ(Indent(0), "");
  EXPECT_STREQ(Indent(2), "        ");
  EXPECT_EQ(std::strlen(Indent(26)), 104u);
  EXPECT_EQ(std::strlen(Indent(40)), 104u);
  EXPECT_STREQ(Indent(-1), "");
  EXPECT_EQ(std::string(Indent(26)), std::string(104, ' '));
}

TEST(MemUtils, TypeNames) {
  const std::pair<const char*, const char*> strip[] = {
      {"class CFoo", "CFoo"},   {"4CFoo", "CFoo"},       {"struct S", "S"},
      {"union U", "U"},         {"enum E", "E"},         {"12class X", "X"},
      {"7", "7"},               {"class", "class"},      {"classy", "classy"},
      {"", ""},                 {"CFoo", "CFoo"},        {"class struct S", "struct S"},
  };
  for (const auto& [name, expected] : strip) {
    EXPECT_STREQ(StripTypeKeyword(name), expected) << name;
    int32_t length = static_cast<int32_t>(std::strlen(name));
    const char* start = StripTypeKeyword(name, length);
    EXPECT_EQ(std::string(start, static_cast<size_t>(length)), expected) << name;
  }
  EXPECT_EQ(StripTypeKeyword(nullptr), nullptr);

  // The most-derived class, reached through a base.
  CNamedProbe plain;
  inner::TNamedProbe<int> nested;
  const CCountedObject& base = nested;
  EXPECT_STREQ(GetObjectTypeName(plain).GetText(), "(anonymous namespace)::CNamedProbe");
  EXPECT_STREQ(GetObjectTypeName(base).GetText(),
               "(anonymous namespace)::inner::TNamedProbe<int>");

  const std::pair<const char*, const char*> templates[] = {
      {"class TFoo<class CBar>", "CBar"},
      {"TMap<int,float>", "int,float"},
      {"class TList<class TPair<int,char> >", "class TPair<int,char> "},
      {"class CPlain", "CPlain"},
      {"TArr<char [4]>", "char [4]"},
      {"T[4]<struct X>", "X"},
      {"T<X>[2]", "X"},
      {"T<a>>", "T<a>>"},               // malformed: depth below 0
      {"T<a", "T<a"},                   // unbalanced
      {"T]<a>", "T]<a>"},               // malformed square bracket
      {"A,B<class C>", "class C"},      // a comma anywhere keeps the keyword...
      {"class T<class C>,", "class C"}, // ...even outside the brackets
  };
  for (const auto& [name, expected] : templates) {
    int32_t length = -1;
    const char* start = TemplateArgumentOf(name, length);
    EXPECT_EQ(std::string(start, static_cast<size_t>(length)), expected) << name;
  }
}

TEST(MemUtils, MatchPattern) {
  const char* text = "v12.3-rc";
  const char* cursor = text;
  int32_t remaining = 8;
  EXPECT_TRUE(MatchPattern(cursor, remaining, "v$$"));
  EXPECT_EQ(cursor, text + 3);
  EXPECT_EQ(remaining, 5);
  EXPECT_FALSE(MatchPattern(cursor, remaining, ".$x"));
  EXPECT_EQ(cursor, text + 3);
  EXPECT_FALSE(MatchPattern(cursor, remaining, ".$-rcX"));  // longer than the text
  EXPECT_TRUE(MatchPattern(cursor, remaining, ".$-rc"));
  EXPECT_EQ(remaining, 0);
  EXPECT_TRUE(MatchPattern(cursor, remaining, ""));

  int32_t length = 8;
  EXPECT_FALSE(MatchPatternAtEnd(text, length, "$rc"));
  EXPECT_TRUE(MatchPatternAtEnd(text, length, "-rc"));
  EXPECT_EQ(length, 5);
  EXPECT_TRUE(MatchPatternAtEnd(text, length, "$.$"));
  EXPECT_EQ(length, 2);
  EXPECT_FALSE(MatchPatternAtEnd(text, length, "v12"));
  EXPECT_EQ(length, 2);
}

namespace {

struct CStackRecord {
  CLockFreeStackLink link;
  int32_t value = 0;
};

CStackRecord* AsRecord(CLockFreeStackLink* link) { return reinterpret_cast<CStackRecord*>(link); }

}  // namespace

TEST(MemUtils, LockFreeStackOrder) {
  CStackRecord records[3];
  CLockFreeStack stack;
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_EQ(stack.Pop(), nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    records[i].value = i;
    stack.Push(&records[i].link);
  }
  CLockFreeStackLink* popped = stack.Pop();
  EXPECT_EQ(AsRecord(popped)->value, 2);
  EXPECT_EQ(popped->next.load(), nullptr);
  CLockFreeStackLink* all = stack.PopAll();
  EXPECT_TRUE(stack.IsEmpty());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(AsRecord(all)->value, 1);
  EXPECT_EQ(AsRecord(all->next.load())->value, 0);
  EXPECT_EQ(all->next.load()->next.load(), nullptr);
}

// Threads keep popping records and pushing them back: every record must stay
// owned by exactly one party (an ABA slip hands one record out twice or loses
// records).
TEST(MemUtils, LockFreeStackUnderContention) {
  constexpr int32_t kRecords = 16;
  constexpr int32_t kThreads = 4;
  constexpr int32_t kRounds = 20000;
  std::vector<CStackRecord> records(kRecords);
  std::vector<std::atomic<int32_t>> owners(kRecords);
  CLockFreeStack stack;
  for (int32_t i = 0; i < kRecords; ++i) {
    records[i].value = i;
    stack.Push(&records[i].link);
  }
  std::atomic<int32_t> doubleOwned{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int32_t round = 0; round < kRounds; ++round) {
        CLockFreeStackLink* a = stack.Pop();
        CLockFreeStackLink* b = stack.Pop();
        for (CLockFreeStackLink* link : {a, b}) {
          if (link != nullptr && owners[AsRecord(link)->value].fetch_add(1) != 0) ++doubleOwned;
        }
        for (CLockFreeStackLink* link : {b, a}) {
          if (link == nullptr) continue;
          owners[AsRecord(link)->value].fetch_sub(1);
          stack.Push(link);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(doubleOwned.load(), 0);
  std::set<int32_t> seen;
  for (CLockFreeStackLink* link = stack.PopAll(); link != nullptr; link = link->next.load()) {
    EXPECT_TRUE(seen.insert(AsRecord(link)->value).second);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kRecords));
}

TEST(MemUtils, SystemReadings) {
  const uint64_t tick = GetSystemTickCount();
  EXPECT_GE(GetSystemTickCount(), tick);
  EXPECT_NE(ReadCpuTimeStamp(), 0u);
  void* mine = GetThreadInformationBlock();
  EXPECT_NE(mine, nullptr);
  EXPECT_EQ(GetThreadInformationBlock(), mine);
  void* other = nullptr;
  std::thread([&other] { other = GetThreadInformationBlock(); }).join();
  EXPECT_NE(other, mine);
}
