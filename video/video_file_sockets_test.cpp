// Raw video files: the plane sizes against an independent model of the
// layout rules (testdata/frame_size_vectors.py), frames written and read
// back by index, and what a failing frame leaves behind.
#include "video/video_file_sockets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "frames/memory/memory_buffer_device.h"
#include "frames/memory/memory_buffer_frame.h"
#include "video/testing/byte_store.h"
#include "video/testing/video_test_sockets.h"

using namespace video_test;

namespace {

CImageTraits PlanarTraits(int32_t width, int32_t height, int32_t format = kFormatYUV420P) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  traits.SetDecoderOverscan(false);
  return traits;
}

CMemoryBufferDevicePtr MemoryDevice() {
  return CMemoryBufferDevicePtr(new CMemoryBufferDevice(nullptr, CRelayLoggerPtr()));
}

// A memory frame whose every byte of frame n is (n * 37 + offset) & 0xFF, so
// that a frame read back from the wrong place shows.
CAbstractFramePtr PatternFrame(const CMemoryBufferDevicePtr& device, const CImageTraits& traits, int32_t n) {
  CAbstractFramePtr frame =
      device->MakeFrame(CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, traits, kMapModeReadWrite));
  auto* memory = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
  const CImageBufferSpec& buffer = memory->GetBufferSpec();
  for (int32_t p = 0; p < traits.GetPlaneCount(); ++p) {
    const int64_t bytes = GetVideoFramePlaneBytes(traits, p);
    // The cast to uint8_t wraps the sum at 256. Byte 3 of plane 1 in frame 2 is 74 + 5 + 3 = 82;
    // the plane term makes swapped planes show as well as swapped frames.
    for (int64_t b = 0; b < bytes; ++b) buffer.GetPlane(p)[b] = uint8_t(n * 37 + p * 5 + b);
  }
  return frame;
}

// Whether frame holds the pattern of frame n.
bool HoldsPattern(const CAbstractFramePtr& frame, const CImageTraits& traits, int32_t n) {
  auto* memory = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
  // A null frame or one of another kind counts as a mismatch, so the calling test fails instead of
  // crashing.
  if (memory == nullptr) return false;
  for (int32_t p = 0; p < traits.GetPlaneCount(); ++p) {
    const int64_t bytes = GetVideoFramePlaneBytes(traits, p);
    for (int64_t b = 0; b < bytes; ++b)
      if (memory->GetBufferSpec().GetPlane(p)[b] != uint8_t(n * 37 + p * 5 + b)) return false;
  }
  return true;
}

// Sends all frames in one request, with no flags set, and hands back the request's result; the
// frame count goes to written when the caller wants it. The slots and the copied pointers are gone
// once the calling statement ends, which the reference counts in AFailedFrameIsReleased depend on.
UlqResult Write(CVideoPushSocket& socket, std::vector<CAbstractFramePtr> frames, int64_t position,
                CSidebandList* sideband = nullptr, int64_t* written = nullptr) {
  CFrameArray slots = FrameSlots(int64_t(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) VideoFrameSlot(slots, int64_t(i)) = frames[i];
  CDataSocketRequest r(slots, int64_t(frames.size()), position, sideband, CSocketDeadline(), nullptr, 0);
  const int64_t n = socket.Write(r);
  if (written != nullptr) *written = n;
  return r.result;
}

// What one read left behind. The size of frames is the count that Read returned, and sideband is
// the list the request wrote into.
struct ReadOutcome {
  UlqResult result;
  std::vector<CAbstractFramePtr> frames;
  CSidebandList sideband;
};

// The request is given the address of out.sideband, so entries inserted during the read land
// directly in the outcome.
ReadOutcome Read(CVideoPullSocket& socket, int64_t count, int64_t position) {
  ReadOutcome out;
  CFrameArray slots = FrameSlots(count);
  CDataSocketRequest r(slots, count, position, &out.sideband, CSocketDeadline(), nullptr, 0);
  const int64_t n = socket.Read(r);
  out.result = r.result;
  // Slots past the returned count are left out, so a test can tell a short read by the size of
  // frames.
  for (int64_t i = 0; i < n; ++i) out.frames.push_back(VideoFrameSlot(slots, i));
  return out;
}

}  // namespace

