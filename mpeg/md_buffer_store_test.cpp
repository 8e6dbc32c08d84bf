// The buffer store over real picture buffers: the order pictures leave in,
// the flush, pictures that stop short, the reference fields a P field
// reads, and the rows every buffer carries below the picture.
#include "mpeg/md_buffer_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/bitstream_tag.h"
#include "mpeg/md_headers.h"
#include "mpeg/testing/md_processor_run.h"

namespace {

struct CStoreFixture {
  explicit CStoreFixture(int32_t width = 64, int32_t height = 48, bool verticalOption = false)
      : emitter(new CMDCapturingEmitter()) {
    const int32_t modes[2] = {1, 1};
    store = std::make_unique<MDBufferStore>(1, width, height, 1.0, true, XDStatTrackerPtr(),
                                            XDVideoEmitterPtr(emitter.Get()), CImageFormat(0), CPreImageTraits(),
                                            CPreImageTraits(), modes, 0, false, verticalOption, CRelayLoggerPtr());
    group.sequence = &sequence;
  }

  // Prepares and finishes one picture; furthest: the macroblocks it reached.
  MDSliceTargets Decode(int32_t type, int32_t id, int32_t structure = kPictureFrame, int32_t furthest = 12) {
    MDPictureHeader picture;
    picture.group = &group;
    picture.SetCodingType(type);
    picture.traits.SetStructure(structure);
    picture.traits.SetID(id);
    uint16_t depth = 0;
    picture.traits.SetIntegrityBits(store->GetReferenceIntegrity(picture, &depth));
    MDSliceTargets targets;
    CCountedPtr<CBitstreamTag> tag, reported;
    MDUserDataPtr userData;
    store->PrepareBuffers(&targets, picture, &tag, &userData, &reported);
    store->EmitCachedBuffers(targets, true, 0, furthest);
    return targets;
  }
  std::vector<int32_t> Emitted() const {
    std::vector<int32_t> ids;
    for (const CMDEmittedPicture& p : emitter->pictures) ids.push_back(p.id);
    return ids;
  }

