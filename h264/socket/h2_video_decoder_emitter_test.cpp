// The hardware/software switch of the H.264 emitter, driven as the run
// thread drives it (ApplyEmitterChanges with the processor at intra
// pictures), on a processor that is built but not running: a parameter-set
// tracker in slot 1 and a fake hardware blitter in slot 2 whose manager
// report the test sets, a clock the test steps, and a sink that answers the
// OTF probe as told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "frames/testing/memory_hub.h"
#include "codec/bit_source_managers.h"
#include "h264/socket/h2_video_decoder_emitter.h"
#include "h264/syntax/parameter_set_tracker.h"
#include "h264/processor/processor.h"
#include "video/testing/video_test_sockets.h"

namespace {

using memory_hub_test::CMemoryHub;
using memory_hub_test::MemorySpec;

// A hardware blitter whose manager reports what the test says.
class CFakeHardwareBlitter : public H2ParameterSetTracker, public H2HardwareManagerReport {
 public:
  // The tracker base makes the fake a real blitter that the processor accepts, and the report base
  // is what the emitter's cast on slot 2 finds.
  CFakeHardwareBlitter() : H2ParameterSetTracker(true) {}
  bool FailedToInitialize() override { return failedToInitialize; }
  double GetSuccessRatio(int32_t limit, int32_t* count) override {
    // Kept so that a test can see which outcome limit the emitter passed in.
    askedLimit = limit;
    *count = failedToInitialize ? 1000 : counted;
    // After a failed initialization the answer is 0.0 over 1000 pictures, which would by itself
    // cross both failure-rate limits.
    return failedToInitialize ? 0.0 : ratio;
  }
  // Records the source and then still runs the tracker's own inheritance, so the re-enable path
  // does its real work.
  bool InheritState(const CCountedPtr<D2IduroriBase>& other) override {
    inheritedFrom = other.Get();
    return H2ParameterSetTracker::InheritState(other);
  }

  bool failedToInitialize = false;
  double ratio = 1.0;
  int32_t counted = 0;
  // -1 means that the ratio was never asked for.
  int32_t askedLimit = -1;
  // Compared by address only; the fake does not own it.
  D2IduroriBase* inheritedFrom = nullptr;
};

class CFakeHardwareParameters : public H2HardwareDecodingPath {
 public:
  explicit CFakeHardwareParameters(const CAbstractFrameDevicePtr& d) : device(d) {}
  CAbstractFrameDevicePtr GetDevice() override { return device; }
  bool IsHardwareParameters() override { return true; }
  // Describes the "hardware" surface as ordinary memory, so no graphics device is needed and the
  // sink's record of the probe can be read like any other.
  CAbstractFrameSpec GetDecodedFrameSpec(const CImageTraits& traits) override { return MemorySpec(traits); }
  void SetPixelRetriever(const H2HardwarePixelRetrieverPtr& r) override { retriever = r; }
  D2IduroriBasePtr MakeBlitter() override {
    // A null blitter sends TryReEnable down the path that gives hardware up.
    if (!canMakeBlitter) return D2IduroriBasePtr();
    // A second reference is kept here, so the tests can count the blitters made and still read one
    // after the processor has dropped it.
    made.push_back(CCountedPtr<CFakeHardwareBlitter>(new CFakeHardwareBlitter()));
    return D2IduroriBasePtr(made.back().Get());
  }

  CAbstractFrameDevicePtr device;
  H2HardwarePixelRetrieverPtr retriever;
  bool canMakeBlitter = true;
  std::vector<CCountedPtr<CFakeHardwareBlitter>> made;
};

class CClockedEmitter : public H2VideoDecoderEmitter {
 public:
  using H2VideoDecoderEmitter::H2VideoDecoderEmitter;
  // In nanoseconds, like the retry delays. It moves only when a test adds to it, so a delay can be
  // hit to the exact nanosecond.
  int64_t now = 1000000000000;

