#include "streaming/endpoint/target_delay_profile.h"

#include <typeinfo>

#include "base/text/string_builder.h"

void ZPTargetDelayProfile::PrintFields(CStringBuilder& text) const {
  text.AppendFormat(320,
                    " mReserved1:%.3f mServiceLevelSigmas:%.3f mMaxOverride:%.3f mFixedDelay:%.3f"
                    " mIncreaseSigmas:%.3f mDecreaseSigmas:%.3f mDecayFactor:%.3f"
                    " mShortTermQuantile:%.3f",
                    mReserved1, mServiceLevelSigmas, mMaxOverride, mFixedDelay, mIncreaseSigmas,
                    mDecreaseSigmas, mDecayFactor, mShortTermQuantile);
}

CStringBuilder& operator<<(CStringBuilder& text, const ZPTargetDelayProfile& profile) {
  text << "[ZPTargetDelayProfile";
  profile.PrintFields(text);
  text << "]";
  return text;
}