// Each line of the vector file is one case: format, sizes, alignment, flags, geometry, overscan,
// forced and per-plane allocation sizes, then a colon, the plane count and four expected sizes.
// Unusable planes are expected as -1.
TEST(VideoFileSizes, MatchTheIndependentModel) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/frame_size_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string text;
  int32_t lines = 0;
  while (std::getline(in, text)) {
    std::istringstream line(text);
    int32_t f, w, h, wa, ha, geometry, fw, fh, pw[4], ph[4], n;
    uint32_t flags;
    // The third value is spelled orr because "or" is an operator keyword in C++.
    double ol, ot, orr, ob;
    int64_t expected[4];
    std::string colon;
    line >> f >> w >> h >> wa >> ha >> flags >> geometry >> ol >> ot >> orr >> ob >> fw >> fh;
    for (int32_t& v : pw) line >> v;
    for (int32_t& v : ph) line >> v;
    line >> colon >> n;
    for (int64_t& v : expected) line >> v;
    // Catches a line that is too short or holds something other than a number, before half-read
    // values reach the traits.
    ASSERT_FALSE(line.fail()) << text;
    CImageTraits traits;
    traits.SetFormat(CImageFormat(f));
    traits.SetSize(w, h);
    traits.SetAlignBits(uint32_t(wa), uint32_t(ha));
    // Clears the two lowest flag bits and puts in those of the line; the other bits stay as the
    // traits had them.
    traits.mFlags = (traits.mFlags & ~3u) | flags;
    traits.SetGeometry(geometry);
    traits.SetOverscan(CImageRect(ol, ot, orr, ob));
    traits.SetForcedAllocSize(fw, fh);
    for (int32_t i = 0; i < 4; ++i) {
      traits.mPlaneAllocWidth[i] = pw[i];
      traits.mPlaneAllocHeight[i] = ph[i];
    }
    // Has to hold before the loop, which uses n to index the expected sizes.
    ASSERT_EQ(traits.GetPlaneCount(), n) << text;
    int64_t total = 0;
    bool usable = true;
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(GetVideoFramePlaneBytes(traits, i), expected[i]) << text << " plane " << i;
      // One unusable plane makes the whole frame unusable. The -1 still goes into total, but total
      // is not looked at in that case.
      usable = usable && expected[i] >= 0;
      total += expected[i];
    }
    EXPECT_EQ(GetVideoFrameBytes(traits), usable ? total : -1) << text;
    // The frame library's one-block layout is the same bytes.
    if (usable) {
      EXPECT_EQ(int64_t(traits.GetAdjacentAllocationSize(0, 0, 0)), total) << text;
    }
    ++lines;
  }
  // Keeps an empty vector file from passing without a single comparison.
  EXPECT_GT(lines, 1);
}

// Gives the numbers the tests below build on: planes of 3200, 800 and 800 bytes start at 0, 3200
// and 4000 within a frame of 4800. Plane 3 does not exist in this format and gives -1.
TEST(VideoFileSizes, Planar420At64x48Is4800) {
  const CImageTraits traits = PlanarTraits(64, 48);
  EXPECT_EQ(GetVideoFramePlaneBytes(traits, 0), 3200);
  EXPECT_EQ(GetVideoFramePlaneBytes(traits, 1), 800);
  EXPECT_EQ(GetVideoFramePlaneBytes(traits, 2), 800);
  EXPECT_EQ(GetVideoFramePlaneBytes(traits, 3), -1);
  EXPECT_EQ(GetVideoFrameBytes(traits), 4800);
}

