/*
 * Runs the shared filter test matrix over the sound forward sockets and then checks what is
 * particular to sound. SoundFlavour supplies the matrix with sources, targets, pumps and frames in
 * 16-bit stereo, where each frame carries its own number so that lost or reordered frames can be
 * seen. The later tests cover format checks in the diverter, rate measurement on a clock moved by
 * hand, and time-out generators that must draw the same random sequence as their data
 * counterparts. That clock and that sequence are shared state, so those tests set them before use.
 */
#include "audio/sockets/sound_filter_sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/testing/sound_socket_fakes.h"
#include "base/testing/recording_logger.h"
#include "sockets/testing/filter_matrix.h"

namespace filter_matrix {
FILTER_MATRIX_MAKER(TAmplitudeMeasuringSocket, 1024);
}  // namespace filter_matrix

namespace sound_filter_matrix {

using namespace filter_matrix;
using socket_test::Entries;

// 16-bit stereo: sample frame i holds id i + 1 in both channels.
constexpr CSoundTraits kStereo16(2, 2, 48000);

// The ids start at 1, so a frame left at zero can't pass for a real one. n must stay below 32,767,
// since the 16-bit id has to be able to exceed it for the loop to end.
std::vector<uint8_t> StereoFrames(int64_t n) {
  std::vector<int16_t> samples;
  for (int16_t id = 1; id <= n; ++id) samples.insert(samples.end(), {id, id});
  return sound_test::BytesOf(samples);
}

// Steps 4 bytes per frame and takes the first sample of each pair; the right channel is not looked
// at. The memcpy avoids reading an int16_t from a byte buffer that may not be aligned for it.
std::vector<int32_t> LeftSamples(const uint8_t* data, int64_t n) {
  std::vector<int32_t> ids;
  for (int64_t i = 0; i < n; ++i) {
    int16_t left = 0;
    std::memcpy(&left, data + 4 * i, sizeof(left));
    ids.push_back(left);
  }
  return ids;
}

// A type without GetSoundTraits must derive from CSoundTraits for the cast to compile. The branch
// not taken is discarded at compile time, so sockets with the getter need no such base.
template <class S>
const CSoundTraits& SoundTraitsOf(const S& socket) {
  if constexpr (requires { socket.GetSoundTraits(); }) {
    return socket.GetSoundTraits();
  } else {
    return static_cast<const CSoundTraits&>(socket);
  }
}

// Everything the filter matrix needs to know about sound, as types and static functions. TCase
// takes it as its first argument, so the same test bodies can run on sound frames.
struct SoundFlavour {
  using Pull = CSoundForwardPullSocket;
  using Push = CSoundForwardPushSocket;
  using Pump = CSoundForwardPumpSocket;
  using Source = sound_test::CBytesSoundSource;
  using Sink = sound_test::CRecordingSoundTarget;