 protected:
  int64_t CurrentTime() override { return now; }
};

class CFixedAgent : public CHardwareDecodingDisablingAgent {
 public:
  bool ShouldDisable() override {
    // Counting the calls lets a test tell a retry that asked the agent from one that was still
    // waiting.
    ++asked;
    return answer;
  }
  bool answer = false;
  int32_t asked = 0;
};

// A sink that asks for a memory frame of format, or nothing (format 0).
CCountedPtr<video_test::CListSink> SinkWanting(int32_t format) {
  // With format 0 the answer is left as the sink was constructed, and ChooseOTFMode gets no memory
  // format from it.
  CCountedPtr<video_test::CListSink> sink(new video_test::CListSink());
  if (format != 0) {
    CImageTraits traits;
    traits.mFormat = CImageFormat(format);
    traits.SetSize(640, 480);
    sink->answer = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, MemorySpec(traits));
  }
  return sink;
}

// Holds one emitter and one processor at a time, each by counted pointer, so a test may call Build
// again and replace them for its next case.
class H2EmitterSwitchTest : public ::testing::Test {
 protected:
  // The order matters: the emitter needs the sink and the parameters, the processor needs the
  // emitter for its first output mode, and the blitters need the processor.
  void Build(bool hardware, int32_t sinkFormat = 0, const CImageConversionPars* transform = nullptr) {
    sink = SinkWanting(sinkFormat);
    CAbstractFrameDevicePtr device = hub.devices->FindOrMakeDeviceForSpec(
        CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), kMapModeAny, kFrameSubtypeDefault),
        true, true);
    if (hardware) parameters = new CFakeHardwareParameters(device);
    // The agent is handed over here, so a test that wants one has to set it before calling Build.
    emitter = new CClockedEmitter(hub.hub, CVideoPushSocketPtr(sink.Get()), H2HardwarePixelRetrieverPtr(), transform,
                                  CCancelableOperationAgentPtr(),
                                  H2HardwareDecodingPathPtr(parameters.Get()), CHardwareDecodingDisablingAgentPtr(agent.Get()),
                                  -0x7FFFFFFF);
    manager = new CBitSourceInlineManager(empty, 0, CRelayLoggerPtr());
    const CDeinterlaceMode deinterlace(1, 1);
    // The first output mode comes from ChooseOTFMode, which already puts a question to the sink
    // when the transform is an identity. Tests that look at sink->asked clear it first.
    processor = new H2Processor(CBitSourceManagerPtr(manager.Get()), XDVideoEmitterPtr(emitter.Get()),
                                CRelayLoggerPtr(), emitter->ChooseOTFMode(hardware), &deinterlace, nullptr, false, 1,
                                0, 0, -1, 0, nullptr, nullptr);
    // A software build ends with slots 1 and 2 empty, which is the processor without a tracker
    // that the emitter must cope with.
    if (!hardware) return;
    tracker = new H2ParameterSetTracker(true);
    // The emitter looks for the tracker in slot 1 and the hardware blitter in slot 2 by number, so
    // a different slot would make the tests that follow meaningless.
    ASSERT_EQ(processor->AddBlitter(D2IduroriBasePtr(tracker.Get())), 1);
    blitter = new CFakeHardwareBlitter();
    ASSERT_EQ(processor->AddBlitter(D2IduroriBasePtr(blitter.Get())), 2);
    processor->SetPrimaryBlitterIndex(2);
  }
  // Looping tests call this by hand after each case and the framework calls it once more at the
  // end, so it has to work on a fixture already torn down and on one without parameters.
  void TearDown() override {
    processor.Clear();
    if (parameters != nullptr) parameters->retriever.Clear();
  }

  void Apply() { emitter->ApplyEmitterChanges(processor.Get()); }
  int32_t State() const { return emitter->GetHardwareDecodingState(); }
  // The fake blitter in slot 2 (null when none).
  CFakeHardwareBlitter* Slot2() const { return dynamic_cast<CFakeHardwareBlitter*>(processor->GetBlitter(2).Get()); }
  // Searches everything recorded since the fixture was made. In a looping test that includes the
  // lines of earlier cases.
  bool Logged(const std::string& text) const {
    for (const CRecordedLine& line : hub.logger->Lines()) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Checks every effect of a turn-off together: empty slot, software primary, tracker keeping
  // slices, no device given out. It reads the tracker, so it is meant for fixtures built with
  // hardware.
  void ExpectSoftware() const {
    EXPECT_EQ(processor->GetBlitter(2), nullptr);
    EXPECT_EQ(processor->GetPrimaryBlitterIndex(), 0);
    EXPECT_TRUE(tracker->keepIntraSlice);
    EXPECT_EQ(emitter->GetHardwareDecodingDevice(), nullptr);
  }
  // Starting -> Enabled -> one health check with the report as set.
  void RunUntilChecked(double ratio, int32_t counted) {
    // The first call only moves Starting to Enabled and does not read the ratio, so the report can
    // be set between the two calls.
    Apply();
    ASSERT_EQ(State(), kHardwareEnabled);
    Slot2()->ratio = ratio;
    Slot2()->counted = counted;
    // The second call is the health check; the state it leaves is for the test to judge.
    Apply();
  }

  // Declared first and therefore destroyed last, after the emitter and processor that log through
  // it.
  CMemoryHub hub;
  uint8_t empty[64] = {};
  CCountedPtr<video_test::CListSink> sink;
  CCountedPtr<CFakeHardwareParameters> parameters;
  CCountedPtr<CFixedAgent> agent;
  CCountedPtr<CClockedEmitter> emitter;
  CCountedPtr<CBitSourceInlineManager> manager;
  H2ProcessorPtr processor;
  CCountedPtr<H2ParameterSetTracker> tracker;
  CCountedPtr<CFakeHardwareBlitter> blitter;
};