// Writes four frames in two requests, then reads them back out of order from the same store.
TEST(VideoFileSockets, FramesReadBackByIndexWithTheirSideband) {
  const CImageTraits traits = PlanarTraits(64, 48);
  const int64_t s = 4800, start = 100;
  CMemoryBufferDevicePtr device = MemoryDevice();
  CCountedPtr<CByteStore> store(new CByteStore);
  {
    // The socket lives in its own block so that its destructor, which sends the final flush, has
    // run before the store is checked.
    CVideoFileOutputSocketPtr out(new CVideoFileOutputSocket(store, CRelayLoggerPtr(), start, 0));
    CSidebandList sideband;
    // The tag belongs to frame 1, the second one, so that a mix-up of frame index and byte offset
    // cannot hide behind a zero.
    sideband.Insert(CCountedPtr<CBitstreamTag>(new CAddedDelayTag(41)), 1);
    EXPECT_EQ(Write(*out, {PatternFrame(device, traits, 0), PatternFrame(device, traits, 1)}, 0, &sideband),
              kResultSuccess);
    // A sequential request carries on from the index the first one left, so these are frames 2 and
    // 3 and the index ends at 4.
    EXPECT_EQ(Write(*out, {PatternFrame(device, traits, 2), PatternFrame(device, traits, 3)}, kSeqPosition),
              kResultSuccess);
    EXPECT_EQ(out->GetFrameIndex(), 4);
  }
  EXPECT_EQ(store->finalFlushes, 1);
  // 100 + 4 x 4800 = 19300 bytes, with the 100 bytes ahead of the frames included.
  ASSERT_EQ(int64_t(store->bytes.size()), start + 4 * s);
  // Plane by plane at explicit positions; the tag moved to its frame's first byte.
  EXPECT_EQ(store->positions[0], start);
  EXPECT_EQ(store->positions[1], start + 3200);
  ASSERT_EQ(store->sideband.GetCount(), 1);
  // Frame 1 begins at 100 + 4800 = 4900.
  EXPECT_EQ(store->sideband.GetAt(0).position, start + s);

  CVideoFileInputSocketPtr in(new CVideoFileInputSocket(store, traits, device, start, 0));
  EXPECT_EQ(in->GetLength(), 4);
  const CAbstractFrameConversionSource source = in->GetVideoPullSource(nullptr);
  EXPECT_EQ(source.mKind, kAliasKindAliasOrBlit);
  EXPECT_EQ(source.mSpec.GetFrameType(), kFrameTypeMemoryBuffer);
  EXPECT_EQ(source.mSpec.GetMapMode(), kMapModeReadWrite);

  // Frame 3 first, from start + 3 x S whatever was read before.
  ReadOutcome third = Read(*in, 1, 3);
  ASSERT_EQ(third.frames.size(), 1u);
  EXPECT_TRUE(HoldsPattern(third.frames[0], traits, 3));
  // The last read is plane 2 of frame 3: 100 + 14400 + 4000 = 18500.
  EXPECT_EQ(store->positions.back(), start + 3 * s + 3200 + 800);
  ReadOutcome first = Read(*in, 2, 0);
  ASSERT_EQ(first.frames.size(), 2u);
  EXPECT_TRUE(HoldsPattern(first.frames[0], traits, 0));
  EXPECT_TRUE(HoldsPattern(first.frames[1], traits, 1));
  ASSERT_EQ(first.sideband.GetCount(), 1);
  // The byte position 4900 has become frame index 1 again.
  EXPECT_EQ(first.sideband.GetAt(0).position, 1);
  // The read before this one ended after frame 1, so the sequential read gives frame 2, although
  // frame 3 was read earlier.
  ReadOutcome next = Read(*in, 1, kSeqPosition);
  ASSERT_EQ(next.frames.size(), 1u);
  EXPECT_TRUE(HoldsPattern(next.frames[0], traits, 2));
}

// With a running position of kSeqPosition the target is told no offsets, so there is no byte
// position to move a tag to and the sideband stays behind.
TEST(VideoFileSockets, SequentialWritesCarryNoPositionNorSideband) {
  const CImageTraits traits = PlanarTraits(64, 48);
  CCountedPtr<CByteStore> store(new CByteStore);
  CVideoFileOutputSocketPtr out(new CVideoFileOutputSocket(store, CRelayLoggerPtr(), 0, kSeqPosition));
  CSidebandList sideband;
  sideband.Insert(CCountedPtr<CBitstreamTag>(new CAddedDelayTag(1)), 0);
  EXPECT_EQ(Write(*out, {PatternFrame(MemoryDevice(), traits, 0)}, 0, &sideband), kResultSuccess);
  // One entry per plane, since a frame goes out as three separate writes.
  EXPECT_EQ(store->positions, (std::vector<int64_t>{kSeqPosition, kSeqPosition, kSeqPosition}));
  EXPECT_EQ(store->sideband.GetCount(), 0);
  EXPECT_EQ(int64_t(store->bytes.size()), 4800);
}

