// The performance controller's decisions (one-fourth output, weaving
// inhibited) over picture size, frame rate, target size and processor
// count, how they reach a decoder, and the latency and buffer sizes it
// computes with their log lines, against a model written from the rules
// (testdata/md_latency_vectors.py).
#include "mpeg/md_performance_controller.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "base/testing/recording_logger.h"
#include "codec/bit_source_managers.h"
#include "media/bitstream_tag.h"
#include "media/frame_traits.h"
#include "mpeg/md_processor.h"
#include "mpeg/testing/md_bit_writer.h"
#include "mpeg/testing/md_processor_run.h"

namespace {

// The machine the controller sees: the live feature bits (the kernels keep
// their builds) with the processor count, clock and hyperthreading bit
// replaced.
void SetMachine(int32_t processors, uint32_t mhz = 2000, bool hyperthreading = false) {
  // Starting from the live word keeps all other feature bits as they are. The override is global
  // and lasts until the fixture's TearDown calls ResetForTesting.
  CCPUFeatureWord word = CCPUFeatureWord::ReadLive();
  word.processorCount = processors;
  word.mhz = mhz;
  // kFeatureHyperthreading is a bit index, not a mask. The bit is set or cleared explicitly, so
  // the setting of the machine running the test cannot leak into a case.
  const uint32_t bit = 1u << kFeatureHyperthreading;
  word.word = hyperthreading ? word.word | bit : word.word & ~bit;
  CCPUFeatureWord::OverrideForTesting(word);
}

// A decoder whose stream facts the test sets; its commands are the real
// processor's (performed at once while it does not run) and are recorded.
class CStreamFactsDecoder : public MDProcessor {
 public:
  CStreamFactsDecoder(const CBitSourceManagerPtr& manager, const CRelayLoggerPtr& logger,
                      const CPreImageTraits* traits)
      : MDProcessor(manager, XDVideoEmitterPtr(), logger, CImageFormat(0), nullptr, traits, 0, 0, 0, 1, 0, 0,
                    0, 0, nullptr, nullptr) {}

  // A decoder without a sequence answers false and leaves both outputs untouched, which is how the
  // tests put the controller into its undecided state.
  bool GetPictureSize(int32_t* w, int32_t* h) override {
    if (!hasSize) return false;
    *w = width;
    *h = height;
    return true;
  }
  double GetFrameRate() override { return frameRate; }
  double GetBitRate() override { return bitRate; }
  int32_t GetBufferSize() override { return bufferSize; }
  // Keeps the delay the caller asked for and answers with the one set by the test, so the request
  // and the use of the answer can be checked separately.
  double GetInitialDelay(double wanted) override {
    askedDelay = wanted;
    return delay;
  }
  int32_t GetPictureLatency() override { return depth; }
  // The name is recorded before the call is forwarded, so the vector holds the order in which the
  // commands arrived. The real handler still runs, and the tests can read the result back from the
  // decoder.
  int32_t DoSetOTFImagingTraits(CCommandPtr& command, const CPreImageTraits* traits) override {
    commands.push_back("SetOTFImagingTraits");
    return MDProcessor::DoSetOTFImagingTraits(command, traits);
  }
  int32_t DoSetInhibitWeaveMode(CCommandPtr& command, const bool* inhibit) override {
    commands.push_back("SetInhibitWeaveMode");
    return MDProcessorCommon::DoSetInhibitWeaveMode(command, inhibit);
  }

  // The defaults describe a standard definition picture at 25 Hz, which gives a valid decision; a
  // test sets just the facts it varies.
  bool hasSize = true;
  int32_t width = 720;
  int32_t height = 576;
  double frameRate = 25.0;
  double bitRate = 0;
  int32_t bufferSize = 0;
  double delay = 0;
  // Starts at -1, a value no test asks for, so a decoder that was never asked is told apart from
  // one asked for 0.8.
  double askedDelay = -1;
  int32_t depth = 1;
  std::vector<std::string> commands;
};

// The controller keeps its processor facts in static state that outlives a test, and the feature
// word override is just as global. Both are therefore reset around each test, so that no test
// depends on which one ran before it.
class MDPerformanceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { MDPerformanceController::ResetProcessorInfoForTesting(); }
  void TearDown() override {
    // The decoder goes while the logger and the bit source manager it was given are still held by
    // the fixture.
    decoder.Clear();
    CCPUFeatureWord::ResetForTesting();
    MDPerformanceController::ResetProcessorInfoForTesting();
  }