// Walks both edges of the failure rule. Each case starts from a fresh fixture, so turn-off counts
// do not add up.
TEST_F(H2EmitterSwitchTest, FailureRateTurnsOffOnlyBelowHalfOverTenPictures) {
  struct Case {
    double ratio;
    int32_t counted;
    bool turnsOff;
    // The logged rate is the failure share, not the ratio: 0.4 becomes (1.0 - 0.4) * 100 = 60.00.
    // Null where nothing is logged.
    const char* percent;
  };
  const Case cases[] = {
      {0.0, 9, false, nullptr},  // too few pictures counted
      {0.5, 10, false, nullptr}, // half is not below half
      {0.4, 10, true, "60.00% out of 10 recent pictures"},
      {1.0, 0, false, nullptr},  // nothing counted yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio << " over " << c.counted);
    Build(true);
    RunUntilChecked(c.ratio, c.counted);
    // The value of kSuccessLimit, written out so that a change of the constant shows up here.
    EXPECT_EQ(blitter->askedLimit, 2);
    if (c.turnsOff) {
      EXPECT_EQ(State(), kHardwareRetryShort);
      EXPECT_EQ(emitter->GetTurnOffCount(), 1);
      EXPECT_TRUE(Logged(std::string("High hardware-decoding failure rate detected (") + c.percent +
                         ",) turning off hardware decoding for now."));
      ExpectSoftware();
    } else {
      // Passing the check moves the state on from Enabled, so this also proves that the check ran.
      EXPECT_EQ(State(), kHardwareConfirmed);
      EXPECT_EQ(processor->GetPrimaryBlitterIndex(), 2);
      EXPECT_EQ(emitter->GetHardwareDecodingDevice(), parameters->device);
    }
    TearDown();
  }
}

// Covers the failure seen in the Starting state, before hardware has decoded under the emitter's
// watch.
TEST_F(H2EmitterSwitchTest, FailedInitialisationEndsHardwareAtOnce) {
  Build(true);
  // Set before the first Apply, so the Starting branch is the one that reads it.
  blitter->failedToInitialize = true;
  Apply();
  EXPECT_EQ(State(), kHardwareDisabled);
  EXPECT_TRUE(Logged("Turning off hardware decoding because it failed to initialize."));
  // This branch stores Disabled itself and does not go through TurnOff, hence no turn-off is
  // counted.
  EXPECT_EQ(emitter->GetTurnOffCount(), 0);
  ExpectSoftware();
  // Disabled is final, however long one waits.
  emitter->now += 3600 * H2VideoDecoderEmitter::kRetryLongDelay;
  Apply();
  EXPECT_EQ(State(), kHardwareDisabled);
  // An empty list shows that no new blitter was even requested, not just that none was installed.
  EXPECT_EQ(parameters->made.size(), 0u);
}

