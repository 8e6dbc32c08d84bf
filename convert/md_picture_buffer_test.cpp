// The picture buffer over a recording emitter: plane layout with margins
// and the black fill, output preparation (crop, one-fourth fallback), user
// data, the emit decisions and the field questions.
#include "convert/md_picture_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "convert/kernel_frame.h"
#include "convert/testing/converter_seam.h"

namespace {

constexpr uint8_t kBufferGuard = 0x5C;

// The emitter's picture memory: one vector per plane, sized by the plane
// rule, with guard bytes behind each plane.
class CFakeBlock : public virtual CCountedObject {
 public:
  std::vector<uint8_t> planes[3];
  int64_t sizes[3] = {0, 0, 0};
};

class CFakeOutputBuffer : public XDOTFBuffer {
 public:
  void* GetPlaneAddress(int32_t plane) override { return plane == 0 ? memory.data() : nullptr; }
  std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 20, 0);
};

class CRecordingEmitter : public XDVideoEmitter {
 public:
  void AllocatePicture(CCountedPtr<CCountedObject>* block, XDPictureRecord* spec, int32_t* flags) override {
    ++allocations;
    *flags = int32_t(allocFlags);
    if (!giveBlock) return;
    CCountedPtr<CFakeBlock> fake(new CFakeBlock());
    const MDKernelFormatLayout& layout = KernelFormatLayout(spec->GetFormatId());
    for (int32_t p = 0; p < 3; ++p) {
      const MDKernelPlaneLayout& plane = layout.planes[p];
      if (plane.bytes == 0 || (p == 0 && !givePlane0)) continue;
      fake->sizes[p] = (spec->GetPlaneAllocationHeight(p) >> (3 - plane.heightCode)) *
                       ((spec->GetPlaneAllocationWidth(p) >> (3 - plane.widthCode)) * plane.bytes);
      fake->planes[p].assign(size_t(fake->sizes[p]) + 64, kBufferGuard);
      spec->SetPlane(p, fake->planes[p].data());
    }
    lastBlock = fake;
    *block = fake;
  }
  void ReleasePicture(XDPictureRecord*, const CCountedPtr<CCountedObject>&) override { ++frees; }
  void MakeOTFBuffer(XDOTFBufferPtr* out, const CImageTraits& output) override {
    ++outputBuffers;
    madeFor = CImageBufferSpec(output);
    *out = new CFakeOutputBuffer();
  }
  void EmitterHookA(const XDOTFBufferPtr&, bool emitted) override {
    releases.push_back(emitted);
  }
  void EmitterHookB(XDPictureRecord*, const CCountedPtr<CBitstreamTag>&) override { ++starts; }
  bool PicturePrepared(XDPictureRecord* source, const XDPictureRecord&, XDOTFBufferPtr*, const CFrameTraits&,
                       const CCountedPtr<CBitstreamTag>&, bool, const CCountedPtr<CCountedObject>&) override {
    preparedSource = *source;
    return acceptPrepared;
  }
  void DisplayOrderSet(XDPictureRecord*, const CCountedPtr<CBitstreamTag>&) override {}
  void EmitPicture(XDPictureRecord* source, const CImageRect&, const XDOTFBufferPtr&, const CFrameTraits&,
                   const CCountedPtr<CBitstreamTag>&, bool, const CCountedPtr<CCountedObject>& payload) override {
    ++emits;
    emittedSource = *source;
    emittedPayload = payload.Get();
  }
  void EmitterHookD(const CCountedPtr<CCountedObject>& data) override {
    takenUserData = dynamic_cast<MDUserData*>(data.Get());
  }

  uint32_t allocFlags = MDPictureBuffer::kAllocFillBlack | MDPictureBuffer::kAllocFreeOnReuse;
  bool giveBlock = true, givePlane0 = true, acceptPrepared = true;
  int32_t allocations = 0, frees = 0, outputBuffers = 0, starts = 0, emits = 0;
  std::vector<bool> releases;
  CImageBufferSpec madeFor, preparedSource, emittedSource;
  CCountedObject* emittedPayload = nullptr;
  MDUserData* takenUserData = nullptr;
  CCountedPtr<CFakeBlock> lastBlock;
};

