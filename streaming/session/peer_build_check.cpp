#include "streaming/session/peer_build_check.h"

#include "base/objects/result.h"
#include "base/objects/signature_id.h"
#include "base/system/build_stamp.h"
#include "base/time/time_base.h"
#include "streaming/messages/notification_tag.h"

const ZPVersionCheckRule kZPVersionCheckRules[kZPVersionCheckRuleCount] = {
    {Mirrovan, 1699, "Nov 24 2019", false, "Mirro Van iOS App Outdated",
     "Please update the Mirro Van app for better performance and reliability."},
    {ZRF, 380, "Dec 18 2019", false, "Framevale Utility Outdated",
     "Please update Framevale Utility for better performance and reliability when using Mirro "
     "Van."},
    {QWKM, 3819, "Jan 23 2020", false, "Vantor HD Outdated",
     "Please update the Vantor HD application for better performance and reliability when using "
     "Mirro Van."},
    {Probex, 0, "Feb  2 2020", false, "Probex Outdated", "Please update Probex."},
    {kZPClientSubgroupNone, 0, "Jan 30 2020", false, "Client Outdated",
     "Please update your desktop client for better performance and reliability when using Mirro "
     "Van."},
    {kZPClientSubgroupNone, 0, nullptr, false, "Client Outdated",
     "Please update your desktop client for better compatibility, performance and reliability "
     "when using Mirro Van."},
};

namespace {

const char* RuleTextOrNull(const char* text) { return text != nullptr ? text : "<null>"; }

bool RuleMatches(const ZPVersionCheckRule& rule, uint64_t build, int64_t buildDate) {
  const bool hasDate = rule.MinDate != nullptr && rule.MinDate[0] != 0;
  if (build != 0 && rule.MinBuild > 0 && build < static_cast<uint64_t>(rule.MinBuild)) {
    return true;
  }
  // A date that does not parse gives 0, which no build date lies before.
  if (buildDate != 0 && hasDate && buildDate < ParseBuildStamp(rule.MinDate, nullptr, 0)) {
    return true;
  }
  // A peer that tells nothing about its build matches the catch-all row.
  return build == 0 && buildDate == 0 && rule.MinBuild == 0 && rule.MinDate == nullptr;
}

}  // namespace

void ZPPrintVersionCheckRule(CStringBuilder& text, const ZPVersionCheckRule& rule) {
  text << "[Target:" << ClientSubgroupName(rule.Target);
  text.AppendFormat(32, " MinBuild:%d", rule.MinBuild);
  text << " MinDate:" << RuleTextOrNull(rule.MinDate);
  text << " IssueOn:" << (rule.IssueOn ? "Server" : "Client");
  text << " Title:\"" << RuleTextOrNull(rule.Title) << "\"";
  text << " Message:" << RuleTextOrNull(rule.Message) << "]";
}

int32_t ZPFindVersionCheckRule(ZPClientSubgroup subgroup, uint64_t build, int64_t buildDate) {
  const ZPClientSubgroup kind = subgroup < kZPClientSubgroupUnspecified ? subgroup : 0;
  for (int32_t i = 0; i < kZPVersionCheckRuleCount; ++i) {
    const ZPVersionCheckRule& rule = kZPVersionCheckRules[i];
    if (rule.Target == kind && RuleMatches(rule, build, buildDate)) return i;
  }
  return -1;
}

bool ZPCheckPeerBuild(const CRelayLoggerPtr& logger, const ZPCommunicatorPtr& endpoint,
                      ZPClientSubgroup subgroup, uint64_t build, int64_t buildDate,
                      const ZPModuleSpec& destination) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kFunction = "ZPConnection::CheckPeerBuild";
  const int32_t index = ZPFindVersionCheckRule(subgroup, build, buildDate);
  CStringBuilder text("Peer build ");
  text << ClientSubgroupName(subgroup);
  text.AppendFormat(64, "/%llu/%llu", static_cast<unsigned long long>(build),
                    static_cast<unsigned long long>(buildDate));
  if (index < 0) {
    text << " does not match any check rule.";
    LogText(logger, kFunction, kLogInfo, text);
    return false;
  }
  const ZPVersionCheckRule& rule = kZPVersionCheckRules[index];
  text.AppendFormat(48, " matches check rule %d: ", index);
  ZPPrintVersionCheckRule(text, rule);
  text << ".";
  LogText(logger, kFunction, kLogWarning, text);
  if (!endpoint) return true;

  CCountedPtr<ZPNotificationTag> tag;
  ThrowIfFailed(SafeNew(tag,
                        static_cast<int32_t>(rule.IssueOn ? sncUserMessageGenericServerOnly
                                                          : sncUserMessageGenericClientOnly),
                        static_cast<int64_t>(index), static_cast<double>(subgroup),
                        static_cast<double>(build), rule.Title, rule.Message));
  endpoint->ScheduleNotification(tag, destination.ID, UTimeBase::Now() + kZPPeerBuildNoticeDelay);
  return true;
}