// Checks the exact end of the short delay and the hand-over of the tracker's state to the new
// blitter.
TEST_F(H2EmitterSwitchTest, ShortRetryReEnablesAfterFiveSecondsWithTheTrackersState) {
  Build(true);
  RunUntilChecked(0.0, 32);
  ASSERT_EQ(State(), kHardwareRetryShort);
  // One nanosecond before the retry is due: CurrentTime is still below turn-off time plus delay,
  // so nothing may happen.
  emitter->now += H2VideoDecoderEmitter::kRetryShortDelay - 1;
  Apply();
  EXPECT_EQ(State(), kHardwareRetryShort);
  EXPECT_EQ(parameters->made.size(), 0u);
  // Now the clock equals the due time, and equality is enough.
  emitter->now += 1;
  Apply();
  EXPECT_EQ(State(), kHardwareEnabled);
  EXPECT_TRUE(Logged("Attempting to re-enable hardware decoding (total failures: 1)."));
  ASSERT_EQ(parameters->made.size(), 1u);
  // The blitter in the slot is the newly made one, not the one the fixture installed.
  EXPECT_EQ(Slot2(), parameters->made[0].Get());
  // The source must be the tracker in slot 1, the blitter that stayed in place while hardware was
  // off.
  EXPECT_EQ(parameters->made[0]->inheritedFrom, tracker.Get());
  // Keeping the intra slice ends once the new blitter has inherited it.
  EXPECT_FALSE(tracker->keepIntraSlice);
  EXPECT_EQ(processor->GetPrimaryBlitterIndex(), 2);
}

// Follows a request through its long delay and past it, as long as the agent insists.
TEST_F(H2EmitterSwitchTest, ExternalRequestWaitsThirtySecondsAndWhileTheAgentAsks) {
  agent = new CFixedAgent();
  agent->answer = true;
  Build(true);
  // A perfect ratio over 32 pictures leaves the agent's answer as the only reason to turn off.
  RunUntilChecked(1.0, 32);
  EXPECT_EQ(State(), kHardwareRetryLong);
  EXPECT_TRUE(Logged("Turning off hardware decoding because of an external request."));
  ExpectSoftware();
  // Five seconds would be enough for a short retry, so staying put shows that the long delay is in
  // force.
  emitter->now += H2VideoDecoderEmitter::kRetryShortDelay;
  Apply();
  EXPECT_EQ(State(), kHardwareRetryLong);
  // Now 35 s after the turn-off, beyond the 30 s delay, so only the agent still stands in the way.
  emitter->now += H2VideoDecoderEmitter::kRetryLongDelay;
  const int32_t asked = agent->asked;
  Apply();  // due, but the agent still asks for software
  // Exactly one question per picture start once the delay is over.
  EXPECT_EQ(agent->asked, asked + 1);
  EXPECT_EQ(State(), kHardwareRetryLong);
  EXPECT_EQ(parameters->made.size(), 0u);
  agent->answer = false;
  // The clock has not moved since the refusal: the re-enable follows at once because a refusal
  // does not restart the delay.
  Apply();
  EXPECT_EQ(State(), kHardwareEnabled);
}

// Runs the full cycle of turn-off and re-enable until the count reaches kMaxTurnOffs.
TEST_F(H2EmitterSwitchTest, TheTenthTurnOffIsFinal) {
  Build(true);
  // Leaves Starting, so each pass of the loop begins in Enabled.
  Apply();
  for (int32_t i = 1; i <= H2VideoDecoderEmitter::kMaxTurnOffs; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(Slot2(), nullptr);
    // Every re-enable brings a new fake whose report starts out good, so the bad figures have to
    // be set again in each pass.
    Slot2()->ratio = 0.0;
    Slot2()->counted = 32;
    Apply();
    EXPECT_EQ(emitter->GetTurnOffCount(), i);
    // Passes 1 to 9 go to RetryShort and come back after five seconds; pass 10 must not, so the
    // final state is left for the checks after the loop.
    if (i < H2VideoDecoderEmitter::kMaxTurnOffs) {
      ASSERT_EQ(State(), kHardwareRetryShort);
      emitter->now += H2VideoDecoderEmitter::kRetryShortDelay;
      Apply();
      ASSERT_EQ(State(), kHardwareEnabled);
    }
  }
  EXPECT_EQ(State(), kHardwareDisabled);
  ExpectSoftware();
}

