#include "media/video_emitter.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/text/string_builder.h"
#include "media/bitstream_tag.h"
#include "media/frame_traits.h"

namespace {

TEST(PreImageTraitsTest, Printer) {
  CPreImageTraits plain;
  CStringBuilder a;
  AppendPreImageTraits(a, plain);
  EXPECT_STREQ(a.GetText(), "[Normal-Geometry]");

  CPreImageTraits full;
  full.mGeometry = kGeometryOneFourth | kGeometryFlipBit;
  full.mOverscan = CImageRect(1, 2, 3, 4.5);
  full.mForcedAllocWidth = 640;
  full.mForcedAllocHeight = 480;
  full.mColorSpec = CColorSpec(0x2020285);
  CStringBuilder b;
  AppendPreImageTraits(b, full);
  EXPECT_STREQ(b.GetText(),
               "[One-Fourth Vertically-Flipped Overscan:1.00,2.00,3.00,4.50 "
               "ForcedAllocSize:640x480 Format:Unspec Primaries:Unspec Transfer:Unspec "
               "Matrix:Unspec Full-Range]");

  CPreImageTraits height;
  height.mForcedAllocHeight = 96;
  CStringBuilder c;
  AppendPreImageTraits(c, height);
  EXPECT_STREQ(c.GetText(), "[Normal-Geometry ForcedAllocHeight:96]");
}

// ---------------------------------------------------------------------------
// AllocatePicture

class BlockObject : public CCountedObject {
 public:
  explicit BlockObject(int32_t bytes, bool* destroyed)
      : mBytes(static_cast<size_t>(bytes)), mDestroyed(destroyed) {}
  ~BlockObject() override {
    if (mDestroyed != nullptr) *mDestroyed = true;
  }
  std::vector<uint8_t> mBytes;
  bool* mDestroyed;
};

// Records the block request; hands out memory, none, or a block without data.
class RecordingEmitter : public XDVideoEmitter {
 public:
  enum Mode { kMemory, kNoBlock, kNoData };

  void AllocateBlock(CCountedPtr<CCountedObject>* block, void** data, int32_t reserved,
                     int32_t width, int32_t height, int32_t bytes) override {
    ++calls;
    lastReserved = reserved;
    lastWidth = width;
    lastHeight = height;
    lastBytes = bytes;
    *block = nullptr;
    *data = nullptr;
    if (mode == kNoBlock) return;
    CCountedPtr<BlockObject> made(new BlockObject(mode == kMemory ? bytes : 0, &blockDestroyed));
    if (mode == kMemory) *data = made->mBytes.data();
    *block = CCountedPtr<CCountedObject>(made);
  }

