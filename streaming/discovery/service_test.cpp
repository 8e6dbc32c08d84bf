#include "streaming/discovery/service.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/recording_logger.h"
#include "streaming/discovery/testing/scripted_browser.h"

namespace {

ZPServiceSessionID Id(uint32_t type, const char* id, int64_t ref = 0, const char* name = "n") {
  return ZPServiceSessionID(type, name, id, ref);
}

CScriptedResolvingServicePtr Service(const ZPServiceSessionID& basic,
                                     const ZPServiceSessionID& ideal = kNoSessionID) {
  return CScriptedResolvingServicePtr(new CScriptedResolvingService(basic, ideal));
}

TEST(ServiceSessionID, TextPrintAndCompare) {
  EXPECT_STREQ(Id(9, "abc", 255).GetText().GetText(), "abc:@:ff");
  EXPECT_STREQ(Id(9, "abc", -1).GetText().GetText(), "abc:@:ffffffffffffffff");
  EXPECT_STREQ(Id(9, "", 255).GetText().GetText(), "");
  EXPECT_EQ(PrintedSessionID(kNoSessionID), "[None]");
  EXPECT_EQ(PrintedSessionID(Id(3, "x", 16)), "[Type:3 ID:x:@:10]");

  struct Case {
    ZPServiceSessionID a, b;
    int32_t expected;
  };
  const Case cases[] = {
      {ZPServiceSessionID(0, "", "a", 0), ZPServiceSessionID(0, "", "b", 5), 0},  // type 0: texts ignored
      {Id(9, "a"), Id(2, "z"), 1},       // type first
      {Id(2, "z"), Id(9, "a"), -1},
      {Id(9, "a", 7), Id(9, "b", 1), -1},  // then the text
      {Id(9, "b", 1), Id(9, "a", 7), 1},
      {Id(9, "a", -5), Id(9, "a", 3), -1},  // then the reference, signed
      {Id(9, "a", 3), Id(9, "a", -5), 1},
      {Id(9, "a", 3), Id(9, "a", 3), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Compare(c.b), c.expected) << PrintedSessionID(c.a) << " vs " << PrintedSessionID(c.b);
  }
}

// One table for the identity rules. Each side is a service with a basic and
// an optional ideal session id; the answers are for the pair (a, b).
TEST(ServiceSessionID, SameServiceAndSameSession) {
  struct Case {
    const char* what;
    ZPServiceSessionID aBasic, aIdeal, bBasic, bIdeal;
    bool sameService, sameServiceBasic, sameSession, sameSessionBasic;
  };
  const Case cases[] = {
      {"ideal types 9 and 11, equal texts", Id(1, "b1"), Id(9, "I", 4), Id(3, "b2"), Id(11, "I", 4),
       true, true, true, true},
      {"ideal types 9 and 11, equal texts, other runs", Id(1, "b1"), Id(9, "I", 4), Id(3, "b2"),
       Id(11, "I", 5), true, true, false, false},
      {"same ideal type, other texts", Id(2, "B"), Id(10, "I1"), Id(2, "B"), Id(10, "I2"), false,
       false, false, false},
      {"ideal vs basic only, basic texts equal", Id(2, "B"), Id(10, "I"), Id(2, "B"), kNoSessionID, false,
       true, false, false},
      {"basic only vs ideal, basic texts equal", Id(2, "B"), kNoSessionID, Id(2, "B"), Id(10, "I"), false,
       true, false, false},
      {"ideal vs basic only, basic texts differ", Id(2, "B1"), Id(10, "I"), Id(2, "B2"), kNoSessionID,
       false, false, false, false},
      // The same session compares texts and references, never types.
      {"ideal vs basic only, other's text is the ideal one", Id(2, "B"), Id(10, "I"), Id(3, "I"),
       kNoSessionID, false, false, false, true},
      {"basic types 1 and 3, equal texts", Id(1, "B"), kNoSessionID, Id(3, "B"), kNoSessionID, false, false,
       false, true},
      {"same basic type, equal texts", Id(2, "B", 0), kNoSessionID, Id(2, "B", 0), kNoSessionID, true, true,
       false, true},
      {"same basic type, other references", Id(2, "B", 1), kNoSessionID, Id(2, "B", 2), kNoSessionID, true,
       true, false, false},
      {"no session id on one side", kNoSessionID, kNoSessionID, Id(2, "B"), kNoSessionID, false, false, false, false},
      {"no session id on either side", kNoSessionID, kNoSessionID, kNoSessionID, kNoSessionID, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = Service(c.aBasic, c.aIdeal);
    const auto b = Service(c.bBasic, c.bIdeal);
    const ZPResolvingServicePtr other(b);
    EXPECT_EQ(a->IsSameService(other, false), c.sameService);
    EXPECT_EQ(a->IsSameService(other, true), c.sameServiceBasic);
    EXPECT_EQ(a->IsSameSession(other, false), c.sameSession);
    EXPECT_EQ(a->IsSameSession(other, true), c.sameSessionBasic);
    // Both rules are symmetric.
    const ZPResolvingServicePtr back(a);
    EXPECT_EQ(b->IsSameService(back, true), c.sameServiceBasic);
    EXPECT_EQ(b->IsSameSession(back, true), c.sameSessionBasic);
  }
}

TEST(ServiceSessionID, MatchesSessionID) {
  const auto withIdeal = Service(Id(2, "B", 0, "basic"), Id(10, "I", 7, "ideal"));
  const auto basicOnly = Service(Id(3, "D", 0, "direct"));
  const auto empty = Service(kNoSessionID);
  struct Case {
    CScriptedResolvingServicePtr service;
    const char* text;
    bool basic;
    bool matches;
    const char* matchedName;  // the id handed out
  };
  const Case cases[] = {
      {withIdeal, "I", false, true, "ideal"},
      {withIdeal, "I", true, true, "ideal"},
      {withIdeal, "B", false, false, nullptr},
      {withIdeal, "B", true, true, "ideal"},  // a basic text reports the ideal id
      {withIdeal, "X", true, false, nullptr},
      {basicOnly, "D", false, true, "direct"},
      {basicOnly, "E", true, false, nullptr},
      {empty, "", false, true, ""},  // the empty preferred text equals an empty text
      {empty, nullptr, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + (c.basic ? " basic" : ""));
    ZPServiceSessionID out(99, "untouched", "untouched", 0);
    EXPECT_EQ(c.service->MatchesSessionID(c.text, c.basic, &out), c.matches);
    EXPECT_EQ(c.service->MatchesSessionID(c.text, c.basic, nullptr), c.matches);
    if (c.matches) {
      EXPECT_STREQ(out.mName.GetText(), c.matchedName);
    } else {
      EXPECT_STREQ(out.mName.GetText(), "untouched");
    }
  }
}

TEST(ServiceAddress, PrintsAndListsInOrder) {
  ZPServiceAddressList list;
  CStringBuilder empty;
  PrintServiceAddressList(empty, list);
  EXPECT_STREQ(empty.GetText(), "List<ZPServiceAddress> = { }");
  list.emplace_back(CNetworkAddress::Parse("10.0.0.1:80"), 1234567890123ll, 2);
  list.emplace_back(CNetworkAddress(), 0, -1);
  CStringBuilder text;
  PrintServiceAddressList(text, list);
  EXPECT_STREQ(text.GetText(),
               "List<ZPServiceAddress> = { [10.0.0.1:80 SRef:1234567890123 Intf:2], "
               "[255.255.255.255 SRef:0 Intf:-1] }");
  EXPECT_TRUE(ZPServiceAddress().IsUnset());
  EXPECT_FALSE(ZPServiceAddress(CNetworkAddress(), 0, 0).IsUnset());
}

TEST(ServiceAddress, OrdersByAddressThenReferenceThenInterface) {
  const auto at = [](const char* text, int64_t ref, int32_t index) {
    return ZPServiceAddress(CNetworkAddress::Parse(text), ref, index);
  };
  struct Case {
    ZPServiceAddress left, right;
    int32_t expected;
  } const cases[] = {
      {ZPServiceAddress(), ZPServiceAddress(), 0},
      {at("10.0.0.1:80", 5, 1), at("10.0.0.1:80", 5, 1), 0},
      {at("10.0.0.1:80", 5, -1), at("10.0.0.1:80", 5, 0), -1},   // the index is signed
      {at("10.0.0.1:80", 5, 7), at("10.0.0.1:80", 5, -1), 1},
      {at("10.0.0.1:80", -3, 9), at("10.0.0.1:80", 0, 0), -1},   // so is the reference
      {at("10.0.0.2:80", 0, 0), at("10.0.0.1:80", 9, 9), 1},     // the address decides first
      {at("10.0.0.1:0", 0, -1), ZPServiceAddress(), -1},         // a parsed address is not the default
      // IPv4 orders before IPv6 whatever the later fields hold.
      {at("10.0.0.1:80", 9, 9), at("[::1]:80", -9, -9), -1},
      {at("[::1]:80", -9, -9), at("10.0.0.1:80", 9, 9), 1},
  };
  for (const Case& c : cases) {
    CStringBuilder text;
    c.left.Print(text);
    text << " vs ";
    c.right.Print(text);
    EXPECT_EQ(ZPServiceAddress::Compare(c.left, c.right), c.expected) << text.GetText();
    EXPECT_EQ(c.left == c.right, c.expected == 0) << text.GetText();
    EXPECT_EQ(ZPServiceAddress::Comparison(c.left, c.right).result, c.expected) << text.GetText();
  }
}

TEST(ServiceAddress, ChainedStepKeepsADecidedResult) {
  const ZPServiceAddress low(CNetworkAddress::Parse("10.0.0.1:80"), 0, 0);
  const ZPServiceAddress high(CNetworkAddress::Parse("10.0.0.9:80"), 0, 0);
  for (const int32_t decided : {-1, 1}) {
    ZPServiceAddress::Comparison comparison(low, low);
    comparison.result = decided;
    comparison.right = &high;
    EXPECT_EQ(ZPServiceAddress::CompareStep(comparison).result, decided);
    comparison.left = &high;
    comparison.right = &low;
    EXPECT_EQ(ZPServiceAddress::CompareStep(comparison).result, decided);
  }
  ZPServiceAddress::Comparison undecided(low, low);
  undecided.right = &high;
  EXPECT_EQ(&ZPServiceAddress::CompareStep(undecided), &undecided);
  EXPECT_EQ(undecided.result, -1);
}

// The defaults hand the preferred id's name and text on.
TEST(ServiceNotifier, DefaultsPassNameAndIdOn) {
  struct Names : ZPServiceNotifier {
    std::string heard;
    void ServiceAdded(const char* name, const char* id) override {
      heard += std::string("+") + name + "|" + id;
    }
    void ServiceRemoved(const char* name, const char* id) override {
      heard += std::string("-") + name + "|" + id;
    }
  };
  CCountedPtr<Names> names(new Names);
  const ZPResolvingServicePtr service(Service(Id(2, "B", 0, "bn"), Id(10, "I", 3, "in")));
  names->ResolvingServiceAdded(service);
  names->ResolvingServiceRemoved(service);
  EXPECT_EQ(names->heard, "+in|I-in|I");
}

TEST(ServiceBrowserNotifiers, AddAnswersFirstAndRemoveFindsListedOnes) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CScriptedServiceBrowserPtr browser(new CScriptedServiceBrowser(logger));
  CRecordingServiceNotifierPtr one(new CRecordingServiceNotifier);
  CRecordingServiceNotifierPtr two(new CRecordingServiceNotifier);
  ZPServiceBrowser& base = *browser;
  EXPECT_TRUE(base.ZPServiceBrowser::AddServiceNotifier(one));
  EXPECT_FALSE(base.ZPServiceBrowser::AddServiceNotifier(two));  // listed all the same
  EXPECT_FALSE(base.ZPServiceBrowser::AddServiceNotifier(one));  // listed twice
  EXPECT_EQ(browser->GetNotifierCount(), 3);
  EXPECT_TRUE(base.ZPServiceBrowser::RemoveServiceNotifier(one));
  EXPECT_TRUE(base.ZPServiceBrowser::RemoveServiceNotifier(one));
  EXPECT_FALSE(base.ZPServiceBrowser::RemoveServiceNotifier(one));
  EXPECT_EQ(browser->GetNotifierCount(), 1);
  const std::string lines = logger->Joined();
  EXPECT_NE(lines.find("ZPServiceBrowser adding notifier "), std::string::npos);
  EXPECT_NE(lines.find("ZPServiceBrowser removing notifier "), std::string::npos);
}

}  // namespace