struct CBufferFixture {
  explicit CBufferFixture(int32_t decodeFormat = 1, int32_t left = 0, int32_t top = 4, bool allocate = true,
                          int32_t outputFormat = 4)
      : emitter(new CRecordingEmitter()), logger(new CRecordingLogger()) {
    const int32_t output[2] = {outputFormat, 0x123};
    const int32_t modes[2] = {1, 1};
    buffer = std::make_unique<MDPictureBuffer>(output, &decodeFormat, 320, 240, 1.0, emitter, false,
                                               CPreImageTraits(), CPreImageTraits(), modes, false, left, top, 0, 4,
                                               false, CRelayLoggerPtr(logger.Get()));
    if (allocate) buffer->AllocPlanarBuffer();
  }
  CCountedPtr<CRecordingEmitter> emitter;
  CCountedPtr<CRecordingLogger> logger;
  std::unique_ptr<MDPictureBuffer> buffer;
};

bool AllBytes(const uint8_t* p, int64_t n, uint8_t v) {
  for (int64_t i = 0; i < n; ++i) {
    if (p[i] != v) return false;
  }
  return true;
}

TEST(MDPictureBuffer, MacroblockPictureWithMarginsAndBlackFill) {
  CBufferFixture f;
  MDPictureBuffer& b = *f.buffer;
  EXPECT_EQ(b.mAllocSpec.GetWidth(), 320);
  EXPECT_EQ(b.mAllocSpec.GetHeight(), 248);
  EXPECT_EQ(b.mAllocSpec.GetPlaneAllocationWidth(0), 320);
  EXPECT_EQ(b.mAllocSpec.GetPlaneAllocationHeight(0), 258);
  EXPECT_EQ(b.mPictureSpec.GetWidth(), 320);
  EXPECT_EQ(b.mPictureSpec.GetHeight(), 240);
  uint8_t* const* planes = b.mAllocSpec.mPlanes;
  EXPECT_EQ(b.mOrigins[0], planes[0] + 4 * 320);
  EXPECT_EQ(b.mOrigins[1], planes[1] + 2 * 160);
  EXPECT_EQ(b.mOrigins[2], planes[2] + 2 * 160);
  EXPECT_EQ(b.mSecondRowOrigins[0], b.mOrigins[0] + 320);
  EXPECT_EQ(b.mSecondRowOrigins[1], b.mOrigins[1] + 160);
  EXPECT_EQ(b.mPictureSpec.GetPlane(0), b.mOrigins[0]);
  EXPECT_EQ(b.mPictureSpec.mPlaneAllocWidth[2], 320);
  // Black over exactly each plane: the bytes behind it keep the emitter's fill.
  const CFakeBlock& block = *f.emitter->lastBlock;
  ASSERT_EQ(block.sizes[0], 258 * 320);
  ASSERT_EQ(block.sizes[1], 129 * 160);
  for (int32_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(AllBytes(block.planes[p].data(), block.sizes[p], p == 0 ? 16 : 128));
    EXPECT_TRUE(AllBytes(block.planes[p].data() + block.sizes[p], 64, kBufferGuard));
  }
  EXPECT_FALSE(b.AllocPlanarBuffer());  // held
  EXPECT_EQ(f.emitter->allocations, 1);

  // A left margin of 20: origins 16 samples in, the width still less 20.
  CBufferFixture left(1, 20, 4);
  EXPECT_EQ(left.buffer->mOrigins[0], left.buffer->mAllocSpec.GetPlane(0) + 4 * 352 + 16);
  EXPECT_EQ(left.buffer->mOrigins[1], left.buffer->mAllocSpec.GetPlane(1) + 2 * 176 + 8);
  EXPECT_EQ(left.buffer->mPictureSpec.GetWidth(), 320);
}

