/*
 * Runs the typed filter matrix over both picture flavours and adds two tests of video instances. A
 * source numbers its frames from 1 and places one tag, a sink records the ids and tags that
 * arrive, and a flavour struct supplies socket types, buffers and checks, so the same filters are
 * tried on raw int32 elements and on counted frame objects. The frame rate test drives its meter
 * by a fake global clock and the read generator test reseeds a process-wide random sequence; both
 * set that state before each run.
 */
#include "video/video_filter_sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "sockets/testing/filter_matrix.h"
#include "video/testing/video_test_sockets.h"

namespace picture_filter_matrix {

using namespace filter_matrix;
using socket_test::Entries;

// The frames of a picture stream as ids: int32 values for the raw image
// streams, id frames for the video streams.
template <class Pull>
class TIdSource : public Pull {
 public:
  template <class... Args>
  explicit TIdSource(Args&&... args) : Pull(args...) {}

 protected:
  // Frame i is id i + 1; reads at their position or where the last ended.
  int64_t DoRead(CDataSocketRequest& r) override {
    // With position 2 and 4 frames requested the ids are 3, 4, 5, 6 and the cursor ends at 6,
    // provided the source is that long. At or past the end the clamp gives 0, and the read
    // completes successfully with no frames.
    const int64_t at = r.position == kSeqPosition ? mCursor : r.position;
    const int64_t n = std::max<int64_t>(0, std::min(r.requested, kSourceFrames - at));
    for (int64_t i = 0; i < n; ++i) Put(r.frames, i, static_cast<int32_t>(at + i + 1));
    // The half-open range puts the tag into the read that covers its frame, so a stream read in
    // pieces does not carry it on both sides of a boundary. The position is counted from the start
    // of the stream, not of the read.
    if (kTagPosition >= at && kTagPosition < at + n) r.GetSideband().Insert(socket_test::Tag(kTagId), kTagPosition);
    // Positioned reads move the cursor as well: a sequential read after them continues where they
    // stopped.
    mCursor = at + n;
    return r.Complete(kResultSuccess, n);
  }
  int64_t DoGetLength() override { return kSourceFrames; }

 private:
  // The buffer's own traits decide how an id is stored, which lets one template serve both
  // flavours. A video slot holds a counted pointer and has to be assigned; writing an integer over
  // it would destroy the reference.
  static void Put(const CFramePointer& frames, int64_t i, int32_t id) {
    if (frames.traits.IsRaw()) {
      reinterpret_cast<int32_t*>(frames.data)[i] = id;
    } else {
      VideoFrameSlot(frames, i) = video_test::IdFrame(id);
    }
  }
  int64_t mCursor = 0;
};

// Appends in order of arrival and ignores the request's position for ids, so a filter that
// repeats, drops or reorders frames shows up in the ids vector.
template <class Push>
class TIdSink : public Push {
 public:
  template <class... Args>
  explicit TIdSink(Args&&... args) : Push(args...) {}
  std::vector<int32_t> ids;
  Entries tags;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    for (int64_t i = 0; i < r.requested; ++i) {
      ids.push_back(r.frames.traits.IsRaw() ? reinterpret_cast<int32_t*>(r.frames.data)[i]
                                            : video_test::IdOf(VideoFrameSlot(r.frames, i)));
    }
    for (const CSidebandListItem& item : r.GetSideband()) tags.emplace_back(item.position, socket_test::TagId(item.tag));
    return r.Complete(kResultSuccess, r.requested);
  }
};

void ExpectSameTraits(const CDataSocket& filter, const CDataSocket& end) {
  EXPECT_EQ(filter.GetTraits().unitSize, end.GetTraits().unitSize);
  EXPECT_EQ(filter.GetTraits().raw, end.GetTraits().raw);
  EXPECT_EQ(filter.GetTraits().ops, end.GetTraits().ops);
}

// Image streams of raw int32 elements: the image sockets impose no element
// kind of their own.
struct ImageFlavour {
  using Pull = CImageForwardPullSocket;
  using Push = CImageForwardPushSocket;
  using Pump = CImageForwardPumpSocket;
  using Source = TIdSource<CImagePullSocket>;
  using Sink = TIdSink<CImagePushSocket>;

