/*
 * Checks how CUDA frames lay out their planes, copy between host and device, and map CPU frames
 * into the device, all on a fake driver whose allocations are backed by host memory so that copies
 * move real bytes. A spec goes through the device's MakeFrame to a frame, whose on-device spec
 * then supplies plane addresses and copy sides for Memcpy2D under the context lock. Host-mapped
 * frames register the planes of an existing CPU frame instead of allocating any. Injected failures
 * test that a half-built frame gives back what it had taken. Frames must go before the device, and
 * TearDown then expects the driver to hold no allocation, registration or context.
 */
#include "frames/cuda/cuda_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/frame_results.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_device.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/cuda/testing/fake_cuda_driver.h"
#include "media/testing/picture_traits.h"

namespace {

// The low bits are the driver's own result, 2 here and 1 in the next constant.
constexpr UlqResult kCudaOutOfMemory = static_cast<UlqResult>(0x8BF40002u);
constexpr UlqResult kCudaInvalidValue = static_cast<UlqResult>(0x8BF40001u);
// The fake driver's pitches are multiples of this.
constexpr int32_t kPitchAlign = 512;

// Four alignment bits round both sides up to multiples of 16: a height of 1080 is stored as 1088
// rows and a width of 100 as 112 pixels.
CImageTraits Aligned(int32_t format, int32_t width, int32_t height) {
  CImageTraits traits = PictureTraits(format, width, height);
  traits.SetAlignBits(4, 4);
  return traits;
}

// Names no adapter, which a device accepts; naming a different adapter is refused.
CAbstractFrameSpec CudaSpec(const CImageTraits& traits,
                            CAbstractFrameSubtype subtype = kFrameSubtypeDefault,
                            CAbstractFrameMapMode mode = kMapModeAny) {
  return CAbstractFrameSpec(kFrameTypeCuda, nullptr, traits, mode, subtype);
}

class CudaFrameTest : public testing::Test {
 protected:
  // The version is set at construction because SetUp makes the device, which reads it only then.
  // The legacy fixture passes 3010 this way.
  explicit CudaFrameTest(uint32_t apiVersion = 4000) : driver_(TARNIX_FAKE_CUDA_FULL) {
    driver_.SetContextResults(0, 0, apiVersion);
  }

  void SetUp() override {
    driver_.SetCapableDevices(1);
    // Backs device memory with host memory and fixes the pitch step, so the tests can compare
    // copied bytes and predict pitches.
    driver_.UseHostMemory(true, kPitchAlign);
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, driver_.Path(), logger_),
              kResultSuccess);
    ASSERT_EQ(SafeNew(adapterID_, kGPUManufacturerNVIDIA, "GPU", library_, int32_t{0}, logger_),
              kResultSuccess);
    ASSERT_EQ(SafeNew(device_, adapterID_), kResultSuccess);
    recorder_->Clear();
  }
  void TearDown() override {
    // The device destroys its context with itself, so it has to go before the counts are read. The
    // frames are locals of the tests and are gone by now.
    device_ = nullptr;
    EXPECT_EQ(driver_.LiveAllocations(), 0);
    EXPECT_EQ(driver_.RegisteredBlocks(), 0);
    EXPECT_EQ(driver_.LiveContexts(), 0);
    EXPECT_EQ(driver_.StackDepth(), 0);
    // This count is static, shared by all host-mapped frames in the process, so a segment leaked
    // here would also upset later tests.
    EXPECT_EQ(CHostMappedCudaFrameBase::GetRegisteredSegmentCount(), 0);
  }

  CCudaFramePtr MakeFrame(const CAbstractFrameSpec& spec) {
    CCountedPtr<CAbstractFrame> made = device_->MakeFrame(spec);
    // A failed MakeFrame gives null, and dynamic_cast keeps it null. The local pointer holds the
    // frame until the returned one has been built.
    return CCudaFramePtr(dynamic_cast<CCudaFrame*>(made.Get()));
  }

  // A copy of one plane under the context lock.
  CUresult Copy(const CCudaMemcpySide& source, const CCudaMemcpySide& target) {
    // Locks for this one copy. A caller must not hold the lock already, because a second lock on
    // the same thread is refused.
    CDeviceContextGuard guard(CAbstractFrameDevicePtr(device_.Get()));
    return device_->Memcpy2D(source, target);
  }

  // Only the message texts in logging order, without level or function name.
  std::vector<std::string> LoggedTexts() const {
    std::vector<std::string> texts;
    for (const auto& line : recorder_->Lines()) texts.push_back(line.text);
    return texts;
  }

  CFakeCudaDriver driver_;
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CCudaLibraryPtr library_;
  CCudaAdapterIDPtr adapterID_;
  CCudaFrameDevicePtr device_;
};