// A retry that gets no blitter is not repeated: the state goes from RetryShort to Disabled.
TEST_F(H2EmitterSwitchTest, AnUnspawnableBlitterEndsHardware) {
  Build(true);
  RunUntilChecked(0.0, 32);
  // Turned off only now, after the first turn-off, so that the failure hits the re-enable.
  parameters->canMakeBlitter = false;
  emitter->now += H2VideoDecoderEmitter::kRetryShortDelay;
  Apply();
  EXPECT_EQ(State(), kHardwareDisabled);
  EXPECT_TRUE(Logged("Unspawnable hardware decoding blitter, sticking with software decoding"));
  EXPECT_EQ(processor->GetBlitter(2), nullptr);
}

// Two ways for a stream to lack hardware: no tracker at all, and a tracker whose partner in slot 2
// is missing.
TEST_F(H2EmitterSwitchTest, ProcessorWithoutTrackerOrHardwareBlitterSettlesOnSoftware) {
  Build(false);
  // Already decided by the constructor, before any picture; the Apply below must leave it that
  // way.
  EXPECT_EQ(State(), kHardwareDisabled);
  Apply();
  EXPECT_EQ(State(), kHardwareDisabled);

  Build(true);
  // Primary is moved first, in the same order the emitter uses, so the index does not point at the
  // slot being emptied.
  processor->SetPrimaryBlitterIndex(0);
  processor->RemoveBlitter(2);
  Apply();  // the parameters were made but no hardware blitter landed
  EXPECT_EQ(State(), kHardwareDisabled);
}

// The sink names no format here, so the two fallbacks of ChooseOTFMode show the switch: planar
// 4:2:0 with hardware, none in software.
TEST_F(H2EmitterSwitchTest, SwitchingToSoftwareRechoosesTheOTFMode) {
  Build(true);
  ASSERT_EQ(processor->GetOTFMode().GetFormat(), kFormatYUV420P);
  RunUntilChecked(0.0, 32);
  EXPECT_EQ(processor->GetOTFMode().GetFormat(), kFormatAny);
  EXPECT_TRUE(Logged(std::string("Changing OTF mode to ") + GetImageFormatName(kFormatAny) +
                     " because hardware decoding was changed to false."));
  // The way back must choose again as well; otherwise hardware surfaces would be left with no
  // memory format to land in.
  emitter->now += H2VideoDecoderEmitter::kRetryShortDelay;
  Apply();
  EXPECT_EQ(processor->GetOTFMode().GetFormat(), kFormatYUV420P);
  EXPECT_TRUE(Logged(std::string("Changing OTF mode to ") + GetImageFormatName(kFormatYUV420P) +
                     " because hardware decoding was changed to true."));
}

// Covers both decoding modes with a wish, without one, and with a transform that makes the wish
// irrelevant.
TEST_F(H2EmitterSwitchTest, OTFModeFollowsTheDownstreamWish) {
  struct Case {
    int32_t wish;
    bool hardware;
    bool identity;
    int32_t mode;
    int32_t probedFormat;  // 0: not probed
  };
  const Case cases[] = {
      {0, false, true, kFormatAny, kFormatYUV420P},
      {0, true, true, kFormatYUV420P, kFormatNV12},
      {kFormatNV12, false, true, kFormatNV12, kFormatYUV420P},
      {kFormatYUYV, true, true, kFormatYUYV, kFormatNV12},
      {kFormatNV12, false, false, kFormatAny, 0},  // a transform converts anyway
      {kFormatNV12, true, false, kFormatYUV420P, 0},
  };
  CImageConversionPars mirrored;
  // Any transform that is no identity would do; it makes ChooseOTFMode skip the socket.
  mirrored.mRotation = kRotationVertical;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wish " << c.wish << " hardware " << c.hardware << " identity " << c.identity);
    Build(c.hardware, c.wish, c.identity ? nullptr : &mirrored);
    // Build has already asked once for the processor's first mode, and only the call below is to
    // be counted.
    sink->asked.clear();
    EXPECT_EQ(emitter->ChooseOTFMode(c.hardware).GetFormat(), c.mode);
    if (c.probedFormat == 0) {
      // No question at all, not merely an answer that was ignored.
      EXPECT_TRUE(sink->asked.empty());
    } else {
      // One probe per choice, in the decoder's own output format: NV12 with hardware, planar 4:2:0
      // in software.
      ASSERT_EQ(sink->asked.size(), 1u);
      const CAbstractFrameSpec& probe = sink->asked[0].mSpec;
      EXPECT_EQ(probe.GetTraits().GetFormatId(), c.probedFormat);
      EXPECT_EQ(probe.GetTraits().GetWidth(), 640);
      EXPECT_EQ(probe.GetTraits().GetHeight(), 480);
      EXPECT_EQ(probe.GetFrameType(), kFrameTypeMemoryBuffer);
    }
    TearDown();
  }
}