  // The fixture's counted pointer holds the new decoder and the returned reference does not, so
  // the reference is good only until decoder is cleared or another one is made.
  CStreamFactsDecoder& MakeDecoder(const CPreImageTraits* traits = nullptr) {
    decoder = new CStreamFactsDecoder(CBitSourceManagerPtr(manager.Get()), CRelayLoggerPtr(logger.Get()), traits);
    return *decoder;
  }

  // Declared before the manager that points into it: members are destroyed in reverse order, so
  // the bytes outlive their reader. The manager is given a length of 0, and the 64 zero bytes
  // merely back its pointer.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64, 0);
  CCountedPtr<CBitSourceInlineManager> manager{new CBitSourceInlineManager(bytes.data(), 0, CRelayLoggerPtr())};
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CStreamFactsDecoder> decoder;
};

// ---------------------------------------------------------------------------
// Decisions

TEST_F(MDPerformanceControllerTest, DecisionTable) {
  // 4 * 2^30 is 2^32, or 0 in 32 bits. A wrapped product would pass as no larger than 720 and
  // wrongly choose one-fourth, so these rows fail unless the comparison is made without the wrap.
  constexpr int32_t kHuge = 1 << 30;  // four times it wraps to 0 in 32 bits
  // init: 0 the processor facts never taken, 1 taken, 2 taken with the
  // single-processor fallback off.
  struct Case {
    int32_t width, height;
    double rate;
    int32_t processors, init;
    int32_t targetWidth, targetHeight;
    bool enabled, noQuarter;
    bool valid, quarter, inhibit;
  };
  // The rows sit in pairs on either side of a limit. For 720 x 576, a target of 180 x 144 gives 4
  // * 180 = 720 and 4 * 144 = 576, which still fits; 181 gives 724 and does not. A target of -1 in
  // either dimension keeps full size, even on the one processor that reduces the same picture for
  // 1280 x 720.
  const Case cases[] = {
      // Standard definition: one-fourth only at four times the target.
      {720, 576, 25, 1, 1, 0, 0, true, false, true, true, false},
      {720, 576, 25, 1, 1, 0, 0, true, true, true, false, false},
      {720, 576, 25, 4, 1, 180, 144, true, false, true, true, false},
      {720, 576, 25, 4, 1, 181, 144, true, false, true, false, false},
      {720, 576, 25, 1, 1, 180, 145, true, false, true, false, false},
      {720, 576, 25, 4, 1, kHuge, 144, true, false, true, false, false},
      {720, 576, 25, 4, 1, 180, kHuge, true, false, true, false, false},
      // Weaving: above 35 Hz, 1440 wide or 720 high on one processor.
      {720, 576, 50, 1, 1, 1280, 720, true, false, true, false, true},
      {720, 576, 50, 2, 1, 1280, 720, true, false, true, false, false},
      {720, 576, 35, 1, 1, 1280, 720, true, false, true, false, false},
      {720, 576, 35.5, 1, 1, 1280, 720, true, false, true, false, true},
      {1440, 576, 25, 1, 2, 1280, 720, true, false, true, false, true},
      {1439, 576, 25, 1, 2, 1280, 720, true, false, true, false, false},
      {720, 720, 25, 1, 2, 1280, 720, true, false, true, false, true},
      {720, 719, 25, 1, 2, 1280, 720, true, false, true, false, false},
      // High definition: one processor reduces it unless the fallback is off.
      {1920, 1080, 25, 1, 1, 1280, 720, true, false, true, true, true},
      {1920, 1080, 25, 1, 2, 1280, 720, true, false, true, false, true},
      {1920, 1080, 25, 2, 1, 1280, 720, true, false, true, false, false},
      {1920, 1080, 50, 4, 1, 480, 270, true, false, true, true, false},
      {1920, 1080, 25, 4, 1, 481, 270, true, false, true, false, false},
      {1920, 1080, 25, 1, 1, -1, 270, true, false, true, false, true},
      {1920, 1080, 25, 1, 1, 480, -1, true, false, true, false, true},
      {1920, 1080, 25, 1, 1, 1280, 720, false, false, true, false, true},
      {1920, 1080, 25, 1, 1, 1280, 720, true, true, true, false, true},
      // Before the facts are taken every machine decides as one processor.
      {1920, 1080, 25, 4, 0, 1280, 720, true, false, true, true, true},
      // No frame rate: no decision.
      {720, 576, 0, 1, 1, 0, 0, true, false, false, false, false},
      {720, 576, -25, 1, 1, 0, 0, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " @" << c.rate << " on " << c.processors
                                    << " init " << c.init << " target " << c.targetWidth << "x"
                                    << c.targetHeight << (c.enabled ? "" : " disabled")
                                    << (c.noQuarter ? " noQuarter" : ""));
    // The order matters: replace the machine, forget the stored facts, then take them again. The
    // facts are taken once, so without the reset each row would decide with the processor count of
    // an earlier one.
    SetMachine(c.processors);
    MDPerformanceController::ResetProcessorInfoForTesting();
    // With init 0 the stored count stays at its reset value of 1 whatever SetMachine said. Passing
    // true, for init 2, turns the single-processor fallback off.
    if (c.init != 0) MDPerformanceController::InitializeProcessorInfo(c.init == 2);
    // Everything but the geometry byte must survive Apply.
    CPreImageTraits start;
    // Every field gets a value of its own, so two swapped fields would show as well as a lost one.
    // The fractions are exact in binary and can be compared with EXPECT_EQ.
    start.mOverscan = CImageRect(1.5, 2.5, 3.5, 4.5);
    start.mForcedAllocWidth = 640;
    start.mForcedAllocHeight = 480;
    start.mColorSpec = CColorSpec(0x01020304u);
    // The half-height geometry is neither of the two possible outcomes: a valid decision has to
    // replace it, and an invalid one has to leave it. The other bits must come through both ways.
    start.mGeometry = kGeometryFlipBit | 0x2A00u | kGeometryHalfHeight;
    CStreamFactsDecoder& d = MakeDecoder(&start);
    // The facts are in place before the controller is built, so whichever of the calls below
    // refreshes the decision reads this row's values.
    d.width = c.width;
    d.height = c.height;
    d.frameRate = c.rate;
    MDPerformanceControllerPtr controller(new MDPerformanceController(decoder.Get(), c.noQuarter));
    controller->SetEnabled(c.enabled);
    controller->SetTargetSize(c.targetWidth, c.targetHeight);
    EXPECT_EQ(controller->IsValid(), c.valid);
    EXPECT_EQ(controller->GetQuarterSize(), c.quarter);
    EXPECT_EQ(controller->GetInhibitWeave(), c.inhibit);

    controller->ApplyChanges();
    const CPreImageTraits after = d.GetOTFImagingTraits();
    // Without a valid decision ApplyChanges must send nothing at all, not a default of full size
    // with weaving allowed.
    if (!c.valid) {
      EXPECT_TRUE(d.commands.empty());
      EXPECT_EQ(after.mGeometry, start.mGeometry);
    } else {
      // Both commands are expected, imaging traits first, even when the decision is full size with
      // weaving allowed, as for 720 x 576 at 35 Hz with a 1280 x 720 target.
      EXPECT_EQ(d.commands, (std::vector<std::string>{"SetOTFImagingTraits", "SetInhibitWeaveMode"}));
      EXPECT_EQ(after.mGeometry, kGeometryFlipBit | 0x2A00u | (c.quarter ? kGeometryOneFourth : kGeometryNormal));
      EXPECT_EQ(d.GetInhibitWeaveMode(), c.inhibit);
    }
    EXPECT_EQ(after.mOverscan.left, 1.5);
    EXPECT_EQ(after.mOverscan.top, 2.5);
    EXPECT_EQ(after.mOverscan.right, 3.5);
    EXPECT_EQ(after.mOverscan.bottom, 4.5);
    EXPECT_EQ(after.mForcedAllocWidth, 640);
    EXPECT_EQ(after.mForcedAllocHeight, 480);
    EXPECT_EQ(after.mColorSpec.mSpec, 0x01020304u);
    // The controller is released before the decoder it is registered with, so the next row starts
    // with neither.
    controller.Clear();
    decoder.Clear();
  }
}

