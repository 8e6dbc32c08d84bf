// The receiver configuration records: the channel client's starting values,
// copies that take references of their own, and the text forms the log
// lines carry.
#include "streaming/receive/receiver_configs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/string_builder.h"
#include "frames/abstract_frame_spec.h"
#include "frames/testing/fake_adapter_id.h"

namespace {

// Copies the text into a std::string, because the builder that holds it is destroyed on return.
std::string TextOf(const CGPUReframingSpec& spec) {
  CStringBuilder text;
  text << spec;
  return text.GetText();
}

// Disabled requests print the same whatever their adapter choice. The choices 7 and -1 lie outside
// the named values and must print as unknown instead of failing.
TEST(ReceiverConfigs, GPUReframingText) {
  CCountedPtr<CFakeAdapterID> adapter(new CFakeAdapterID(kGPUManufacturerIntel, "Iris", 1));
  CStringBuilder adapterText;
  // The expected text comes from the adapter's own printer, so this case checks the wrapping and
  // does not depend on how an adapter is worded.
  adapter->Print(adapterText);
  struct Case {
    CGPUReframingSpec spec;
    std::string text;
  } cases[] = {
      {{false, kAdapterChoicePrimary, nullptr}, "[CPU]"},
      {{false, kAdapterChoiceSpecified, adapter}, "[CPU]"},
      {{true, kAdapterChoicePrimary, nullptr}, "[Primary]"},
      {{true, kAdapterChoiceNone, nullptr}, "[None]"},
      {{true, kAdapterChoiceAlternate, nullptr}, "[Alternate]"},
      {{true, 7, nullptr}, "[<Unknown>]"},
      {{true, -1, nullptr}, "[<Unknown>]"},
      {{true, kAdapterChoiceSpecified, adapter}, "[Specified " + std::string(adapterText.GetText()) + "]"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextOf(c.spec), c.text);
}

TEST(ReceiverConfigs, ChannelClientValuesAndIndependentCopies) {
  ZPStatisticsSettings statistics = ZPStatisticsSettings::MakeChannelClientDefaults();
  ZPAutoReceiverVideoConfig video = ZPAutoReceiverVideoConfig::MakeChannelClientDefaults(statistics);
  EXPECT_EQ(video.mHardwareDecoding.api, kHardwareDecodingD3D11);
  EXPECT_EQ(video.mHardwareDecoding.adapterChoice, kAdapterChoicePrimary);
  EXPECT_EQ(video.mHardwareDecoding.adapterID, nullptr);
  EXPECT_TRUE(video.mHardwareDecoding.notReframingAdapter);
  EXPECT_EQ(TextOf(video.mGPUReframing), "[Primary]");
  EXPECT_TRUE(video.mOverlayEnabled);
  EXPECT_STREQ(video.mStatistics.mLabel.GetText(), "UNK");

  // Each copy holds the adapter IDs itself and its own statistics texts.
  CCountedPtr<CFakeAdapterID> decoding(new CFakeAdapterID(kGPUManufacturerNVIDIA, "A", 1));
  CCountedPtr<CFakeAdapterID> reframing(new CFakeAdapterID(kGPUManufacturerAMD, "B", 2));
  video.mHardwareDecoding.adapterID = decoding;
  video.mGPUReframing.mAdapterID = reframing;
  {
    // The counts below are the local pointer (1), the one in video (2) and the one in copy (3).
    ZPAutoReceiverVideoConfig copy(video);
    EXPECT_EQ(decoding->GetReferenceCount(), 3);
    EXPECT_EQ(reframing->GetReferenceCount(), 3);
    // Appending to the source after the copy was made shows that the two do not share a text
    // buffer.
    video.mStatistics.mLabel << "-changed";
    EXPECT_STREQ(copy.mStatistics.mLabel.GetText(), "UNK");
    // Overwriting the source gives up its references, so the count falls from 3 to 2; the end of
    // the block then destroys the copy and leaves the local pointer's 1.
    video = ZPAutoReceiverVideoConfig();
    EXPECT_EQ(copy.mHardwareDecoding.adapterID.Get(), decoding.Get());
    EXPECT_EQ(decoding->GetReferenceCount(), 2);
  }
  EXPECT_EQ(decoding->GetReferenceCount(), 1);
  EXPECT_EQ(reframing->GetReferenceCount(), 1);

  const ZPAutoReceiverAudioConfig audio = ZPAutoReceiverAudioConfig::MakeChannelClientDefaults();
  EXPECT_EQ(audio.mTraits.GetSampleType(), 2);
  EXPECT_EQ(audio.mTraits.GetChannelCount(), 2);
  EXPECT_EQ(audio.mTraits.GetSampleRate(), 44100);
  EXPECT_EQ(audio.mBufferFrames, 256);
  EXPECT_EQ(audio.mPlaybackValue, 512);
  EXPECT_EQ(audio.mSpareValue, 32);
  EXPECT_TRUE(audio.mFixedSizeBuffers);
}

TEST(ReceiverConfigs, FrameSpecArrayText) {
  // Two default-constructed specs print alike, so one printed text serves for both elements in the
  // expected string.
  const std::vector<CAbstractFrameSpec> specs(2);
  CStringBuilder one;
  specs[0].Print(one);
  CStringBuilder text;
  AppendFrameSpecArray(text, specs);
  EXPECT_EQ(std::string(text.GetText()),
            "CAbstractFrameSpec[] = { " + std::string(one.GetText()) + ", " + one.GetText() + " }");
  // With no elements neither the separator nor the leading space of an element is written, only
  // the closing " }".
  CStringBuilder none;
  AppendFrameSpecArray(none, {});
  EXPECT_STREQ(none.GetText(), "CAbstractFrameSpec[] = { }");
}

}  // namespace
