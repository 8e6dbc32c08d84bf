#include "streaming/session/peer_build_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "streaming/messages/notification_tag.h"

namespace {

// The rules' build dates as python's calendar reads them, by their text.
std::map<std::string, int64_t> RuleDatesFromPython() {
  std::map<std::string, int64_t> dates;
  for (const auto& line : atom_test::ReadVectors("peer_stamp_vectors", "date", 1, true)) {
    dates[line.rest] = std::stoll(line.fields[0]);
  }
  return dates;
}

// Keeps what the check schedules, then queues it as the communicator does.
class NoticeRecordingCommunicator : public ZPCommunicator {
 public:
  using ZPCommunicator::ZPCommunicator;

  UlqResult ScheduleNotification(const CCountedPtr<ZPNotificationTag>& tag,
                                 const CAtomUUID& destination, int64_t dueTime) override {
    scheduled.push_back({tag, destination, dueTime});
    return ZPCommunicator::ScheduleNotification(tag, destination, dueTime);
  }

  struct Scheduled {
    CCountedPtr<ZPNotificationTag> tag;
    CAtomUUID destination;
    int64_t dueTime;
  };
  std::vector<Scheduled> scheduled;
};

TEST(PeerBuildCheck, RuleDatesParseAsPythonReadsThem) {
  const auto dates = RuleDatesFromPython();
  ASSERT_EQ(dates.size(), 5u);
  for (const ZPVersionCheckRule& rule : kZPVersionCheckRules) {
    if (rule.MinDate == nullptr) continue;
    ASSERT_EQ(dates.count(rule.MinDate), 1u) << rule.MinDate;
    const int64_t date = dates.at(rule.MinDate);
    // One second before the date is outdated, the date itself is not.
    const int32_t index = static_cast<int32_t>(&rule - kZPVersionCheckRules);
    EXPECT_EQ(ZPFindVersionCheckRule(rule.Target, 0, date - 1), index) << rule.MinDate;
    EXPECT_NE(ZPFindVersionCheckRule(rule.Target, 0, date), index) << rule.MinDate;
  }
}

TEST(PeerBuildCheck, Decisions) {
  const auto dates = RuleDatesFromPython();
  const int64_t nov24 = dates.at("Nov 24 2019");
  const int64_t jan30 = dates.at("Jan 30 2020");
  const int64_t feb2 = dates.at("Feb  2 2020");
  struct Case {
    int32_t subgroup;
    uint64_t build;
    int64_t date;
    int32_t expected;
  };
  const Case cases[] = {
      {Mirrovan, 1650, 0, 0},              // old build, whatever the date
      {Mirrovan, 1650, feb2, 0},
      {Mirrovan, 1700, nov24 - 1, 0},      // new build, old date
      {Mirrovan, 1700, nov24, -1},
      {Mirrovan, 1699, 0, -1},             // the limit itself is not below it
      {Mirrovan, 0, 0, -1},                // rule 0 wants a build or a date; 1-5 are others'
      {Mirrovan, uint64_t{1} << 63, 0, -1},  // unsigned: a huge build is new
      {ZRF, 379, 0, 1},
      {QWKM, 3818, 0, 2},
      {QWKM, 3819, 0, -1},
      {Probex, 5, 0, -1},                  // no build test for Probex, no date given
      {Probex, 5, feb2 - 1, 3},
      {kZPClientSubgroupNone, 0, 0, 5},    // neither build nor date
      {kZPClientSubgroupNone, 5, 0, -1},   // a build is known: the catch-all is not for it
      {kZPClientSubgroupNone, 0, jan30 - 1, 4},
      {kZPClientSubgroupNone, 0, jan30, -1},
      {Trialbit, 0, 0, -1},                // a named kind without rows
      {Tarnix, 1, 1, -1},
      {kZPClientSubgroupUnspecified, 0, 0, 5},  // 11 and above are checked as 0
      {12, 0, jan30 - 1, 4},
      {INT32_MAX, 0, 0, 5},
      {-1, 0, 0, -1},                      // negative kinds match no row
      {INT32_MIN, 0, jan30 - 1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZPFindVersionCheckRule(c.subgroup, c.build, c.date), c.expected)
        << c.subgroup << "/" << c.build << "/" << c.date;
  }
}

TEST(PeerBuildCheck, RuleTexts) {
  CStringBuilder probex;
  ZPPrintVersionCheckRule(probex, kZPVersionCheckRules[3]);
  EXPECT_STREQ(probex.GetText(),
               "[Target:Probex MinBuild:0 MinDate:Feb  2 2020 IssueOn:Client "
               "Title:\"Probex Outdated\" Message:Please update Probex.]");

  const ZPVersionCheckRule empty{12, -3, nullptr, true, nullptr, nullptr};
  CStringBuilder text;
  ZPPrintVersionCheckRule(text, empty);
  EXPECT_STREQ(text.GetText(),
               "[Target:Unspecified Subgroup MinBuild:-3 MinDate:<null> IssueOn:Server "
               "Title:\"<null>\" Message:<null>]");
}

struct PeerBuildCheckFixture : ::testing::Test {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CRelayLoggerPtr relay{logger.Get()};
  CCountedPtr<NoticeRecordingCommunicator> endpoint{new NoticeRecordingCommunicator(
      ZPMakeModuleSpec("ReceiveEndpoint", kZPModuleTypeEndpoint,
                       kZPModuleSubtypeStandardReceiveEndpoint),
      relay)};
  ZPModuleSpec peer{ZPMakeModuleSpec("StandardSendEndpoint", kZPModuleTypeEndpoint,
                                     kZPModuleSubtypeStandardSendEndpoint)};

