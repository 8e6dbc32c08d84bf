// The way out of a frame buffer: the on-the-fly state after preparation,
// single-field frames, damaged fields and the skip modes, the latency
// figures, the output steps and conversion as a task.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "h264/dpb/frame_buffer.h"
#include "h264/testing/fake_processor_services.h"
#include "media/bitstream_tag_pts.h"

namespace {

// These structure values are the same bits as the field masks (1 top, 2 bottom), so a part can be
// tested directly against a fields argument.
constexpr int32_t kTopFieldPart = 1;
constexpr int32_t kBottomFieldPart = 2;

// The store is given the address of services, so services is declared first and outlives it.
// Buffers taken from the store must be declared after the fixture for the same reason. A 2 x 2
// macroblock picture has 32 x 32 luma samples.
struct OutputFixture {
  CFakeProcessorServices services;
  H2BufferStorePtr store{new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 2, 2, 0, 0)};

  // A buffer holding the given fields (bit 0 top, bit 1 bottom) of an I
  // picture with full integrity, its planes allocated.
  H2FrameBufferPtr Buffer(int32_t fields, bool reference = true, int32_t otfState = kH2OTFOff) {
    H2FrameBufferPtr buffer = store->TakeBuffer();
    buffer->otfState = otfState;
    buffer->planar->AllocPlanarBuffer();
    // Each field is added as a picture of its own, so a fields value of 3 makes two AddPicture
    // calls and the buffer then reports both fields held.
    for (int32_t structure : {kTopFieldPart, kBottomFieldPart}) {
      if ((fields & structure) == 0) continue;
      CPictureTraits traits;
      traits.SetStructure(structure);
      traits.SetReference(reference);
      // Starting with the integrity bits set is what makes a cleared one visible:
      // PerformOTFConversion only ever clears kIntegrityComplete, for fields whose wait reported
      // missing macroblocks.
      traits.SetIntegrityBits(7);
      // Coding type 1 is the one Emit prints as the letter I.
      traits.mFlags |= 1u << kPictureCodingTypeShift;
      buffer->planar->AddPicture(traits, nullptr);
    }
    return buffer;
  }
};

// A target comes only from the requested state and an emitter that gives one. From the off state
// the result is no target even though the emitter offers one, and a state past requested makes
// BeginOTFConversion return at once, so the last row keeps its target with giveTarget false.
TEST(H2FrameBufferOutputTest, PreparationDecidesTheOnTheFlyState) {
  struct Case {
    int32_t startState, otfFormat;
    bool giveTarget;
    int32_t expected;
  } cases[] = {
      {kH2OTFOff, 0, true, kH2OTFNoTarget},
      {kH2OTFRequested, 4, true, kH2OTFTarget},
      {kH2OTFRequested, 4, false, kH2OTFNoTarget},
      {kH2OTFTarget, 4, false, kH2OTFTarget},
  };
  for (const Case& c : cases) {
    OutputFixture f;
    f.services.otfFormat[0] = c.otfFormat;
    f.services.emitter->giveTarget = c.giveTarget;
    f.services.activeColorSpec = 0x01010101;
    f.services.imagingTraits.mOverscan.left = 2.0;
    f.services.imagingTraits.mOverscan.top = 3.0;
    // Left takes the cropping, max(2, 6) = 6, while top keeps the overscan, max(3, 0) = 3, so both
    // outcomes of the maximum are covered.
    f.services.cropping[0] = 6;  // left
    H2FrameBufferPtr buffer = f.Buffer(3, true, c.startState);
    buffer->BeginOTFConversion();
    EXPECT_EQ(buffer->otfState, c.expected) << c.startState << " " << c.otfFormat;
    // The row that starts with a target returns before PrepareOutput, so its output description
    // was not set by this call and is not checked.
    if (c.startState <= kH2OTFRequested) {
      // The larger of overscan and cropping; the stream's colours stand in
      // for the default description.
      EXPECT_EQ(buffer->planar->mOutputSpec.GetOverscan().left, 6.0);
      EXPECT_EQ(buffer->planar->mOutputSpec.GetOverscan().top, 3.0);
      EXPECT_EQ(buffer->planar->mOutputSpec.mColorSpec.mSpec, 0x01010101u);
    }
  }
}