TEST_F(MDPerformanceControllerTest, RegistersRefreshesAndLetsGo) {
  SetMachine(1);
  CStreamFactsDecoder& d = MakeDecoder();
  // The size is withheld before the controller is built, so it has to register with the decoder
  // without being able to decide anything.
  d.hasSize = false;
  MDPerformanceControllerPtr controller(new MDPerformanceController(decoder.Get(), false));
  EXPECT_EQ(d.GetPerformanceController(), controller.Get());
  EXPECT_EQ(controller->GetTargetWidth(), 0);
  EXPECT_EQ(controller->GetTargetHeight(), 0);
  EXPECT_TRUE(controller->IsEnabled());
  // No picture size yet: nothing decided, nothing applied.
  EXPECT_FALSE(controller->IsValid());
  controller->ApplyChanges();
  EXPECT_TRUE(d.commands.empty());

  // The decoder's sequence change refreshes; the 0 x 0 target makes every
  // picture four times too large.
  d.hasSize = true;
  // Called by hand here, in the decoder's place; the new size is not noticed until this call.
  controller->SequenceChanged();
  EXPECT_TRUE(controller->IsValid());
  EXPECT_TRUE(controller->GetQuarterSize());

  // SetEnabled refreshes on a change only: the stale size stays until then.
  d.width = 1920;
  // The decision still belongs to 720 x 576, where 25 Hz allows weaving on one processor. A
  // refresh would see 1920 >= 1440 and inhibit it, so GetInhibitWeave tells whether
  // SetEnabled(true) refreshed.
  d.height = 1080;
  controller->SetEnabled(true);
  EXPECT_FALSE(controller->GetInhibitWeave());
  // Disabling stops the reduction to one-fourth but not the weaving decision, which comes from the
  // new size.
  controller->SetEnabled(false);
  EXPECT_FALSE(controller->GetQuarterSize());
  EXPECT_TRUE(controller->GetInhibitWeave());
  controller->SetEnabled(true);
  EXPECT_TRUE(controller->GetQuarterSize());

  // A refresh without a size drops the decision again.
  d.hasSize = false;
  // SetTargetSize refreshes too, and a failed size query must invalidate the earlier decision
  // instead of leaving it in force. Without a valid decision nothing counts as reduced below the
  // target.
  controller->SetTargetSize(10, 10);
  EXPECT_FALSE(controller->IsValid());
  EXPECT_FALSE(controller->IsReducedBelowTarget());

  // The decoder's release is the controller's: it never calls it again.
  decoder.Clear();
  // The controller holds no reference that keeps the decoder alive; its pointer becomes null when
  // the fixture lets go. The reference d must not be used from here on.
  EXPECT_EQ(controller->GetDecoder(), nullptr);
  // With no decoder a refresh must come out undecided, and ApplyChanges must have nothing to send
  // to.
  controller->SetTargetSize(0, 0);
  EXPECT_FALSE(controller->IsValid());
  controller->ApplyChanges();

  // Neither discards a picture nor aborts.
  CFrameTraits traits;
  EXPECT_FALSE(controller->ShouldDiscardPicture(traits, nullptr, 1, nullptr));
  EXPECT_FALSE(controller->ShouldAbort());
  EXPECT_TRUE(controller->AcceptSequence(true));
}