// Plane layouts per picture format: what is asked of the allocator and what
// the on-device layout records of the pitches it chose.
TEST_F(CudaFrameTest, LaysOutPlanesPerPictureFormat) {
  struct Case {
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t segments;
    // Rows and row bytes of each allocation, in order.
    std::vector<std::pair<int64_t, int64_t>> allocations;
  };
  // Rows are the aligned height plus two, halved for chroma: 1088 + 2 and 544 + 1 make 1635 in one
  // block. BGRA rows take 112 x 4 = 448 bytes, and the planar format gets three allocations with
  // chroma rows of 56 bytes.
  const Case cases[] = {
      // One block for both planes: 1090 luma rows and 545 chroma rows.
      {kFormatNV12, 1920, 1080, 1, {{1635, 1920}}},
      {kFormatNV21, 64, 32, 1, {{34 + 17, 64}}},
      {kFormatBGRA, 100, 30, 1, {{34, 448}}},
      {kFormatYUV420P, 100, 30, 3, {{34, 112}, {17, 56}, {17, 56}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const CImageTraits traits = Aligned(c.format, c.width, c.height);
    const CCudaFramePtr frame = MakeFrame(CudaSpec(traits));
    ASSERT_NE(frame, nullptr);
    const CCudaOnDeviceSpec& planes = *frame->GetOnDeviceSpec();
    EXPECT_EQ(planes.GetSegmentsToFree(), c.segments);
    EXPECT_EQ(driver_.LiveAllocations(), c.segments);
    EXPECT_EQ(planes.GetArray(), nullptr);
    const CImageTraits& stored = planes.GetTraits();
    for (int32_t i = 0; i < static_cast<int32_t>(c.allocations.size()); ++i) {
      // Rounds the requested row bytes up to the fake's step: 1920 becomes 2048, while 448 and 56
      // both become 512.
      const int64_t pitch = (c.allocations[i].second + kPitchAlign - 1) / kPitchAlign * kPitchAlign;
      // Every pitch derived from the stored traits is the real one.
      EXPECT_EQ(CudaPlaneRowBytes(stored, i), pitch) << i;
      EXPECT_EQ(planes.GetCopySide(i).pitch, static_cast<uint64_t>(pitch)) << i;
      EXPECT_NE(planes.GetPlane(i), 0u) << i;
    }
    const auto& last = c.allocations.back();
    // The driver remembers just its latest call, so this pins the last plane's request. The pair
    // holds rows first, the text width first.
    EXPECT_EQ(driver_.LastCall(), "cuMemAllocPitch_v2 width=" + std::to_string(last.second) +
                                      " height=" + std::to_string(last.first) + " element=16");
    if (c.segments == 1 && stored.GetPlaneCount() == 2) {
      const int64_t pitch = CudaPlaneRowBytes(stored, 0);
      // Chroma starts after the aligned height and not after the two extra rows: 1088 + 545 = 1633
      // rows, which fits in the 1635 allocated.
      EXPECT_EQ(planes.GetPlane(1) - planes.GetPlane(0),
                static_cast<uint64_t>(pitch * stored.GetAllocationHeight()));
      // All four widths carry the shared pitch, including those of planes this format does not
      // have.
      for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(stored.GetPlaneAllocationWidth(i), pitch);
    }
  }
  // The frames freed their allocations when they went.
  EXPECT_EQ(driver_.LiveAllocations(), 0);
}

TEST_F(CudaFrameTest, NV12FullHDSharesOneBlock) {
  const CCudaFramePtr frame = MakeFrame(CudaSpec(Aligned(kFormatNV12, 1920, 1080)));
  ASSERT_NE(frame, nullptr);
  const CCudaOnDeviceSpec& planes = *frame->GetOnDeviceSpec();
  EXPECT_EQ(planes.GetTraits().GetAllocationHeight(), 1088);
  EXPECT_EQ(planes.GetPlane(1) - planes.GetPlane(0), 2048u * 1088u);
  // Half of 1088. The extra rows are allocated but left out of copies.
  EXPECT_EQ(planes.GetCopySide(1).rows, 544u);
  CStringBuilder text;
  frame->Print(text);
  EXPECT_EQ(std::string(text.GetText()).rfind("[CudaFrame:", 0), 0u);
  // The single segment to free is the block that both planes share.
  EXPECT_NE(std::string(text.GetText()).find(" SegmentsToFree:1 DevicePlanes:["),
            std::string::npos);
}

TEST_F(CudaFrameTest, AFailingSecondPlaneFreesTheFirst) {
  // The arguments pick the allocation, the registration and the device-pointer query that fails,
  // counted from 0; -1 leaves that kind working. Here the second allocation fails while the first
  // plane is already held.
  driver_.FailAt(1, -1, -1);
  EXPECT_EQ(MakeFrame(CudaSpec(Aligned(kFormatYUV420P, 64, 32))), nullptr);
  EXPECT_EQ(driver_.LiveAllocations(), 0);
  const auto texts = LoggedTexts();
  // Two levels report: the on-device spec names the driver's failure, then the device says which
  // creation it ended.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], std::string("Error 8BF40002 (") + ResultName(kCudaOutOfMemory) +
                          ") making on-device spec.");
  EXPECT_NE(texts[1].find("evaluating SafeNew(CCudaFramePtr, this, spec) at line 977."),
            std::string::npos);
}

TEST_F(CudaFrameTest, RefusesSpecsThatCannotLiveOnTheDevice) {
  struct Case {
    const char* what;
    CAbstractFrameSpec spec;
    UlqResult result;
  };
  // 600000000 pixels of 4 bytes make 2400000000 bytes per row, more than the 2147483647 that the
  // int32_t row count of MemAllocPitch can hold.
  CImageTraits huge = Aligned(kFormatBGRA, 600000000, 16);
  const Case cases[] = {
      {"no traits", CAbstractFrameSpec(kFrameTypeCuda, nullptr, kMapModeAny, kFrameSubtypeDefault),
       kResultInvalidArg},
      {"any subtype", CudaSpec(Aligned(kFormatBGRA, 16, 16), kFrameSubtypeAny), kResultInvalidArg},
      {"host-mapped subtype", CudaSpec(Aligned(kFormatBGRA, 16, 16), kFrameSubtypeCudaHostMapAliased),
       kResultInvalidArg},
      {"read", CudaSpec(Aligned(kFormatBGRA, 16, 16), kFrameSubtypeDefault, kMapModeRead),
       kResultInvalidArg},
      {"write", CudaSpec(Aligned(kFormatBGRA, 16, 16), kFrameSubtypeDefault, kMapModeWrite),
       kResultInvalidArg},
      {"another adapter",
       CAbstractFrameSpec(kFrameTypeCuda, GetMemoryBufferAdapterID().Get(),
                          Aligned(kFormatBGRA, 16, 16), kMapModeAny, kFrameSubtypeDefault),
       static_cast<UlqResult>(0x8BF40065u)},
      {"no planes", CudaSpec(Aligned(kFormatAny, 16, 16)), static_cast<UlqResult>(0x8BF40065u)},
      // Row bytes beyond the allocator's 32-bit count.
      {"huge rows", CudaSpec(huge), kResultInvalidArg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UlqResult thrown = kResultSuccess;
    try {
      // Built directly and not through MakeFrame, which would turn each of these codes into a
      // plain null.
      CCudaOnDeviceSpec planes(CAbstractFrameDevicePtr(device_.Get()), c.spec);
    } catch (UlqResult code) {
      // The constructor throws the bare UlqResult, so the code is caught by value.
      thrown = code;
    }
    EXPECT_EQ(thrown, c.result);
    EXPECT_EQ(driver_.LiveAllocations(), 0);
  }
  // Without a device nothing is asked of any driver.
  UlqResult thrown = kResultSuccess;
  try {
    CCudaOnDeviceSpec planes(CAbstractFrameDevicePtr(), CudaSpec(Aligned(kFormatBGRA, 16, 16)));
  } catch (UlqResult code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, kResultInvalidArg);
  // The counterpart of the refusals: these two modes ask for no CPU access and are accepted, as
  // kMapModeAny is.
  for (const CAbstractFrameMapMode mode : {kMapModeDiscard, kMapModeTarget}) {
    EXPECT_NE(MakeFrame(CudaSpec(Aligned(kFormatBGRA, 16, 16), kFrameSubtypeDefault, mode)),
              nullptr);
  }
}

TEST_F(CudaFrameTest, IsNeverMappedForTheCpu) {
  const CCudaFramePtr frame = MakeFrame(CudaSpec(Aligned(kFormatBGRA, 16, 16)));
  ASSERT_NE(frame, nullptr);
  CFrameMapLock map;
  UlqResult result = kResultSuccess;
  // The refusal comes through the result pointer, which starts as success, and the map object
  // stays empty.
  frame->Map(map, kMapModeRead, 0, &result);
  EXPECT_EQ(result, kAFMappingNotSupported);
  EXPECT_FALSE(map);
}

// Host to device and back through pitched planes: what comes back is what
// went in, row by row, although the device rows are longer.
TEST_F(CudaFrameTest, PlanesRoundTripThroughTheDevice) {
  // Aligned, the picture is 48 x 32: luma has 32 rows of 48 bytes and chroma 16. With the extra
  // rows it takes 34 x 48 + 17 x 48 = 2448 bytes of each 4096-byte block.
  const CImageTraits traits = Aligned(kFormatNV12, 48, 20);
  const CCudaFramePtr frame = MakeFrame(CudaSpec(traits));
  ASSERT_NE(frame, nullptr);
  const CCudaOnDeviceSpec& planes = *frame->GetOnDeviceSpec();

  CImageBufferSpec in(traits);
  CImageBufferSpec out(traits);
  std::vector<uint8_t> inBlock(4096);
  // Filled with a constant that differs from the pattern, so bytes that were never copied back are
  // noticed.
  std::vector<uint8_t> outBlock(4096, 0xEE);
  ASSERT_TRUE(in.AssignAdjacentPlanes(inBlock.data(), 0, 0, 0));
  ASSERT_TRUE(out.AssignAdjacentPlanes(outBlock.data(), 0, 0, 0));
  // Going down one row of 48 bytes changes the value by 336, which is 80 modulo 256, so a copy
  // that slips by a row does not compare equal.
  for (size_t i = 0; i < inBlock.size(); ++i) inBlock[i] = static_cast<uint8_t>(i * 7 + 3);
  for (int32_t plane = 0; plane < 2; ++plane) {
    // The host side steps by 48 bytes and the device side by 512; each side of the copy carries
    // its own pitch.
    ASSERT_EQ(Copy(MakeHostCopySide(in, plane), planes.GetCopySide(plane)), 0);
  }
  for (int32_t plane = 0; plane < 2; ++plane) {
    ASSERT_EQ(Copy(planes.GetCopySide(plane), MakeHostCopySide(out, plane)), 0);
  }
  // The last copy is the chroma plane coming back: memory type 2 is the device, 1 the host, and 48
  // x 16 is the region without padding.
  EXPECT_EQ(driver_.LastCall(), "cuMemcpy2D_v2 src=2@0,0 pitch=512 dst=1@0,0 pitch=48 48x16");
  for (int32_t plane = 0; plane < 2; ++plane) {
    // The device planes hold the picture's rows without the two extra ones.
    const uint64_t bytes = planes.GetCopySide(plane).rows * CudaPlaneRowBytes(traits, plane);
    // The comparison covers 32 x 48 = 1536 bytes of luma and 16 x 48 = 768 of chroma, contiguous
    // because the host pitch equals the row bytes.
    EXPECT_EQ(std::memcmp(in.GetPlane(plane), out.GetPlane(plane), static_cast<size_t>(bytes)),
              0)
        << plane;
  }
}

// A context older than API 3.2 takes the legacy record; values beyond its 32
// bits are refused instead of being copied to a truncated address.
class CudaLegacyCopyTest : public CudaFrameTest {
 protected:
  // 3010 is below 3020, so the device built in SetUp uses the plain entries.
  CudaLegacyCopyTest() : CudaFrameTest(3010) {}
};

TEST_F(CudaLegacyCopyTest, NarrowsToTheLegacyRecordOrRefuses) {
  CCudaMemcpySide source;
  source.memoryType = kCudaMemoryTypeDevice;
  source.device = 0x7F0000;
  source.pitch = 512;
  source.xInBytes = 4;
  source.y = 2;
  source.widthInBytes = 320;
  source.rows = 10;
  CCudaMemcpySide target;
  target.memoryType = kCudaMemoryTypeHost;
  static uint8_t host[16];
  target.host = host;
  target.pitch = 320;
  ASSERT_EQ(Copy(source, target), 0);
  // Offsets, pitches and memory types reach the narrow record unchanged. The target states no
  // width or rows, so the source's 320 x 10 stands uncut.
  EXPECT_EQ(driver_.LastCall(), "cuMemcpy2D src=2@4,2 pitch=512 dst=1@0,0 pitch=320 320x10");

  CCudaMemcpySide wide = source;
  // 2 to the power of 33 has no bits in the low 32, so truncation would turn it into address 0.
  wide.device = uint64_t{1} << 33;
  EXPECT_EQ(MakeCudaResult(Copy(wide, target)), kCudaInvalidValue);
  wide = source;
  // The first value past 32 bits; cut down it would be a pitch of 0. The address is back to one
  // that fits, so only the pitch can cause the refusal.
  wide.pitch = uint64_t{1} << 32;
  EXPECT_EQ(MakeCudaResult(Copy(wide, target)), kCudaInvalidValue);
}

// The picture origin inside a plane: the overscan the allocation keeps,
// less the decoder's margins, halved with the geometry, aligned down by the
// shifts and scaled by the plane's sub-sampling.
TEST(CudaPlaneOriginTest, PointsAtTheFirstVisibleSample) {
  struct Case {
    const char* what;
    int32_t format;
    CImageRect overscan;
    bool decoderOverscan;
    int32_t geometry;
    int32_t plane;
    int32_t xShift;
    uint64_t offset;  // from the plane's address; 0 with an absent plane
  };
  // BGRA rows are 4 x 1920 bytes; NV12 rows 1920 bytes in both planes.
  const Case cases[] = {
      {"rows and columns", kFormatBGRA, CImageRect(16, 8, 0, 0), false, 0, 0, 0, 7680 * 8 + 4 * 16},
      {"x aligned down", kFormatBGRA, CImageRect(20, 8, 0, 0), false, 0, 0, 4, 7680 * 8 + 4 * 16},
      // Top candidate 16, bottom slack 8 + 24: the decoder keeps 16 rows out.
      {"decoder margin", kFormatBGRA, CImageRect(0, 20, 0, 24), true, 0, 0, 0, 7680 * 4},
      {"halved height", kFormatBGRA, CImageRect(16, 8, 0, 0), false, 1, 0, 0, 7680 * 4 + 4 * 16},
      {"luma", kFormatNV12, CImageRect(32, 8, 0, 0), false, 0, 0, 0, 1920 * 8 + 32},
      {"chroma", kFormatNV12, CImageRect(32, 8, 0, 0), false, 0, 1, 0, 1920 * 4 + 2 * 16},
      {"absent plane", kFormatNV12, CImageRect(32, 8, 0, 0), false, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The aligned height is 1088, so there are 8 rows below the 1080 visible ones; the decoder
    // margin case counts them as slack.
    CImageTraits traits = Aligned(c.format, 1920, 1080);
    traits.SetOverscan(c.overscan);
    traits.SetDecoderOverscan(c.decoderOverscan);
    traits.SetGeometry(c.geometry);
    // The planes lie far apart, so an origin worked out from the wrong plane cannot give the
    // expected offset. The last two entries are absent planes.
    const CUdeviceptr planes[4] = {0x100000, 0x900000, 0, 0};
    const CCudaOnDeviceSpec spec(traits, planes);
    const CUdeviceptr origin = spec.GetPlaneOriginPointer(c.plane, c.xShift, 0);
    // Zero marks the absent plane, since the other cases all expect a positive offset. Its origin
    // must be exactly 0 and not an offset added to a null address.
    if (c.offset == 0) {
      EXPECT_EQ(origin, 0u);
    } else {
      EXPECT_EQ(origin - planes[c.plane], c.offset);
    }
  }
}

// ---- Host-mapped frames

class CudaHostMappedTest : public CudaFrameTest {
 protected:
  void SetUp() override {
    CudaFrameTest::SetUp();
    memory_ = new CMemoryBufferDevice(nullptr, logger_);
  }
  void TearDown() override {
    // Released before the base class drops the CUDA device and reads its counts.
    memory_ = nullptr;
    CudaFrameTest::TearDown();
  }

  // A CPU frame over the buffer's planes.
  CCountedPtr<CAbstractFrame> MemoryFrame(const CImageBufferSpec& buffer) {
    // The frame refers to the planes of the buffer passed in. The tests declare their vectors
    // before the frame, so the memory outlives it.
    return CCountedPtr<CAbstractFrame>(
        new CMemoryBufferFrame(buffer, memory_, kMapModeReadWrite));
  }

  CMemoryBufferDevicePtr memory_;
};

TEST_F(CudaHostMappedTest, RegistersOneSegmentForAdjacentPlanes) {
  const CImageTraits traits = Aligned(kFormatYUV420P, 64, 32);
  std::vector<uint8_t> block(8192);
  CImageBufferSpec buffer(traits);
  ASSERT_TRUE(buffer.AssignAdjacentPlanes(block.data(), 0, 0, 0));
  const CCountedPtr<CAbstractFrame> source = MemoryFrame(buffer);
  {
    // Lives in an inner block, so its destructor has run when the registrations are counted at the
    // end of the test.
    CHostMappedCudaFramePtr mapped;
    ASSERT_EQ(SafeNew(mapped, device_, source, CAbstractFrameMapMode(kMapModeReadWrite),
                      int64_t{0}),
              kResultSuccess);
    EXPECT_EQ(mapped->GetSegmentCount(), 1);
    EXPECT_EQ(driver_.RegisteredBlocks(), 1);
    uint32_t span = 0;
    ASSERT_TRUE(buffer.GetContiguousSize(&span, 32));
    // One registration covers all three planes, with the length the buffer itself reports for its
    // contiguous span.
    EXPECT_EQ(driver_.RegisteredBytes(block.data()), span);
    EXPECT_EQ(CHostMappedCudaFrameBase::GetRegisteredSegmentCount(), 1);

    const CCudaOnDeviceSpec& planes = *mapped->GetOnDeviceSpec();
    // Nothing to free, because the planes are the CPU frame's memory: this frame ends its
    // registration and leaves the memory alone.
    EXPECT_EQ(planes.GetSegmentsToFree(), 0);
    for (int32_t i = 1; i < 3; ++i) {
      // Within a single segment the device addresses must keep the host's distances between
      // planes.
      EXPECT_EQ(planes.GetPlane(i) - planes.GetPlane(0),
                static_cast<uint64_t>(buffer.GetPlane(i) - buffer.GetPlane(0)));
    }
    EXPECT_EQ(mapped->GetSpec().GetFrameType(), kFrameTypeCuda);
    EXPECT_EQ(mapped->GetSpec().GetSubtype(), kFrameSubtypeCudaHostMapAliased);

    // A device frame copied into the mapped planes lands in the CPU frame.
    const CCudaFramePtr frame = MakeFrame(CudaSpec(traits));
    ASSERT_NE(frame, nullptr);
    std::vector<uint8_t> pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 13 + 1);
    CImageBufferSpec in(traits);
    ASSERT_TRUE(in.AssignAdjacentPlanes(pattern.data(), 0, 0, 0));
    const CCudaOnDeviceSpec& device = *frame->GetOnDeviceSpec();
    for (int32_t i = 0; i < 3; ++i) {
      // The pattern goes from a separate host buffer to a device frame and from there into the
      // mapped planes, so it reaches the CPU frame's memory only through the mapping.
      ASSERT_EQ(Copy(MakeHostCopySide(in, i), device.GetCopySide(i)), 0);
      // The device rows are a padded pitch long; only the mapped frame's
      // row bytes land in it.
      ASSERT_EQ(Copy(device.GetCopySide(i), planes.GetCopySide(i)), 0) << i;
      EXPECT_EQ(std::memcmp(buffer.GetPlane(i), in.GetPlane(i),
                            static_cast<size_t>(CudaPlaneRows(traits, i) *
                                                CudaPlaneRowBytes(traits, i))),
                0)
          << i;
    }
  }
  EXPECT_EQ(driver_.RegisteredBlocks(), 0);
}

TEST_F(CudaHostMappedTest, RegistersEachPlaneWhenSpreadApart) {
  const CImageTraits traits = Aligned(kFormatNV12, 64, 32);
  std::vector<uint8_t> luma(64 * 34);
  std::vector<uint8_t> chroma(64 * 17 + 64 * 40);  // far from the luma plane
  CImageBufferSpec buffer(traits);
  buffer.SetPlane(0, luma.data());
  // The chroma plane starts 2560 bytes into its vector, so the registration must begin at the
  // plane's address and not at the vector's.
  buffer.SetPlane(1, chroma.data() + 64 * 40);
  const CCountedPtr<CAbstractFrame> source = MemoryFrame(buffer);
  CHostMappedCudaFramePtr mapped;
  ASSERT_EQ(SafeNew(mapped, device_, source, CAbstractFrameMapMode(kMapModeRead), int64_t{0}),
            kResultSuccess);
  EXPECT_EQ(mapped->GetSegmentCount(), 2);
  // Registered lengths include the extra rows: 34 rows of 64 bytes for luma and 17 for chroma.
  EXPECT_EQ(driver_.RegisteredBytes(luma.data()), 64u * 34u);
  EXPECT_EQ(driver_.RegisteredBytes(chroma.data() + 64 * 40), 64u * 17u);
  // Dropping the mapped frame must end both registrations while the source frame and its memory
  // still exist.
  mapped = nullptr;
  EXPECT_EQ(driver_.RegisteredBlocks(), 0);
}

TEST_F(CudaHostMappedTest, AFailedRegistrationUndoesTheOthers) {
  const CImageTraits traits = Aligned(kFormatNV12, 64, 32);
  std::vector<uint8_t> luma(64 * 34);
  std::vector<uint8_t> chroma(64 * 17 + 64 * 40);
  CImageBufferSpec buffer(traits);
  buffer.SetPlane(0, luma.data());
  buffer.SetPlane(1, chroma.data() + 64 * 40);
  const CCountedPtr<CAbstractFrame> source = MemoryFrame(buffer);
  struct Case {
    int32_t registration;
    int32_t devicePointer;
    const char* line;
  };
  // The second plane fails in both cases: first when it is registered, then when its device
  // pointer is queried, at which point both planes are registered and both have to be undone.
  const Case cases[] = {
      {1, -1, "mapping segment at"},
      {-1, 1, "getting device pointer for segment at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    recorder_->Clear();
    driver_.UseHostMemory(true, kPitchAlign);
    driver_.FailAt(-1, c.registration, c.devicePointer);
    CHostMappedCudaFramePtr mapped;
    const UlqResult code =
        SafeNew(mapped, device_, source, CAbstractFrameMapMode(kMapModeRead), int64_t{0});
    // The two failing calls do not share one code, so either is accepted; the log text tells which
    // step failed.
    EXPECT_TRUE(code == kCudaOutOfMemory || code == kCudaInvalidValue) << std::hex << code;
    EXPECT_EQ(driver_.RegisteredBlocks(), 0);
    EXPECT_EQ(CHostMappedCudaFrameBase::GetRegisteredSegmentCount(), 0);
    const auto texts = LoggedTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find(c.line), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("during conversion (Line:1663)."), std::string::npos) << texts[1];
    // The source frame is free again for the CPU.
    CFrameMapLock map;
    // Starts as a failure, so the success below has to come from Map. A mapping still held for the
    // abandoned conversion would stand in the way of a write.
    UlqResult result = kResultFail;
    source->Map(map, kMapModeWrite, 0, &result);
    EXPECT_EQ(result, kResultSuccess);
  }
}

TEST_F(CudaHostMappedTest, RefusesAModeWithoutDirection) {
  const CImageTraits traits = Aligned(kFormatBGRA, 16, 16);
  // 16 pixels of 4 bytes give 64 bytes per row, and 16 rows plus the two extra ones make 18.
  std::vector<uint8_t> block(64 * 18);
  CImageBufferSpec buffer(traits);
  ASSERT_TRUE(buffer.AssignAdjacentPlanes(block.data(), 0, 0, 0));
  const CCountedPtr<CAbstractFrame> source = MemoryFrame(buffer);
  CHostMappedCudaFramePtr mapped;
  // The target mode says neither read nor write, and it is refused with the same code as the
  // missing source frame in the next call.
  EXPECT_EQ(SafeNew(mapped, device_, source, CAbstractFrameMapMode(kMapModeTarget), int64_t{0}),
            kResultPointer);
  EXPECT_EQ(SafeNew(mapped, device_, CCountedPtr<CAbstractFrame>(),
                    CAbstractFrameMapMode(kMapModeRead), int64_t{0}),
            kResultPointer);
  // Both refusals come before the driver is asked to register anything, so there is nothing to
  // undo.
  EXPECT_EQ(driver_.RegisterCalls(), 0);
}

}  // namespace