// The missing bottom field is filled from the top one unless three things hold together: there is
// a target, the picture is not a reference, and the output drops the missing field. Only the last
// row meets all three.
TEST(H2FrameBufferOutputTest, SingleFieldIsCompletedAndFilledUnlessTheOutputDropsIt) {
  struct Case {
    bool reference, target;
    bool filled;
  } cases[] = {{true, false, true}, {false, false, true}, {true, true, true}, {false, true, false}};
  for (const Case& c : cases) {
    OutputFixture f;
    f.services.otfFormat[0] = 4;
    f.services.emitter->giveTarget = c.target;
    // The missing field is 1 ^ 3 = 2, so the geometry byte is set to the mode in which the output
    // drops the bottom field.
    f.services.imagingTraits.mGeometry = (f.services.imagingTraits.mGeometry & ~kGeometryByteMask) | 2u;
    H2FrameBufferPtr buffer = f.Buffer(kH2TopFieldMask, c.reference, kH2OTFRequested);
    H2PlanarBuffer& planar = *buffer->planar;
    const CImageBufferSpec& picture = planar.mPictureSpec;
    const int64_t pitch = picture.GetPlanePitch(0);
    uint8_t* luma = picture.GetPlane(0);
    // Paints only the top field's lines, row r with 100 + r: row 0 holds 100 and row 30 holds 130.
    // After line doubling rows 1 and 31 must hold those same two values.
    for (int32_t row = 0; row < 32; row += 2) std::memset(luma + row * pitch, 100 + row, 32);
    // PerformOTFConversion waits without limit for the held field, so on this single thread it has
    // to be finished beforehand.
    buffer->CompleteFields(kH2TopFieldMask, kH2StageFinished, false);

    EXPECT_EQ(buffer->PerformOTFConversion(), c.target);
    EXPECT_EQ(buffer->otfState, c.target ? kH2OTFTarget : kH2OTFNoTarget);
    EXPECT_EQ(luma[1 * pitch + 5] == 100, c.filled) << c.reference << c.target;
    EXPECT_EQ(luma[31 * pitch + 31] == 130, c.filled) << c.reference << c.target;
    int32_t result = -1;
    // The conversion completes the field that was never decoded, filled or not, so its waiters are
    // let go. The zero timeout shows that this has already happened, and the starting value of -1
    // that a result was really written.
    ASSERT_TRUE(buffer->bottomDeps[1]->Wait(CRelativeTimeout(0), &result));
    EXPECT_EQ(result, 0);
  }
}

// The top field is damaged in every row. Losing one field's integrity is enough for the frame to
// lose its own, which is what mdSkipIncomplete decides by.
TEST(H2FrameBufferOutputTest, DamagedFieldDecidesUnderTheSkipMode) {
  struct Case {
    XDSkipOutput mode;
    bool bottomDamaged;
    bool emitted;
    const char* word;
  } cases[] = {{mdSkipNone, false, true, "Emitting"},
               {mdSkipIncomplete, false, false, "Skipping"},
               {mdSkipIncomplete, true, false, "Skipping"}};
  for (const Case& c : cases) {
    OutputFixture f;
    CCountedPtr<CRecordingLogger> events(new CRecordingLogger());
    f.services.clientEvents = events.Get();
    // The tick slots are still 0, so each latency is 77 ticks, printed as 0.07700s. The same value
    // opens the log line.
    f.services.now = 77;
    f.services.backlog = 3;
    H2FrameBufferPtr buffer = f.Buffer(kH2BothFieldsMask);
    buffer->planar->mFrameTraits.mID = 14;
    buffer->CompleteFields(kH2TopFieldMask, kH2StageFinished, true);
    buffer->CompleteFields(kH2BottomFieldMask, kH2StageFinished, c.bottomDamaged);
    XDSkipOutput mode = c.mode;
    // Emit converts on this thread here, as skipConversion is false, and both fields are complete,
    // so its wait returns at once.
    buffer->Emit(&mode);

    const CFrameTraits& traits = buffer->planar->mFrameTraits;
    EXPECT_FALSE(traits.mFieldTraits[0].HasIntegrity(1));
    EXPECT_EQ(traits.mFieldTraits[1].HasIntegrity(1), !c.bottomDamaged);
    EXPECT_FALSE(traits.HasIntegrity(1));
    EXPECT_EQ(f.services.emitter->emittedIds.size(), c.emitted ? 1u : 0u);
    // A skipped picture reaches the last output step too, because Emit advances the state before
    // the skip decision is taken.
    EXPECT_EQ(buffer->outputStep, kH2OutputFinished);
    ASSERT_EQ(events->Count(), 1u);
    const CRecordedLine line = events->Lines()[0];
    EXPECT_EQ(line.function, "H2FrameBuffer::Emit");
    EXPECT_EQ(line.text, std::string("77: ") + c.word +
                             " I frame, ID 14, ExtRef:(none) CPUUsage:0.00000s CoreLatency:0.07700s "
                             "InternalLatency:0.07700s NonIdleLatency:0.07700s FullLatency:0.07700s "
                             "DXVAQueueLatency:0.00000s DXVAIssueLatency:0.00000s "
                             "DXVAFrameToFrameTime:0.00000s DepDepth:0 DPBDepth:0 DPB+SB:3.");
  }
}