  Mode mode = kMemory;
  int32_t calls = 0;
  int32_t lastReserved = -1, lastWidth = 0, lastHeight = 0, lastBytes = 0;
  bool blockDestroyed = false;
};

XDPictureRecord PictureRecord(int32_t format, int32_t width, int32_t height) {
  XDPictureRecord record;
  record.mFormat = CImageFormat(format);
  record.SetSize(width, height);
  record.SetAlignBits(4, 4);
  record.mFlags = 0;
  return record;
}

// Bytes rounded up to a multiple of 64.
constexpr int64_t R(int64_t bytes) { return (bytes + 63) / 64 * 64; }

TEST(AllocatePictureTest, LayoutTable) {
  struct Case {
    const char* what;
    XDPictureRecord picture;
    int32_t width, height;        // the block request's aligned size
    std::vector<int64_t> planes;  // rounded plane sizes by plane index
  };
  std::vector<Case> cases;
  // The worked example: 1090 luma rows and 545 chroma rows, 3,139,264 bytes.
  cases.push_back({"1080p", PictureRecord(kFormatYUV420P, 1920, 1080), 1920, 1088,
                   {1920 * 1090, 960 * 545, 960 * 545}});
  {
    // Plane sizes are rounded up to 64 bytes: three rows of 100 luma samples,
    // two of 50 chroma samples.
    XDPictureRecord p = PictureRecord(kFormatYUV420P, 100, 1);
    p.SetAlignBits(0, 0);
    cases.push_back({"odd", p, 100, 1, {R(100 * 3), R(50 * 2), R(50 * 2)}});
  }
  {
    // A forced width is the row width of every plane before the horizontal
    // shift, with no halving (geometry 4) and no 32-rounding (flag bit 1).
    XDPictureRecord p = PictureRecord(kFormatYUV420P, 1920, 1080);
    p.mForcedAllocWidth = 1000;
    p.SetGeometry(kGeometryHalfWidth);
    p.mFlags = kImageFlagAlignTo64;
    cases.push_back({"forced width", p, 1920, 1088, {R(1000 * 1090), R(500 * 545), R(500 * 545)}});
  }
  {
    // An odd forced width keeps the last chroma column.
    XDPictureRecord p = PictureRecord(kFormatYUV420P, 64, 64);
    p.mForcedAllocWidth = 101;
    p.mForcedAllocHeight = 10;
    cases.push_back({"odd forced width", p, 64, 64, {R(101 * 10), R(51 * 5), R(51 * 5)}});
  }
  {
    // One-fourth halves both the row width and the rows.
    XDPictureRecord p = PictureRecord(kFormatYUV420P, 1920, 1080);
    p.SetGeometry(kGeometryOneFourth);
    cases.push_back({"one-fourth", p, 1920, 1088, {960 * 546, R(480 * 273), R(480 * 273)}});
  }
  {
    // Rows of 32 samples with flag bit 1: 1008 -> 1024.
    XDPictureRecord p = PictureRecord(kFormatYUV420P, 1000, 16);
    p.mFlags = kImageFlagAlignTo64;
    cases.push_back({"row multiple", p, 1008, 16, {1024 * 18, 512 * 9, 512 * 9}});
  }
  {
    // Decoder margins come off in multiples of 16: 16 on both sides across,
    // none down (the top margin of 8 rounds down to 0).
    XDPictureRecord p = PictureRecord(kFormatYUV420P, 1920, 1080);
    p.mFlags = kImageFlagDecoderOverscan;
    p.mOverscan = CImageRect(16, 8, 16, 8);
    cases.push_back({"margins", p, 1920, 1088, {1888 * 1090, R(944 * 545), R(944 * 545)}});
  }
  {
    // NV12: one interleaved chroma plane of two-byte elements.
    cases.push_back({"nv12", PictureRecord(kFormatNV12, 1920, 1080), 1920, 1088,
                     {1920 * 1090, 960 * 545 * 2}});
  }
  {
    // Each plane's own allocation size, when set, is used as it stands.
    XDPictureRecord p = PictureRecord(kFormatYUV420P, 64, 64);
    p.SetPlaneAllocSize(0, 128, 100);
    cases.push_back({"plane sizes", p, 64, 64, {128 * 100, R(32 * 33), R(32 * 33)}});
  }
  {
    // The swapped chroma order lays plane 2 before plane 1.
    XDPictureRecord p = PictureRecord(kFormatYUV420P, 64, 64);
    p.mFormat.mPlaneOrder = kSwappedChromaPlaneOrder;
    cases.push_back({"swapped", p, 64, 64, {64 * 66, R(32 * 33), R(32 * 33)}});
  }

  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    CCountedPtr<RecordingEmitter> emitter(new RecordingEmitter);
    CCountedPtr<CCountedObject> block;
    int32_t flags = 0;
    emitter->AllocatePicture(&block, &c.picture, &flags);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(emitter->lastReserved, 0);
    EXPECT_EQ(emitter->lastWidth, c.width);
    EXPECT_EQ(emitter->lastHeight, c.height);
    int64_t total = 64;
    for (int64_t bytes : c.planes) {
      EXPECT_EQ(bytes % 64, 0);
      total += bytes;
    }
    EXPECT_EQ(emitter->lastBytes, total);

    // Planes follow each other in plane order from the first 64-byte
    // boundary of the block, and all of them fit inside it.
    auto* memory = static_cast<BlockObject*>(block.Get())->mBytes.data();
    const CImageFormat& format = c.picture.mFormat;
    uintptr_t expected = (reinterpret_cast<uintptr_t>(memory) + 63) & ~uintptr_t(63);
    for (int32_t i = 0; i < format.GetPlaneCount(); ++i) {
      const int32_t p = format.GetPlaneAtPosition(i);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(c.picture.mPlanes[p]), expected) << p;
      expected += static_cast<uintptr_t>(c.planes[static_cast<size_t>(p)]);
    }
    EXPECT_LE(expected, reinterpret_cast<uintptr_t>(memory) + static_cast<uintptr_t>(total));
  }
  EXPECT_EQ(3139264, 64 + 1920 * 1090 + 2 * 960 * 545);
}

