/*
 * Exercises the pixel retrievers on fake surfaces held in ordinary memory, from the overscan
 * arithmetic up to handing a surface on to a buffer. A typical test fills a surface and a
 * destination with different byte patterns, runs a retrieval, then checks the answer code, the
 * luma rows and whether the mapping was ended. The specialised retrievers are judged by what they
 * pass to an inner retriever or leave in the source description. Processor features are overridden
 * for the whole process, so that override is tied to a scope and undone when the scope ends.
 */
#include "libhwcodec/retrieval/h2_hardware_pixel_retriever.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/objects/result.h"
#include "base/system/cpu_features.h"
#include "codec/video_decoder_emitter.h"
#include "frames/testing/fake_frame.h"
#include "convert/md_basic_converter.h"
#include "frames/testing/memory_hub.h"

namespace {

using memory_hub_test::CMemoryCopyEnabled;
using memory_hub_test::CMemoryHub;
using memory_hub_test::MemorySpec;

// Whether logger has a line of function containing text.
bool Logged(const CRecordingLogger& logger, const char* function, const char* text) {
  for (const CRecordedLine& line : logger.Lines()) {
    // The function name must match exactly, while text may sit anywhere in the line, so codes or
    // other details around the message don't matter.
    if (line.function == function && line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// xBits and yBits are powers of two for the alignment: with yBits 4, 1080 rows round up to 1088,
// and with xBits 6 a width of 1920 stays as it is, being 30 * 64. In the cases below, geometry 4
// halves the width and 1 halves the height.
CImageTraits Traits(int32_t width, int32_t height, uint32_t xBits, uint32_t yBits, int32_t geometry = 0) {
  CImageTraits traits = FakePictureTraits(width, height);
  traits.SetAlignBits(xBits, yBits);
  traits.SetGeometry(geometry);
  return traits;
}

TEST(H2RetrieverGeometry, GrowsRightAndBottomOverscanOnlyWhereTheSourceExceedsTheDestination) {
  struct Case {
    const char* name;
    CImageTraits source;
    CImageRect crop;
    int32_t maxWidth, maxHeight;
    CImageRect expected;
  };
  // The excess is added to the overscan the crop already gives. In "crop grows", 1920 - 10 - 6
  // leaves 1904 visible columns, 624 more than 1280, so right goes from 6 to 630 while left stays
  // 10. A source smaller than the destination must not shrink the overscan: 1280 into 1920 gives
  // 0, not -640.
  const Case cases[] = {
      {"1920 into 1280", Traits(1920, 1088, 6, 4), {}, 1280, 1088, {0, 0, 640, 0}},
      {"1920 into 1920", Traits(1920, 1088, 6, 4), {}, 1920, 1088, {0, 0, 0, 0}},
      {"1088 into 1080", Traits(1920, 1088, 6, 4), {}, 1920, 1080, {0, 0, 0, 8}},
      {"fitting source uncut", Traits(1280, 720, 4, 4), {}, 1920, 1080, {0, 0, 0, 0}},
      // 1080 rows aligned to 16 are 1088: the slack counts as visible only
      // when the crop leaves it in (here it is cropped away).
      {"crop kept when it fits", Traits(1920, 1080, 4, 4), {2, 3, 4, 5}, 1920, 1080, {2, 3, 4, 5}},
      {"crop grows", Traits(1920, 1080, 4, 4), {10, 0, 6, 0}, 1280, 1080, {10, 0, 6 + 1904 - 1280, 0}},
      // Half width: 1920 / 2 - (100 + 20) / 2 = 900 visible.
      {"half width fits", Traits(1920, 1080, 4, 4, 4), {100, 0, 20, 0}, 960, 1080, {100, 0, 20, 0}},
      {"half width cut", Traits(1920, 1080, 4, 4, 4), {100, 0, 20, 0}, 800, 1080, {100, 0, 120, 0}},
      // Half height: 1088 / 2 - 8 / 2 = 540.
      {"half height", Traits(1920, 1080, 4, 4, 1), {}, 1920, 500, {0, 0, 0, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function changes its argument in place, so it works on a copy of the constant case.
    CImageTraits source = c.source;
    FitRetrievedSource(&source, c.crop, c.maxWidth, c.maxHeight);
    EXPECT_DOUBLE_EQ(source.GetOverscan().left, c.expected.left);
    EXPECT_DOUBLE_EQ(source.GetOverscan().top, c.expected.top);
    EXPECT_DOUBLE_EQ(source.GetOverscan().right, c.expected.right);
    EXPECT_DOUBLE_EQ(source.GetOverscan().bottom, c.expected.bottom);
  }
}

// A memory picture with a byte pattern in every plane.
struct CPatternPicture {
  // The planes of spec point into block, so block must not be resized afterwards. A copy of this
  // struct would have its own block but a spec still pointing into the first one's; use it in
  // place.
  explicit CPatternPicture(const CImageTraits& traits) : spec(traits) {
    block.resize(size_t(traits.GetAdjacentAllocationSize(0, 0, 0)) + 64);
    EXPECT_TRUE(spec.AssignAdjacentPlanes(block.data(), 0, 0, 0));
  }
  void Fill(uint8_t seed) {
    // The values wrap at 256, and since 7 is odd they run through all 256 byte values before
    // repeating. Seed 3 gives 3, 10, 17 and so on, so a shifted or skipped run of bytes shows up
    // in a comparison.
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(seed + i * 7);
  }
  std::vector<uint8_t> block;
  CImageBufferSpec spec;
};

// The visible samples of plane 0 of two pictures of one size are equal.
bool SameLuma(const CImageBufferSpec& a, const CImageBufferSpec& b) {
  // Rows are compared one by one because the two pitches may differ and the padding behind a row
  // carries no picture. The size comes from a alone, so b must be at least as large. One byte per
  // sample is assumed, and the chroma planes are not looked at.
  for (int32_t y = 0; y < a.GetHeight(); ++y) {
    if (std::memcmp(a.GetPlane(0) + y * a.GetPlanePitch(0), b.GetPlane(0) + y * b.GetPlanePitch(0),
                    size_t(a.GetWidth())) != 0) {
      return false;
    }
  }
  return true;
}

// The read map mode is what lets a retriever map this surface directly. The filled length is fixed
// at 64 * 48 + 16 = 3088 bytes, enough for the default size with half as much again for chroma; a
// larger surface gets the pattern only in its first 3088 bytes, so tests with larger sizes should
// not compare pixels.
CCountedPtr<CFakeFrame> ReadableFakeSurface(int32_t width = 64, int32_t height = 32) {
  const CAbstractFrameSpec spec(kFrameTypeAbstract, nullptr, FakePictureTraits(width, height), kMapModeRead);
  CCountedPtr<CFakeFrame> frame(new CFakeFrame(spec, CAbstractFrameDevicePtr(new CFakeFrameDevice())));
  for (size_t i = 0; i < 64 * 48 + 16; ++i) frame->GetMemory()[i] = uint8_t(i * 13 + 1);
  return frame;
}

TEST(H2PixelRetriever, CopiesTheMappedSurfaceAndUnmapsIt) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  H2HardwarePixelRetrieverPtr retriever(new H2HardwarePixelRetriever(CRelayLoggerPtr(logger.Get())));
  const CCountedPtr<CFakeFrame> surface = ReadableFakeSurface();
  CPatternPicture destination(FakePictureTraits());
  // At index i this pattern holds 7i and the surface holds 13i + 1. Their difference, 6i + 1, is
  // odd and so never 0 modulo 256: without a copy, equal luma can't come about by chance.
  destination.Fill(0);
  ASSERT_EQ(retriever->RetrieveAndConvert(CAbstractFramePtr(surface.Get()), destination.spec, CImageRect(), 64, 32,
                                          XDOTFBufferPtr()),
            0);
  EXPECT_EQ(surface->maps.load(), 1);
  EXPECT_EQ(surface->unmaps.load(), 1);
  EXPECT_EQ(surface->lastMapMode.load(), int32_t(kMapModeRead));
  EXPECT_FALSE(retriever->IsHoldingMapping());
  // The retriever's own mapping is over by now, so the plane layout is rebuilt over the fake
  // frame's memory, which stays readable without one.
  CImageBufferSpec mapped;
  ASSERT_EQ(surface->GetPlaneLayout(mapped, surface->GetMemory(), 0), kResultSuccess);
  EXPECT_TRUE(SameLuma(mapped, destination.spec));
}

TEST(H2PixelRetriever, AMappingFailureIsLoggedAndAnsweredWithoutConverting) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  H2HardwarePixelRetrieverPtr retriever(new H2HardwarePixelRetriever(CRelayLoggerPtr(logger.Get())));
  const CCountedPtr<CFakeFrame> surface = ReadableFakeSurface();
  surface->mapResult = kResultOutOfMemory;
  CPatternPicture destination(FakePictureTraits());
  destination.Fill(5);
  // The snapshot covers the whole block, chroma and slack included, so a stray write outside the
  // luma would be noticed too.
  const std::vector<uint8_t> before = destination.block;
  EXPECT_EQ(retriever->RetrieveAndConvert(CAbstractFramePtr(surface.Get()), destination.spec, CImageRect(), 64, 32,
                                          XDOTFBufferPtr()),
            kResultOutOfMemory);
  EXPECT_EQ(destination.block, before);
  EXPECT_FALSE(retriever->IsHoldingMapping());
  EXPECT_TRUE(Logged(*logger, "H2HardwarePixelRetriever::BeginRetrieving", "while mapping source surface."));
}

TEST(H2PixelRetriever, AFailedConversionEndsTheMappingAndAnswersFail) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  H2HardwarePixelRetrieverPtr retriever(new H2HardwarePixelRetriever(CRelayLoggerPtr(logger.Get())));
  const CCountedPtr<CFakeFrame> surface = ReadableFakeSurface();
  // No plane addresses: nothing can be written.
  const CImageBufferSpec destination(FakePictureTraits());
  EXPECT_EQ(retriever->RetrieveAndConvert(CAbstractFramePtr(surface.Get()), destination, CImageRect(), 64, 32,
                                          XDOTFBufferPtr()),
            kResultFail);
  // Mapping succeeded here and only the conversion failed, so the unmap must also happen on this
  // path; otherwise the surface would stay mapped after an error.
  EXPECT_EQ(surface->unmaps.load(), 1);
  EXPECT_TRUE(Logged(*logger, "H2HardwarePixelRetriever::RetrieveAndConvert", "Conversion from GPU surface failed."));
}

// Restores the live processor description.
struct CFeatureOverride {
  // Only the SSE4.1 bit is forced; the other bits keep their live values, so code choosing by
  // other features behaves as usual.
  explicit CFeatureOverride(bool sse41) {
    CCPUFeatureWord word = CCPUFeatureWord::ReadLive();
    word.word = sse41 ? (word.word | (1u << kFeatureSSE4_1)) : (word.word & ~(1u << kFeatureSSE4_1));
    CCPUFeatureWord::OverrideForTesting(word);
  }
  // Resetting in the destructor also covers a failed ASSERT, which returns from the test early,
  // and the continue in the loop below.
  ~CFeatureOverride() { CCPUFeatureWord::ResetForTesting(); }
};

TEST(H2IntelPixelRetriever, GrowsAPageAlignedScratchOfEightRowsOnlyWithSse41) {
  for (const bool sse41 : {false, true}) {
    SCOPED_TRACE(sse41 ? "SSE4.1" : "no SSE4.1");
    const CFeatureOverride features(sse41);
    CCountedPtr<H2HardwareIntelPixelRetriever> retriever(new H2HardwareIntelPixelRetriever(CRelayLoggerPtr()));
    CImageBufferSpec source;
    // The surface is a temporary, so once this statement ends only a reference kept by the
    // retriever can hold it. The checks below therefore compare addresses and flags and don't read
    // pixels through source.
    ASSERT_EQ(retriever->BeginRetrieving(CAbstractFramePtr(ReadableFakeSurface(1920, 16).Get()), &source,
                                         CImageRect()),
              0);
    if (!sse41) {
      EXPECT_EQ(retriever->GetScratchSize(), 0);
      EXPECT_FALSE(source.IsSlowMemory());
      EXPECT_EQ(source.GetPlane(3), nullptr);
      continue;
    }
    // Eight rows of 1920 bytes are 15360; the extra 4095 let the start be rounded up to a
    // 4096-byte boundary wherever the block begins, with 15360 bytes still behind it. The size is
    // 19455 in total.
    EXPECT_EQ(retriever->GetScratchSize(), 8 * 1920 + 4095);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(retriever->GetScratchArea()) % 4096, 0u);
    EXPECT_TRUE(source.IsSlowMemory());
    // The source description carries the scratch address in its plane 3 slot, next to the
    // slow-memory mark. Without SSE4.1 neither is set, as checked above.
    EXPECT_EQ(source.GetPlane(3), retriever->GetScratchArea());
    retriever->EndRetrieving();
    // A narrower picture keeps the block; a wider one grows it.
    uint8_t* const area = retriever->GetScratchArea();
    ASSERT_EQ(retriever->BeginRetrieving(CAbstractFramePtr(ReadableFakeSurface(640, 16).Get()), &source,
                                         CImageRect()),
              0);
    // A width of 640 needs only 8 * 640 + 4095 = 9215 bytes, less than the 19455 already held, so
    // size and address must both stay.
    EXPECT_EQ(retriever->GetScratchSize(), 8 * 1920 + 4095);
    EXPECT_EQ(retriever->GetScratchArea(), area);
    retriever->EndRetrieving();
    ASSERT_EQ(retriever->BeginRetrieving(CAbstractFramePtr(ReadableFakeSurface(2048, 16).Get()), &source,
                                         CImageRect()),
              0);
    // Now 20479 bytes are needed. The address is not compared, because growing may or may not move
    // the block.
    EXPECT_EQ(retriever->GetScratchSize(), 8 * 2048 + 4095);
    retriever->EndRetrieving();
  }
}

// Counts what its retrievals are asked and whether it holds a mapping.
class CCountingRetriever : public H2HardwarePixelRetriever {
 public:
  CCountingRetriever() : H2HardwarePixelRetriever(CRelayLoggerPtr()) {}
  int32_t BeginRetrieving(const CAbstractFramePtr& surface, CImageBufferSpec* source,
                          const CImageRect& crop) override {
    // A bare address without a reference: use it only for comparing, since the frame may be gone
    // once the retrieval is over.
    lastSurface = surface.Get();
    ++begins;
    return H2HardwarePixelRetriever::BeginRetrieving(surface, source, crop);
  }
  CAbstractFrame* lastSurface = nullptr;
  int32_t begins = 0;
};

TEST(H2StagingPixelRetriever, NeedsBothPartsAndPassesAReadableSurfaceStraightOn) {
  // Declared first and so destroyed last, after the retrievers that were given its converter.
  CMemoryHub hub;
  CCountedPtr<CCountingRetriever> inner(new CCountingRetriever());
  // The constructor reports an empty part by throwing the result code itself, hence the int here
  // instead of an exception class.
  EXPECT_THROW(H2HardwareStagingPixelRetriever(H2HardwarePixelRetrieverPtr(), hub.hub->GetConverter()), int);
  EXPECT_THROW(H2HardwareStagingPixelRetriever(H2HardwarePixelRetrieverPtr(inner.Get()),
                                               CCountedPtr<CAbstractFrameConverter>()),
               int);
  H2HardwarePixelRetrieverPtr staging(
      new H2HardwareStagingPixelRetriever(H2HardwarePixelRetrieverPtr(inner.Get()), hub.hub->GetConverter()));
  CImageBufferSpec source;
  EXPECT_EQ(staging->BeginRetrieving(CAbstractFramePtr(), &source, CImageRect()), kResultPointer);
  const CCountedPtr<CFakeFrame> surface = ReadableFakeSurface();
  CPatternPicture destination(FakePictureTraits());
  ASSERT_EQ(staging->RetrieveAndConvert(CAbstractFramePtr(surface.Get()), destination.spec, CImageRect(), 64, 32,
                                        XDOTFBufferPtr()),
            0);
  // The same address shows that no copy was made. A single map and unmap shows that the staging
  // retriever does not map the surface a second time beside the inner one.
  EXPECT_EQ(inner->lastSurface, surface.Get());
  EXPECT_EQ(surface->maps.load(), 1);
  EXPECT_EQ(surface->unmaps.load(), 1);
  EXPECT_FALSE(inner->IsHoldingMapping());
}

TEST(H2StagingPixelRetriever, CopiesAnUnreadableSurfaceAndLetsTheCopyGoAfterThePicture) {
  CMemoryHub hub;
  // It needs a name to last until the end of the test; an unnamed temporary would be gone after
  // this statement.
  const CMemoryCopyEnabled copies;
  CCountedPtr<CCountingRetriever> inner(new CCountingRetriever());
  H2HardwarePixelRetrieverPtr staging(
      new H2HardwareStagingPixelRetriever(H2HardwarePixelRetrieverPtr(inner.Get()), hub.hub->GetConverter()));
  CAbstractFrameSpec writeOnly = MemorySpec(FakePictureTraits());
  // Leaving out the read mode is what drives the retriever onto its copying path; the surface can
  // then be filled but not mapped for reading.
  writeOnly.SetMapMode(kMapModeWrite);
  const CAbstractFramePtr surface = hub.hub->GetDeviceSet()->MakeFrame(writeOnly);
  ASSERT_NE(surface, nullptr);
  CPatternPicture content(FakePictureTraits());
  content.Fill(3);
  {
    // The lock lives in a block of its own, so the write mapping has ended before the retrieval
    // starts.
    CFrameMapLock map;
    // Starting from a failure code means a Map that never sets the result is not taken for a
    // success.
    UlqResult mapped = kResultFail;
    surface->Map(map, kMapModeWrite, -1, &mapped);
    ASSERT_EQ(mapped, kResultSuccess);
    MDBasicConverter copier{CRelayLoggerPtr()};
    // Convert answers a positive number when it worked, unlike the retrievers, where 0 is success.
    ASSERT_GT(copier.Convert(content.spec, map.GetMapping()), 0);
  }
  CPatternPicture destination(FakePictureTraits());
  destination.Fill(0);
  ASSERT_EQ(staging->RetrieveAndConvert(surface, destination.spec, CImageRect(), 64, 32, XDOTFBufferPtr()), 0);
  ASSERT_NE(inner->lastSurface, nullptr);
  // The surface is still referenced here, so its address can't have been reused for the copy, and
  // different addresses do mean different frames.
  EXPECT_NE(inner->lastSurface, surface.Get());
  EXPECT_TRUE(SameLuma(content.spec, destination.spec));
  // The copy is no longer mapped once the picture is done.
  EXPECT_FALSE(inner->IsHoldingMapping());
}

// A remote buffer that records the surface it is given.
class CRemoteBuffer : public H2HardwareRemoteOTFBuffer {
 public:
  // Keeps a counted reference, so the surface stays held until the buffer is destroyed or given
  // another frame.
  void SetRemoteFrame(const CAbstractFramePtr& frame) override { remote = frame; }
  CAbstractFramePtr GetRemoteFrame() override { return remote; }
  CAbstractFramePtr remote;
};

class CRemoteRetriever : public H2HardwareRemotePixelRetriever {
 public:
  using H2HardwareRemotePixelRetriever::H2HardwareRemotePixelRetriever;
  void ClearAllOutstandingRemoteFramePointers() override { ++clears; }
  int32_t clears = 0;
};

// An on-the-fly buffer of the wrong kind, for the path that answers kResultPointer.
class CPlainBuffer : public XDOTFBuffer {};

TEST(H2RemotePixelRetriever, HandsTheSurfaceOnOnlyToARemoteBufferAndOnlyAfterACopyThatWorked) {
  const CCountedPtr<CFakeFrame> surface = ReadableFakeSurface();
  CPatternPicture destination(FakePictureTraits());
  const CImageBufferSpec unwritable(FakePictureTraits());
  struct Case {
    const char* name;
    bool inner;
    bool remoteBuffer;
    bool writable;
    int32_t expected;
    bool handedOn;
  };
  const Case cases[] = {
      {"no inner", false, true, true, 0, true},
      {"copied", true, true, true, 0, true},
      {"copy failed", true, true, false, kResultFail, false},
      {"not a remote buffer", true, false, true, kResultPointer, false},
      {"no buffer without inner", false, false, true, kResultPointer, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new retriever per case keeps clears at 0 beforehand, so the count of 1 at the end belongs
    // to this case alone.
    CCountedPtr<CRemoteRetriever> retriever(new CRemoteRetriever(
        c.inner ? H2HardwarePixelRetrieverPtr(new H2HardwarePixelRetriever(CRelayLoggerPtr()))
                : H2HardwarePixelRetrieverPtr(),
        CRelayLoggerPtr()));
    // Made even when the case passes a plain buffer, so that the check below can read an empty
    // frame from it.
    CCountedPtr<CRemoteBuffer> remote(new CRemoteBuffer());
    const XDOTFBufferPtr buffer = c.remoteBuffer ? XDOTFBufferPtr(remote.Get()) : XDOTFBufferPtr(new CPlainBuffer());
    EXPECT_EQ(retriever->RetrieveAndConvert(CAbstractFramePtr(surface.Get()),
                                            c.writable ? destination.spec : unwritable, CImageRect(), 64, 32,
                                            buffer),
              c.expected);
    EXPECT_EQ(remote->remote.Get(), c.handedOn ? static_cast<CAbstractFrame*>(surface.Get()) : nullptr);
    // Stopping must clear the outstanding surfaces exactly once, also in the cases where nothing
    // was handed on.
    retriever->StopRetrieving();
    EXPECT_EQ(retriever->clears, 1);
  }
}

}  // namespace
