#include "streaming/session/module_spec.h"

#include <gtest/gtest.h>

#include <string>

#include "streaming/endpoint/kinded_id.h"

namespace {

std::string ConnectionText(ZPConnectionID id) {
  CStringBuilder text;
  ZPPrintConnectionID(text, id);
  return text.GetText();
}

std::string SpecText(const ZPModuleSpec& spec) {
  CStringBuilder text;
  ZPPrintModuleSpec(text, spec);
  return text.GetText();
}

TEST(ModuleSpec, ConnectionIDTexts) {
  EXPECT_EQ(ConnectionText(0), "(NullConnectionID)");
  EXPECT_EQ(ConnectionText(0x7FFFFFFE), "(FirstLiveConnectionID)");
  EXPECT_EQ(ConnectionText(0x7FFFFFFF), "(BroadcastConnectionID)");
  EXPECT_EQ(ConnectionText(-5), "(ConnID:-5)");
  EXPECT_EQ(ConnectionText(42), "(ConnID:42)");
}

TEST(ModuleSpec, TypeAndSubtypeNames) {
  const char* types[] = {"None", "Session", "Endpoint", "Module"};
  for (int32_t t = 0; t < 4; ++t) EXPECT_STREQ(ZPModuleTypeName(t), types[t]);
  EXPECT_STREQ(ZPModuleTypeName(4), "<Unknown>");
  EXPECT_STREQ(ZPModuleTypeName(-1), "<Unknown>");
  EXPECT_STREQ(ZPModuleSubtypeName(0), "None");
  EXPECT_STREQ(ZPModuleSubtypeName(5), "StandardReceiveEndpoint");
  EXPECT_STREQ(ZPModuleSubtypeName(10), "OtherModule");
  EXPECT_STREQ(ZPModuleSubtypeName(11), "<Unknown>");
  EXPECT_STREQ(ZPModuleSubtypeName(-1), "<Unknown>");
}

TEST(ModuleSpec, PrintGoldens) {
  ZPModuleSpec unnamed;
  unnamed.ID = CAtomUUID{0x2a, 0};
  unnamed.Type = 7;
  EXPECT_EQ(SpecText(unnamed),
            "[Name: Type:<Unknown> Subtype:None Flags:0 ID:<0x2a> Broadcast:<0x0>]");

  ZPModuleSpec named;
  named.Name = CStringBuilder("com.calder.StandardSendEndpoint");
  named.ID = CAtomUUID{0x1, 0xabc};
  named.Broadcast = CAtomUUID{0x50000, 0x10};
  named.Flags = 18446744073709551615ull;
  named.Type = kZPModuleTypeEndpoint;
  named.Subtype = kZPModuleSubtypeStandardSendEndpoint;
  EXPECT_EQ(SpecText(named),
            "[Name:com.calder.StandardSendEndpoint Type:Endpoint Subtype:StandardSendEndpoint "
            "Flags:18446744073709551615 ID:<0xabc0000000000000001> "
            "Broadcast:<0x100000000000050000>]");
}

TEST(ModuleSpec, MadeIDsAndSpecs) {
  const CAtomUUID a = ZPMakeModuleID();
  const CAtomUUID b = ZPMakeModuleID();
  EXPECT_EQ(a.low & 0x70003, 0x50000u);
  EXPECT_EQ(b.low & 0x70003, 0x50000u);
  EXPECT_FALSE(a == b);

  const ZPModuleSpec spec = ZPMakeModuleSpec("com.calder.ProxySession", kZPModuleTypeSession,
                                             kZPModuleSubtypeProxySession);
  EXPECT_STREQ(spec.Name.GetText(), "com.calder.ProxySession");
  EXPECT_EQ(spec.Flags, 0u);
  EXPECT_EQ(spec.Broadcast.low & 0x70003, 0x50000u);
  EXPECT_FALSE(spec.ID.IsZero());
}

TEST(ModuleSpec, DemuxNames) {
  ZPModuleSpec session;
  session.Name = CStringBuilder("Session");
  EXPECT_STREQ(MakeDemuxName(session, ".Outgoing").GetText(), "Session.Outgoing");
  EXPECT_STREQ(MakeDemuxName(session, nullptr).GetText(), "Session");
  ZPModuleSpec unnamed;
  unnamed.ID = CAtomUUID{0x1f, 0};
  EXPECT_STREQ(MakeDemuxName(unnamed, ".Outgoing").GetText(), "<0x1f>_.Outgoing");
  EXPECT_STREQ(MakeDemuxName(unnamed, nullptr).GetText(), "<0x1f>_");
}

}  // namespace
