#pragma once
// The delay governor's target-delay parameters that a send endpoint offers
// its peer in the hello exchange and a receive endpoint keeps as its
// override. The endpoints only store and print them.
class CStringBuilder;

struct ZPTargetDelayProfile {
  double mReserved1 = 0.0;
  double mServiceLevelSigmas = 0.0;
  double mMaxOverride = 0.0;
  double mFixedDelay = 0.0;
  double mIncreaseSigmas = 0.0;
  double mDecreaseSigmas = 0.0;
  double mDecayFactor = 0.0;
  double mShortTermQuantile = 0.95;

  // " mReserved1:%.3f mServiceLevelSigmas:%.3f ..." in declaration order.
  void PrintFields(CStringBuilder& text) const;
};

// "[ZPTargetDelayProfile" + PrintFields + "]".
CStringBuilder& operator<<(CStringBuilder& text, const ZPTargetDelayProfile& profile);