TEST(AllocatePictureTest, FailuresLeaveTheRecordAlone) {
  uint8_t marker = 0;
  const struct {
    const char* what;
    RecordingEmitter::Mode mode;
    uint32_t planeOrder;
    int32_t width;
    int32_t expectedCalls;
  } cases[] = {
      {"no block", RecordingEmitter::kNoBlock, kNormalPlaneOrder, 64, 1},
      {"block without data", RecordingEmitter::kNoData, kNormalPlaneOrder, 64, 1},
      {"bad plane order", RecordingEmitter::kMemory, 0x0113, 64, 0},
      {"negative width", RecordingEmitter::kMemory, kNormalPlaneOrder, -64, 0},
      {"beyond 2 GiB", RecordingEmitter::kMemory, kNormalPlaneOrder, 65536, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CCountedPtr<RecordingEmitter> emitter(new RecordingEmitter);
    emitter->mode = c.mode;
    XDPictureRecord picture = PictureRecord(kFormatYUV420P, c.width, c.width == 65536 ? 65536 : 64);
    picture.mFormat.mPlaneOrder = c.planeOrder;
    for (auto& plane : picture.mPlanes) plane = &marker;
    CCountedPtr<CCountedObject> block(new BlockObject(0, nullptr));
    int32_t flags = 77;
    emitter->AllocatePicture(&block, &picture, &flags);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(flags, 77);
    EXPECT_EQ(emitter->calls, c.expectedCalls);
    for (auto* plane : picture.mPlanes) EXPECT_EQ(plane, &marker);
    // A block that came back without data is let go of.
    if (c.mode == RecordingEmitter::kNoData) {
      EXPECT_TRUE(emitter->blockDestroyed);
    }
  }
}

// The base emitter gives no memory and no on-the-fly buffers; an OTF buffer
// answers its base address for plane 0 only.
TEST(AllocatePictureTest, BaseEmitterAndOTFBuffer) {
  CCountedPtr<XDVideoEmitter> emitter(new XDVideoEmitter);
  XDPictureRecord picture = PictureRecord(kFormatYUV420P, 64, 64);
  CCountedPtr<CCountedObject> block;
  int32_t flags = 0;
  emitter->AllocatePicture(&block, &picture, &flags);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(flags, 0);
  XDOTFBufferPtr otf(new XDOTFBuffer);
  emitter->MakeOTFBuffer(&otf, CImageTraits());
  EXPECT_EQ(otf, nullptr);
  XDOTFBufferPtr none;
  EXPECT_TRUE(emitter->PicturePrepared(&picture, picture, &none, CFrameTraits(), nullptr, false, nullptr));

  struct Based : XDOTFBuffer {
    int value = 0;
    void* GetBaseAddress() override { return &value; }
  };
  CCountedPtr<Based> based(new Based);
  EXPECT_EQ(based->GetPlaneAddress(0), &based->value);
  EXPECT_EQ(based->GetPlaneAddress(1), nullptr);
}

}  // namespace
