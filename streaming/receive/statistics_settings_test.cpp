// The statistics settings record: copies own their texts (inline up to 127
// characters, heap beyond) and carry numbers and flags bit for bit.
#include "streaming/receive/statistics_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The source lives on the heap so that it can be destroyed halfway through, before the copy's
// texts are compared.
TEST(StatisticsSettings, CopiesOwnTheirTextsAtEveryLength) {
  struct Case {
    int32_t length;
    bool inlineCopy;
  };
  // 127 and 128 sit on either side of the inline limit; 0 covers an empty label, and 300 lies well
  // past the limit.
  for (const Case c : {Case{0, true}, Case{127, true}, Case{128, false}, Case{300, false}}) {
    SCOPED_TRACE(c.length);
    const std::string label(static_cast<size_t>(c.length), 'a');
    const std::string second(static_cast<size_t>(c.length), 'b');
    auto* source = new ZPStatisticsSettings();
    source->mLabel << label.c_str();
    source->mSecondLabel << second.c_str();

    ZPStatisticsSettings copy(*source);
    EXPECT_EQ(copy.mLabel.IsInline(), c.inlineCopy);
    EXPECT_EQ(copy.mSecondLabel.IsInline(), c.inlineCopy);
    // Different addresses show that the copy does not borrow the source's storage, neither the
    // inline buffer nor a heap block.
    EXPECT_NE(copy.mLabel.GetText(), source->mLabel.GetText());

    // The source changed and then gone: the copy keeps its own texts.
    source->mLabel << "changed";
    source->mSecondLabel.Truncate(0);
    delete source;
    EXPECT_EQ(std::string(copy.mLabel.GetText()), label);
    EXPECT_EQ(std::string(copy.mSecondLabel.GetText()), second);

    // Assignment fills a record that already exists, so it is checked apart from copy
    // construction.
    ZPStatisticsSettings assigned;
    assigned = copy;
    EXPECT_EQ(std::string(assigned.mSecondLabel.GetText()), second);
  }
}

// Zero, negative and extreme numbers and a full set of flag bits must come through as they are:
// copying neither clamps nor validates, so code that uses the intervals has to cope with them.
TEST(StatisticsSettings, NumbersAndFlagsCopyUnchecked) {
  ZPStatisticsSettings odd;
  odd.mGraphSpan = 0;
  odd.mRefreshInterval = -5;
  odd.mTextRefreshInterval = INT64_MIN;
  odd.mFlags = ~uint64_t{0};
  const ZPStatisticsSettings copy(odd);
  EXPECT_EQ(copy.mGraphSpan, 0);
  EXPECT_EQ(copy.mRefreshInterval, -5);
  EXPECT_EQ(copy.mTextRefreshInterval, INT64_MIN);
  EXPECT_EQ(copy.mFlags, ~uint64_t{0});

  const ZPStatisticsSettings client(ZPStatisticsSettings::MakeChannelClientDefaults());
  EXPECT_STREQ(client.mLabel.GetText(), "UNK");
  EXPECT_STREQ(client.mSecondLabel.GetText(), "UNK");
  EXPECT_EQ(client.mGraphSpan, 32000000000);
  EXPECT_EQ(client.mRefreshInterval, 200000000);
  EXPECT_EQ(client.mTextRefreshInterval, 2000000000);
  EXPECT_EQ(client.mFlags, ZPStatisticsSettings::kTextPanel);
}

}  // namespace