  static CCountedPtr<Source> MakeSource() {
    CCountedPtr<Source> source(new Source(kStereo16, StereoFrames(kSourceFrames)));
    source->tags = {{kTagPosition, kTagId}};
    return source;
  }
  static CCountedPtr<Sink> MakeTarget() { return CCountedPtr<Sink>(new Sink(kStereo16)); }
  static CSoundPumpSocketPtr MakePump(const CCountedPtr<Source>& s, const CCountedPtr<Sink>& t) {
    // The 16 is the pump's maximum chunk, so a transfer of more than 16 frames has to be made in
    // several steps. Source and target share one format.
    return CSoundPumpSocketPtr(new CSoundPumpSocket(s, t, CSampleRateConverterPars(), 16, nullptr, nullptr));
  }
  static CFrameArray MakeFrames(int64_t n) {
    CFrameArray a;
    CFrameArray::Allocate(a, CFramePointer(CDataTraits::Raw(4), nullptr), n, true);
    return a;
  }
  static void FillFrames(CFrameArray& a, int64_t n) {
    const std::vector<uint8_t> bytes = StereoFrames(n);
    // Copies 4 * n bytes without a check, so the array must already hold at least n frames.
    std::memcpy(a.data, bytes.data(), bytes.size());
  }
  static std::vector<int32_t> Ids(const CFramePointer& v, int64_t n) { return LeftSamples(v.data, n); }
  static std::vector<int32_t> Written(const Sink& t) {
    return LeftSamples(t.bytes.data(), static_cast<int64_t>(t.bytes.size() / 4));
  }
  static Entries WrittenTags(const Sink& t) { return t.sideband; }
  // Raw sample frames: their bytes, one frame each.
  static void CheckUsage(CFrameOps& ops, const CFramePointer& v, int64_t n) {
    EXPECT_EQ(ops.GetResourceUsage(v, n, kResourceMainMemoryBytes, nullptr), 4 * n);
    EXPECT_EQ(ops.GetResourceUsage(v, n, kResourceFrameCount, nullptr), n);
  }
  // Compares a filter with the socket at its end: the frame operations must be the very same
  // object, and the sound format must match field by field.
  template <class S, class E>
  static void CheckTraits(const S& filter, const E& end) {
    EXPECT_EQ(filter.GetTraits().unitSize, 4);
    EXPECT_NE(filter.GetTraits().raw, 0);
    EXPECT_EQ(filter.GetTraits().ops, end.GetTraits().ops);
    const CSoundTraits& own = SoundTraitsOf(filter);
    const CSoundTraits& other = SoundTraitsOf(end);
    EXPECT_EQ(own.GetSampleType(), other.GetSampleType());
    EXPECT_EQ(own.GetChannelCount(), other.GetChannelCount());
    EXPECT_EQ(own.GetSampleRate(), other.GetSampleRate());
    // The literal catches the case where both sides agree on a wrong rate.
    EXPECT_EQ(own.GetSampleRate(), 48000);
  }
};

using F = SoundFlavour;
using SoundCases = ::testing::Types<
    TCase<F, TBalanceMeterSocket, kPull>, TCase<F, TBalanceMeterSocket, kPush>, TCase<F, TBalanceMeterSocket, kPump>,
    TCase<F, TFrameRateMeasuringSocket, kPull>, TCase<F, TFrameRateMeasuringSocket, kPush>,
    TCase<F, TFrameRateMeasuringSocket, kPump>, TCase<F, TThroughputMeasuringSocket, kPull>,
    TCase<F, TThroughputMeasuringSocket, kPush>, TCase<F, TThroughputMeasuringSocket, kPump>,
    TCase<F, TPacedSocket, kPull>, TCase<F, TPacedSocket, kPush>, TCase<F, TPacedSocket, kPump>,
    TCase<F, TDiverterSocket, kPull>, TCase<F, TDiverterSocket, kPush>, TCase<F, TDiverterSocket, kPump>,
    TCase<F, TNonReentrantCheckSocket, kPull>, TCase<F, TNonReentrantCheckSocket, kPush>,
    TCase<F, TNonReentrantCheckSocket, kPump>, TCase<F, TAmplitudeMeasuringSocket, kPull>,
    TCase<F, TAmplitudeMeasuringSocket, kPush>, TCase<F, TAuxParFilterSocket, kPush>,
    TCase<F, TPartialWriteTimeoutsGeneratorSocket, kPush>, TCase<F, TTimestampWriteTranslatorSocket, kPush>,
    TCase<F, TBlockAlignmentSocket, kPull>, TCase<F, TForcedFrameCountSocket, kPull>,
    TCase<F, TInputCachingSocket, kPull>, TCase<F, TInputSequentializerSocket, kPull>,
    TCase<F, TOutageGeneratorSocket, kPull>, TCase<F, TPacketAdapterSocket, kPull>,
    TCase<F, TPartialReadTimeoutsGeneratorSocket, kPull>>;
// The cases pair each filter with the directions that the header declares for it. An instance
// added there needs a line in SoundCases, or the matrix will not run it.
INSTANTIATE_TYPED_TEST_SUITE_P(Sound, FilterMatrix, SoundCases);

// A thrown code of 0 stands for no exception. Type 14 has the same 4-byte stereo frame as type 2
// but the other byte order, so a check of the frame size alone would let it through.
TEST(SoundDiverterSocket, RefusesAnotherSoundFormat) {
  CCountedPtr<sound_test::CRecordingSoundTarget> target(new sound_test::CRecordingSoundTarget(kStereo16));
  struct Case {
    const char* name;
    CSoundTraits traits;
    UlqResult thrown;
  } const cases[] = {
      {"same format", kStereo16, 0},
      {"other rate", CSoundTraits(2, 2, 44100), kSocketParameterError},
      {"other channel count", CSoundTraits(2, 1, 48000), kSocketParameterError},
      {"other sample type, same frame size", CSoundTraits(14, 2, 48000), kSocketParameterError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer is of the plain data type, so the compiler can't tell the formats apart and the
    // diverter has to find the sound traits at run time.
    CDataPushSocketPtr divert(new sound_test::CRecordingSoundTarget(c.traits));
    EXPECT_EQ(socket_test::CodeThrownBy([&] {
                CCountedPtr<TDiverterSocket<CSoundForwardPushSocket>> s(
                    new TDiverterSocket<CSoundForwardPushSocket>(target, divert));
              }),
              c.thrown);
  }
  // A divert socket with matching frames but no sound traits is refused too.
  CDataPushSocketPtr plain(new socket_test::CRecordingTarget());
  EXPECT_EQ(socket_test::CodeThrownBy([&] {
              CCountedPtr<TDiverterSocket<CSoundForwardPushSocket>> s(
                  new TDiverterSocket<CSoundForwardPushSocket>(target, plain));
            }),
            kSocketParameterError);
}


// The time the measuring sockets below see; the tests move it by hand.
int64_t gSoundClock = 0;
// The clock counts nanoseconds: a million of them make one millisecond.
constexpr int64_t kSoundMs = 1000000;

// Puts the hand-moved clock under any measuring socket and inherits its constructors. While S
// itself is being constructed the override is not yet in effect, as with any virtual function.
template <class S>
class TSoundClocked : public S {
 public:
  using S::S;

 protected:
  int64_t ReadClock() override { return gSoundClock; }
};

// Sends silent frames at the sequential position, so successive calls continue one another, and
// returns the count the socket reports.
int64_t WriteStereo(CDataPushSocket& socket, int64_t frames) {
  std::vector<uint8_t> bytes(static_cast<size_t>(4 * frames));
  CDataSocketRequest r(CFramePointer(CDataTraits::Raw(4), bytes.data()), frames, kSeqPosition, nullptr,
                       CSocketDeadline::Forever(), nullptr, 0);
  return socket.Write(r);
}

TEST(SoundFrameRateMeasuringSocket, ReportsSampleFramesPerSecond) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<sound_test::CRecordingSoundTarget> target(new sound_test::CRecordingSoundTarget(kStereo16));
  using CMeter = TSoundClocked<TFrameRateMeasuringSocket<CSoundForwardPushSocket>>;
  CCountedPtr<CMeter> meter(new CMeter(target, 0.0, CStringBuilder("Mic"), logger, 0.1, int64_t{0}, 0.1,
                                       int64_t{1000 * kSoundMs}, false));
  // 480 sample frames every 10 ms: 48,000 a second. The first write opens
  // the window; the one a second later closes it with the 100 writes after
  // the first counted.
  gSoundClock = 0;
  // The clock moves before each write, so the writes fall at 10, 20, up to 1,020 ms. The window
  // runs from 10 to 1,010 ms and holds 100 * 480 = 48,000 frames in one second. The last write
  // comes after the report and must not cause another.
  for (int32_t i = 0; i <= 101; ++i) {
    gSoundClock += 10 * kSoundMs;
    ASSERT_EQ(WriteStereo(*meter, 480), 480);
  }
  std::vector<std::string> lines;
  for (const CRecordedLine& line : logger->Lines()) lines.push_back(line.text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Mic started with alpha 0.100, minimum window 1s, report threshold 0.100, initial rate 0.000.",
                       "Mic: frame rate estimate is now 4800.00 frames/sec."}));
  // With alpha 0.1 and an initial rate of 0, the first window moves the estimate a tenth of the
  // way: 0.1 * 48,000 = 4,800.
  EXPECT_DOUBLE_EQ(meter->GetEstimate(), 4800.0);
  EXPECT_EQ(meter->GetPosition(), 102 * 480);
}