// A picture counts as reduced below the target when one-fourth output was chosen and the result
// misses the target in width or height. 1920 x 1080 reduces to 480 x 270: a target of 480 x 270 is
// met, while 480 x 271 needs 4 * 271 = 1084 lines and is missed.
TEST_F(MDPerformanceControllerTest, ReducedBelowTarget) {
  struct Case {
    int32_t width, height, processors, targetWidth, targetHeight;
    bool enabled, noQuarter, reduced;
  };
  // Here a wrapped product of 0 would make the enormous target look met and turn the expected true
  // into false.
  constexpr int32_t kHuge = 1 << 30;  // four times it wraps to 0 in 32 bits
  const Case cases[] = {
      {1920, 1080, 1, 1280, 720, true, false, true},   // one processor: smaller in both
      {1920, 1080, 1, kHuge, 270, true, false, true},  // far below in width
      {1920, 1080, 4, 480, 270, true, false, false},   // exactly a quarter of it
      {1920, 1080, 1, 480, 271, true, false, true},    // one line short
      {1920, 1080, 1, 481, 270, true, false, true},    // one column short
      {1920, 1080, 1, 1280, 720, false, false, false}, // disabled
      {1920, 1080, 1, 1280, 720, true, true, false},   // never one-fourth
      {1920, 1080, 4, 1280, 720, true, false, false},  // full size
      {720, 576, 1, 0, 0, true, false, false},         // a 0 x 0 target is never missed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " on " << c.processors << " target "
                                    << c.targetWidth << "x" << c.targetHeight);
    SetMachine(c.processors);
    MDPerformanceController::ResetProcessorInfoForTesting();
    MDPerformanceController::InitializeProcessorInfo(false);
    CStreamFactsDecoder& d = MakeDecoder();
    d.width = c.width;
    d.height = c.height;
    MDPerformanceControllerPtr controller(new MDPerformanceController(decoder.Get(), c.noQuarter));
    controller->SetTargetSize(c.targetWidth, c.targetHeight);
    // The target comes first here, the reverse of DecisionTable. For the disabled row this call is
    // the change that refreshes, and it must work with the target already set.
    controller->SetEnabled(c.enabled);
    EXPECT_EQ(controller->IsReducedBelowTarget(), c.reduced);
    controller.Clear();
    decoder.Clear();
  }
}

