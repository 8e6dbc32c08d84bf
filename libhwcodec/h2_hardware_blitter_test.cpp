// The hardware blitter under the real processor on small made-up streams
// (their slices are never reconstructed, so filler data serves): a sequence
// change replaces the manager, and when the replacement cannot be made the
// blitter refuses the pictures without reaching a manager while every frame
// still comes out; an empty job pool; the in-flight limit; a secondary
// hardware blitter beside the primary; the NAL-list dump line and the
// pipeline depth.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/objects/result.h"
#include "codec/bit_source_managers.h"
#include "h264/blitter/blitter_results.h"
#include "h264/processor/processor.h"
#include "h264/testing/fake_frame_store_host.h"
#include "h264/testing/fake_processor_services.h"
#include "h264/testing/h2_stream_builder.h"
#include "libhwcodec/h2_hardware_blitter.h"
#include "libhwcodec/testing/scripted_accelerator.h"

namespace {

using hwtest::CAccelerator;
using hwtest::CAcceleratorParameters;

// count I pictures, the first an IDR, each its own reference.
void AppendIntraPictures(H2StreamBuilder& stream, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    H2StreamBuilder::SliceSpec s;
    s.idr = i == 0;
    s.frameNum = i % 16;
    s.pocLsb = (2 * i) % 16;
    stream.Slice(s);
  }
}

D2IduroriBasePtr gHardwarePrimary;
D2IduroriBasePtr TakeHardwarePrimary(H2Processor*) {
  D2IduroriBasePtr blitter = gHardwarePrimary;
  gHardwarePrimary.Clear();
  return blitter;
}

class HardwareBlitterTest : public ::testing::Test {
 protected:
  void Make(bool reuse) {
    parameters = new CAcceleratorParameters(CRelayLoggerPtr(logger.Get()), &accelerator, false, 3, reuse);
    blitter = new H2HardwareBlitter(H2HardwareManagerParametersPtr(parameters.Get()));
  }
  // Runs the processor over the stream with the blitter as its primary; the
  // number of frames emitted.
  size_t Decode(const std::vector<uint8_t>& stream, const std::function<void(H2Processor&)>& before = nullptr) {
    std::vector<uint8_t> bytes(stream);
    bytes.resize(stream.size() + 16, 0);
    CCountedPtr<CFakePlaneEmitter> emitter(new CFakePlaneEmitter());
    CCountedPtr<CBitSourceInlineManager> manager(
        new CBitSourceInlineManager(bytes.data(), int32_t(stream.size()), CRelayLoggerPtr()));
    gHardwarePrimary = blitter.Get();
    const CDeinterlaceMode deinterlace(1, 1);
    H2ProcessorPtr processor(new H2Processor(CBitSourceManagerPtr(manager.Get()), XDVideoEmitterPtr(emitter.Get()),
                                             CRelayLoggerPtr(logger.Get()), CImageFormat(0), &deinterlace, nullptr,
                                             false, 1, 0, 0, -1, 0, nullptr, nullptr, TakeHardwarePrimary));
    if (before) before(*processor);
    processor->Start(false, CTaskSpec(false, umWait));
    EXPECT_FALSE(processor->IsRunning());
    processor.Clear();
    return emitter->emittedIds.size();
  }
  int32_t Lines(const std::string& text) const {
    int32_t n = 0;
    for (const auto& line : logger->Lines()) n += line.text.find(text) != std::string::npos;
    return n;
  }

  CCountedPtr<CDumpChannelLogger> logger{new CDumpChannelLogger()};
  CAccelerator accelerator;
  CCountedPtr<CAcceleratorParameters> parameters;
  CCountedPtr<H2HardwareBlitter> blitter;
};

TEST_F(HardwareBlitterTest, ASequenceChangeReplacesTheManagerAndWithoutOneEveryPictureIsRefused) {
  struct Case {
    bool replacementFails;
    int32_t jobs;      // decoded on the accelerator
    int32_t starts;    // "Starting hardware blitter" lines
  };
  for (const Case c : {Case{false, 10, 2}, Case{true, 4, 1}}) {
    SCOPED_TRACE(c.replacementFails);
    logger = new CDumpChannelLogger();
    accelerator.recycled.clear();
    accelerator.issued.clear();
    Make(true);
    H2StreamBuilder stream;
    stream.Sps(2, 2).Pps();
    AppendIntraPictures(stream, 4);
    // A larger picture: the decoder flushes and announces the change first.
    stream.Sps(3, 2).Pps();
    AppendIntraPictures(stream, 6);
    // The run's manager is made; the flush's replacement fails when asked to.
    parameters->failAfter = c.replacementFails ? parameters->made.load() + 1 : -1;
    EXPECT_EQ(Decode(stream.Bytes()), 10u);
    EXPECT_EQ(int32_t(accelerator.Recycled().size()), c.jobs);
    for (const auto& job : accelerator.Recycled()) EXPECT_EQ(job.disposition, kH2DispSuccess);
    EXPECT_EQ(Lines("Starting hardware blitter with traits "), c.starts);
    EXPECT_EQ(Lines("resetting DXVA manager at end-flush."), c.replacementFails ? 1 : 0);
    EXPECT_EQ(Lines("BeginPicture without a DXVA manager."), c.replacementFails ? 6 : 0);
    // The processor hears the refusal: the pipeline is not set up.
    EXPECT_EQ(Lines("BeginPicture() failed for primary blitter, error -1946681339"), c.replacementFails ? 6 : 0);
    EXPECT_EQ(Lines("session-complete"), 0);
  }
}