// Emit writes the decision back through its argument, so one mode variable has to be passed from
// picture to picture: the first emission turns it into mdSkipAll, which holds back the second.
TEST(H2FrameBufferOutputTest, SkipAllButOneEmitsTheFirstPictureOnly) {
  OutputFixture f;
  H2FrameBufferPtr first = f.Buffer(kH2BothFieldsMask);
  H2FrameBufferPtr second = f.Buffer(kH2BothFieldsMask);
  first->planar->mFrameTraits.mID = 1;
  second->planar->mFrameTraits.mID = 2;
  for (const H2FrameBufferPtr& buffer : {first, second}) {
    buffer->CompleteFields(kH2BothFieldsMask, kH2StageFinished, false);
  }
  XDSkipOutput mode = mdSkipAllButOne;
  first->Emit(&mode);
  EXPECT_EQ(mode, mdSkipAll);
  second->Emit(&mode);
  EXPECT_EQ(f.services.emitter->emittedIds, std::vector<int32_t>{1});
}

TEST(H2FrameBufferOutputTest, EmitWaitsForAConversionDoneElsewhere) {
  OutputFixture f;
  H2FrameBufferPtr buffer = f.Buffer(kH2BothFieldsMask);
  buffer->planar->mFrameTraits.mID = 5;
  // With this set Emit does not convert but blocks on conversionDone, so the test holds whichever
  // thread gets there first.
  buffer->skipConversion = true;
  std::thread converter([&] {
    buffer->CompleteFields(kH2BothFieldsMask, kH2StageFinished, false);
    buffer->RunOTFConversion();
  });
  XDSkipOutput mode = mdSkipNone;
  buffer->Emit(&mode);
  // The completion that releases Emit is the last step of the conversion, so the converter may
  // still be returning from it. It is joined before the buffer and fixture it uses go away.
  converter.join();
  EXPECT_EQ(buffer->outputStep, kH2OutputFinished);
  EXPECT_EQ(f.services.emitter->emittedIds, std::vector<int32_t>{5});
}

