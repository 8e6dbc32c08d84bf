/*
 * Checks the record builders by giving neighbouring arguments distinct values and reading the
 * fields back, so that a mix-up between same-typed arguments shows. It also sends an origin
 * through a source description and back, and runs the live reframing options through a table of
 * rotation overrides. The tests share no state and can run in any order.
 */
#include "streaming/client/neighbour_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NeighbourRecordsTest, ModuleSpecTakesItsArgumentsInTheirOwnOrder) {
  struct Row {
    ZPModuleType type;
    ZPModuleSubtype subtype;
    uint64_t flags;
    const char* name;
    // What Name must hold afterwards; it differs from name only in the row that passes null.
    const char* storedName;
  };
  // The flags with both the top and the lowest bit set would expose a cut to 32 bits, and the null
  // and "" names must both be stored as empty.
  const Row rows[] = {
      {kZPModuleTypeEndpoint, kZPModuleSubtypeStandardSendEndpoint, 0,
       "com.calder.StandardSendEndpoint", "com.calder.StandardSendEndpoint"},
      {kZPModuleTypeSession, kZPModuleSubtypeProxySession, 0x8000000000000001ull, nullptr, ""},
      {kZPModuleTypeModule, kZPModuleSubtypeOtherModule, 7, "", ""},
  };
  const CAtomUUID id{0x1111, 0x2222};
  const CAtomUUID broadcast{0x3333, 0x4444};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.storedName);
    const ZPModuleSpec spec =
        ZPConstructModuleSpec(row.type, row.subtype, id, broadcast, row.flags, row.name);
    EXPECT_EQ(spec.ID, id);
    EXPECT_EQ(spec.Broadcast, broadcast);
    EXPECT_STREQ(spec.Name.c_str(), row.storedName);
    EXPECT_EQ(spec.Flags, row.flags);
    EXPECT_EQ(spec.Type, row.type);
    EXPECT_EQ(spec.Subtype, row.subtype);
  }
  // A null name prints as an empty one.
  CStringBuilder text;
  ZPPrintModuleSpec(text, ZPConstructModuleSpec(kZPModuleTypeEndpoint,
                                                kZPModuleSubtypeStandardReceiveEndpoint, id,
                                                broadcast, 0, nullptr));
  // rfind with start position 0 can match only at the beginning, so this is a prefix test; nothing
  // may stand between "Name:" and the space before "Type".
  EXPECT_EQ(std::string(text.c_str()).rfind("[Name: Type:Endpoint Subtype:", 0), 0u) << text.c_str();
}

TEST(NeighbourRecordsTest, SourceDescriptionStoresTheDateAfterTheTextsAndKeepsTheOrigin) {
  CModuleOrigin origin;
  // The values 1 to 9 are all different, so a swapped pair of words or hop counts can't go
  // unnoticed.
  origin.bootId[0] = 1;
  origin.bootId[1] = 2;
  origin.processId[0] = 3;
  origin.processId[1] = 4;
  origin.moduleId[0] = 5;
  origin.moduleId[1] = 6;
  origin.bootHops = 7;
  origin.processHops = 8;
  origin.moduleHops = 9;
  // The 5 before the texts is the update date, checked below as UpdateDate.
  const ZPSourceDescription d = ZPConstructSourceDescription(
      kZPSignalScreenCapture, 1, 0x12, 1663, 0x55, 0x66, 5, "Type", "Source", "1.2", origin);
  EXPECT_EQ(d.Signal, kZPSignalScreenCapture);
  EXPECT_EQ(d.Hardware, 1);
  EXPECT_EQ(d.Subgroup, 0x12u);
  EXPECT_EQ(d.ModelID, 1663u);
  EXPECT_EQ(d.Signature, 0x55u);
  EXPECT_EQ(d.Manufacturer, 0x66u);
  EXPECT_STREQ(d.SourceType.c_str(), "Type");
  EXPECT_STREQ(d.Source.c_str(), "Source");
  EXPECT_STREQ(d.Version.c_str(), "1.2");
  EXPECT_EQ(d.UpdateDate, 5u);
  const CModuleOrigin back = ZPSourceOriginOf(d);
  EXPECT_TRUE(IsSameOrigin(back, origin));
  // Hop counts are compared one by one, so the check doesn't depend on whether IsSameOrigin looks
  // at them.
  EXPECT_EQ(back.bootHops, 7);
  EXPECT_EQ(back.processHops, 8);
  EXPECT_EQ(back.moduleHops, 9);

  // Null texts must give empty strings.
  const ZPSourceDescription empty =
      ZPConstructSourceDescription(0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, CModuleOrigin());
  EXPECT_TRUE(empty.SourceType.IsEmpty());
  EXPECT_TRUE(empty.Source.IsEmpty());
  EXPECT_TRUE(empty.Version.IsEmpty());
}

TEST(NeighbourRecordsTest, ReframerOptionsKeepAdjustmentZoomAndRotationOverride) {
  // Five different values in the order zoom, brightness, contrast, saturation, rotation override.
  CCountedPtr<ZPReframerLiveOptions> options(new ZPReframerLiveOptions(0.5, 0.1, 0.2, 0.3, 6));
  EXPECT_EQ(options->GetZoom(), 0.5);
  EXPECT_EQ(options->GetBrightness(), 0.1);
  EXPECT_EQ(options->GetContrast(), 0.2);
  EXPECT_EQ(options->GetSaturation(), 0.3);
  EXPECT_EQ(options->GetRotationOverride(), 6);

  struct Row {
    int32_t override;
    int32_t socketRotation;
    int32_t effective;
  };
  // Zero is a real override: with override 0 and socket rotation 5 the result is 0, while -1 lets
  // the socket's 2 through.
  const Row rows[] = {
      {ZPReframerLiveOptions::kNoRotationOverride, 3, 3},  // no override
      {-1, 2, 2},                                          // negative: no override either
      {6, 0, 6},                                           // 90CW forced
      {0, 5, 0},
      {7, 1, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.override);
    const ZPReframerLiveOptions o(0, 0, 0, 0, row.override);
    EXPECT_EQ(o.EffectiveRotation(row.socketRotation), row.effective);
  }
}

}  // namespace
