/*
 * Tests the decoder's setup, once on the real DXVA2 and otherwise on a fake decoder service. With
 * the fake, a test lays out devices, formats and configurations, makes a decoder through
 * MakeDecoder, and compares the choice with what the service was asked to create. The last test
 * leaves the decoder out and makes the back-buffer store alone.
 */
#include "frames/dxva/dxva_decoder.h"

#include <gtest/gtest.h>

#include "frames/abstract_frame.h"
#include "frames/dxva/common/dxva_video_rules.h"
#include "frames/dxva/testing/dxva_fixture.h"
#include "frames/dxva/testing/fake_dxva_services.h"
#include "media/graphics_format_map.h"

#include <string>
#include <vector>

namespace {

using DXVADecoderTest = DXVATest;

// Made through its creator, as hardware decoding makes it: either a complete
// decoder over its own render targets, or a failure code and no object.
TEST_F(DXVADecoderTest, MakesItsRenderTargetsOrFailsWithACode) {
  REQUIRE_MANAGER(manager);
  CDXVADecoderPtr decoder;
  const UlqResult code =
      CDXVADecoderCreator::New(decoder, manager, Traits(kFormatNV12, 1920, 1080), 6, 30, 1);
  if (code != kResultSuccess) {
    // Failure codes are HRESULTs, negative when read as signed; a positive code would mean that a
    // mere status had been passed off as a failure.
    EXPECT_LT(code, 0);
    EXPECT_EQ(decoder, nullptr);
    GTEST_SKIP() << "no DXVA2 H.264 decoder here: " << ResultName(code) << "\n"
                 << recorder_->Joined();
  }
  ASSERT_NE(decoder->GetDecoder(), nullptr);
  const CDXVABackBuffersFrameStorePtr& store = decoder->GetBackBuffers();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->GetSurfaceCount(), 6);
  // A score above zero means the format is in the table, whichever one this driver happened to
  // offer.
  EXPECT_GT(DecoderFormatScore(uint32_t(decoder->GetRenderTargetFormat())), 0);
  EXPECT_EQ(decoder->GetVideoDesc().SampleWidth, 1920u);
  // The description carries the DXVA surface height and not the picture's: 1080 becomes 1090,
  // while the width of 1920 stays.
  EXPECT_EQ(decoder->GetVideoDesc().SampleHeight, 1090u);
  const CCountedPtr<CAbstractFrame> frame = store->TakeFrame(false);
  // The first frame taken from a fresh store lies on surface 0, the number by which decoding would
  // name it.
  EXPECT_EQ(store->IndexOfSurface(CCountedPtr<CRemoteVideoFrame>(frame.Get())), 0);
}

constexpr char kDecoderTag[] = "CDXVADecoder::CDXVADecoder";

class DXVAFakeDecoderTest : public DXVAFakeServicesTest {
 protected:
  // The size and frame rate are fixed, so the tests vary only the surface count and what the fake
  // service offers.
  UlqResult MakeDecoder(CDXVADecoderPtr& decoder, int count = 4) {
    return CDXVADecoderCreator::New(decoder, manager_, Traits(kFormatNV12, 1920, 1080), count, 30, 1);
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const CRecordedLine& line : LinesOf(kDecoderTag)) texts.push_back(line.text);
    return texts;
  }
};

