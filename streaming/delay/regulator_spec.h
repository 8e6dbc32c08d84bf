#pragma once
// CRegulatorSpec: the back-pressure settings that receivers keep and hand to
// their consumers, regulator sockets and live playbacks: the watched queue
// (through its push side), an optional balance account of items in flight,
// the high and low levels, the wait step, added-delay tagging and the
// statistics line's logger, interval and name. A plain value record.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/text/string_builder.h"
#include "sockets/accounting/balance_account.h"
#include "sockets/queues/data_pipe.h"

class CRegulatorSpec {
 public:
  static constexpr int64_t kDefaultWaitStep = 10000000;         // 10 ms
  static constexpr int64_t kDefaultStatsInterval = 30000000000;  // 30 s
  static constexpr int32_t kDefaultLevel = 20;
  static constexpr const char* kDefaultName = "SocketRegulator";

  // No watched queue (no regulation), the defaults above.
  CRegulatorSpec();
  // An empty or null name is "SocketRegulator".
  CRegulatorSpec(const CCountedPtr<CDataQueueOutputSocket>& watchedOutput, int32_t highLevel,
                 int32_t lowLevel, int64_t waitStep,
                 const CCountedPtr<CJournaledAtomicBalanceAccount>& balanceAccount,
                 bool tagAddedDelay, const CRelayLoggerPtr& logger, int64_t statsInterval,
                 const char* name);
  CRegulatorSpec(const CRegulatorSpec&) = default;
  CRegulatorSpec& operator=(const CRegulatorSpec&) = default;
  CRegulatorSpec(CRegulatorSpec&&) noexcept = default;
  // The source's counted pointers are taken over and cleared there.
  CRegulatorSpec& operator=(CRegulatorSpec&&) = default;
  // The members go in reverse order: name, then logger, account, queue.
  ~CRegulatorSpec() = default;

  // Items in the watched queue (0 without one) plus the account's balance.
  int32_t GetLevel() const;
  // The level a held write waits for: min(low, high - 1), not below 0.
  int32_t GetResumeLevel() const;

  CCountedPtr<CDataQueueOutputSocket> mWatchedOutput;
  CCountedPtr<CJournaledAtomicBalanceAccount> mBalanceAccount;
  CRelayLoggerPtr mLogger;
  int64_t mWaitStep = kDefaultWaitStep;
  int64_t mStatsInterval = kDefaultStatsInterval;
  CStringBuilder mName{kDefaultName};
  int32_t mHighLevel = kDefaultLevel;
  int32_t mLowLevel = kDefaultLevel;
  bool mTagAddedDelay = false;
};