  static CCountedPtr<Source> MakeSource() { return CCountedPtr<Source>(new Source(socket_test::Int32Traits())); }
  static CCountedPtr<Sink> MakeTarget() { return CCountedPtr<Sink>(new Sink(socket_test::Int32Traits())); }
  static CImagePumpSocketPtr MakePump(const CCountedPtr<Source>& s, const CCountedPtr<Sink>& t) {
    return CImagePumpSocketPtr(new CImagePumpSocket(s, t, nullptr, nullptr));
  }
  static CFrameArray MakeFrames(int64_t n) {
    CFrameArray a;
    CFrameArray::Allocate(a, CFramePointer(socket_test::Int32Traits(), nullptr), n, true);
    return a;
  }
  static void FillFrames(CFrameArray& a, int64_t n) {
    // Same numbering as TIdSource, beginning at 1, so expected ids agree between reading and
    // writing cases and a zeroed element cannot pass for a frame.
    for (int64_t i = 0; i < n; ++i) reinterpret_cast<int32_t*>(a.data)[i] = static_cast<int32_t>(i + 1);
  }
  static std::vector<int32_t> Ids(const CFramePointer& v, int64_t n) { return socket_test::ValuesAt(v, n); }
  static std::vector<int32_t> Written(const Sink& t) { return t.ids; }
  static Entries WrittenTags(const Sink& t) { return t.tags; }
  static void CheckUsage(CFrameOps& ops, const CFramePointer& v, int64_t n) {
    // Raw elements are charged by size: for n = 3 that is 12 bytes and 3 frames.
    EXPECT_EQ(ops.GetResourceUsage(v, n, kResourceMainMemoryBytes, nullptr), 4 * n);
    EXPECT_EQ(ops.GetResourceUsage(v, n, kResourceFrameCount, nullptr), n);
  }
  static void CheckTraits(const CDataSocket& filter, const CDataSocket& end) {
    ExpectSameTraits(filter, end);
    EXPECT_EQ(filter.GetTraits().unitSize, 4);
  }
};

// Offers the same static names as ImageFlavour, so that either can be the first argument of TCase.
// Its elements are slots for frame objects and can therefore be empty, which raw elements cannot.
struct VideoFlavour {
  using Pull = CVideoForwardPullSocket;
  using Push = CVideoForwardPushSocket;
  using Pump = CVideoForwardPumpSocket;
  using Source = TIdSource<CVideoPullSocket>;
  using Sink = TIdSink<CVideoPushSocket>;

  static CCountedPtr<Source> MakeSource() { return CCountedPtr<Source>(new Source(CRelayLoggerPtr())); }
  static CCountedPtr<Sink> MakeTarget() { return CCountedPtr<Sink>(new Sink(CRelayLoggerPtr())); }
  static CVideoPumpSocketPtr MakePump(const CCountedPtr<Source>& s, const CCountedPtr<Sink>& t) {
    return CVideoPumpSocketPtr(new CVideoPumpSocket(s, t, CAbstractFrameConverterPtr(), GetDefaultVideoConversion(),
                                                    nullptr, nullptr, false));
  }
  static CFrameArray MakeFrames(int64_t n) { return video_test::FrameSlots(n); }
  static void FillFrames(CFrameArray& a, int64_t n) {
    for (int64_t i = 0; i < n; ++i) VideoFrameSlot(a, i) = video_test::IdFrame(static_cast<int32_t>(i + 1));
  }
  static std::vector<int32_t> Ids(const CFramePointer& v, int64_t n) { return video_test::IdsOf(v, n); }
  static std::vector<int32_t> Written(const Sink& t) { return t.ids; }
  static Entries WrittenTags(const Sink& t) { return t.tags; }
  // Counted frames: one per frame object, none for an empty slot.
  static void CheckUsage(CFrameOps& ops, const CFramePointer& v, int64_t n) {
    EXPECT_EQ(ops.GetResourceUsage(v, n, kResourceFrameCount, nullptr), n);
    // Needs n of at least 1 and empties slot 0 of the caller's buffer, so ids have to be read
    // before this check. For n = 3 the count goes from 3 to 2 while the array keeps its length.
    VideoFrameSlot(v, 0).Clear();
    EXPECT_EQ(ops.GetResourceUsage(v, n, kResourceFrameCount, nullptr), n - 1);
  }
  static void CheckTraits(const CDataSocket& filter, const CDataSocket& end) {
    ExpectSameTraits(filter, end);
    EXPECT_EQ(filter.GetTraits().ops, MakeVideoFrameTraits().ops);
  }
};

