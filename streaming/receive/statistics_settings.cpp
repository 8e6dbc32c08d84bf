/*
 * Fills a default record and returns it by value; the 32 s span gives the statistics view 0.5 s
 * samples.
 */
#include "streaming/receive/statistics_settings.h"

ZPStatisticsSettings ZPStatisticsSettings::MakeChannelClientDefaults() {
  ZPStatisticsSettings settings;
  settings.mLabel << "UNK";
  settings.mSecondLabel << "UNK";
  settings.mGraphSpan = 32000000000;
  settings.mRefreshInterval = 200000000;
  settings.mTextRefreshInterval = 2000000000;
  settings.mFlags = kTextPanel;
  return settings;
}
