/*
 * Checks how the merged service derives its answers from its upstream services, with scripted
 * services whose ids, results, addresses and interfaces the tests set directly. The helpers build
 * such services and merge them without a logger. The order in which services are added matters
 * throughout, because the first answer, the tie-breaks and the address order depend on it.
 */
#include "streaming/discovery/merged_resolving_service.h"

#include <gtest/gtest.h>

#include <string>

#include "streaming/discovery/testing/scripted_browser.h"

namespace {

// A service that is not resolved keeps the result it was constructed with, which the merged
// service does not count as resolved.
CScriptedResolvingServicePtr Upstream(const ZPServiceSessionID& basic, const ZPServiceSessionID& ideal,
                                      bool resolved = true, int32_t interfaceIndex = 0) {
  CScriptedResolvingServicePtr service(new CScriptedResolvingService(basic, ideal));
  if (resolved) service->SetResult(0);
  service->SetInterfaceIndex(interfaceIndex);
  return service;
}

ZPServiceAddress Address(const char* text, int64_t ref, int32_t interfaceIndex) {
  return ZPServiceAddress(CNetworkAddress::Parse(text), ref, interfaceIndex);
}

// Checks each add as it goes, so passing the same object twice would fail the test here.
ZPMergedResolvingServicePtr Merge(std::initializer_list<CScriptedResolvingServicePtr> upstream) {
  ZPMergedResolvingServicePtr merged(new ZPMergedResolvingService(nullptr));
  for (const CScriptedResolvingServicePtr& service : upstream) {
    EXPECT_EQ(merged->AddUpstreamService(ZPResolvingServicePtr(service)), 0);
  }
  return merged;
}

// A service that answers a protocol version of its own choosing.
class CVersionedService : public CScriptedResolvingService {
 public:
  // It carries neither a basic nor an ideal id and is left unresolved, since the protocol version
  // is asked of unresolved services too.
  CVersionedService(uint32_t version) : CScriptedResolvingService(kNoSessionID, kNoSessionID), mVersion(version) {}
  uint32_t GetProtocolVersion() override { return mVersion; }

 private:
  uint32_t mVersion;
};

}  // namespace

