#include "streaming/endpoint/target_delay_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "media/codec_format.h"
#include "streaming/endpoint/stream_info.h"

namespace {

TEST(TargetDelayProfileText, NamesEachFieldInOrder) {
  ZPTargetDelayProfile profile;
  profile.mServiceLevelSigmas = 2.5;
  profile.mDecayFactor = -0.125;
  CStringBuilder text;
  text << profile;
  EXPECT_STREQ(text.GetText(),
               "[ZPTargetDelayProfile mReserved1:0.000 mServiceLevelSigmas:2.500 mMaxOverride:0.000"
               " mFixedDelay:0.000 mIncreaseSigmas:0.000 mDecreaseSigmas:0.000 mDecayFactor:-0.125"
               " mShortTermQuantile:0.950]");
}

std::string DigestOf(const ZPStreamInfo& info) {
  CMD5Hash hash;
  info.UpdateHash(hash);
  uint8_t digest[16];
  hash.Final(digest);
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

// Streams republished through another module must not share a digest.
TEST(StreamInfoDigest, DiffersWhenOnlyTheOriginModuleDiffers) {
  CModuleOrigin origin;
  origin.moduleId[0] = 0x31;
  ZPStreamInfo a(CCodecFormat{kCodecH264, 1, 1}, 0x20000, 90000, CTimeValue(int64_t{5}),
                 CAtomUUID{0x20000, 7}, CAtomUUID(), 1, origin, 3);
  ZPStreamInfo b(a);
  EXPECT_EQ(DigestOf(a), DigestOf(b));
  b.Origin.moduleId[1] = 1;
  EXPECT_NE(DigestOf(a), DigestOf(b));
}

}  // namespace