TEST(MDPictureBuffer, AllocationVariants) {
  {  // Without the fill flag nothing is written.
    CBufferFixture f(1, 0, 4, false);
    f.emitter->allocFlags = 0;
    EXPECT_TRUE(f.buffer->AllocPlanarBuffer());
    EXPECT_TRUE(AllBytes(f.emitter->lastBlock->planes[0].data(), f.emitter->lastBlock->sizes[0], kBufferGuard));
  }
  {  // 4:2:2 stays; 12 becomes no format (nothing filled, origins at the plane addresses).
    CBufferFixture f422(2);
    EXPECT_EQ(f422.buffer->mPictureSpec.GetFormatId(), 2);
    CBufferFixture nv12(12);
    EXPECT_EQ(nv12.buffer->mDecodeFormat, 12);
    EXPECT_EQ(nv12.buffer->mAllocSpec.GetFormatId(), 0);
    EXPECT_EQ(nv12.buffer->mOrigins[0], nv12.buffer->mAllocSpec.GetPlane(0));
  }
  {  // No block: the picture describes the allocation with null planes.
    CBufferFixture f(1, 0, 4, false);
    f.emitter->giveBlock = false;
    EXPECT_TRUE(f.buffer->AllocPlanarBuffer());
    EXPECT_EQ(f.buffer->mPictureSpec.GetHeight(), 248);
    EXPECT_EQ(f.buffer->mPictureSpec.GetPlane(0), nullptr);
    EXPECT_EQ(f.logger->Count(), 0u);
  }
  {  // A block without plane 0 is logged.
    CBufferFixture f(1, 0, 4, false);
    f.emitter->givePlane0 = false;
    EXPECT_TRUE(f.buffer->AllocPlanarBuffer());
    ASSERT_EQ(f.logger->Count(), 1u);
    const CRecordedLine line = f.logger->Lines()[0];
    EXPECT_EQ(line.text, "MDPictureBuffer's planar buffers missing.");
    EXPECT_EQ(line.function, "MDPictureBuffer::AllocPlanarBuffer");
    EXPECT_EQ(line.level, kLogError);
  }
  {  // The allocation is handed back on a new frame and on recycling, and always at the end.
    CBufferFixture f;
    CPictureTraits frame;
    frame.mFlags = 3u << 15;
    f.buffer->AddPicture(frame, nullptr);
    EXPECT_EQ(f.emitter->frees, 1);
    f.buffer->AllocPlanarBuffer();
    f.buffer->Recycle();
    EXPECT_EQ(f.emitter->frees, 2);
    f.buffer->AllocPlanarBuffer();
    f.buffer.reset();
    EXPECT_EQ(f.emitter->frees, 3);
  }
}

