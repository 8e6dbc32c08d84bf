#include "base/objects/instance_tracker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/text/string_builder.h"

namespace {

// One array, so the descriptors' addresses (the totals' order) follow it.
const CInstanceType kTypes[] = {
    {"CFoo", 64, 0},
    {"CBar", 8, kInstanceMember},
    {"CBase", 16, kInstanceSuper},
    {"CFoo", 8, kInstancePointer | kInstanceMember},
    {"CFoo", 8, kInstancePointer},
    {"Item", 4, kInstanceArray},
    {nullptr, 0, 0},
};
const CInstanceType* const kFoo = &kTypes[0];
const CInstanceType* const kBar = &kTypes[1];
const CInstanceType* const kBase = &kTypes[2];
const CInstanceType* const kFooPtrMember = &kTypes[3];
const CInstanceType* const kFooPtr = &kTypes[4];
const CInstanceType* const kItem = &kTypes[5];
const CInstanceType* const kUnnamed = &kTypes[6];

// The platform's "%p" form of an address.
std::string P(uint64_t address) {
  char text[40];
  snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  return text;
}

std::string Report(CInstanceTracker& tracker, int32_t pass, bool totals = true,
                   bool followOwners = true, const CInstanceRange* range = nullptr) {
  CStringBuilder out;
  ReportToBuilder(tracker, out, pass, range, totals, followOwners);
  return std::string(out.GetText(), out.GetLength());
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\r\n";
  return all;
}

// An object with members, a base part, an owning pointer whose target is
// expanded in place, a second pointer to the same target, a null pointer and
// an unnamed descriptor.
struct Scene {
  CInstanceTracker tracker;
  CInstanceEntry *a, *member, *super, *pointer, *b, *item0, *item1, *unnamed, *second, *null;