TEST_F(HardwareBlitterTest, WithAnEmptyPoolThePictureIsRefusedAndItsFrameStillComesOut) {
  Make(true);
  accelerator.poolEmpty = true;
  H2StreamBuilder stream;
  stream.Sps(2, 2).Pps();
  AppendIntraPictures(stream, 3);
  EXPECT_EQ(Decode(stream.Bytes()), 3u);
  EXPECT_EQ(Lines("Cannot allocate new DXVA picture."), 3);
  EXPECT_EQ(Lines("Error -1946681341 (Cannot allocate memory to resize internal buffer) preparing in-progress picture."),
            3);
  EXPECT_TRUE(accelerator.Issued().empty());
}

TEST_F(HardwareBlitterTest, AtMostFifteenPicturesAreInFlight) {
  Make(true);
  accelerator.hold = true;
  H2StreamBuilder stream;
  stream.Sps(2, 2).Pps();
  AppendIntraPictures(stream, 20);
  size_t emitted = 0;
  std::thread decoding([&] { emitted = Decode(stream.Bytes()); });
  ASSERT_TRUE(accelerator.WaitFor([&] { return accelerator.issued.size() >= 15; }));
  // The worker polls on; nothing more goes out while fifteen are in flight.
  int32_t polls = 0;
  ASSERT_TRUE(accelerator.WaitFor([&] { return (polls = accelerator.polls) > 0; }));
  ASSERT_TRUE(accelerator.WaitFor([&] { return accelerator.polls >= polls + 20; }));
  EXPECT_EQ(accelerator.Issued().size(), 15u);
  accelerator.hold = false;
  decoding.join();
  EXPECT_EQ(emitted, 20u);
  EXPECT_EQ(accelerator.maxInFlight, 15);
  EXPECT_EQ(accelerator.Recycled().size(), 20u);
}

TEST_F(HardwareBlitterTest, ASecondaryBlitterQueuesNothing) {
  Make(true);
  CAccelerator secondAccelerator;
  CCountedPtr<CAcceleratorParameters> secondParameters(
      new CAcceleratorParameters(CRelayLoggerPtr(logger.Get()), &secondAccelerator, false));
  const D2IduroriBasePtr secondary = secondParameters->MakeBlitter();
  H2StreamBuilder stream;
  stream.Sps(2, 2).Pps();
  AppendIntraPictures(stream, 5);
  EXPECT_EQ(Decode(stream.Bytes(), [&](H2Processor& processor) { EXPECT_EQ(processor.AddBlitter(secondary), 1); }),
            5u);
  EXPECT_EQ(accelerator.Recycled().size(), 5u);
  EXPECT_TRUE(secondAccelerator.Issued().empty());
  // Its jobs never reached its manager; the session's end let them go.
  for (const auto& job : secondAccelerator.Recycled()) EXPECT_EQ(job.disposition, kH2DispDiscarded);
}

TEST_F(HardwareBlitterTest, PipelineDepthCountsPicturesPerQueuedFrame) {
  Make(true);
  // No processor: three frames, plus the four beyond.
  EXPECT_EQ(blitter->GetPipelineDepth(), 7);
  EXPECT_EQ(blitter->GetRunningStats()->pipelineEstimate.load(), 3);
  // Only field pairs queued: two pictures per frame double the estimate.
  blitter->GetRunningStats()->AddQueued(kH2TopField, 2);
  blitter->GetRunningStats()->AddQueued(kH2BottomField, 2);
  EXPECT_EQ(blitter->GetPipelineDepth(), 7);
  EXPECT_EQ(blitter->GetRunningStats()->pipelineEstimate.load(), 6);
}

TEST(HardwareBlitterMadeTest, TheParametersMakeAHardwareBlitterTheEmitterCanRead) {
  CAccelerator accelerator;
  for (const int32_t mode : {0, 2, 3}) {
    CCountedPtr<CAcceleratorParameters> parameters(
        new CAcceleratorParameters(CRelayLoggerPtr(new CDumpChannelLogger()), &accelerator, false, mode));
    const D2IduroriBasePtr made = parameters->MakeBlitter();
    ASSERT_NE(made, nullptr);
    auto* report = dynamic_cast<H2HardwareManagerReport*>(made.Get());
    ASSERT_NE(report, nullptr);
    EXPECT_FALSE(report->FailedToInitialize());
    EXPECT_EQ(made->IsHardware(), mode != 0);
  }
}

}  // namespace
