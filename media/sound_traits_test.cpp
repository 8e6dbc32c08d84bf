#include "media/sound_traits.h"

#include <gtest/gtest.h>

namespace {

void ExpectTraits(const CSoundTraits& t, CSoundSampleType type, int32_t channels, int32_t rate) {
  EXPECT_EQ(t.GetSampleType(), type);
  EXPECT_EQ(t.GetChannelCount(), channels);
  EXPECT_EQ(t.GetSampleRate(), rate);
}

// Unset means sample type 0 (a negative type is a set value) and a channel
// count or rate of 0 or below.
TEST(SoundTraitsTest, IsCompatibleComparesOnlyFieldsSetOnBothSides) {
  struct Case {
    CSoundTraits a, b;
    bool compatible;
  };
  const Case cases[] = {
      {{2, 2, 44100}, {2, 2, 44100}, true},
      {{2, 2, 44100}, {0, 0, 0}, true},
      {{0, -1, -5}, {6, 8, 48000}, true},
      {{2, 2, 44100}, {6, 2, 44100}, false},
      {{2, 2, 44100}, {2, 1, 44100}, false},
      {{2, 2, 44100}, {2, 2, 48000}, false},
      // A negative sample type is set, so it must match.
      {{-3, 2, 44100}, {2, 2, 44100}, false},
      {{-3, 0, 0}, {-3, 6, 8000}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.IsCompatible(c.b), c.compatible) << c.a.mSampleType << "/" << c.b.mSampleType;
    EXPECT_EQ(c.b.IsCompatible(c.a), c.compatible) << "symmetric";
  }
}

TEST(SoundTraitsTest, OverrideTakesSetValuesCompleteFillsUnsetOnes) {
  CSoundTraits over(2, 2, 44100);
  over.OverrideFrom(CSoundTraits(0, -1, 48000));
  ExpectTraits(over, 2, 2, 48000);
  over.OverrideFrom(CSoundTraits(-7, 6, 0));
  ExpectTraits(over, -7, 6, 48000);

  CSoundTraits complete(0, -1, 48000);
  complete.CompleteFrom(CSoundTraits(6, 2, 44100));
  ExpectTraits(complete, 6, 2, 48000);
  complete.CompleteFrom(CSoundTraits(2, 8, 8000));
  ExpectTraits(complete, 6, 2, 48000);
  // An unset field takes the other's value as it stands, unset or not.
  CSoundTraits fromUnset(0, 0, -1);
  fromUnset.CompleteFrom(CSoundTraits(0, -4, 0));
  ExpectTraits(fromUnset, 0, -4, 0);
}

}  // namespace