TEST_F(MDPerformanceControllerTest, ProcessorFactsAreTakenOnce) {
  // These are the values after a reset: one processor, fallback on, clock 0. A machine whose facts
  // were never taken is thus treated as the slowest kind.
  EXPECT_EQ(MDPerformanceController::GetDecisionProcessorCount(), 1);
  EXPECT_FALSE(MDPerformanceController::GetNoSingleCoreFallback());
  EXPECT_EQ(MDPerformanceController::GetStoredProcessorMHz(), 0u);
  SetMachine(6, 3100);
  EXPECT_EQ(MDPerformanceController::GetProcessorCount(), 6);
  EXPECT_EQ(MDPerformanceController::GetProcessorMHz(), 3100u);
  // Asking the feature word takes nothing for the decisions.
  EXPECT_EQ(MDPerformanceController::GetDecisionProcessorCount(), 1);

  MDPerformanceController::InitializeProcessorInfo(true);
  SetMachine(2, 1800);
  // The second call must change nothing, its argument included: the count stays 6, the clock 3100
  // and the fallback off. GetProcessorCount follows the feature word and reports 2.
  MDPerformanceController::InitializeProcessorInfo(false);
  EXPECT_EQ(MDPerformanceController::GetDecisionProcessorCount(), 6);
  EXPECT_TRUE(MDPerformanceController::GetNoSingleCoreFallback());
  EXPECT_EQ(MDPerformanceController::GetStoredProcessorMHz(), 3100u);
  EXPECT_EQ(MDPerformanceController::GetProcessorCount(), 2);
}

// ---------------------------------------------------------------------------
// Through a running decoder

// An MPEG-1 sequence of 720 x 576 at 50 Hz and one I picture whose slice is
// not decodable: enough for the decoder to set up its store (the
// controller refreshes) and begin a reference picture (it applies).
std::vector<uint8_t> OnePictureStream() {
  // Each start code must begin on a byte boundary, so the fields between them are filled up to
  // whole bytes. The result is 12 bytes of sequence header, 8 of picture header, 9 of slice and 4
  // of end code, 33 in all.
  CBitWriter w;
  w.Put(0x1B3, 32).Put(720, 12).Put(576, 12).Put(1, 4).Put(6, 4).Put(15000, 18).Put(1, 1).Put(112, 10);
  // The last three flags of the sequence header, all off. With no quantiser matrices to load, the
  // header ends here at 96 bits.
  w.Put(0, 3);
  w.Put(0x100, 32).Put(0, 10).Put(1, 3).Put(0xFFFF, 16).Put(0, 1);
  // The picture header has used 62 bits; two zero bits bring it to 64 before the slice start code.
  w.Put(0, 2).Put(0x101, 32).Put(8, 5).Put(0, 3).Put(0xFFFFFFFFu, 32);
  w.Put(0x1B7, 32);
  return w.mBytes;
}