TEST(VideoFileSockets, LengthAndTheEndOfTheFileInsideAFrame) {
  const CImageTraits traits = PlanarTraits(64, 48);
  const int64_t s = 4800;
  CMemoryBufferDevicePtr device = MemoryDevice();
  CCountedPtr<CByteStore> store(new CByteStore);
  {
    CVideoFileOutputSocketPtr out(new CVideoFileOutputSocket(store, CRelayLoggerPtr(), 100, 0));
    ASSERT_EQ(Write(*out, {PatternFrame(device, traits, 0), PatternFrame(device, traits, 1),
                           PatternFrame(device, traits, 2)}, 0),
              kResultSuccess);
  }
  CVideoFileInputSocketPtr in(new CVideoFileInputSocket(store, traits, device, 100, 0));
  // The limit is 12100 bytes: two whole frames and half of the third after the start of 100.
  store->readLimit = 100 + 2 * s + s / 2;
  EXPECT_EQ(in->GetLength(), 2);
  // The third frame ends in its first plane, then in its last: two frames
  // and the end of the stream, the partial frame dropped.
  for (const int64_t limit : {100 + 2 * s + 1000, 100 + 3 * s - 1}) {
    store->readLimit = limit;
    ReadOutcome outcome = Read(*in, 3, 0);
    EXPECT_EQ(outcome.result, kSocketEndOfStream) << limit;
    ASSERT_EQ(outcome.frames.size(), 2u) << limit;
    EXPECT_TRUE(HoldsPattern(outcome.frames[1], traits, 1));
  }
  // Here the source ends before the data start of 100.
  store->readLimit = 50;
  EXPECT_EQ(in->GetLength(), 0);
  // A fixed length is given out as it stands, without asking the source: 7, though three frames
  // were written.
  CVideoFileInputSocketPtr fixed(new CVideoFileInputSocket(store, traits, device, 100, 7));
  EXPECT_EQ(fixed->GetLength(), 7);
}

TEST(VideoFileSockets, ConstructionAndMissingPieces) {
  CCountedPtr<CByteStore> store(new CByteStore);
  // A unit of 4 bytes, where the file sockets take sockets with a unit of 1.
  CCountedPtr<CDataTossSocket> words(new CDataTossSocket(CDataTraits::Raw(4)));
  EXPECT_THROW(CVideoFileOutputSocketPtr(new CVideoFileOutputSocket(words, CRelayLoggerPtr(), 0, 0)), int);
  // A missing target does not stop the construction; the error comes with the write.
  CVideoFileOutputSocketPtr out(new CVideoFileOutputSocket(nullptr, CRelayLoggerPtr(), 0, 0));
  EXPECT_EQ(Write(*out, {PatternFrame(MemoryDevice(), PlanarTraits(16, 16), 0)}, 0), kSocketStateError);
  CVideoFileInputSocketPtr in(new CVideoFileInputSocket(nullptr, PlanarTraits(16, 16), MemoryDevice(), 0, 0));
  // Without a source the length is unknown, which is kSeqPosition and not 0.
  EXPECT_EQ(in->GetLength(), kSeqPosition);
  EXPECT_EQ(Read(*in, 1, 0).result, kSocketStateError);
  // An empty slot fails the write at that frame.
  CVideoFileOutputSocketPtr file(new CVideoFileOutputSocket(store, CRelayLoggerPtr(), 0, 0));
  // Starts at -1 so that the 1 checked below must have come from the write.
  int64_t written = -1;
  EXPECT_EQ(Write(*file, {PatternFrame(MemoryDevice(), PlanarTraits(16, 16), 0), nullptr}, 0, nullptr, &written),
            kSocketParameterError);
  EXPECT_EQ(written, 1);
}

namespace {

// An output socket whose hook refuses the frame at one stream index.
class CRefusingFileOutput : public CVideoFileOutputSocket {
 public:
  using CVideoFileOutputSocket::CVideoFileOutputSocket;
  // The index starts at 0 and counts up in these tests, so -1 matches no frame and the hook lets
  // them all pass.
  int64_t refuseAt = -1;
  UlqResult PrepareFrameWrite(CDataSocketRequest&, const CAbstractFramePtr&) override {
    // During the hook GetFrameIndex still gives the frame about to be written, because DoWrite
    // moves it on after the planes.
    return GetFrameIndex() == refuseAt ? kResultAbort : kResultSuccess;
  }
};

}  // namespace