const D3DFORMAT kNV12 = static_cast<D3DFORMAT>(kDXVAFormatNV12);
const D3DFORMAT kYV12 = static_cast<D3DFORMAT>(kDXVAFormatYV12);
const GUID kOtherDevice = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(DXVAFakeDecoderTest, ChoosesTheBestScoredDeviceFormatAndRawConfiguration) {
  // The unwanted device comes first and offers YV12, so picking by format alone would choose entry
  // 0. A8R8G8B8 has no decoder score and must be passed over within the last entry.
  decoderService_->offers = {{kOtherDevice, {kYV12}},
                      {kDXVA2ModeH264VLDWithFMOASONoFGT, {kNV12}},
                      {kDXVA2ModeH264E, {D3DFMT_A8R8G8B8, kYV12}}};
  // Values of three configurations: index 1 is the first to hold 1, and index 2 shows that a later
  // equal one does not replace it.
  decoderService_->bitstreamRaw = {2, 1, 1};
  CDXVADecoderPtr decoder;
  ASSERT_EQ(MakeDecoder(decoder), kResultSuccess) << recorder_->Joined();

  // YV12 under the second wanted device (list entry 2) beats NV12 under the
  // first; the first configuration with raw bitstreams.
  EXPECT_TRUE(IsEqualGUID(decoder->GetDecoderDevice(), kDXVA2ModeH264E));
  EXPECT_EQ(decoder->GetRenderTargetFormat(), kYV12);
  // In the fake's configurations this field tells them apart: it is 1 for the entry at index 1.
  EXPECT_EQ(decoder->GetConfig().ConfigMinRenderTargetBuffCount, 1);
  // The caller asked for NV12; the traits must have moved to the format that was chosen.
  EXPECT_EQ(decoder->GetTraits().GetFormatId(), ImageFormatFromD3DFormat(kDXVAFormatYV12).GetFormat());
  EXPECT_EQ(decoder->GetVideoDesc().Format, kYV12);
  EXPECT_EQ(decoder->GetVideoDesc().InputSampleFreq.Numerator, 30u);

  // One call made the four render targets: three back buffers, decoder type,
  // the DXVA surface size.
  EXPECT_EQ(decoderService_->backBuffers, 3u);
  EXPECT_EQ(decoderService_->surfaceType, DWORD(kDXVARenderTargetDecoder));
  EXPECT_EQ(decoderService_->surfaceFormat, kYV12);
  EXPECT_EQ(decoderService_->surfaceWidth, 1920u);
  EXPECT_EQ(decoderService_->surfaceHeight, 1090u);
  // Three back buffers plus the surface itself make the four that the decoder receives.
  EXPECT_EQ(decoderService_->decoderSurfaces, 4u);
  EXPECT_TRUE(IsEqualGUID(decoderService_->decoderDevice, kDXVA2ModeH264E));
  ASSERT_NE(decoder->GetBackBuffers(), nullptr);
  EXPECT_EQ(decoder->GetBackBuffers()->GetSurfaceCount(), 4);
  EXPECT_EQ(decoder->GetBackBuffers()->GetSpec().GetSubtype(), kFrameSubtypeD3D9VideoDecoder);
  EXPECT_EQ(decoder->GetBackBuffers()->GetSpec().GetMapMode(), kMapModeRead);

  const std::vector<std::string> texts = Texts();
  // Three device lines, one for the video description and one for the choice.
  ASSERT_EQ(texts.size(), 5u) << recorder_->Joined();
  EXPECT_EQ(texts[0], "Decoder device #00 has GUID 12345678-1234-1234-0102-030405060708.");
  EXPECT_EQ(texts[1], "Decoder device #01 has GUID d5f04ff9-3418-45d8-9561-32a76aae2ddd.");
  EXPECT_EQ(texts[2], "Decoder device #02 has GUID 1b81be68-a0c7-11d3-b984-00c04f2e73c5.");
  EXPECT_EQ(texts[3].rfind("Setting up decoder DXVA video desc for ", 0), 0u);
  // The format number holds its characters from the low byte up: 59, 56, 31, 32 are Y, V, 1, 2.
  // Device #02 is the index in the driver's list, not in the list of wanted devices.
  EXPECT_EQ(texts[4], "Using decoder device #02 with score 90, format 32315659 ('YV12'), and config #01.");
}

TEST_F(DXVAFakeDecoderTest, KeepsTheFirstDeviceOnEqualScoresAndTheFirstConfigWithoutRaw) {
  // Both devices score the same with NV12, and the one tried first must stay.
  decoderService_->offers = {{kDXVA2ModeH264VLDWithFMOASONoFGT, {kNV12}}, {kDXVA2ModeH264E, {kNV12}}};
  // Neither value is 1, so the choice falls back to index 0 and does not fail.
  decoderService_->bitstreamRaw = {2, 0};
  CDXVADecoderPtr decoder;
  ASSERT_EQ(MakeDecoder(decoder, 1), kResultSuccess) << recorder_->Joined();
  EXPECT_TRUE(IsEqualGUID(decoder->GetDecoderDevice(), kDXVA2ModeH264VLDWithFMOASONoFGT));
  EXPECT_EQ(decoder->GetConfig().ConfigMinRenderTargetBuffCount, 0);
  // A single surface is the lower edge: the service is asked for zero additional back buffers.
  EXPECT_EQ(decoderService_->backBuffers, 0u);
}

TEST_F(DXVAFakeDecoderTest, FailsWithoutAScoredFormatOrWithTheQueryError) {
  struct Case {
    std::vector<CFakeDecoderService::Offer> offers;
    UlqResult expected;
  };
  // Each case leaves no offer with a score above zero; they differ in whether a query failed on
  // the way, which decides the code.
  const Case cases[] = {
      // No wanted device, or only formats outside the table.
      {{{kOtherDevice, {kYV12}}}, kResultFail},
      {{{kDXVA2ModeH264E, {D3DFMT_A8R8G8B8}}}, kResultFail},
      // The query's own error is remembered.
      {{{kDXVA2ModeH264E, {}, E_OUTOFMEMORY}}, kResultOutOfMemory},
  };
  for (const Case& c : cases) {
    decoderService_->offers = c.offers;
    CDXVADecoderPtr decoder;
    EXPECT_EQ(MakeDecoder(decoder), c.expected);
    // The creator must leave the pointer null when the constructor throws.
    EXPECT_EQ(decoder, nullptr);
  }
}

TEST_F(DXVAFakeDecoderTest, StoreAsksForCountMinusOneBackBuffers) {
  // CreateSurface counts back buffers on top of the first surface, so 1, 20 and 128 surfaces are
  // requested as 0, 19 and 127.
  for (int count : {1, 20, 128}) {
    CDXVABackBuffersFrameStorePtr store;
    ASSERT_EQ(CDXVABackBuffersFrameStoreCreator::New(
                  store, manager_, Spec(kFrameSubtypeD3D9VideoDecoder, kFormatNV12), count, logger_,
                  D3DPOOL_DEFAULT),
              kResultSuccess)
        << recorder_->Joined();
    EXPECT_EQ(decoderService_->backBuffers, UINT(count - 1));
    EXPECT_EQ(decoderService_->surfaceFormat, kNV12);
    EXPECT_EQ(store->GetSurfaceCount(), count);
  }
}

}  // namespace
