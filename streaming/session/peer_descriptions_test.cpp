/*
 * Checks the text and ordering rules of source and destination descriptions through their public
 * functions. Tables of edge values pin the kind names and the subgroup lookup, and whole
 * descriptions are then compared with exact strings, so a change of field order, spacing or number
 * base fails a test. Build stamps are checked against stored vectors and at both ends of their
 * range. The last tests cover how heads are compared, first field by field and then as a chain
 * that keeps its first difference.
 */
#include "streaming/session/peer_descriptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "atoms/testing/atom_vectors.h"

namespace {

// Returns a std::string because the builder dies with this call, and because EXPECT_EQ then
// compares contents instead of pointers.
std::string SourceText(const ZPSourceDescription& source) {
  CStringBuilder text;
  source.Describe(text);
  return text.GetText();
}

std::string DestinationText(const ZPDestinationDescription& destination) {
  CStringBuilder text;
  destination.Describe(text);
  return text.GetText();
}

// The rows sit on both sides of each range's ends. Negative values and 0 give "None", while values
// past the last name give a catch-all, which for hardware is "Generic Device" from 10 up.
TEST(PeerDescriptions, KindNames) {
  struct Case {
    const char* (*name)(int32_t);
    int32_t value;
    const char* expected;
  };
  const Case cases[] = {
      {SignalKindName, -1, "None"},
      {SignalKindName, 0, "None"},
      {SignalKindName, 1, "Screen Capture"},
      {SignalKindName, 8, "Debug View"},
      {SignalKindName, 9, "Unspecified Signal"},
      {SignalKindName, INT32_MAX, "Unspecified Signal"},
      {HardwareKindName, INT32_MIN, "None"},
      {HardwareKindName, -1, "None"},
      {HardwareKindName, 1, "iOS Device"},
      {HardwareKindName, 9, "Standalone Device"},
      {HardwareKindName, 10, "Generic Device"},
      {HardwareKindName, 11, "Generic Device"},
      {SinkKindName, 0, "None"},
      {SinkKindName, 3, "Infrastructure"},
      {SinkKindName, 4, "Unspecified Sink"},
      {ClientSubgroupName, 0, "None"},
      {ClientSubgroupName, 1, "Mirrovan"},
      {ClientSubgroupName, 7, "Tarnix"},
      {ClientSubgroupName, 10, "TarnixLite"},
      {ClientSubgroupName, 11, "Unspecified Subgroup"},
      {ClientSubgroupName, 4095, "Unspecified Subgroup"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.name(c.value), c.expected) << c.value;

  CStringBuilder text;
  // Each append function returns the builder, so the innermost call writes first: signal 5, then
  // hardware 6, then sink 2. No separator is added between the names, which is why they run
  // together in the expected text.
  AppendSinkKindName(AppendHardwareKindName(AppendSignalKindName(text, 5), 6), 2) << ".";
  EXPECT_STREQ(text.GetText(), "Microphone AudioCapture DeviceRecording.");
}

// A subgroup counts only under the maker's ID, whole or shifted; a neighbouring ID, another shift
// or 0 yields 0. The expected values fit taking the low 12 bits and capping them at 11: 0x1007
// gives 7, 0x5000 gives 0 and 0xFFF gives 11, the number that KindNames shows as "Unspecified
// Subgroup".
TEST(PeerDescriptions, ClientSubgroupNeedsTheMakersManufacturer) {
  struct Case {
    uint64_t manufacturer;
    uint64_t subgroup;
    int32_t expected;
  };
  const Case cases[] = {
      {kZPMakerManufacturerID, 0x1007, 7},
      {kZPMakerManufacturerIDShifted, 0x1007, 7},
      {kZPMakerManufacturerID, 0xFFF, 11},
      {kZPMakerManufacturerID, 0xB, 11},
      {kZPMakerManufacturerID, 0xA, 10},
      {kZPMakerManufacturerID, 0x5000, 0},
      {kZPMakerManufacturerID + 1, 0x7, 0},
      {kZPMakerManufacturerID << 4, 0x7, 0},
      {0, 0x7, 0},
  };
  for (const Case& c : cases) {
    ZPSourceDescription source;
    source.Manufacturer = c.manufacturer;
    source.Subgroup = c.subgroup;
    ZPDestinationDescription destination;
    destination.Manufacturer = c.manufacturer;
    destination.Subgroup = c.subgroup;
    EXPECT_EQ(source.GetClientSubgroup(), c.expected) << std::hex << c.manufacturer << " " << c.subgroup;
    EXPECT_EQ(destination.GetClientSubgroup(), c.expected);
    // The plain getters return the stored value unreduced, so 0x1007 stays 0x1007 although the
    // client subgroup is 7.
    EXPECT_EQ(source.GetSubgroup(), c.subgroup);
    EXPECT_EQ(destination.GetManufacturer(), c.manufacturer);
  }
}

TEST(PeerDescriptions, SourceTexts) {
  ZPSourceDescription bare;
  bare.Signal = 3;
  bare.Hardware = 1;
  // Fields left at their defaults are omitted along with their labels, so only the two kinds
  // appear.
  EXPECT_EQ(SourceText(bare), "[Signal:High-Res Camera Hardware:iOS Device]");

  ZPSourceDescription full;
  full.Signal = 2;
  full.Hardware = 2;
  full.Subgroup = 0x1004;
  full.ModelID = 0x1a2b;
  full.Signature = 0xff;
  full.Manufacturer = kZPMakerManufacturerID;
  full.SourceType = CStringBuilder("Phone");
  // The inner quotes come out unescaped in the expected text, so a description can't be split
  // reliably at its quotes.
  full.Version = CStringBuilder("3.1 \"beta\"");
  // The number is printed as given, but the date beside it is eight hours behind UTC: 1580000000
  // is Jan 26 2020 00:53:20 UTC and appears as Jan 25 16:53:20.
  full.UpdateDate = 1580000000;
  EXPECT_EQ(SourceText(full),
            "[Signal:Video Capture Hardware:Android Device Subgroup:1004 ModelID:1a2b "
            "Signature:ff Manufacturer:5d2b84f1c3a7960e SourceType:\"Phone\" "
            "Version:\"3.1 \"beta\"\" UpdateDate:1580000000 (Jan 25 2020 16:53:20) "
            "BriskoSubgroup:Probex]");

  CStringBuilder kind;
  // The short form stops after the kind fields and leaves out the subgroup's name, even though the
  // manufacturer matches here.
  full.PrintKind(kind);
  EXPECT_STREQ(kind.GetText(), "[Signal:Video Capture Hardware:Android Device Subgroup:1004]");

  // A value: the copy owns its own texts.
  ZPSourceDescription copy = full;
  full.SourceType = CStringBuilder("Changed");
  EXPECT_STREQ(copy.SourceType.GetText(), "Phone");
  EXPECT_EQ(copy.UpdateDate, 1580000000u);
}

TEST(PeerDescriptions, DestinationTexts) {
  ZPDestinationDescription counted;
  counted.Sink = 1;
  counted.Hardware = 4;
  counted.CPUCount = 8;
  EXPECT_EQ(DestinationText(counted), "[Sink:Streaming Hardware:Windows Computer CPUCount:8]");

  ZPDestinationDescription full;
  full.Sink = 3;
  full.Hardware = 12;
  full.Subgroup = 0x7;
  // The shifted ID lacks the last three hex digits of the full one, as the two expected texts
  // show, yet it still unlocks the subgroup name.
  full.Manufacturer = kZPMakerManufacturerIDShifted;
  full.Destination = CStringBuilder("Tarnix Service");
  full.Platform = CStringBuilder("Windows 10");
  // One day after the epoch, less eight hours, is Jan 1 16:00:00. The day is padded with a space
  // to two columns, hence the double space in the expected text.
  full.UpdateDate = 86400;
  // A negative count is treated as unknown and left out of the text.
  full.CPUCount = -1;
  full.CPUSpeed = 2400;
  // The subgroup's name follows the kind fields here, not the end.
  EXPECT_EQ(DestinationText(full),
            "[Sink:Infrastructure Hardware:Generic Device Subgroup:7 BriskoSubgroup:Tarnix "
            "Manufacturer:5d2b84f1c3a79 Destination:\"Tarnix Service\" "
            "UpdateDate:86400 (Jan  1 1970 16:00:00) CPUSpeed:2400MHz Platform:\"Windows 10\"]");
}

TEST(PeerDescriptions, BuildStampTextMatchesPythonDatetime) {
  const auto lines = atom_test::ReadVectors("peer_stamp_vectors", "text", 2, true);
  // Without this check an empty vector set would let the loop pass having compared nothing.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    // Stamps are parsed as unsigned and offsets as signed, since an offset west of UTC is
    // negative. The expected text is the rest of the line because it contains spaces itself.
    const uint64_t stamp = std::stoull(line.fields[0]);
    const int64_t offset = std::stoll(line.fields[1]);
    EXPECT_STREQ(BuildStampText(stamp, offset).GetText(), line.rest.c_str())
        << stamp << " at " << offset;
  }
}

TEST(PeerDescriptions, BuildStampTextEnds) {
  // No stamp: the epoch, without an offset.
  EXPECT_STREQ(BuildStampText(0, -28800).GetText(), "Jan  1 1970 00:00:00");
  // Past the signed range the stamp is far in the future, not before 1970.
  EXPECT_STREQ(BuildStampText(UINT64_MAX, 0).GetText(), "Dec 31 9999 23:59:59");
  // 2^63 is the first stamp that would turn negative as a signed number. The positive offset must
  // not push the capped date into the year 10000.
  EXPECT_STREQ(BuildStampText(uint64_t{1} << 63, 3600).GetText(), "Dec 31 9999 23:59:59");
}

TEST(PeerDescriptions, HeadComparison) {
  struct Case {
    ZPDescriptionHead a, b;
    int32_t expected;
  };
  const Case cases[] = {
      {{2, 9, 0}, {2, 1, 5}, 1},  // Hardware decides; Subgroup is not looked at
      {{2, 1, 5}, {2, 9, 0}, -1},
      {{2, 9, 5}, {2, 9, 5}, 0},
      {{1, 9, 9}, {2, 0, 0}, -1},
      {{-1, 0, 0}, {1, 0, 0}, 1},  // unsigned: -1 is the largest kind
      {{0, -5, 0}, {0, 5, 0}, 1},
      {{0, 0, UINT64_MAX}, {0, 0, 1}, 1},
      {{0, 0, 0}, {0, 0, 0}, 0},
  };
  // Each row goes through the function, both operators and the comparison class, so the four can't
  // drift apart.
  for (const Case& c : cases) {
    EXPECT_EQ(ZPCompareHeads(c.a, c.b), c.expected);
    EXPECT_EQ(c.a != c.b, c.expected != 0);
    EXPECT_EQ(c.a == c.b, c.expected == 0);
    EXPECT_EQ(ZPHeadComparison(c.a, c.b).Result(), c.expected);
  }
  const ZPDescriptionHead same{3, 4, 5};
  EXPECT_EQ(ZPCompareHeads(same, same), 0);
}

TEST(PeerDescriptions, HeadComparisonChainStopsAtTheFirstDifference) {
  const ZPDescriptionHead a{2, 9, 0};
  const ZPDescriptionHead b{2, 1, 5};
  // Decided by the heads, later steps change nothing.
  EXPECT_EQ(ZPHeadComparison(a, b).Then(&ZPDescriptionHead::Subgroup).ThenHeads().Result(), 1);
  // Equal heads: every step compares its part.
  const ZPDescriptionHead c{7, -1, 1};
  const ZPDescriptionHead d{7, -1, 1};
  EXPECT_EQ(ZPHeadComparison(c, d)
                .Then(&ZPDescriptionHead::Kind)
                .Then(&ZPDescriptionHead::Hardware)
                .Then(&ZPDescriptionHead::Subgroup)
                .ThenHeads()
                .Result(),
            0);
}

TEST(PeerDescriptions, EmptyAndDefaultHeads) {
  ZPSourceDescription source;
  source.SourceType = CStringBuilder("Texts do not count");
  source.Source = CStringBuilder("Phone");
  // Only Kind, Hardware and Subgroup make up a head, so a source with texts alone still compares
  // equal to an empty one.
  EXPECT_FALSE(source.Head() != ZPDescriptionHead{});

  source.InitHead();
  const ZPDescriptionHead head = source.Head();
  EXPECT_EQ(head.Kind, 1);
  EXPECT_EQ(head.Hardware, 1);
  EXPECT_EQ(head.Subgroup, 0u);
  EXPECT_TRUE(source.Head() != ZPDescriptionHead{});

  ZPDestinationDescription destination;
  // One nonzero field is enough to make a head differ from the empty one.
  destination.Subgroup = 1;
  EXPECT_TRUE(destination.Head() != ZPDescriptionHead{});
}

}  // namespace