// Whatever ends a frame's write, the frame is neither left mapped nor held.
TEST(VideoFileSockets, AFailedFrameIsReleased) {
  const CImageTraits traits = PlanarTraits(64, 32);
  struct Case {
    const char* name;
    int64_t writeLimit;
    UlqResult mapResult;
    int64_t refuseAt;
    UlqResult expected;
    int64_t written;
  };
  // In the short write, 3264 bytes take the whole first frame, 2176 take plane 0 of the second,
  // and the last 100 break off inside its plane 1. So one frame is counted, and the failure comes
  // while the second is mapped.
  const Case cases[] = {
      {"short write of plane 1", 3264 + 2176 + 100, kResultSuccess, -1, kSocketIOError, 1},
      {"map refused", -1, kResultAbort, -1, kResultFail, 0},
      {"hook refuses", -1, kResultSuccess, 1, kResultAbort, 1},
  };
  for (const Case& c : cases) {
    CCountedPtr<CByteStore> store(new CByteStore);
    store->writeLimit = c.writeLimit;
    CCountedPtr<CRefusingFileOutput> out(new CRefusingFileOutput(store, CRelayLoggerPtr(), 0, 0));
    out->refuseAt = c.refuseAt;
    CCountedPtr<CFakeFrame> first(new CFakeFrame(CAbstractFrameSpec(kFrameTypeAbstract, nullptr, traits),
                                                 CAbstractFrameDevicePtr(new CFakeFrameDevice)));
    CCountedPtr<CFakeFrame> second(new CFakeFrame(CAbstractFrameSpec(kFrameTypeAbstract, nullptr, traits),
                                                  CAbstractFrameDevicePtr(new CFakeFrameDevice)));
    second->mapResult = c.mapResult;
    // When no frame is to be written, the first one must refuse its mapping as well; otherwise it
    // would succeed and the count would be 1.
    first->mapResult = c.written == 0 ? c.mapResult : kResultSuccess;
    // Taken before the write. Both frames are made alike and held by one pointer here, so this one
    // number serves for both.
    const int32_t references = second->GetReferenceCount();
    int64_t written = -1;
    EXPECT_EQ(Write(*out, {first, second}, 0, nullptr, &written), c.expected) << c.name;
    EXPECT_EQ(written, c.written) << c.name;
    for (CFakeFrame* frame : {first.Get(), second.Get()}) {
      EXPECT_EQ(frame->GetMapWord(), 0) << c.name;
      EXPECT_EQ(frame->GetReferenceCount(), references) << c.name;
      // A frame that refused its mapping must not be unmapped; any other must be unmapped as often
      // as it was mapped. That also holds for a frame that was not reached, with 0 on both sides.
      EXPECT_EQ(frame->unmaps.load(), frame->mapResult < 0 ? 0 : frame->maps.load()) << c.name;
    }
  }
}

namespace {

// A device whose frames are smaller than asked for: their planes hold less
// than the socket's traits say.
class CShortFrameDevice : public CMemoryBufferDevice {
 public:
  CShortFrameDevice() : CMemoryBufferDevice(nullptr, CRelayLoggerPtr()) {}
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override {
    CImageTraits smaller = spec.GetTraits();
    // Halving just the width keeps the number of planes, so it is the size comparison in DoRead
    // that has to turn the frame down.
    smaller.SetSize(smaller.GetWidth() / 2, smaller.GetHeight());
    return CMemoryBufferDevice::MakeFrame(
        CAbstractFrameSpec(spec.GetFrameType(), spec.GetAdapterID().Get(), smaller, spec.GetMapMode()));
  }
};

}  // namespace

TEST(VideoFileSockets, APlaneIsNeverFilledBeyondWhatItHolds) {
  const CImageTraits traits = PlanarTraits(64, 48);
  CCountedPtr<CByteStore> store(new CByteStore);
  // Enough bytes for three frames, so the refusal cannot come from the end of the source.
  store->bytes.assign(3 * 4800, 0xAB);
  CVideoFileInputSocketPtr in(
      new CVideoFileInputSocket(store, traits, CAbstractFrameDevicePtr(new CShortFrameDevice), 0, 0));
  ReadOutcome outcome = Read(*in, 1, 0);
  EXPECT_EQ(outcome.result, kSocketParameterError);
  EXPECT_TRUE(outcome.frames.empty());
  // The store notes the position of each transfer; an empty list shows that the frame was refused
  // before anything was read.
  EXPECT_TRUE(store->positions.empty());
}