// With 0.001 s a tick, the second row gives a usage of 40 x 40 / 80 = 20 ticks, or 0.020 s, and a
// core latency of 1000 - 100 - 3 = 897 ticks. In the third, 1000 - 990 = 10 does not exceed the 12
// wasted, so the latency stays at 0.010 and a warning is logged.
TEST(H2FrameBufferOutputTest, EndOfConversionRecordsTheLatencies) {
  struct Case {
    double run, runTimesWorkers, wasted;
    int32_t coreStart;
    double cpu, core;
    bool warned;
  } cases[] = {
      {50, 0, 0, 100, 0.050, 0.900, false},      // no worker figure: usage is the run time
      {40, 80, 3, 100, 0.020, 0.897, false},     // wasted time comes off the core latency
      {0, 0, 12, 990, 0.0, 0.010, true},         // ...unless it would not stay positive
  };
  for (const Case& c : cases) {
    OutputFixture f;
    f.services.now = 1000;
    H2FrameBufferPtr buffer = f.Buffer(kH2BothFieldsMask);
    // Tick slots 1 to 4 share their indices with the statistics they feed. Slot 0 is left out,
    // since CPU usage comes from the accounting instead.
    buffer->ticks[1] = c.coreStart;
    buffer->ticks[2] = 200;
    buffer->ticks[3] = 300;
    buffer->ticks[4] = 400;
    buffer->accounting[0][0] = c.run;
    buffer->accounting[0][1] = c.runTimesWorkers;
    buffer->accounting[1][0] = c.wasted;
    buffer->EndOTFConversion(true);

    const CPictureTraits& frame = buffer->planar->mFrameTraits;
    EXPECT_NEAR(frame.mStatistics[kH2StatCPUUsage], c.cpu, 1e-12);
    EXPECT_NEAR(frame.mStatistics[kH2StatCoreLatency], c.core, 1e-12);
    EXPECT_NEAR(frame.mStatistics[kH2StatInternalLatency], 0.8, 1e-12);
    EXPECT_NEAR(frame.mStatistics[kH2StatFullLatency], 0.6, 1e-12);
    EXPECT_EQ(buffer->outputStep, kH2OutputConverted);
    EXPECT_TRUE(buffer->conversionDone->IsComplete());
    const std::vector<CRecordedLine> lines = f.services.recorder->Lines();
    ASSERT_EQ(lines.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(lines[0].function, "H2FrameBuffer::EndOTFConversion");
      EXPECT_EQ(lines[0].level, kLogWarning);
      EXPECT_EQ(lines[0].text,
                "Core latency curiously lower than wasted seconds, must be a bug somewhere (0.01000 <= 0.01200).");
    }
    // A second end changes nothing.
    f.services.now = 5000;
    // The output step has left kH2OutputConverting, so the call returns at once. Otherwise the
    // core latency would be taken again from the later clock, as about 4.9 s.
    buffer->EndOTFConversion(true);
    EXPECT_NEAR(frame.mStatistics[kH2StatCoreLatency], c.core, 1e-12);
  }
}

// With pipelined output a conversion task ends on a worker while the run thread
// keeps advancing the output ring: the frame is prepared once the worker has
// finished with it, and once only (the sanitizer build checks the hand-off).
TEST(H2FrameBufferOutputTest, ConversionEndedOnAWorkerIsPreparedOnce) {
  OutputFixture f;
  H2FrameBufferPtr buffer = f.Buffer(kH2BothFieldsMask);
  std::thread worker([&] { buffer->EndOTFConversion(true); });
  bool finished = false;
  // The deadline turns a completion that never arrives into a failed expectation instead of an
  // endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    // outputStep is a plain integer written by the worker. AdvanceOutputState reads it only after
    // conversionDone is complete, so polling while the worker runs is allowed. One successful call
    // goes from converted through prepared to finished.
    finished = buffer->AdvanceOutputState(true);
    if (!finished) std::this_thread::yield();
  }
  worker.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(buffer->outputStep, kH2OutputFinished);
  EXPECT_EQ(f.services.emitter->prepared, 1);
  EXPECT_EQ(f.services.emitter->displayOrderSet, 1);
}

// A conversion task's picture tag carries both of its events by the time
// the conversion's completion lets the run thread emit (and copy the tag):
// the task writes nothing on the tag after that.
TEST(H2FrameBufferOutputTest, ConversionTaskRecordsItsEventsBeforeItReleasesTheEmitter) {
  OutputFixture f;
  f.services.pipelined = true;
  f.services.wantsTask = true;
  H2OTFTaskPoolPtr tasks(new H2OTFTaskPool(CRecycledCountedObjectStorePtr()));
  H2FrameBufferPtr buffer = f.Buffer(kH2BothFieldsMask);
  // Events are recorded only on a tag of this type, found by a dynamic_cast. The local pointer
  // keeps it readable beside the buffer's own reference.
  CCountedPtr<CTSPlayerComputedPTS> tag(new CTSPlayerComputedPTS(7, 90000, nullptr));
  buffer->planar->mTag = CCountedPtr<CBitstreamTag>(tag.Get());
  ASSERT_TRUE(buffer->StartConversionTask(tasks.Get()));
  ASSERT_EQ(f.services.queued.size(), 1u);
  // The fake services only keep the queued task, so the fields are completed by hand before it
  // runs; the task would otherwise wait for them without limit.
  buffer->CompleteFields(kH2BothFieldsMask, kH2StageFinished, false);
  std::thread worker([&] { f.services.queued[0]->PerformTask(); });
  buffer->conversionDone->Wait(CRelativeTimeout::Infinite(), nullptr);
  // Both times are read before the join on purpose: after it, an event recorded too late would go
  // unnoticed.
  const double decoded = tag->GetTracker().GetEventTime(kTagEventDecodingComplete);
  const double converted = tag->GetTracker().GetEventTime(kTagEventConversionComplete);
  worker.join();
  // Recorded (without a time base a tag keeps a fixed stand-in time).
  EXPECT_NE(decoded, 0.0);
  EXPECT_NE(converted, 0.0);
}