TEST_F(MDPerformanceControllerTest, DecisionsReachARunningDecoder) {
  struct Case {
    int32_t processors, targetWidth, targetHeight;
    int32_t geometry;
    bool inhibit;
    int32_t standardMode;  // the effective SD deinterlace mode the kernels are chosen by
  };
  const Case cases[] = {
      {1, 0, 0, kGeometryOneFourth, true, kDeinterlaceAdaptive},
      {4, 1280, 720, kGeometryNormal, false, kDeinterlaceWeave},
  };
  const std::vector<uint8_t> stream = OnePictureStream();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processors);
    SetMachine(c.processors);
    MDPerformanceController::ResetProcessorInfoForTesting();
    MDPerformanceController::InitializeProcessorInfo(false);
    std::vector<uint8_t> data = stream;
    // The manager is told the true stream length, and the 64 zero bytes behind it keep reads
    // slightly past the end inside the vector.
    data.resize(stream.size() + 64, 0);
    CCountedPtr<CBitSourceInlineManager> input(
        new CBitSourceInlineManager(data.data(), int32_t(stream.size()), CRelayLoggerPtr()));
    CCountedPtr<CMDCapturingEmitter> emitter(new CMDCapturingEmitter());
    // Weaving is requested for both modes, so the adaptive mode expected in the one-processor row
    // can come only from the inhibition.
    const CDeinterlaceMode weave(kDeinterlaceWeave, kDeinterlaceWeave);
    CPreImageTraits traits;
    // The decoder starts with a geometry other than the expected one: one-fourth where full size
    // is expected, the plain default word where one-fourth is. A controller that applied nothing
    // would fail both rows.
    traits.mGeometry = kDefaultGeometryWord | (c.geometry == kGeometryNormal ? uint32_t(kGeometryOneFourth) : 0u);
    MDProcessorPtr processor(new MDProcessor(CBitSourceManagerPtr(input.Get()), XDVideoEmitterPtr(emitter.Get()),
                                             CRelayLoggerPtr(logger.Get()), CImageFormat(0), &weave, &traits, 0, 0,
                                             0, 1, 0, 0, 0, 0, nullptr, nullptr));
    MDPerformanceControllerPtr controller(new MDPerformanceController(processor.Get(), false));
    controller->SetTargetSize(c.targetWidth, c.targetHeight);
    EXPECT_FALSE(controller->IsValid());  // no sequence yet

    // The checks below read the processor as soon as Start returns, with no further waiting. At 50
    // Hz one processor inhibits weaving, and the 0 x 0 target selects one-fourth; four processors
    // with a 1280 x 720 target do neither.
    ASSERT_EQ(processor->Start(false, CTaskSpec(false, umWait)), 0);
    EXPECT_TRUE(controller->IsValid());
    EXPECT_EQ(processor->GetOTFImagingTraits().GetGeometry(), c.geometry);
    EXPECT_EQ(processor->GetOTFImagingTraits().mGeometry & ~kGeometryByteMask, kDefaultGeometryWord);
    EXPECT_EQ(processor->GetInhibitWeaveMode(), c.inhibit);
    EXPECT_EQ(processor->GetEffectiveDeinterlaceMode().mStandardMode, c.standardMode);
    controller.Clear();
    processor.Clear();
  }
}

// ---------------------------------------------------------------------------
// Latency and buffer sizes

double FromBits(const std::string& hex) { return std::bit_cast<double>(uint64_t(std::stoull(hex, nullptr, 16))); }

// One vector: the inputs up to checkSizeRatio, then the expected results and the expected log
// lines. The file stores doubles as the hexadecimal digits of their bits, so no decimal rounding
// gets between the model and the comparison.
struct LatencyCase {
  std::string name;
  int32_t processors = 0;
  uint32_t mhz = 0;
  bool hyperthreading = false, highCost = false;
  int32_t bufCount = 0;
  double extraLatency = 0, delay = 0;
  int32_t bufferSize = 0, depth = 0;
  double bitRate = 0, frameRate = 0, lastFrameLatency = 0, decodingTime = 0;
  bool hasSize = false;
  int32_t width = 0, height = 0;
  bool checkSizeRatio = false;
  double transit = 0, cpbLatency = 0;
  int32_t cpbSize = 0, smallCpbSize = 0, bufferCount = 0;
  double capacity = 0;
  std::vector<std::string> lines;
};