// The pipeline takes the camera's format only after the stream started: the
// OTF mode chosen at the start (BGRA) follows the new wish (NV12) at the next
// picture start, so pictures are not made BGRA and then NV12. A wish the
// processor already has, or one already answered, probes nothing.
TEST_F(H2EmitterSwitchTest, OTFModeFollowsALaterWishAtThePictureStart) {
  Build(false, kFormatBGRA);
  ASSERT_EQ(processor->GetOTFMode().GetFormat(), kFormatBGRA);
  CImageTraits traits;
  traits.mFormat = CImageFormat(kFormatBGRA);
  traits.SetSize(64, 32);
  const CAbstractFramePtr picture = hub.hub->GetDeviceSet()->MakeFrame(MemorySpec(traits));
  ASSERT_NE(picture, nullptr);
  // Emission asks the sink; the conversion itself is not what is tested.
  auto emit = [&] {
    CAbstractFramePtr out;
    // The conversion's result is ignored. The call is made because it lets the emitter learn what
    // the sink wants now, which RefreshOutputFormat reads afterwards.
    emitter->ConvertFrame(out, picture);
  };

  emit();  // the wish is the OTF mode: nothing to do
  sink->asked.clear();
  // Returns at the comparison with the processor's current mode, before any probe.
  emitter->RefreshOutputFormat(processor.Get());
  EXPECT_TRUE(sink->asked.empty());

  CImageTraits nv12;
  nv12.mFormat = CImageFormat(kFormatNV12);
  nv12.SetSize(64, 32);
  sink->answer = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, MemorySpec(nv12));
  emit();
  // Learning the new wish during emission must not touch the processor; the change waits for
  // RefreshOutputFormat.
  EXPECT_EQ(processor->GetOTFMode().GetFormat(), kFormatBGRA);  // only at a picture start
  // Drops the question asked by the emission, so the next count covers the refresh alone.
  sink->asked.clear();
  emitter->RefreshOutputFormat(processor.Get());
  EXPECT_EQ(sink->asked.size(), 1u);  // the probe
  EXPECT_EQ(processor->GetOTFMode().GetFormat(), kFormatNV12);
  EXPECT_TRUE(Logged(std::string("Changing OTF mode to ") + GetImageFormatName(kFormatNV12) +
                     " because the downstream socket asks for another format."));

  sink->asked.clear();
  // The wish is still NV12 and has been answered, so the refresh ends before it asks the sink.
  emitter->RefreshOutputFormat(processor.Get());
  EXPECT_TRUE(sink->asked.empty());
}

// The hand-over of decoded surfaces: an inner retriever that answers as
// told, a sink whose wish the test sets, buffers from the emitter's pool.
class CFakeRetriever : public H2HardwarePixelRetriever {
 public:
  CFakeRetriever() : H2HardwarePixelRetriever(CRelayLoggerPtr()) {}
  // Copies no pixels: it notes its arguments and returns the result set by the test, which is
  // enough to see whether and how the emitter delegated.
  int32_t RetrieveAndConvert(const CAbstractFramePtr& frame, const CImageBufferSpec& destination,
                             const CImageRect& crop, int32_t maxWidth, int32_t maxHeight,
                             const XDOTFBufferPtr& buffer) override {
    ++calls;
    lastFrame = frame.Get();
    lastBuffer = buffer.Get();
    // Only the address is kept, for comparison while the caller's object is still alive.
    lastDestination = &destination;
    lastCrop = crop;
    lastMaxWidth = maxWidth;
    lastMaxHeight = maxHeight;
    return result;
  }
  const CImageBufferSpec* lastDestination = nullptr;
  CImageRect lastCrop;
  int32_t lastMaxWidth = 0, lastMaxHeight = 0;
  int32_t result = 0;
  int32_t calls = 0;
  CAbstractFrame* lastFrame = nullptr;
  XDOTFBuffer* lastBuffer = nullptr;
};