TEST(SoundThroughputMeasuringSocket, OutputStageTimesTheTargetWrite) {
  // A target whose write takes 5 ms of the clock.
  class CSlowTarget : public sound_test::CRecordingSoundTarget {
   public:
    CSlowTarget() : CRecordingSoundTarget(kStereo16) {}

   protected:
    int64_t DoWrite(CDataSocketRequest& r) override {
      // Time passes only inside the target's write, so any stage other than output measures zero.
      gSoundClock += 5 * kSoundMs;
      return CRecordingSoundTarget::DoWrite(r);
    }
  };
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  using CMeter = TSoundClocked<TThroughputMeasuringSocket<CSoundForwardPushSocket>>;
  CCountedPtr<CMeter> meter(new CMeter(CCountedPtr<CSlowTarget>(new CSlowTarget()), CStringBuilder("Out"), logger,
                                       0.1, int64_t{0}, 1.0, int64_t{0}));
  gSoundClock = 0;
  ASSERT_EQ(WriteStereo(*meter, 480), 480);
  // 480 frames in 5 ms of writing: 96,000 a second; the push stages before
  // the write took no time and are left out.
  EXPECT_DOUBLE_EQ(meter->GetRate(2), 96000.0);
  EXPECT_EQ(meter->GetRate(0), 0.0);
  ASSERT_EQ(WriteStereo(*meter, 480), 480);
  ASSERT_EQ(logger->Lines().size(), 1u);
  EXPECT_EQ(logger->Lines()[0].text, "Out: throughput estimates are now: 96000.000fps Output.");
}