// Reads a line-based format in which "case " opens a vector and the "in ", "out " and "log " lines
// after it fill the latest one. A file that cannot be opened yields an empty list, which the test
// must reject, or its loop would pass without checking anything.
std::vector<LatencyCase> ReadLatencyCases() {
  std::ifstream file(TARNIX_TEST_DATA_DIR "/md_latency_vectors.txt");
  std::vector<LatencyCase> cases;
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("case ", 0) == 0) {
      cases.emplace_back();
      cases.back().name = line.substr(5);
    } else if (cases.empty()) {
      // Anything before the first case is skipped. This also protects the branches below, since
      // back() on an empty vector is undefined.
      continue;
    } else if (line.rfind("in ", 0) == 0) {
      LatencyCase& c = cases.back();
      std::istringstream in(line.substr(3));
      int32_t ht, high, has, ratio;
      std::string extra, delay, rate, fps, last, dec;
      in >> c.processors >> c.mhz >> ht >> high >> c.bufCount >> extra >> delay >> c.bufferSize >> c.depth >>
          rate >> fps >> last >> dec >> has >> c.width >> c.height >> ratio;
      c.hyperthreading = ht != 0;
      c.highCost = high != 0;
      c.hasSize = has != 0;
      c.checkSizeRatio = ratio != 0;
      // An "in" line cut short leaves its later strings empty, and std::stoull throws on those, so
      // a damaged vector stops the test instead of running with zeros.
      c.extraLatency = FromBits(extra);
      c.delay = FromBits(delay);
      c.bitRate = FromBits(rate);
      c.frameRate = FromBits(fps);
      c.lastFrameLatency = FromBits(last);
      c.decodingTime = FromBits(dec);
    } else if (line.rfind("out ", 0) == 0) {
      LatencyCase& c = cases.back();
      std::istringstream in(line.substr(4));
      std::string transit, cpb, capacity;
      in >> transit >> cpb >> c.cpbSize >> c.smallCpbSize >> c.bufferCount >> capacity;
      c.transit = FromBits(transit);
      c.cpbLatency = FromBits(cpb);
      c.capacity = FromBits(capacity);
    } else if (line.rfind("log ", 0) == 0) {
      // The rest of the line is kept whole, spaces included, and in file order, because text and
      // order are both compared.
      cases.back().lines.push_back(line.substr(4));
    }
  }
  return cases;
}

