#pragma once
// ZPStatisticsSettings: how a stream's statistics are shown (two labels, the
// graph span, the two refresh intervals and the display flags). Every holder
// (channel client, video configuration, overlay, statistics window) keeps a
// copy of its own; nothing in it is shared, so a copy never follows later
// changes of its source.
#include <cstdint>

#include "base/text/string_builder.h"

struct ZPStatisticsSettings {
  // Display flags read by the statistics view.
  static constexpr uint64_t kTextPanel = 2;      // the panel with the source-label line
  static constexpr uint64_t kCompactLayout = 4;  // smaller text, wider value columns

  // The channel client's record: "UNK", "UNK", 32 s, 0.2 s, 2 s, text panel.
  static ZPStatisticsSettings MakeChannelClientDefaults();

  // Member-wise copies: a label longer than the inline buffer gets heap
  // storage of the copy's own; a failed second label leaves nothing built.
  // Destruction frees mSecondLabel, then mLabel (reverse member order).

  CStringBuilder mLabel;           // shown as "/" + text behind the source label when not empty
  CStringBuilder mSecondLabel;
  int64_t mGraphSpan = 0;          // ns covered by the graph
  int64_t mRefreshInterval = 0;    // ns between redraws
  int64_t mTextRefreshInterval = 0;  // ns between refreshes of the information text
  uint64_t mFlags = 0;
};