// Pairs each filter template with the directions it is instantiated for. Only listed cases run, so
// a new line in the header needs its TCase here and in VideoCases, which spells the list out in
// full to fit in its extra case.
template <class F>
using AllDirections = ::testing::Types<
    TCase<F, TBalanceMeterSocket, kPull>, TCase<F, TBalanceMeterSocket, kPush>, TCase<F, TBalanceMeterSocket, kPump>,
    TCase<F, TFrameRateMeasuringSocket, kPull>, TCase<F, TFrameRateMeasuringSocket, kPush>,
    TCase<F, TFrameRateMeasuringSocket, kPump>, TCase<F, TThroughputMeasuringSocket, kPull>,
    TCase<F, TThroughputMeasuringSocket, kPush>, TCase<F, TThroughputMeasuringSocket, kPump>,
    TCase<F, TPacedSocket, kPull>, TCase<F, TPacedSocket, kPush>, TCase<F, TPacedSocket, kPump>,
    TCase<F, TDiverterSocket, kPull>, TCase<F, TDiverterSocket, kPush>, TCase<F, TDiverterSocket, kPump>,
    TCase<F, TNonReentrantCheckSocket, kPull>, TCase<F, TNonReentrantCheckSocket, kPush>,
    TCase<F, TNonReentrantCheckSocket, kPump>, TCase<F, TAuxParFilterSocket, kPush>,
    TCase<F, TPartialWriteTimeoutsGeneratorSocket, kPush>, TCase<F, TBlockAlignmentSocket, kPull>,
    TCase<F, TForcedFrameCountSocket, kPull>, TCase<F, TInputCachingSocket, kPull>,
    TCase<F, TInputSequentializerSocket, kPull>, TCase<F, TOutageGeneratorSocket, kPull>,
    TCase<F, TPacketAdapterSocket, kPull>, TCase<F, TPartialReadTimeoutsGeneratorSocket, kPull>>;

INSTANTIATE_TYPED_TEST_SUITE_P(Image, FilterMatrix, AllDirections<ImageFlavour>);
// The video flavour has the time-stamp translator as well.
using VideoCases = ::testing::Types<
    TCase<VideoFlavour, TBalanceMeterSocket, kPull>, TCase<VideoFlavour, TBalanceMeterSocket, kPush>,
    TCase<VideoFlavour, TBalanceMeterSocket, kPump>, TCase<VideoFlavour, TFrameRateMeasuringSocket, kPull>,
    TCase<VideoFlavour, TFrameRateMeasuringSocket, kPush>, TCase<VideoFlavour, TFrameRateMeasuringSocket, kPump>,
    TCase<VideoFlavour, TThroughputMeasuringSocket, kPull>, TCase<VideoFlavour, TThroughputMeasuringSocket, kPush>,
    TCase<VideoFlavour, TThroughputMeasuringSocket, kPump>, TCase<VideoFlavour, TPacedSocket, kPull>,
    TCase<VideoFlavour, TPacedSocket, kPush>, TCase<VideoFlavour, TPacedSocket, kPump>,
    TCase<VideoFlavour, TDiverterSocket, kPull>, TCase<VideoFlavour, TDiverterSocket, kPush>,
    TCase<VideoFlavour, TDiverterSocket, kPump>, TCase<VideoFlavour, TNonReentrantCheckSocket, kPull>,
    TCase<VideoFlavour, TNonReentrantCheckSocket, kPush>, TCase<VideoFlavour, TNonReentrantCheckSocket, kPump>,
    TCase<VideoFlavour, TAuxParFilterSocket, kPush>, TCase<VideoFlavour, TPartialWriteTimeoutsGeneratorSocket, kPush>,
    TCase<VideoFlavour, TTimestampWriteTranslatorSocket, kPush>, TCase<VideoFlavour, TBlockAlignmentSocket, kPull>,
    TCase<VideoFlavour, TForcedFrameCountSocket, kPull>, TCase<VideoFlavour, TInputCachingSocket, kPull>,
    TCase<VideoFlavour, TInputSequentializerSocket, kPull>, TCase<VideoFlavour, TOutageGeneratorSocket, kPull>,
    TCase<VideoFlavour, TPacketAdapterSocket, kPull>, TCase<VideoFlavour, TPartialReadTimeoutsGeneratorSocket, kPull>>;
INSTANTIATE_TYPED_TEST_SUITE_P(Video, FilterMatrix, VideoCases);


// Shared by every TVideoClocked meter and advanced by FeedFrames, so elapsed time depends on the
// frames fed and not on the speed of the machine. It counts nanoseconds, as kVideoMs puts 1000000
// units in a millisecond.
int64_t gVideoClock = 0;
constexpr int64_t kVideoMs = 1000000;

