#include "frames/dxva/dxva_decoder.h"

#include <gtest/gtest.h>

#include "frames/abstract_frame.h"
#include "frames/dxva/common/dxva_video_rules.h"
#include "frames/dxva/testdata/dxva_fixture_test.h"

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
    EXPECT_LT(code, 0);
    EXPECT_EQ(decoder, nullptr);
    GTEST_SKIP() << "no DXVA2 H.264 decoder here: " << ResultName(code) << "\n"
                 << recorder_->Joined();
  }
  ASSERT_NE(decoder->GetDecoder(), nullptr);
  const CDXVABackBuffersFrameStorePtr& store = decoder->GetBackBuffers();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->GetSurfaceCount(), 6);
  EXPECT_GT(DecoderFormatScore(uint32_t(decoder->GetRenderTargetFormat())), 0);
  EXPECT_EQ(decoder->GetVideoDesc().SampleWidth, 1920u);
  EXPECT_EQ(decoder->GetVideoDesc().SampleHeight, 1090u);
  const CCountedPtr<CAbstractFrame> frame = store->TakeFrame(false);
  EXPECT_EQ(store->IndexOfSurface(CCountedPtr<CRemoteVideoFrame>(frame.Get())), 0);
}

}  // namespace