TEST_F(MDPerformanceControllerTest, LatencyAndBufferSizesMatchTheModel) {
  const std::vector<LatencyCase> cases = ReadLatencyCases();
  ASSERT_FALSE(cases.empty()) << "no vectors in " TARNIX_TEST_DATA_DIR "/md_latency_vectors.txt";
  for (const LatencyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // InitializeProcessorInfo is not called, so the stored facts stay at one processor and clock
    // 0. A result that depends on the vector's processors or clock has to come from the feature
    // word.
    SetMachine(c.processors, c.mhz, c.hyperthreading);
    CStreamFactsDecoder& d = MakeDecoder();
    d.hasSize = c.hasSize;
    d.width = c.width;
    d.height = c.height;
    d.frameRate = c.frameRate;
    d.bitRate = c.bitRate;
    d.bufferSize = c.bufferSize;
    d.delay = c.delay;
    d.depth = c.depth;
    // Means over all picture types: the other type's zero halves the
    // doubled value, so reading one type alone would be seen.
    const XDStatTrackerPtr& tracker = d.GetStatTracker();
    // A zero in the vector adds no sample, so the tracker stays empty for that statistic.
    // Otherwise the samples 2x and 0 average to x: for 0.04 they are 0.08 and 0. The first
    // argument selects the statistic, 3 for the last frame latency and 0 for the decoding time.
    if (c.lastFrameLatency != 0) {
      tracker->AddSample(3, 0, 2.0 * c.lastFrameLatency);
      tracker->AddSample(3, 2, 0.0);
    }
    if (c.decodingTime != 0) {
      tracker->AddSample(0, 1, 2.0 * c.decodingTime);
      tracker->AddSample(0, 2, 0.0);
    }

    // Without result pointers only the lines are written.
    const size_t first = logger->Lines().size();
    EXPECT_TRUE(MDPerformanceController::CalcTargetLatencyAndBufferSizes(
        decoder.Get(), c.highCost, c.bufCount, c.extraLatency, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, c.checkSizeRatio));
    const size_t second = logger->Lines().size();
    // The results start at -1 so that an output the function never writes does not pass for a
    // computed 0.
    double transit = -1, cpbLatency = -1, capacity = -1;
    int32_t cpbSize = -1, smallCpbSize = -1, bufferCount = -1;
    EXPECT_TRUE(MDPerformanceController::CalcTargetLatencyAndBufferSizes(
        decoder.Get(), c.highCost, c.bufCount, c.extraLatency, &transit, &cpbLatency, &cpbSize, &smallCpbSize,
        &bufferCount, &capacity, c.checkSizeRatio));
    // The same 0.8 must be requested in every case, whatever delay the decoder then answers.
    EXPECT_EQ(d.askedDelay, 0.8);
    EXPECT_DOUBLE_EQ(transit, c.transit);
    EXPECT_DOUBLE_EQ(cpbLatency, c.cpbLatency);
    EXPECT_EQ(cpbSize, c.cpbSize);
    EXPECT_EQ(smallCpbSize, c.smallCpbSize);
    EXPECT_EQ(bufferCount, c.bufferCount);
    EXPECT_DOUBLE_EQ(capacity, c.capacity);

    const std::vector<CRecordedLine> lines = logger->Lines();
    // These are assertions, not expectations, because the loop below indexes the recorded lines
    // and would run past the end if some were missing.
    ASSERT_EQ(second - first, c.lines.size());
    ASSERT_EQ(lines.size() - second, c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(lines[first + i].text, c.lines[i]);
      EXPECT_EQ(lines[second + i].text, c.lines[i]);
      EXPECT_EQ(lines[second + i].function, "MDPerformanceController::CalcTargetLatencyAndBufferSizes");
      EXPECT_EQ(lines[second + i].level, kLogInfo);
    }
    decoder.Clear();
  }
}

// A decoder answering "not a number" for a latency, a bit rate or a frame
// rate gets the results of one answering nothing (0): a missing latency,
// no rate, 25 Hz; never a result that is not a number.
TEST_F(MDPerformanceControllerTest, NotANumberCountsAsMissing) {
  SetMachine(4, 2400);
  // Every ordered comparison with a NaN is false, so a check such as "value <= 0" alone would let
  // it through into the arithmetic.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Answer {
    double delay, bitRate, frameRate;
  };
  // In each pair the first answer has a NaN where the second has 0, and all else is equal. Any
  // difference in the results then comes from how the NaN was handled.
  const Answer answers[][2] = {
      {{nan, 6e6, 25}, {0, 6e6, 25}},
      {{0.5, nan, 25}, {0.5, 0, 25}},
      {{0.5, 6e6, nan}, {0.5, 6e6, 0}},
  };
  for (const auto& pair : answers) {
    double transit[2], cpbLatency[2];
    int32_t cpbSize[2], bufferCount[2];
    for (int32_t i = 0; i < 2; ++i) {
      CStreamFactsDecoder& d = MakeDecoder();
      d.delay = pair[i].delay;
      d.bitRate = pair[i].bitRate;
      d.frameRate = pair[i].frameRate;
      d.bufferSize = 1 << 20;
      // The smaller buffer size and the capacity are not requested, so this also covers a call
      // with just some of the result pointers null.
      MDPerformanceController::CalcTargetLatencyAndBufferSizes(decoder.Get(), true, 4, 0.25, &transit[i],
                                                               &cpbLatency[i], &cpbSize[i], nullptr,
                                                               &bufferCount[i], nullptr, false);
      decoder.Clear();
    }
    SCOPED_TRACE(testing::Message() << pair[0].delay << " " << pair[0].bitRate << " " << pair[0].frameRate);
    EXPECT_FALSE(std::isnan(transit[0]));
    // NaN is unequal even to itself, so these equality checks would also fail if both runs
    // produced one.
    EXPECT_EQ(transit[0], transit[1]);
    EXPECT_EQ(cpbLatency[0], cpbLatency[1]);
    EXPECT_EQ(cpbSize[0], cpbSize[1]);
    EXPECT_EQ(bufferCount[0], bufferCount[1]);
  }
}

}  // namespace