// A valid buffer of the wrong class, on which the emitter's cast to CVideoDecoderOTFBuffer must
// fail.
class CPlainOTFBuffer : public XDOTFBuffer {};

// Each case after the first breaks a single condition of the direct copy, so a condition that is
// no longer tested makes its own case fail.
TEST(H2EmitterRetrieval, CopiesDirectlyOnlyWhenTheSinkTakesTheBuffersMemory) {
  enum Wish { kBufferSpec, kOtherFormat, kNothing };
  struct Case {
    const char* name;
    bool inner;
    int32_t innerResult;
    Wish wish;
    bool flipped;  // a transform that is no identity
    // Differs from "was tried": when the copy fails, the inner retriever was called but its work
    // does not stand.
    bool direct;   // the inner retriever's copy stands
  };
  const Case cases[] = {
      {"the sink takes the buffer's memory", true, 0, kBufferSpec, false, true},
      {"no inner retriever", false, 0, kBufferSpec, false, false},
      {"the copy fails", true, kResultFail, kBufferSpec, false, false},
      {"the sink wants another format", true, 0, kOtherFormat, false, false},
      {"the sink names nothing", true, 0, kNothing, false, false},
      {"the transform flips", true, 0, kBufferSpec, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMemoryHub hub;
    CCountedPtr<video_test::CListSink> sink(new video_test::CListSink());
    CCountedPtr<CFakeRetriever> inner(new CFakeRetriever());
    inner->result = c.innerResult;
    CImageConversionPars flip;
    flip.SetRotation(2);  // vertical
    // Built without hardware parameters, so its state is Disabled; retrieval does not look at the
    // state.
    H2VideoDecoderEmitterPtr emitter(new H2VideoDecoderEmitter(
        hub.hub, CVideoPushSocketPtr(sink.Get()),
        c.inner ? H2HardwarePixelRetrieverPtr(inner.Get()) : H2HardwarePixelRetrieverPtr(),
        c.flipped ? &flip : nullptr, CCancelableOperationAgentPtr(), H2HardwareDecodingPathPtr(),
        CHardwareDecodingDisablingAgentPtr(), -0x7FFFFFFF));
    CImageTraits traits;
    traits.mFormat = CImageFormat(kFormatNV12, kNormalPlaneOrder);
    traits.SetSize(64, 32);
    XDOTFBufferPtr buffer, surfaceHolder;
    emitter->MakeOTFBuffer(&buffer, traits);
    // The second buffer only lends its frame to play the decoded surface, which gives a surface
    // distinct from the target buffer's own frame.
    emitter->MakeOTFBuffer(&surfaceHolder, traits);
    auto* otf = dynamic_cast<CVideoDecoderOTFBuffer*>(buffer.Get());
    ASSERT_NE(otf, nullptr);
    const CAbstractFramePtr surface = dynamic_cast<CVideoDecoderOTFBuffer*>(surfaceHolder.Get())->GetFrame();
    ASSERT_NE(surface, nullptr);
    if (c.wish == kBufferSpec) {
      // The sink gives the same answer to both questions of TakesRetrievedPixels: it is CPU
      // memory, and it equals the buffer's spec.
      sink->answer = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, otf->GetFrame()->GetSpec());
    } else if (c.wish == kOtherFormat) {
      CImageTraits other = traits;
      other.mFormat = CImageFormat(kFormatYUV420P, kNormalPlaneOrder);
      // Still CPU memory, so the first question passes and only the exact comparison can reject
      // it.
      sink->answer = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, MemorySpec(other));
    }

    const CImageBufferSpec destination(traits);
    // Four different values, and different limits in the call below, so that swapped or dropped
    // arguments would be noticed.
    const CImageRect crop(1, 2, 3, 4);
    // 0 in every case, the failed copy included, because the surface is then attached instead.
    EXPECT_EQ(emitter->RetrieveAndConvert(surface, destination, crop, 60, 28, buffer), 0);
    // The conditions under which the inner retriever is called at all, whatever it returns.
    const bool tried = c.inner && c.wish == kBufferSpec && !c.flipped;
    EXPECT_EQ(inner->calls, tried ? 1 : 0);
    if (tried) {
      // Everything the manager gave reaches the inner retriever unchanged.
      EXPECT_EQ(inner->lastFrame, surface.Get());
      EXPECT_EQ(inner->lastBuffer, buffer.Get());
      EXPECT_EQ(inner->lastDestination, &destination);
      EXPECT_EQ(inner->lastCrop, crop);
      EXPECT_EQ(inner->lastMaxWidth, 60);
      EXPECT_EQ(inner->lastMaxHeight, 28);
    }
    // A surface not copied goes with the buffer, to be converted at emission.
    EXPECT_EQ(otf->GetRemoteFrame(), c.direct ? CAbstractFramePtr() : surface);
    bool loggedFailure = false;
    for (const CRecordedLine& line : hub.logger->Lines()) {
      // The number is checked as signed decimal text, the form in which the log line prints the
      // inner retriever's result.
      if (line.text.find("Error -2147467259 (") != std::string::npos &&
          line.text.find(") retrieving pixels for frame, trying conversion instead.") != std::string::npos) {
        loggedFailure = true;
      }
    }
    // Only a failed copy is logged as an error; the cases that never tried one must stay silent.
    EXPECT_EQ(loggedFailure, c.innerResult != 0);
    // Detaches the surface again, so the buffer does not hold on to another buffer's frame while
    // the case is torn down.
    otf->SetRemoteFrame(CAbstractFramePtr());
  }
}

