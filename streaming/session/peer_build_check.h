#pragma once
// The check of a peer application's build: a fixed table of rules names the
// builds and build dates of the maker's applications that are too old. A
// connection runs it once after it is linked; a match is logged and the peer
// is sent a notification asking its user to update. Nothing else changes.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "streaming/session/communicator.h"
#include "streaming/session/module_spec.h"
#include "streaming/session/peer_descriptions.h"

// One row of the rule table.
struct ZPVersionCheckRule {
  ZPClientSubgroup Target;  // 0: every kind the table does not name
  int32_t MinBuild;         // builds below are outdated; 0 or less: no build test
  const char* MinDate;      // "Feb  2 2020": builds from before are outdated; null: none
  bool IssueOn;             // where the peer shows the message: false client, true server
  const char* Title;
  const char* Message;
};

inline constexpr int32_t kZPVersionCheckRuleCount = 6;
// The table, in the order it is searched.
extern const ZPVersionCheckRule kZPVersionCheckRules[kZPVersionCheckRuleCount];

// How long after the check the notification goes out (program clock).
inline constexpr int64_t kZPPeerBuildNoticeDelay = 5000000000;

// "[Target:<name> MinBuild:%d MinDate:<date> IssueOn:Client|Server
//  Title:"<title>" Message:<message>]"
void ZPPrintVersionCheckRule(CStringBuilder& text, const ZPVersionCheckRule& rule);

// The index of the first rule the peer matches, -1 for none. Subgroups above
// 10 are checked as 0; negative ones match nothing.
int32_t ZPFindVersionCheckRule(ZPClientSubgroup subgroup, uint64_t build, int64_t buildDate);

// Runs the check, logs its outcome (function "ZPConnection::CheckPeerBuild")
// and, on a match, schedules the update notice on endpoint for destination
// (skipped when endpoint is empty). True when a rule matched.
bool ZPCheckPeerBuild(const CRelayLoggerPtr& logger, const ZPCommunicatorPtr& endpoint,
                      ZPClientSubgroup subgroup, uint64_t build, int64_t buildDate,
                      const ZPModuleSpec& destination);
