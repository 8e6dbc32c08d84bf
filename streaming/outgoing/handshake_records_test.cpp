#include "streaming/outgoing/handshake_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "atoms/core/serialization_results.h"
#include "atoms/transport/counted_atom.h"
#include "base/system/module_origin.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/endpoint/stream_info_atoms.h"

namespace {

int32_t RecordThrownCode(const std::function<void()>& f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

// A 'zpST' made of the given children after the header.
CSerAtomPlainBuffer SourceAtom(const std::function<void(CSerAtomPlainBuffer&)>& tail) {
  CSerAtomPlainBuffer holder;
  holder.InitAtom(MakeAtomCode("hold"));
  CSerAtomPlainBuffer source;
  source.InitAtom(kZPSourceDescriptionCode);
  CSerAtomPlainBuffer header;
  header.InitAtom(kZPSourceHeaderCode);
  header.AppendUInt32Item(3).AppendUInt32Item(1).AppendUInt64Item(0x5);
  source.AppendChild(header.GetRef());
  source.AppendUInt64Item(11).AppendUInt64Item(12).AppendUInt64Item(13);
  source.AppendTextItem("Camera").AppendTextItem("phone");
  tail(source);
  holder.AppendChild(source.GetRef());
  return holder;
}

TEST(HandshakeRecords, SourceDescriptionOptionalTail) {
  struct Case {
    const char* name;
    std::function<void(CSerAtomPlainBuffer&)> tail;
    const char* version;
    uint64_t updateDate;
  };
  const Case cases[] = {
      {"whole", [](CSerAtomPlainBuffer& a) { a.AppendTextItem("3.4").AppendUInt64Item(99); }, "3.4", 99},
      {"ends after Source", [](CSerAtomPlainBuffer&) {}, "", 0},
      {"version not a text", [](CSerAtomPlainBuffer& a) { a.AppendInt32Item(7).AppendUInt64Item(99); }, "", 99},
      {"version without its NUL",
       [](CSerAtomPlainBuffer& a) { a.AppendScalarItem(kSerItemText, "3.4", 3).AppendUInt64Item(5); }, "", 5},
      {"date not a u64", [](CSerAtomPlainBuffer& a) { a.AppendTextItem("1").AppendInt64Item(99); }, "1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CSerAtomPlainBuffer holder = SourceAtom(c.tail);
    CSerAtomCursor cursor(holder.GetRef());
    const ZPSourceDescription source = ReadSourceDescription(cursor);
    EXPECT_EQ(source.Signal, 3);
    EXPECT_EQ(source.Subgroup, 5u);
    EXPECT_EQ(source.Manufacturer, 13u);
    EXPECT_STREQ(source.Source.GetText(), "phone");
    EXPECT_STREQ(source.Version.GetText(), c.version);
    EXPECT_EQ(source.UpdateDate, c.updateDate);
    EXPECT_EQ(source.Extra32[0] | source.Extra32[1] | source.Extra32[2], 0);
  }
}

TEST(HandshakeRecords, RoundTripsAndOrigins) {
  ZPSourceDescription source;
  source.Signal = 4;
  source.SourceType << "A";
  source.Source << "B";
  source.Version << "C";
  source.UpdateDate = 77;
  ZPDestinationDescription destination;
  destination.Sink = 1;
  destination.Destination << "PC";
  destination.Platform << "Windows";
  destination.CPUCount = 8;
  destination.CPUSpeed = 3000;
  // An origin recorded in this module: reading it back adds no hop.
  const CModuleOrigin& local = GetLocalModuleOrigin();
  std::memcpy(destination.Extra64, &local.bootId, 16);
  std::memcpy(destination.Extra64 + 2, &local.processId, 16);
  std::memcpy(destination.Extra64 + 4, &local.moduleId, 16);
  destination.Extra32[1] = 2;
  ZPTargetDelayProfile profile;
  profile.mFixedDelay = 0.25;
  const std::vector<ZPModuleSpec> specs = {
      ZPMakeModuleSpec("one", kZPModuleTypeEndpoint, kZPModuleSubtypeStandardSendEndpoint),
      ZPMakeModuleSpec("two", kZPModuleTypeEndpoint, kZPModuleSubtypeStandardReceiveEndpoint)};

  CSerAtomPlainBuffer holder;
  holder.InitAtom(MakeAtomCode("hold"));
  AppendSourceDescription(holder, source);
  AppendDestinationDescription(holder, destination);
  AppendTargetDelayProfile(holder, profile);
  AppendCommunicatorSpecList(holder, specs);
  AppendTimeBaseRecord(holder, CTimeBase(123, 456));
  AppendClockStamp(holder, -5);

  CSerAtomCursor cursor(holder.GetRef());
  const ZPSourceDescription s = ReadSourceDescription(cursor);
  EXPECT_STREQ(s.Version.GetText(), "C");
  EXPECT_EQ(s.UpdateDate, 77u);
  const ZPDestinationDescription d = ReadDestinationDescription(cursor);
  EXPECT_STREQ(d.Platform.GetText(), "Windows");
  EXPECT_EQ(d.CPUSpeed, 3000);
  EXPECT_EQ(std::memcmp(d.Extra64, destination.Extra64, sizeof d.Extra64), 0);
  EXPECT_EQ(d.Extra32[1], 2);  // same module: no hop added
  EXPECT_DOUBLE_EQ(ReadTargetDelayProfile(cursor).mFixedDelay, 0.25);
  const std::vector<ZPModuleSpec> read = ReadCommunicatorSpecList(cursor);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_STREQ(read[1].Name.GetText(), "two");
  EXPECT_EQ(read[0].ID, specs[0].ID);
  const ZPTimeBaseRecord tb = ReadTimeBaseRecord(cursor);
  EXPECT_TRUE(tb.finite);
  EXPECT_EQ(tb.timeBase.era.whole, 123);
  EXPECT_EQ(ReadClockStamp(cursor), -5);
}

// Malformed records throw the layout error; a 'CCPt' without an object
// reads as none.
TEST(HandshakeRecords, MalformedRecords) {
  RegisterStreamInfoClasses();
  struct Case {
    const char* name;
    std::function<void(CSerAtomPlainBuffer&)> build;
    std::function<void(CSerAtomCursor&)> read;
    UlqResult thrown;
  };
  auto envelope = [](bool int32Class) {
    return [int32Class](CSerAtomPlainBuffer& a) {
      CSerAtomPlainBuffer e;
      e.InitAtom(kZPCountedPointerCode);
      if (int32Class) {
        e.AppendInt32Item(static_cast<int32_t>(kZPStreamTableClassCode));
      } else {
        e.AppendUInt32Item(kZPStreamTableClassCode);
      }
      a.AppendChild(e.GetRef());
    };
  };
  auto readTable = [](CSerAtomCursor& c) { EXPECT_EQ(ReadStreamTableObject(c), nullptr); };
  auto sevenDoubles = [](CSerAtomPlainBuffer& a) {
    CSerAtomPlainBuffer p;
    p.InitAtom(kZPTargetDelayProfileCode);
    for (int i = 0; i < 7; ++i) p.AppendDoubleItem(1.0);
    a.AppendChild(p.GetRef());
  };
  auto tooManySpecs = [](CSerAtomPlainBuffer& a) {
    std::vector<ZPModuleSpec> specs(kZPMaxPeerModuleSpecs + 1,
                                    ZPMakeModuleSpec("x", kZPModuleTypeModule, kZPModuleSubtypeOtherModule));
    AppendCommunicatorSpecList(a, specs);
  };
  auto notASpec = [](CSerAtomPlainBuffer& a) {
    CSerAtomPlainBuffer list;
    list.InitAtom(kZPSpecListCode);
    AppendClockStamp(list, 1);
    a.AppendChild(list.GetRef());
  };
  auto requiredTextNotText = [](CSerAtomPlainBuffer& a) {
    CSerAtomPlainBuffer d;
    d.InitAtom(kZPDestinationDescriptionCode);
    CSerAtomPlainBuffer h;
    h.InitAtom(kZPDestinationHeaderCode);
    h.AppendUInt32Item(1).AppendUInt32Item(1).AppendUInt64Item(0);
    d.AppendChild(h.GetRef());
    d.AppendUInt64Item(0).AppendUInt64Item(0).AppendUInt64Item(0).AppendUInt64Item(0).AppendInt32Item(4);
    a.AppendChild(d.GetRef());
  };
  const Case cases[] = {
      {"'CCPt' with only the class item", envelope(false), readTable, 0},
      {"'CCPt' class as int32", envelope(true), readTable, kSerLayoutError},
      {"'sTDP' with seven doubles", sevenDoubles, [](CSerAtomCursor& c) { ReadTargetDelayProfile(c); },
       kSerLayoutError},
      {"spec list too long", tooManySpecs, [](CSerAtomCursor& c) { ReadCommunicatorSpecList(c); }, kSerLayoutError},
      {"spec list entry not 'sCmS'", notASpec, [](CSerAtomCursor& c) { ReadCommunicatorSpecList(c); },
       kSerLayoutError},
      {"'zpDT' text not a text", requiredTextNotText, [](CSerAtomCursor& c) { ReadDestinationDescription(c); },
       kSerLayoutError},
      {"missing record", [](CSerAtomPlainBuffer&) {}, [](CSerAtomCursor& c) { ReadClockTimeBase(c); },
       kSerLayoutError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSerAtomPlainBuffer holder;
    holder.InitAtom(MakeAtomCode("hold"));
    c.build(holder);
    CSerAtomCursor cursor(holder.GetRef());
    EXPECT_EQ(static_cast<uint32_t>(RecordThrownCode([&] { c.read(cursor); })), static_cast<uint32_t>(c.thrown));
  }
}

TEST(HandshakeRecords, PeerTextsAreEscapedInLogs) {
  ZPDestinationDescription destination;
  destination.Destination << "PC\nfake line\\";
  CStringBuilder text;
  PrintPeerDestination(text, destination);
  EXPECT_NE(std::string(text.GetText()).find("Destination:PC\\x0Afake line\\x5C"), std::string::npos) << text.GetText();
  EXPECT_EQ(std::string(text.GetText()).find('\n'), std::string::npos);
}

}  // namespace