// The primary upstream service decides the merged service's session id and
// interface: the resolved one with an ideal id, the first ideal text, the
// largest session reference of that text (the earlier one on a tie); else the
// first resolved; else the first.
TEST(MergedResolvingService, PrimaryUpstreamService) {
  const ZPServiceSessionID basic(1, "b", "[B]", 0);
  struct Case {
    const char* what;
    std::vector<CScriptedResolvingServicePtr> upstream;
    int32_t primary;  // index into upstream; -1 none
  };
  // Type and name are fixed, so the cases differ only in the id text and the session reference,
  // the two values that the choice of a primary compares.
  auto ideal = [](const char* id, int64_t ref) { return ZPServiceSessionID(9, "n", id, ref); };
  // The first case uses interfaces 1 and 2, so the interface check below can tell its services
  // apart. The other cases leave the interface at 0 and rely on the identity check.
  std::vector<Case> cases = {
      {"larger reference wins", {Upstream(basic, ideal("[A]", 123), true, 1), Upstream(basic, ideal("[A]", 456), true, 2)}, 1},
      {"equal references keep the first", {Upstream(basic, ideal("[A]", 7)), Upstream(basic, ideal("[A]", 7))}, 0},
      {"first ideal text wins over a larger reference of another text",
       {Upstream(basic, ideal("[A]", 1)), Upstream(basic, ideal("[Z]", 99))}, 0},
      {"unresolved ones do not count", {Upstream(basic, ideal("[A]", 900), false), Upstream(basic, ideal("[A]", 5))}, 1},
      {"without ideal ids the first resolved", {Upstream(basic, kNoSessionID, false), Upstream(basic, kNoSessionID), Upstream(basic, kNoSessionID)}, 1},
      {"nothing resolved: the first", {Upstream(basic, ideal("[A]", 3), false), Upstream(basic, ideal("[A]", 4), false)}, 0},
      {"empty", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZPMergedResolvingServicePtr merged(new ZPMergedResolvingService(nullptr));
    // Added in the order of the case, so a position in upstream is also the position in the merged
    // list.
    for (const auto& service : c.upstream) merged->AddUpstreamService(ZPResolvingServicePtr(service));
    ZPResolvingServicePtr primary = merged->GetPrimaryUpstreamService();
    // Without a primary the merged service still answers: a session id of type 0 and interface 0.
    if (c.primary < 0) {
      EXPECT_EQ(primary, nullptr);
      EXPECT_EQ(merged->GetSessionID(ZPSessionIDKind::Preferred).mType, 0u);
      EXPECT_EQ(merged->GetInterfaceIndex(), 0);
      continue;
    }
    // Compares the objects, because in the case of equal references both services have equal ids
    // and only identity shows that the first was kept.
    EXPECT_EQ(primary.Get(), c.upstream[c.primary].Get());
    // The primary is chosen by ideal ids, but what it then reports is its own answer for the kind
    // that was asked. Without an ideal id that is the basic one.
    const ZPServiceSessionID expected = c.upstream[c.primary]->GetSessionID(ZPSessionIDKind::Preferred);
    EXPECT_EQ(merged->GetSessionID(ZPSessionIDKind::Preferred).Compare(expected), 0);
    EXPECT_EQ(merged->GetInterfaceIndex(), c.upstream[c.primary]->GetInterfaceIndex());
  }
}

TEST(MergedResolvingService, ResultAndAddressesComeFromResolvedUpstreamServices) {
  const ZPServiceSessionID basic(1, "b", "[B]", 0);
  CScriptedResolvingServicePtr pending = Upstream(basic, kNoSessionID, false);
  // The address is there but the service is unresolved, so the list printed below must stay empty.
  pending->AddAddress(Address("10.0.0.9:1", 0, 0));
  ZPMergedResolvingServicePtr merged = Merge({pending});
  EXPECT_EQ(merged->GetResult(), 1);
  EXPECT_EQ(PrintedAddresses(*merged), "List<ZPServiceAddress> = { }");
  // The session id does not wait for resolution: with nothing resolved the first service is the
  // primary, and its basic id is reported.
  EXPECT_STREQ(merged->GetSessionID(ZPSessionIDKind::Preferred).mID.GetText(), "[B]");

  // The same address on another interface is a second entry; the very same
  // entry from another upstream service is listed once.
  CScriptedResolvingServicePtr a = Upstream(basic, kNoSessionID);
  a->AddAddress(Address("10.0.0.1:5", 8, 0));
  a->AddAddress(Address("10.0.0.2:5", 8, 0));
  // Of the three entries in b, the middle one equals an entry of a in address, reference and
  // interface. The five offered entries therefore become four, those of a first.
  CScriptedResolvingServicePtr b = Upstream(basic, kNoSessionID);
  b->AddAddress(Address("10.0.0.1:5", 8, 1));
  b->AddAddress(Address("10.0.0.2:5", 8, 0));
  b->AddAddress(Address("10.0.0.1:5", 9, 0));
  EXPECT_EQ(merged->AddUpstreamService(ZPResolvingServicePtr(a)), 0);
  EXPECT_EQ(merged->AddUpstreamService(ZPResolvingServicePtr(b)), 0);
  // One resolved upstream service is enough, although pending is still in the list and still
  // unresolved.
  EXPECT_EQ(merged->GetResult(), 0);
  EXPECT_EQ(PrintedAddresses(*merged),
            "List<ZPServiceAddress> = { [10.0.0.1:5 SRef:8 Intf:0], [10.0.0.2:5 SRef:8 Intf:0], "
            "[10.0.0.1:5 SRef:8 Intf:1], [10.0.0.1:5 SRef:9 Intf:0] }");
}

TEST(MergedResolvingService, UpstreamListByIdentity) {
  const ZPServiceSessionID basic(1, "b", "[B]", 0);
  CScriptedResolvingServicePtr a = Upstream(basic, kNoSessionID);
  // Equal to a in each value but a separate object, so it must be accepted where a second a is
  // refused.
  CScriptedResolvingServicePtr twin = Upstream(basic, kNoSessionID);
  ZPMergedResolvingServicePtr merged = Merge({a});
  EXPECT_EQ(merged->AddUpstreamService(ZPResolvingServicePtr(a)), kResultFail);
  EXPECT_EQ(merged->AddUpstreamService(ZPResolvingServicePtr(twin)), 0);
  EXPECT_EQ(merged->GetUpstreamCount(), 2);
  EXPECT_EQ(merged->GetUpstreamService(1).Get(), twin.Get());
  EXPECT_EQ(merged->GetUpstreamService(2), nullptr);
  // A negative position gives an empty pointer, just like one past the end.
  EXPECT_EQ(merged->GetUpstreamService(-1), nullptr);
  EXPECT_EQ(merged->RemoveUpstreamService(ZPResolvingServicePtr(a)), 0);
  EXPECT_EQ(merged->RemoveUpstreamService(ZPResolvingServicePtr(a)), kResultFileNotFound);
  // Removing a moves twin from position 1 to position 0.
  EXPECT_EQ(merged->GetUpstreamService(0).Get(), twin.Get());
}

TEST(MergedResolvingService, MatchesThroughAnyUpstreamService) {
  // This service has both ids, the other one only a basic id, which decides what a search with
  // basic set to false can find.
  CScriptedResolvingServicePtr ideal =
      Upstream(ZPServiceSessionID(1, "b", "[B1]", 0), ZPServiceSessionID(9, "phone", "[I]", 4));
  CScriptedResolvingServicePtr basicOnly = Upstream(ZPServiceSessionID(3, "d", "[B3]", 0), kNoSessionID);
  ZPMergedResolvingServicePtr merged = Merge({ideal, basicOnly});
  ZPServiceSessionID out;
  // The first service does not match, so the walk has to go on to the second, whose basic id is
  // its only one.
  EXPECT_TRUE(merged->MatchesSessionID("[B3]", false, &out));
  EXPECT_STREQ(out.mID.GetText(), "[B3]");
  // With basic false, "[B1]" is not found, because its service now goes by its ideal id "[I]". The
  // calls with nullptr also show that a caller need not take the matching id.
  EXPECT_FALSE(merged->MatchesSessionID("[B1]", false, nullptr));
  EXPECT_TRUE(merged->MatchesSessionID("[B1]", true, &out));
  EXPECT_STREQ(out.mID.GetText(), "[I]");  // the ideal one it has since learned
  EXPECT_FALSE(merged->MatchesSessionID("[X]", true, nullptr));
}

TEST(MergedResolvingService, InterfaceNamesEachIndexOnce) {
  const ZPServiceSessionID basic(1, "b", "[B]", 0);
  // Index 3 appears twice and must be named once, -2 must add nothing, and 5 follows in list
  // order.
  ZPMergedResolvingServicePtr merged = Merge({Upstream(basic, kNoSessionID, true, 3), Upstream(basic, kNoSessionID, true, 3),
                                              Upstream(basic, kNoSessionID, true, -2), Upstream(basic, kNoSessionID, true, 5)});
  EXPECT_STREQ(merged->GetInterfaceName().GetText(), "if3,if5");

  // Beyond the indexes it can remember, new indexes add no name (and nothing
  // is written past its room).
  ZPMergedResolvingServicePtr many(new ZPMergedResolvingService(nullptr));
  const int32_t room = ZPMergedResolvingService::kMaxInterfaceIndexes;
  // With room for 256 indexes this adds 266 services, numbered 0 to 265, of which the last ten
  // must not be named.
  for (int32_t i = 0; i < room + 10; ++i) {
    many->AddUpstreamService(ZPResolvingServicePtr(Upstream(basic, kNoSessionID, true, i)));
  }
  // Index 0 is already remembered, so this service must not bring a second "if0" at the end.
  many->AddUpstreamService(ZPResolvingServicePtr(Upstream(basic, kNoSessionID, true, 0)));
  std::string expected;
  // Builds "if0,if1" and so on up to "if255", with a comma before each name but the first.
  for (int32_t i = 0; i < room; ++i) expected += (i ? ",if" : "if") + std::to_string(i);
  EXPECT_EQ(std::string(many->GetInterfaceName().GetText()), expected);
}

TEST(MergedResolvingService, ProtocolVersionIsTheFirstSetOne) {
  ZPMergedResolvingServicePtr merged(new ZPMergedResolvingService(nullptr));
  // An empty list gives 0, the same answer as when no upstream service has a version.
  EXPECT_EQ(merged->GetProtocolVersion(), 0u);
  // The 0 is passed over and the 2 ends the walk, so the larger 3 behind it is not considered: the
  // first version set wins, not the highest.
  merged->AddUpstreamService(ZPResolvingServicePtr(new CVersionedService(0)));
  merged->AddUpstreamService(ZPResolvingServicePtr(new CVersionedService(2)));
  merged->AddUpstreamService(ZPResolvingServicePtr(new CVersionedService(3)));
  EXPECT_EQ(merged->GetProtocolVersion(), 2u);
}