  MDSequenceHeader sequence;
  MDGroupOfPictures group;
  CCountedPtr<CMDCapturingEmitter> emitter;
  std::unique_ptr<MDBufferStore> store;
};

TEST(MDBufferStoreTest, DisplayOrderDecodingOrderAndFlush) {
  struct Case {
    const char* types;  // in decoding order, numbered from 1
    bool decodingOrder;
    std::vector<int32_t> beforeFlush;
    std::vector<int32_t> afterFlush;
  };
  const Case cases[] = {
      {"IPBBP", false, {1, 3, 4, 2}, {1, 3, 4, 2, 5}},
      {"IPBBP", true, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {"IPBBPBB", false, {1, 3, 4, 2, 6, 7}, {1, 3, 4, 2, 6, 7, 5}},
      {"IPPP", false, {1, 2, 3}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    CStoreFixture f;
    f.store->SetDecodingOrder(c.decodingOrder);
    int32_t id = 0;
    for (const char* t = c.types; *t != 0; ++t) {
      f.Decode(*t == 'I' ? kMDPictureI : *t == 'P' ? kMDPictureP : kMDPictureB, ++id);
    }
    EXPECT_EQ(f.Emitted(), c.beforeFlush);
    EXPECT_TRUE(f.store->HasPendingOutput());
    f.store->FlushBuffers(2, 0);
    EXPECT_EQ(f.Emitted(), c.afterFlush);
    EXPECT_FALSE(f.store->HasPendingOutput());
  }
}

TEST(MDBufferStoreTest, AShortPictureLosesCompletenessUntilTheNextStopsThereToo) {
  CStoreFixture f;
  f.store->SetDecodingOrder(true);
  f.Decode(kMDPictureI, 1, kPictureFrame, 12);
  f.Decode(kMDPictureP, 2, kPictureFrame, 9);
  f.Decode(kMDPictureP, 3, kPictureFrame, 9);
  f.Decode(kMDPictureP, 4, kPictureFrame, 12);
  ASSERT_EQ(f.emitter->pictures.size(), 4u);
  EXPECT_EQ(f.emitter->pictures[0].integrity & kIntegrityComplete, kIntegrityComplete);
  EXPECT_EQ(f.emitter->pictures[1].integrity & kIntegrityComplete, 0u);
  // The second stop at 9 makes 9 the picture's length; the picture after
  // it predicts from the short one, which carries the lost bit on.
  EXPECT_EQ(f.emitter->pictures[2].integrity & kIntegrityComplete, 0u);
  EXPECT_EQ(f.emitter->pictures[3].integrity & kIntegrityComplete, 0u);
  EXPECT_EQ(f.emitter->pictures[0].integrity, kIntegrityAll);
}

TEST(MDBufferStoreTest, FieldPicturesPairIntoOneFrameAndReferencesAlwaysHavePlanes) {
  CStoreFixture f;
  // The stream's first frame: an I top field and a P bottom field. The P
  // field's same-parity reference would be an earlier frame, which does
  // not exist: it reads the destination rather than nothing.
  const MDSliceTargets top = f.Decode(kMDPictureI, 1, kPictureTopField, 6);
  EXPECT_TRUE(f.emitter->pictures.empty());
  const MDSliceTargets bottom = f.Decode(kMDPictureP, 2, kPictureBottomField, 6);
  EXPECT_EQ(bottom.mDestBuffer, top.mDestBuffer);
  for (int32_t p = 0; p < 6; ++p) EXPECT_NE(bottom.mForwardPlanes[p], nullptr) << p;
  EXPECT_EQ(bottom.mForwardPlanes[0], top.mDestPlanes[0]);
  // The frame is held for display order until the next reference.
  EXPECT_TRUE(f.emitter->pictures.empty());
  const MDSliceTargets b = f.Decode(kMDPictureP, 3, kPictureFrame, 12);
  // A P frame reads both fields of the latest reference: the field pair.
  EXPECT_EQ(b.mForwardPlanes[0], top.mDestPlanes[0]);
  ASSERT_EQ(f.emitter->pictures.size(), 1u);
  EXPECT_EQ(f.emitter->pictures[0].width, 64);
}

TEST(MDBufferStoreTest, RowsBelowThePicture) {
  // The padding options' rows, and never fewer than the coded rows plus the
  // prediction's reach below a reference, in chroma lines of 4:2:0.
  EXPECT_EQ(MDBufferStore::BottomMargin(1, 1080, true, true), 56);
  EXPECT_EQ(MDBufferStore::BottomMargin(1, 1088, true, true), 48);
  EXPECT_EQ(MDBufferStore::BottomMargin(2, 1080, true, true), 36);
  EXPECT_EQ(MDBufferStore::BottomMargin(2, 1080, false, true), 32);
  EXPECT_EQ(MDBufferStore::BottomMargin(3, 576, false, true), 24);
  EXPECT_EQ(MDBufferStore::BottomMargin(2, 1069, true, true), 47);
  // A sequence that is not progressive codes its rows in pairs: 144 lines
  // are coded as 160.
  EXPECT_EQ(MDBufferStore::BottomMargin(1, 144, false, true), 48);
  EXPECT_EQ(MDBufferStore::BottomMargin(1, 144, false, false), 64);
  EXPECT_EQ(MDBufferStore::BottomMargin(1, 1080, false, false), MDBufferStore::BottomMargin(1, 1080, false, true));
  EXPECT_EQ(MDBufferStore::RightMargin(176, true), 16);
  EXPECT_EQ(MDBufferStore::RightMargin(178, false), 14);
  EXPECT_EQ(MDBufferStore::TopMargin(1), 4);
  EXPECT_EQ(MDBufferStore::TopMargin(2), 2);
}

}  // namespace