TEST(MDPictureBuffer, PrepareOutputCropsAndFallsBackToOneFourth) {
  {  // Format 0: the output becomes UYVY but no buffer is obtained.
    CBufferFixture f;
    const int32_t none[2] = {0, 0x123};
    f.buffer->PrepareOutput(none, CPreImageTraits(), nullptr, 3);
    EXPECT_EQ(f.buffer->mOutputSpec.GetFormatId(), 4);
    EXPECT_EQ(f.emitter->outputBuffers, 0);
    EXPECT_EQ(f.buffer->mOutputSpec.GetPlane(0), nullptr);
  }
  // An output allocation of 101 x 61 for a 320 x 240 picture: one-fourth
  // (160 x 120), then the odd excess of output samples split with the extra
  // one right and at the bottom, two picture samples each.
  CBufferFixture f;
  CPreImageTraits small;
  small.mForcedAllocWidth = 101;
  small.mForcedAllocHeight = 61;
  const int32_t uyvy[2] = {4, 0x123};
  f.buffer->PrepareOutput(uyvy, small, nullptr, 3);
  const CImageBufferSpec& out = f.buffer->mOutputSpec;
  EXPECT_EQ(out.GetGeometry(), 7);
  EXPECT_EQ(out.GetOverscan().left, 58.0);
  EXPECT_EQ(out.GetOverscan().right, 60.0);
  EXPECT_EQ(out.GetOverscan().top, 58.0);
  EXPECT_EQ(out.GetOverscan().bottom, 60.0);
  EXPECT_EQ(f.emitter->outputBuffers, 1);
  EXPECT_NE(out.GetPlane(0), nullptr);
  // A room that holds the picture keeps the geometry and the overscan.
  CBufferFixture roomy;
  roomy.buffer->PrepareOutput(uyvy, CPreImageTraits(), nullptr, 3);
  EXPECT_EQ(roomy.buffer->mOutputSpec.GetGeometry(), 0);
  EXPECT_EQ(roomy.buffer->mOutputSpec.GetOverscan().right, 0.0);
  // The second field keeps the buffer of the first; a new frame gets a new one.
  CPictureTraits top;
  top.mFlags = 1u << 15;
  roomy.buffer->AddPicture(top, nullptr);
  roomy.buffer->PrepareOutput(uyvy, CPreImageTraits(), nullptr, 1);
  roomy.buffer->PrepareOutput(uyvy, CPreImageTraits(), nullptr, 2);
  EXPECT_EQ(roomy.emitter->outputBuffers, 2);
  EXPECT_EQ(roomy.emitter->releases, std::vector<bool>{false});
}

TEST(MDPictureBuffer, UserDataIsSharedThenMoved) {
  CBufferFixture f;
  MDUserDataPtr first(new MDUserData()), second(new MDUserData());
  first->Append(new MDUserDataItem(1));
  first->Append(new MDUserDataItem(2));
  second->Append(new MDUserDataItem(3));
  CPictureTraits top, bottom;
  top.mFlags = 1u << 15;
  bottom.mFlags = 2u << 15;
  EXPECT_TRUE(f.buffer->AddPicture(top, &first));
  EXPECT_EQ(f.buffer->mUserData.Get(), first.Get());
  EXPECT_FALSE(f.buffer->AddPicture(bottom, &second));
  EXPECT_TRUE(second->IsEmpty());
  // The same container again changes nothing (its list must not close on itself).
  f.buffer->AddPicture(bottom, &first);
  std::vector<int32_t> values;
  for (MDUserDataItem* item = first->mFirst; item != nullptr && values.size() < 10; item = item->mNext) {
    values.push_back(item->mValue);
  }
  EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(first->mLast->mValue, 3);
  int32_t decision = 0;
  f.buffer->Emit(&decision, false, true);
  EXPECT_EQ(f.emitter->takenUserData, first.Get());
}

TEST(MDPictureBuffer, EmitDecisions) {
  const struct {
    int32_t decision;
    bool integrity12;
    bool emits;
    int32_t after;
  } cases[] = {{0, false, true, 0}, {1, false, false, 1}, {1, true, true, 1},
               {2, false, true, 3}, {3, true, false, 3}, {7, false, true, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision);
    CBufferFixture f;
    const int32_t uyvy[2] = {4, 0x123};
    f.buffer->PrepareOutput(uyvy, CPreImageTraits(), nullptr, 3);
    CPictureTraits frame;
    frame.mFlags = (3u << 15) | (c.integrity12 ? 7u << 12 : 0u);
    f.buffer->AddPicture(frame, nullptr);
    int32_t decision = c.decision;
    f.buffer->Emit(&decision, false, true);
    EXPECT_EQ(f.emitter->emits, c.emits ? 1 : 0);
    EXPECT_EQ(decision, c.after);
    EXPECT_EQ(f.emitter->releases, std::vector<bool>{c.emits});
    EXPECT_EQ(f.buffer->mOutputBuffer.Get(), nullptr);
    // Once per frame.
    decision = 0;
    f.buffer->Emit(&decision, false, true);
    EXPECT_EQ(f.emitter->emits, c.emits ? 1 : 0);
  }
}