// Covers the arguments RetrieveAndConvert turns down, and the stop call that ends in the log line.
TEST(H2EmitterRetrieval, RefusesWhatIsNoDecoderBufferAndLogsTheClearing) {
  CMemoryHub hub;
  CCountedPtr<video_test::CListSink> sink(new video_test::CListSink());
  H2VideoDecoderEmitterPtr emitter(new H2VideoDecoderEmitter(
      hub.hub, CVideoPushSocketPtr(sink.Get()), H2HardwarePixelRetrieverPtr(), nullptr,
      CCancelableOperationAgentPtr(), H2HardwareDecodingPathPtr(), CHardwareDecodingDisablingAgentPtr(),
      -0x7FFFFFFF));
  CImageTraits traits;
  traits.mFormat = CImageFormat(kFormatNV12, kNormalPlaneOrder);
  traits.SetSize(64, 32);
  XDOTFBufferPtr buffer;
  emitter->MakeOTFBuffer(&buffer, traits);
  const CAbstractFramePtr surface = dynamic_cast<CVideoDecoderOTFBuffer*>(buffer.Get())->GetFrame();
  const CImageBufferSpec destination(traits);
  const CImageRect crop;
  // All three refusals return kResultPointer: a buffer of another class, a null buffer and a null
  // surface.
  EXPECT_EQ(emitter->RetrieveAndConvert(surface, destination, crop, 64, 32, XDOTFBufferPtr(new CPlainOTFBuffer())),
            kResultPointer);
  EXPECT_EQ(emitter->RetrieveAndConvert(surface, destination, crop, 64, 32, XDOTFBufferPtr()), kResultPointer);
  EXPECT_EQ(emitter->RetrieveAndConvert(CAbstractFramePtr(), destination, crop, 64, 32, buffer), kResultPointer);
  // A refused call leaves the buffer as it was, with no surface attached.
  EXPECT_EQ(dynamic_cast<CVideoDecoderOTFBuffer*>(buffer.Get())->GetRemoteFrame(), nullptr);
  EXPECT_EQ(emitter->GetInnerRetriever(), nullptr);

  // The back-ends stop the retriever when their library stops.
  emitter->StopRetrieving();
  bool logged = false;
  for (const CRecordedLine& line : hub.logger->Lines()) {
    if (line.text.find("Remote frame pointer clearing requested.") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
