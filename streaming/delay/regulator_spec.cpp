#include "streaming/delay/regulator_spec.h"

CRegulatorSpec::CRegulatorSpec() = default;

CRegulatorSpec::CRegulatorSpec(const CCountedPtr<CDataQueueOutputSocket>& watchedOutput,
                               int32_t highLevel, int32_t lowLevel, int64_t waitStep,
                               const CCountedPtr<CJournaledAtomicBalanceAccount>& balanceAccount,
                               bool tagAddedDelay, const CRelayLoggerPtr& logger,
                               int64_t statsInterval, const char* name)
    : mWatchedOutput(watchedOutput),
      mBalanceAccount(balanceAccount),
      mLogger(logger),
      mWaitStep(waitStep),
      mStatsInterval(statsInterval),
      mName(name != nullptr && name[0] != '\0' ? name : kDefaultName),
      mHighLevel(highLevel),
      mLowLevel(lowLevel),
      mTagAddedDelay(tagAddedDelay) {}

int32_t CRegulatorSpec::GetLevel() const {
  int64_t level = 0;
  if (mWatchedOutput != nullptr && mWatchedOutput->GetQueue() != nullptr) {
    level = mWatchedOutput->GetQueue()->GetCount();
  }
  if (mBalanceAccount != nullptr) level += mBalanceAccount->GetBalance();
  if (level > INT32_MAX) return INT32_MAX;
  if (level < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(level);
}

int32_t CRegulatorSpec::GetResumeLevel() const {
  // high - 1 in 64 bits: a high level of INT32_MIN must not wrap.
  int64_t resume = static_cast<int64_t>(mHighLevel) - 1;
  if (mLowLevel < resume) resume = mLowLevel;
  return resume < 0 ? 0 : static_cast<int32_t>(resume);
}