// One frame through prepare, convert, mark and emit; what went out.
struct CEmitted {
  bool kernelCalled;
  double outputRatio;
  int32_t sourceFormat;
  bool payloadIsOutput;
};

CEmitted RunOneFrame(bool intact) {
  CBufferFixture f;
  CPictureTraits frame;
  frame.mFlags = (3u << 15) | (intact ? 7u << 12 : 0u);
  f.buffer->AddPicture(frame, nullptr);
  f.buffer->AllocPlanarBuffer();
  f.buffer->mPictureSpec.SetPixelAspectRatio(1.25);
  const int32_t uyvy[2] = {4, 0x123};
  f.buffer->PrepareOutput(uyvy, CPreImageTraits(), nullptr, 3);
  const int32_t callsBefore = converter_testing::CKernelScope::Last().calls;
  f.buffer->ConvertToOutput(false);
  CEmitted result;
  result.kernelCalled = converter_testing::CKernelScope::Last().calls != callsBefore;
  result.outputRatio = f.buffer->mOutputSpec.GetPixelAspectRatio();
  f.buffer->MarkPrepared(false, false);
  CCountedObject* output = f.buffer->mOutputBuffer.Get();
  int32_t decision = 0;
  f.buffer->Emit(&decision, false, false);
  result.sourceFormat = f.emitter->emittedSource.GetFormatId();
  result.payloadIsOutput = f.emitter->emittedPayload == output;
  return result;
}

TEST(MDPictureBuffer, ConvertMarkAndEmitFollowTheIntegrityBitsAndTheResult) {
  {
    // No kernel in the table: the conversion fails (ratio 0) and the raw
    // picture goes out with its allocation.
    const converter_testing::CEmptyTablesScope empty;
    const CEmitted failed = RunOneFrame(true);
    EXPECT_EQ(failed.outputRatio, 0.0);
    EXPECT_EQ(failed.sourceFormat, 1);
    EXPECT_FALSE(failed.payloadIsOutput);
  }
  converter_testing::CKernelScope kernels;
  // Converted: the output buffer goes out as the picture.
  const CEmitted converted = RunOneFrame(true);
  EXPECT_TRUE(converted.kernelCalled);
  EXPECT_EQ(converted.outputRatio, 1.25);
  EXPECT_EQ(converted.sourceFormat, 4);
  EXPECT_TRUE(converted.payloadIsOutput);
  // Without integrity bit 13 nothing is converted, yet the source's ratio
  // marks the (untouched) output buffer as the picture.
  const CEmitted skipped = RunOneFrame(false);
  EXPECT_FALSE(skipped.kernelCalled);
  EXPECT_EQ(skipped.outputRatio, 1.25);
  EXPECT_TRUE(skipped.payloadIsOutput);

  // After ReleaseOutput the output's plane addresses stay, but nothing is
  // converted into the buffer that was given back.
  CBufferFixture f;
  CPictureTraits frame;
  frame.mFlags = (3u << 15) | (7u << 12);
  f.buffer->AddPicture(frame, nullptr);
  const int32_t uyvy[2] = {4, 0x123};
  f.buffer->PrepareOutput(uyvy, CPreImageTraits(), nullptr, 3);
  f.buffer->ReleaseOutput();
  EXPECT_NE(f.buffer->mOutputSpec.GetPlane(0), nullptr);
  const int32_t callsBefore = converter_testing::CKernelScope::Last().calls;
  f.buffer->ConvertToOutput(false);
  EXPECT_EQ(converter_testing::CKernelScope::Last().calls, callsBefore);
}