template <class S>
class TVideoClocked : public S {
 public:
  using S::S;

 protected:
  int64_t ReadClock() override { return gVideoClock; }
};

// Writes n frames every 10 ms for 2 s: ids, or empty slots.
void FeedFrames(CDataPushSocket& socket, bool empty) {
  for (int32_t i = 0; i < 200; ++i) {
    gVideoClock += 10 * kVideoMs;
    CFrameArray frames = VideoFlavour::MakeFrames(1);
    if (!empty) VideoFlavour::FillFrames(frames, 1);
    CDataSocketRequest r(frames, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    ASSERT_EQ(socket.Write(r), 1);
  }
}

TEST(VideoFrameRateMeasuringSocket, CountsFrameObjectsOnly) {
  using CMeter = TVideoClocked<TFrameRateMeasuringSocket<CVideoForwardPushSocket>>;
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty slots" : "frames");
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
    CCountedPtr<CMeter> meter(new CMeter(VideoFlavour::MakeTarget(), 0.0, CStringBuilder("Cam"), logger, 0.1,
                                         int64_t{0}, 0.5, int64_t{1000 * kVideoMs}, false));
    gVideoClock = 0;
    FeedFrames(*meter, empty);
    std::vector<std::string> estimates;
    for (const CRecordedLine& line : logger->Lines()) {
      if (line.text.find("estimate") != std::string::npos) estimates.push_back(line.text);
    }
    if (empty) {
      // No frame object, no unit: no window ever closes.
      EXPECT_TRUE(estimates.empty());
      EXPECT_EQ(meter->GetEstimate(), 0.0);
    } else {
      // 100 frames a second, half of it taken by the first window.
      ASSERT_FALSE(estimates.empty());
      EXPECT_EQ(estimates[0], "Cam: frame rate estimate is now 50.00 frames/sec.");
    }
    // Empty slots still take up positions, although the meter counts no units for them.
    EXPECT_EQ(meter->GetPosition(), 200);
  }
}

// Seeded alike, the video read generator shortens exactly the reads the
// data instance does (one process-wide sequence of draws).
TEST(VideoPartialReadTimeoutsGenerator, FollowsTheDataInstancesDraws) {
  // 3600 * 1000 ms is one hour: a finite deadline that does not run out while the test reads.
  const CSocketDeadline soon(UTimeBase::Now() + int64_t{3600} * 1000 * kVideoMs);
  // Each read asks for the whole source from explicit position 0, so a shortened read does not
  // affect what the next one can get and the counts reflect the draws alone.
  const auto reads = [&](CDataPullSocket& socket, auto makeFrames) {
    std::vector<int64_t> counts;
    for (int32_t i = 0; i < 40; ++i) {
      CFrameArray frames = makeFrames();
      CDataSocketRequest r(frames, kSourceFrames, 0, nullptr, soon, nullptr, 0);
      counts.push_back(socket.Read(r));
    }
    return counts;
  };
  // The seed is set right before each run, and the data run is finished before the second seeding.
  // Interleaving the two sockets would give each of them a part of the other's draws.
  CPartialTimeoutsGenerator::SeedRandom(92);
  CCountedPtr<TPartialReadTimeoutsGeneratorSocket<CDataForwardPullSocket>> data(
      new TPartialReadTimeoutsGeneratorSocket<CDataForwardPullSocket>(
          CCountedPtr<socket_test::CRecordingSource>(new socket_test::CRecordingSource(kSourceFrames)), 0.7, 0.4,
          false));
  const std::vector<int64_t> expected = reads(*data, [] { return ImageFlavour::MakeFrames(kSourceFrames); });
  CPartialTimeoutsGenerator::SeedRandom(92);
  CCountedPtr<TPartialReadTimeoutsGeneratorSocket<CVideoForwardPullSocket>> video(
      new TPartialReadTimeoutsGeneratorSocket<CVideoForwardPullSocket>(VideoFlavour::MakeSource(), 0.7, 0.4, false));
  EXPECT_EQ(reads(*video, [] { return VideoFlavour::MakeFrames(kSourceFrames); }), expected);
  // Guards against an empty proof: among the 40 reads at least one must be whole and at least one
  // not, otherwise two generators that always or never shorten would compare equal as well.
  EXPECT_NE(std::count(expected.begin(), expected.end(), kSourceFrames), 0);
  EXPECT_NE(std::count(expected.begin(), expected.end(), kSourceFrames), 40);
}

}  // namespace picture_filter_matrix