// The partial time-out generators draw from one process-wide sequence:
// seeded alike, the sound instances shorten exactly the reads and writes
// the data instances do.
TEST(SoundPartialTimeoutsGenerators, FollowTheDataInstancesDraws) {
  // An hour ahead is a finite deadline that will not expire during the test, so short counts come
  // from the generator and not from real waiting.
  const CSocketDeadline soon(UTimeBase::Now() + int64_t{3600} * 1000 * kSoundMs);
  // Each read starts at position 0 and asks for the whole source, so a count below kSourceFrames
  // means that the read was cut short. The unit is the frame size in bytes and sizes the buffer.
  const auto reads = [&](CDataPullSocket& socket, int32_t unit) {
    std::vector<int64_t> counts;
    std::vector<uint8_t> frames(static_cast<size_t>(unit * kSourceFrames));
    for (int32_t i = 0; i < 40; ++i) {
      CDataSocketRequest r(CFramePointer(socket.GetTraits(), frames.data()), kSourceFrames, 0, nullptr, soon,
                           nullptr, 0);
      counts.push_back(socket.Read(r));
    }
    return counts;
  };
  const auto writes = [&](CDataPushSocket& socket, int32_t unit) {
    std::vector<int64_t> counts;
    std::vector<uint8_t> frames(static_cast<size_t>(unit * kSourceFrames));
    for (int32_t i = 0; i < 40; ++i) {
      CDataSocketRequest r(CFramePointer(socket.GetTraits(), frames.data()), kSourceFrames, kSeqPosition, nullptr,
                           soon, nullptr, 0);
      counts.push_back(socket.Write(r));
    }
    return counts;
  };
  // From the seed on, the order of draws matters: 40 reads, then 40 writes. The sound half below
  // must seed alike and keep that order, or the two halves would get different numbers.
  CPartialTimeoutsGenerator::SeedRandom(92);
  CCountedPtr<TPartialReadTimeoutsGeneratorSocket<CDataForwardPullSocket>> dataRead(
      new TPartialReadTimeoutsGeneratorSocket<CDataForwardPullSocket>(
          CCountedPtr<socket_test::CRecordingSource>(new socket_test::CRecordingSource(kSourceFrames)), 0.7, 0.4,
          false));
  const std::vector<int64_t> dataReads = reads(*dataRead, 4);
  CCountedPtr<TPartialWriteTimeoutsGeneratorSocket<CDataForwardPushSocket>> dataWrite(
      new TPartialWriteTimeoutsGeneratorSocket<CDataForwardPushSocket>(
          CCountedPtr<socket_test::CRecordingTarget>(new socket_test::CRecordingTarget()), 0.7, 0.4, false));
  const std::vector<int64_t> dataWrites = writes(*dataWrite, 4);

  CPartialTimeoutsGenerator::SeedRandom(92);
  CCountedPtr<TPartialReadTimeoutsGeneratorSocket<CSoundForwardPullSocket>> soundRead(
      new TPartialReadTimeoutsGeneratorSocket<CSoundForwardPullSocket>(SoundFlavour::MakeSource(), 0.7, 0.4, false));
  EXPECT_EQ(reads(*soundRead, 4), dataReads);
  CCountedPtr<TPartialWriteTimeoutsGeneratorSocket<CSoundForwardPushSocket>> soundWrite(
      new TPartialWriteTimeoutsGeneratorSocket<CSoundForwardPushSocket>(SoundFlavour::MakeTarget(), 0.7, 0.4,
                                                                         false));
  EXPECT_EQ(writes(*soundWrite, 4), dataWrites);
  // Some reads were shortened, some not.
  EXPECT_NE(std::count(dataReads.begin(), dataReads.end(), kSourceFrames), 0);
  // Together with the line above this rules out an empty comparison, in which both instances
  // shorten every read or none.
  EXPECT_NE(std::count(dataReads.begin(), dataReads.end(), kSourceFrames), 40);
  EXPECT_EQ(soundRead->GetEventCount(), dataRead->GetEventCount());
}

}  // namespace sound_filter_matrix