// An output buffer of exactly the spec's plane-0 allocation (pitch x rows)
// with guard bytes behind it.
class CExactOutputBuffer : public XDOTFBuffer {
 public:
  static constexpr size_t kGuard = 256;
  explicit CExactOutputBuffer(size_t bytes) : memory(bytes + kGuard, kBufferGuard), bytes(bytes) {}
  void* GetPlaneAddress(int32_t plane) override { return plane == 0 ? memory.data() : nullptr; }
  bool GuardIntact() const { return AllBytes(memory.data() + bytes, kGuard, kBufferGuard); }
  std::vector<uint8_t> memory;
  size_t bytes;
};

class CExactEmitter : public CRecordingEmitter {
 public:
  void MakeOTFBuffer(XDOTFBufferPtr* out, const CImageTraits& output) override {
    const CImageBufferSpec spec(output);
    made = new CExactOutputBuffer(size_t(spec.GetPlanePitch(0) * spec.GetPlaneRows(0)));
    *out = made;
  }
  CCountedPtr<CExactOutputBuffer> made;
};

TEST(MDPictureBuffer, APictureCroppedToASmallOutputAllocationFitsIt) {
  // The crop that fits the picture into the allocation is counted in
  // output samples: where the output halves the picture, the overscan
  // (in picture samples) grows by twice the excess. A 320 x 240 picture
  // in allocations down to a few samples, whole and one-fourth size.
  const struct {
    int32_t width, height;
  } rooms[] = {{101, 61}, {64, 48}, {159, 119}, {200, 100}, {2, 2}};
  for (const auto& room : rooms) {
    SCOPED_TRACE(std::to_string(room.width) + "x" + std::to_string(room.height));
    CCountedPtr<CExactEmitter> emitter(new CExactEmitter());
    const int32_t output[2] = {4, 0x123};
    const int32_t decodeFormat = 1;
    const int32_t modes[2] = {1, 1};
    MDPictureBuffer buffer(output, &decodeFormat, 320, 240, 1.0, emitter, false, CPreImageTraits(),
                           CPreImageTraits(), modes, false, 0, 4, 0, 4, false, CRelayLoggerPtr());
    CPictureTraits frame;
    frame.mFlags = (3u << 15) | (7u << 12);
    buffer.AddPicture(frame, nullptr);
    buffer.AllocPlanarBuffer();
    CPreImageTraits small;
    small.mForcedAllocWidth = room.width;
    small.mForcedAllocHeight = room.height;
    buffer.PrepareOutput(output, small, nullptr, 3);
    const CImageBufferSpec& out = buffer.mOutputSpec;
    const CImageRect crop = out.GetOverscan();
    const double scale = out.GetGeometry() == 7 ? 0.5 : 1.0;
    EXPECT_LE((320 - crop.left - crop.right) * scale, double(room.width));
    EXPECT_LE((240 - crop.top - crop.bottom) * scale, double(room.height));
    ASSERT_NE(emitter->made.Get(), nullptr);
    buffer.ConvertToOutput(false);
    EXPECT_GT(out.GetPixelAspectRatio(), 0.0);
    EXPECT_TRUE(emitter->made->GuardIntact());
  }
}

TEST(MDPictureBuffer, FieldQuestions) {
  const struct {
    uint32_t contents;
    int32_t kind;
    bool starts;
  } cases[] = {{1, 2, false}, {2, 1, false}, {1, 1, true}, {1, 3, true}, {0, 2, true}, {3, 1, true}, {3, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents * 10 + uint32_t(c.kind));
    CBufferFixture f;
    f.buffer->mFrameTraits.mFieldContents = c.contents;
    EXPECT_EQ(f.buffer->StartsNewPicture(&c.kind), c.starts);
    EXPECT_FALSE(f.buffer->ShouldIgnorePicture(&c.kind));
    f.buffer->MarkPrepared(false, true);
    EXPECT_EQ(f.buffer->ShouldIgnorePicture(&c.kind), !c.starts);
  }
}

}  // namespace
