// Slice targets over real picture buffers: the pitches the kernels step by
// are the rows the buffer laid out, and each reference field group comes
// from the buffer it names.
#include "mpeg/md_slice_targets.h"

#include <gtest/gtest.h>

#include <vector>

#include "convert/kernel_frame.h"
#include "convert/md_picture_buffer.h"
#include "mpeg/testing/md_processor_run.h"

namespace {

// Allocates the planes before returning, so callers can read the row origins at once; only chroma,
// size and right padding vary between tests.
std::unique_ptr<MDPictureBuffer> MakeBuffer(const XDVideoEmitterPtr& emitter, int32_t chroma, int32_t width,
                                            int32_t height, int32_t rightPadding) {
  const int32_t output[2] = {4, 0x123};
  const int32_t modes[2] = {0, 0};
  auto buffer = std::make_unique<MDPictureBuffer>(output, &chroma, width, height, 1.0, emitter, false,
                                                  CPreImageTraits(), CPreImageTraits(), modes, false, 0,
                                                  kMDReferenceMarginAbove, rightPadding, 16, false,
                                                  CRelayLoggerPtr());
  buffer->AllocPlanarBuffer();
  return buffer;
}

TEST(MDSliceTargets, PitchesAreTheBuffersRows) {
  struct Case {
    int32_t chroma, width, height, rightPadding;
  };
  // The sizes mix widths with and without right padding, and 1080 lines is not a whole number of
  // 16-line macroblock rows (67 * 16 = 1072).
  const Case cases[] = {{1, 320, 240, 0}, {1, 176, 144, 16}, {2, 720, 576, 16}, {3, 352, 288, 0}, {1, 1920, 1080, 0}};
  XDVideoEmitterPtr emitter(new CMDCapturingEmitter());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chroma << " " << c.width << "x" << c.height);
    auto dest = MakeBuffer(emitter, c.chroma, c.width, c.height, c.rightPadding);
    // Stops the test here, since the pitch checks below subtract from these origins.
    ASSERT_NE(dest->mOrigins[0], nullptr);
    MDSliceTargets targets;
    MDBuildDecodeTargets(&targets, 5, MDReferenceFields(), dest.get());
    // The second row's origin lies one row below the first, so their distance is the pitch.
    EXPECT_EQ(targets.mDestLumaPitch, dest->mSecondRowOrigins[0] - dest->mOrigins[0]);
    EXPECT_EQ(targets.mDestChromaPitch, dest->mSecondRowOrigins[1] - dest->mOrigins[1]);
    // One chroma pitch serves both chroma planes, so plane 2 must have the same row distance as
    // plane 1.
    EXPECT_EQ(targets.mDestChromaPitch, dest->mSecondRowOrigins[2] - dest->mOrigins[2]);
    // Only a lower bound, as a row may be longer than asked: 720 wide with 16 of padding needs at
    // least 736.
    EXPECT_GE(targets.mDestLumaPitch, c.width + c.rightPadding);
    EXPECT_EQ(targets.mDestPlanes[1], dest->mOrigins[1]);
    EXPECT_EQ(targets.mDestBuffer, dest.get());
    // The second argument, 5, lands above the low 16 bits, giving 0x50000.
    EXPECT_EQ(targets.mTargetWord, 5u << 16);
    EXPECT_EQ(targets.mForwardPlanes[0], nullptr);
  }
}

TEST(MDSliceTargets, ReferenceFieldsFromTheirBuffers) {
  XDVideoEmitterPtr emitter(new CMDCapturingEmitter());
  auto first = MakeBuffer(emitter, 1, 64, 64, 0);
  auto latest = MakeBuffer(emitter, 1, 64, 64, 0);
  // The second field of a P frame: top field from its own buffer, bottom from the latest reference.
  MDReferenceFields fields;
  // Two distinct buffers, so a field taken from the wrong one shows up; the first is also the
  // destination.
  fields.forwardTop = first.get();
  fields.forwardBottom = latest.get();
  MDSliceTargets targets;
  MDBuildDecodeTargets(&targets, 0, fields, first.get());
  for (int32_t p = 0; p < 3; ++p) {
    EXPECT_EQ(targets.mForwardPlanes[p], first->mOrigins[p]);
    // Entries 3 to 5 hold the bottom field, which starts one row down in its buffer.
    EXPECT_EQ(targets.mForwardPlanes[3 + p], latest->mSecondRowOrigins[p]);
    EXPECT_EQ(targets.mBackwardPlanes[p], nullptr);
  }
  // Reuses the filled targets, so a null destination must clear the earlier planes and pitch.
  MDBuildDecodeTargets(&targets, 0, fields, nullptr);
  EXPECT_EQ(targets.mDestPlanes[0], nullptr);
  EXPECT_EQ(targets.mDestLumaPitch, 0);
}

}  // namespace