TEST(H2FrameBufferOutputTest, OutputStepsAdvanceInRingOrder) {
  OutputFixture f;
  H2FrameBufferPtr buffer = f.Buffer(kH2BothFieldsMask);
  // Nothing is converted yet, so a finished predecessor alone does not move the frame on.
  EXPECT_FALSE(buffer->AdvanceOutputState(true));
  EXPECT_EQ(f.services.emitter->prepared, 0);
  buffer->EndOTFConversion(false);
  EXPECT_FALSE(buffer->AdvanceOutputState(false));  // prepared, waiting for its predecessor
  EXPECT_EQ(buffer->outputStep, kH2OutputPrepared);
  EXPECT_EQ(f.services.emitter->prepared, 1);
  EXPECT_TRUE(buffer->AdvanceOutputState(true));
  EXPECT_EQ(buffer->outputStep, kH2OutputFinished);
  // The finished step is stable: a repeated call reports true again without preparing the buffer
  // or setting its display order twice.
  EXPECT_TRUE(buffer->AdvanceOutputState(true));
  EXPECT_EQ(f.services.emitter->prepared, 1);
  EXPECT_EQ(f.services.emitter->displayOrderSet, 1);
}

// Each refusal has a different cause: output that is not pipelined, a blitter that wants no task,
// a single held field, and a queue that returns a nonzero result.
TEST(H2FrameBufferOutputTest, ConversionTaskOnlyForCompleteFramesOfAPipelinedDecoder) {
  struct Case {
    bool pipelined, wants;
    int32_t fields, queueResult;
    bool started;
  } cases[] = {
      {true, true, kH2BothFieldsMask, 0, true},
      {false, true, kH2BothFieldsMask, 0, false},
      {true, false, kH2BothFieldsMask, 0, false},
      {true, true, kH2TopFieldMask, 0, false},
      {true, true, kH2BothFieldsMask, 5, false},
  };
  for (const Case& c : cases) {
    OutputFixture f;
    f.services.pipelined = c.pipelined;
    f.services.wantsTask = c.wants;
    f.services.queueResult = c.queueResult;
    H2OTFTaskPoolPtr tasks(new H2OTFTaskPool(CRecycledCountedObjectStorePtr()));
    H2FrameBufferPtr buffer = f.Buffer(c.fields);
    EXPECT_EQ(buffer->StartConversionTask(tasks.Get()), c.started) << c.pipelined << c.wants << c.fields;
    if (!c.started) continue;
    // Queued behind both fields' finished dependencies; running it converts.
    ASSERT_EQ(f.services.queued.size(), 1u);
    // One finished dependency for each held field, both still pending at this point.
    EXPECT_EQ(f.services.queuedDependencies, 2);
    // The buffer started in the off state, and starting the task already prepares the output, so
    // this is settled before any worker runs it.
    EXPECT_EQ(buffer->otfState, kH2OTFNoTarget);
    buffer->CompleteFields(kH2BothFieldsMask, kH2StageFinished, false);
    EXPECT_EQ(f.services.queued[0]->PerformTask(), 0);
    EXPECT_TRUE(buffer->conversionDone->IsComplete());
    // Without a target ConvertToOutput is skipped, yet the step still advances and conversionDone
    // completes, so the output ring never stalls on such a frame.
    EXPECT_EQ(buffer->outputStep, kH2OutputConverted);
  }
}

}  // namespace