  bool Check(int32_t subgroup, uint64_t build, int64_t date) {
    return ZPCheckPeerBuild(relay, ZPCommunicatorPtr(endpoint.Get()), subgroup, build, date, peer);
  }
};

TEST_F(PeerBuildCheckFixture, NoMatchIsOnlyLogged) {
  EXPECT_FALSE(Check(Probex, 5, 0));
  const auto lines = logger->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "ZPConnection::CheckPeerBuild");
  EXPECT_EQ(lines[0].level, kLogInfo);
  EXPECT_EQ(lines[0].text, "Peer build Probex/5/0 does not match any check rule.");
  EXPECT_TRUE(endpoint->scheduled.empty());
  EXPECT_EQ(endpoint->GetDeferredNotificationCount(), 0);
}

TEST_F(PeerBuildCheckFixture, MatchSchedulesTheUpdateNotice) {
  const int64_t before = UTimeBase::Now();
  EXPECT_TRUE(Check(12, 0, 0));
  const int64_t after = UTimeBase::Now();

  const auto lines = logger->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "ZPConnection::CheckPeerBuild");
  EXPECT_EQ(lines[0].level, kLogWarning);
  EXPECT_EQ(lines[0].text,
            "Peer build Unspecified Subgroup/0/0 matches check rule 5: [Target:None MinBuild:0 "
            "MinDate:<null> IssueOn:Client Title:\"Client Outdated\" Message:Please update your "
            "desktop client for better compatibility, performance and reliability when using "
            "Mirro Van.].");

  ASSERT_EQ(endpoint->scheduled.size(), 1u);
  const auto& notice = endpoint->scheduled[0];
  EXPECT_EQ(notice.tag->mCode, sncUserMessageGenericClientOnly);
  EXPECT_EQ(notice.tag->mPar0, 5);
  EXPECT_EQ(notice.tag->mPar1, 12.0);  // the subgroup as given
  EXPECT_EQ(notice.tag->mPar2, 0.0);
  EXPECT_STREQ(notice.tag->mMessage.GetText(), "Client Outdated");
  EXPECT_STREQ(notice.tag->mPar3.GetText(), kZPVersionCheckRules[5].Message);
  EXPECT_EQ(notice.destination, peer.ID);
  EXPECT_GE(notice.dueTime, before + kZPPeerBuildNoticeDelay);
  EXPECT_LE(notice.dueTime, after + kZPPeerBuildNoticeDelay);
  EXPECT_EQ(endpoint->GetDeferredNotificationCount(), 1);
}

TEST_F(PeerBuildCheckFixture, NoticeCarriesTheBuild) {
  const uint64_t build = 1650;
  EXPECT_TRUE(Check(Mirrovan, build, 1500000000));
  EXPECT_EQ(logger->Lines().at(0).text.rfind("Peer build Mirrovan/1650/1500000000 matches check "
                                             "rule 0: [Target:Mirrovan MinBuild:1699 ",
                                             0),
            0u);
  ASSERT_EQ(endpoint->scheduled.size(), 1u);
  const auto& tag = endpoint->scheduled[0].tag;
  EXPECT_EQ(tag->mPar0, 0);
  EXPECT_EQ(tag->mPar1, 1.0);
  EXPECT_EQ(tag->mPar2, 1650.0);
  EXPECT_STREQ(tag->mMessage.GetText(), "Mirro Van iOS App Outdated");
}

TEST_F(PeerBuildCheckFixture, WithoutEndpointAMatchIsLoggedAndNothingSent) {
  EXPECT_TRUE(ZPCheckPeerBuild(relay, ZPCommunicatorPtr(), kZPClientSubgroupNone, 0, 0, peer));
  ASSERT_EQ(logger->Lines().size(), 1u);
  EXPECT_EQ(logger->Lines()[0].level, kLogWarning);
  EXPECT_TRUE(endpoint->scheduled.empty());
}

}  // namespace