  Scene() {
    a = Register(kFoo, tracker, 0x1000, 64, 1, nullptr, -1);
    member = Register(kBar, tracker, 0x1010, 8, 2, nullptr, -1);
    super = Register(kBase, tracker, 0x1000, 16, 3, nullptr, -1);
    b = Register(kFoo, tracker, 0x2000, 64, 5, nullptr, -1);
    pointer = Register(kFooPtrMember, tracker, 0x1020, 8, 4, &b->link, -1);
    item0 = Register(kItem, tracker, 0x2010, 4, 7, nullptr, 0);
    item1 = Register(kItem, tracker, 0x2014, 4, 8, nullptr, 1);
    unnamed = Register(kUnnamed, tracker, 0x3000, 0, 6, nullptr, -1);
    second = Register(kFooPtr, tracker, 0x4000, 8, 9, &b->link, -1);
    null = Register(kFooPtr, tracker, 0x5000, 8, 10, nullptr, -1);
  }
};

TEST(InstanceTrackerTest, GoldenReport) {
  Scene scene;
  const std::string expected = Lines({
      "CFoo #1 (" + P(0x1000) + ":64) = {",
      "    PTR<CFoo> #4 (M) (" + P(0x1020) + ":8) -> CFoo #5 (" + P(0x2000) + ":64) = {",
      "        Item[1] #8 (" + P(0x2014) + ":4)",
      "        Item[0] #7 (" + P(0x2010) + ":4)",
      "    }",
      "",
      "    CBase #3 (Super) (" + P(0x1000) + ":16)",
      "    CBar #2 (M) (" + P(0x1010) + ":8)",
      "}",
      "<null> #6 (" + P(0x3000) + ":0)",
      "PTR<CFoo> #9 (" + P(0x4000) + ":8) -> CFoo #5 (" + P(0x2000) + ":64)",
      "PTR<CFoo> #10 (" + P(0x5000) + ":8) = null",
      "--- Instance totals: ---",
      "1 CFoo (64 bytes)",
      "1 top-level CFoo (64 bytes)",
      "1 CBar (8 bytes)",
      "1 CBase (16 bytes)",
      "1 PTR<CFoo> (8 bytes)",
      "2 top-level PTR<CFoo> (16 bytes)",
      "2 Item (8 bytes)",
      "1 top-level <null> (0 bytes)",
  });
  EXPECT_EQ(Report(scene.tracker, 1), expected);
  // The same pass again prints nothing; pass 0 hides what no report printed
  // (here: nothing, every mark is 1 now).
  EXPECT_EQ(Report(scene.tracker, 1), Lines({"--- Instance totals: ---"}));
  EXPECT_EQ(Report(scene.tracker, 1, false), "");
}

TEST(InstanceTrackerTest, FreshEntriesAreHiddenFromPassZero) {
  Scene scene;
  EXPECT_EQ(Report(scene.tracker, 0), Lines({"--- Instance totals: ---"}));
  EXPECT_NE(Report(scene.tracker, 2), "");
}

TEST(InstanceTrackerTest, SinksAndRanges) {
  Scene scene;
  // The callback sees the empty line after the expanded target; the logger
  // does not.
  std::vector<std::string> calls;
  ReportToCallback(
      scene.tracker, [&](const char* text, int32_t length) { calls.emplace_back(text, length); },
      1, nullptr, false, true);
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_EQ(calls[5], "");
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  ReportToLogger(scene.tracker, CCountedPtr<CRelayLogger>(logger.Get()), 2, nullptr, false, true);
  const std::vector<CRecordedLine> logged = logger->Lines();
  ASSERT_EQ(logged.size(), 11u);
  EXPECT_EQ(logged[0].function, "");
  EXPECT_EQ(logged[0].level, kLogInfo);
  EXPECT_EQ(logged[5].text, "    CBase #3 (Super) (" + P(0x1000) + ":16)");
  ReportToLogger(scene.tracker, CCountedPtr<CRelayLogger>(), 3, nullptr, true, true);

  // A range report prints what overlaps it and has no leftover pass.
  const CInstanceRange range{0x2FFF, 0x1002};  // a size-0 entry only from inside
  EXPECT_EQ(Report(scene.tracker, 4, false, true, &range),
            Lines({"<null> #6 (" + P(0x3000) + ":0)",
                   "PTR<CFoo> #9 (" + P(0x4000) + ":8) -> CFoo #5 (" + P(0x2000) + ":64)"}));
}

TEST(InstanceTrackerTest, ContainmentAndRemoval) {
  CInstanceTracker tracker;
  CInstanceEntry* outer = Register(kFoo, tracker, 0x100, 0x100, 1, nullptr, -1);
  CInstanceEntry* inner = Register(kFoo, tracker, 0x110, 0x20, 2, nullptr, -1);
  // Registered after its container's content: adopts nothing, goes under
  // the innermost holder and takes the holder's children it holds.
  CInstanceEntry* leaf = Register(kBar, tracker, 0x118, 4, 3, nullptr, -1);
  CInstanceEntry* middle = Register(kFoo, tracker, 0x108, 0x40, 4, nullptr, -1);
  EXPECT_EQ(leaf->container, inner);
  EXPECT_EQ(inner->container, middle);
  EXPECT_EQ(middle->container, outer);
  // Overlapping without holding: unrelated. Size 0: only strictly inside.
  CInstanceEntry* straddle = Register(kFoo, tracker, 0x1F0, 0x20, 5, nullptr, -1);
  CInstanceEntry* zeroAtStart = Register(kUnnamed, tracker, 0x100, 0, 6, nullptr, -1);
  CInstanceEntry* zeroInside = Register(kUnnamed, tracker, 0x101, 0, 7, nullptr, -1);
  EXPECT_EQ(straddle->container, nullptr);
  EXPECT_EQ(zeroAtStart->container, nullptr);
  EXPECT_EQ(zeroInside->container, outer);

  // A container registered last adopts the top-level entries it holds.
  CInstanceEntry* big = Register(kFoo, tracker, 0x0, 0x1000, 8, nullptr, -1);
  EXPECT_EQ(outer->container, big);
  EXPECT_EQ(straddle->container, big);
  EXPECT_EQ(zeroAtStart->container, big);

  // Removing a container re-places its children under its own container.
  EXPECT_TRUE(Unregister(tracker, middle));
  EXPECT_EQ(inner->container, outer);
  EXPECT_EQ(leaf->container, inner);
  EXPECT_FALSE(UnregisterAt(kFoo, tracker, 0x0, 0x1000));  // address 0 never matches
  EXPECT_EQ(big->container, nullptr);                      // still there
  EXPECT_TRUE(Unregister(tracker, big));
  EXPECT_EQ(outer->container, nullptr);
  EXPECT_EQ(straddle->container, nullptr);
  EXPECT_FALSE(Unregister(tracker, nullptr));
  EXPECT_FALSE(UnregisterAt(kFoo, tracker, 0x100, 0x100, kBar));  // other key type
  EXPECT_TRUE(UnregisterAt(kFoo, tracker, 0x100, 0x100));
  EXPECT_EQ(inner->container, nullptr);
  EXPECT_EQ(zeroInside->container, nullptr);
}

TEST(InstanceTrackerTest, EqualRanges) {
  for (bool distinct : {false, true}) {
    CInstanceTracker tracker(distinct);
    CInstanceEntry* first = Register(kFoo, tracker, 0x100, 0x10, 1, nullptr, -1);
    CInstanceEntry* part = Register(kBar, tracker, 0x104, 4, 2, nullptr, -1);
    // Same range, another key type.
    CInstanceEntry* second = Register(kBase, tracker, 0x100, 0x10, 3, nullptr, -1);
    if (!distinct) {
      EXPECT_EQ(second->container, first);
      EXPECT_EQ(part->container, second);
    } else {
      EXPECT_EQ(second->container, nullptr);
      EXPECT_EQ(part->container, first);
    }
  }
}

TEST(InstanceTrackerTest, PointersAndReRegistration) {
  CInstanceTracker tracker;
  CInstanceEntry* target = Register(kFoo, tracker, 0x100, 0x40, 1, nullptr, -1);
  CInstanceEntry* other = Register(kFoo, tracker, 0x200, 0x40, 2, nullptr, -1);
  CInstanceEntry* p1 = Register(kFooPtr, tracker, 0x300, 8, 3, &target->link, -1);
  CInstanceEntry* p2 = Register(kFooPtr, tracker, 0x308, 8, 4, &target->link, -1);
  CInstanceEntry* child = Register(kBar, tracker, 0x104, 4, 5, nullptr, -1);
  EXPECT_EQ(target->link.incoming.count, 2);
  EXPECT_EQ(target->link.incoming.oldest, &p1->link);

  EXPECT_EQ(SetTarget(p1, &other->link), &target->link);
  EXPECT_EQ(target->link.incoming.count, 1);
  EXPECT_EQ(SetTargetAt(kFooPtr, tracker, 0x300, 8, &target->link), &other->link);
  EXPECT_EQ(SetTargetAt(kFooPtr, tracker, 0x999, 8, nullptr), nullptr);
  EXPECT_EQ(SetTarget(nullptr, nullptr), nullptr);
  EXPECT_EQ(target->link.incoming.oldest, &p2->link);  // p1 came back newest

  // Re-registering a key updates in place: mark 0, target cleared (or the
  // new one), children, container and incoming pointers kept.
  Report(tracker, 5);
  EXPECT_EQ(target->link.mark, 5);
  EXPECT_EQ(Register(kFoo, tracker, 0x100, 0x40, 9, nullptr, -1), target);
  EXPECT_EQ(target->link.serial, 9u);
  EXPECT_EQ(target->link.mark, 0);
  EXPECT_EQ(target->link.incoming.count, 2);
  EXPECT_EQ(child->container, target);
  EXPECT_EQ(Register(kFooPtr, tracker, 0x300, 8, 3, nullptr, -1), p1);
  EXPECT_EQ(p1->link.target, nullptr);
  EXPECT_EQ(Register(kFooPtr, tracker, 0x300, 8, 3, &other->link, -1), p1);
  EXPECT_EQ(p1->link.target, &other->link);

  // Removing a target leaves every pointer at it null.
  Register(kFooPtr, tracker, 0x310, 8, 6, &target->link, -1);
  EXPECT_EQ(target->link.incoming.count, 2);
  CInstanceEntry* p3 = Register(kFooPtr, tracker, 0x310, 8, 6, &target->link, -1);
  EXPECT_TRUE(Unregister(tracker, target));
  EXPECT_EQ(p2->link.target, nullptr);
  EXPECT_EQ(p3->link.target, nullptr);
  EXPECT_EQ(child->container, nullptr);
}

TEST(InstanceTrackerTest, CircularOwnersAreCut) {
  CInstanceTracker tracker;
  CInstanceEntry* a = Register(kFoo, tracker, 0x100, 0x40, 1, nullptr, -1);
  CInstanceEntry* b = Register(kFoo, tracker, 0x200, 0x40, 2, nullptr, -1);
  Register(kFooPtrMember, tracker, 0x108, 8, 3, &b->link, -1);
  Register(kFooPtrMember, tracker, 0x208, 8, 4, &a->link, -1);
  const std::string circular =
      "*** LIKELY CIRCULAR LINK FOUND ***, aborting to avoid infinite recursion";
  // Both climbs are abandoned; the leftover pass prints them without
  // following owners.
  EXPECT_EQ(Report(tracker, 1, false),
            Lines({circular, circular, "--- Leftover entries: ---",
                   "CFoo #1 (" + P(0x100) + ":64) = {",
                   "    PTR<CFoo> #3 (M) (" + P(0x108) + ":8) -> CFoo #2 (" + P(0x200) + ":64)",
                   "}", "CFoo #2 (" + P(0x200) + ":64) = {",
                   "    PTR<CFoo> #4 (M) (" + P(0x208) + ":8) -> CFoo #1 (" + P(0x100) + ":64)",
                   "}"}));
  // Nothing left for the same pass: printed entries start no climb.
  EXPECT_EQ(Report(tracker, 1, false), "");
}

TEST(InstanceTrackerTest, DeepNestingIsCutAndIndentCapped) {
  CInstanceTracker tracker;
  // 102 nested ranges: depths 0 to 101.
  for (uint64_t k = 0; k < 102; ++k) {
    Register(kFoo, tracker, 0x10000 + k, 1000 - 2 * k, static_cast<uint32_t>(k), nullptr, -1);
  }
  std::vector<std::string> lines;
  ReportToCallback(
      tracker, [&](const char* text, int32_t length) { lines.emplace_back(text, length); }, 1,
      nullptr, false, true);
  // 101 opening lines, the cut, 101 closing lines.
  ASSERT_EQ(lines.size(), 203u);
  EXPECT_EQ(lines[101], "*** LIKELY CIRCULAR LINK FOUND ***, aborting to avoid infinite recursion");
  EXPECT_EQ(lines[26].find_first_not_of(' '), 104u);
  EXPECT_EQ(lines[27].find_first_not_of(' '), 104u);
  EXPECT_EQ(lines[100].find_first_not_of(' '), 104u);
  EXPECT_EQ(lines[25].find_first_not_of(' '), 100u);
  EXPECT_EQ(lines[202], "}");
  // The cut entry stays unprinted, so the leftover pass shows it (without
  // its container, it is no top-level entry): nothing more here.
}

}  // namespace
