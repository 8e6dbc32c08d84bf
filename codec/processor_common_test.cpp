/*
 * Tests the common half of the decoder through a minimal concrete processor. TestProcessor's run
 * loop alternates between taking commands and copying input bytes, and records the hooks it sees
 * together with the thread that ran them. Fixture joins it to a ring the tests write into and to a
 * logger whose lines they read back. Once the loop runs, a test sends commands from its own thread
 * and gets a loop that waits for input moving again by an unblock or by feeding it bytes. Without
 * a start, commands are performed at once on the test's thread, so their effects can be checked
 * directly.
 */
#include "codec/processor_common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/system/cpu_features.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "base/text/string_builder.h"
#include "codec/bit_source_managers.h"
#include "codec/processor_commands.h"
#include "codec/ring_buffer_manager.h"
#include "media/bitstream_tag.h"

namespace {

// umWait does not disturb a run loop that waits for input. Sent to a running processor, such a
// command returns only after bytes have arrived and the loop has come round to RunLoopYield, which
// is why tests wrap it in WhileFeeding.
const CTaskSpec kSync(false, umWait);
// The send may return before a running processor has performed the command, so a test calls
// Fence() before it checks the effect.
const CTaskSpec kAsync(true, umWait);
// A synchronous command that wakes a run loop waiting for input.
const CTaskSpec kSyncSoft(false, umSoftUnblock);

// A processor whose run loop reads whatever arrives in its input through the
// base's bit reader and records every hook and command member it sees, with
// the thread that ran it.
class TestProcessor : public MDProcessorCommon {
 public:
  // The numbers passed on (4 threads, option flags 1 and 2, decode options 0x10) are the ones
  // ConstructionStateAndImmediateSetters expects, so change both together. The null thread name
  // makes the base use its default name.
  TestProcessor(const CBitSourceManagerPtr& manager, const CRelayLoggerPtr& logger,
                const CDeinterlaceMode* deinterlace = nullptr)
      : MDProcessorCommon(manager, nullptr, logger, CImageFormat(kFormatYUV420P), deinterlace,
                          nullptr, 4, 1, 2, 0x10, nullptr) {}
  // The stop has to happen here, while PerformRun and the hooks of this class still exist; in the
  // base's destructor they are already gone. The hard unblock is needed because the loop may be
  // waiting for input that never comes. Calling the runner's Stop directly leaves mStopSkipMode as
  // it was.
  ~TestProcessor() override {
    if (GetRunState() != kRunStateNotRunning) CCommandRunner::Stop(CTaskSpec(false, umHardUnblock));
  }

  // Each turn first takes commands and then waits for input, so a command sent during that wait is
  // seen only once a byte arrives or an unblock breaks the wait.
  int32_t PerformRun(const CCommandPtr&, bool runFlag) override {
    // Stored before the running flag is set, so a test that has seen IsRunning() answer true can
    // rely on runThread.
    runThread.store(MxGetCurrentThreadId());
    SetRunning(true);
    Record(runFlag ? "run:true" : "run:false");
    int32_t result = 0;
    for (;;) {
      // The swap empties the member before the action is called, so the action runs once, in the
      // first turn, on the run thread and ahead of the first RunLoopYield.
      if (bodyAction) {
        std::function<void()> action;
        std::swap(action, bodyAction);
        action();
      }
      // Stop has stored its skip mode by the time the exit answer arrives, so the final flush uses
      // the mode of that stop. This flush is the last event a run records.
      if (RunLoopYield(0, 0) == kTaskResultThreadExit) {
        FlushPictures(mStopSkipMode);
        result = kTaskResultThreadExit;
        break;
      }
      // Blocks in the input until a byte is there (or the wait is broken).
      // The bytes are copied exactly: a word load (ReadBits) would also touch
      // the bytes behind the input that the writer may be filling.
      if (mBitSource.EnsureBits(8) >= 8) {
        uint8_t bytes[256];
        // The difference is the number of unread bits: with bitCount 24 and bitOffset 8, 16 bits
        // or 2 whole bytes are available. More than 256 bytes are taken over several turns, since
        // the buffer holds no more.
        const int32_t available = (mBitSource.bitCount - mBitSource.bitOffset) / 8;
        const int32_t n = mBitSource.ReadBytes(bytes, available < 256 ? available : 256);
        std::lock_guard<std::mutex> guard(mLockRecord);
        mInput.insert(mInput.end(), bytes, bytes + n);
      }
    }
    // Cleared only after the final flush has been recorded, so a thread that sees IsRunning() turn
    // false also finds that event.
    SetRunning(false);
    return result;
  }

  // Concrete facts.
  int32_t GetMaxBlitters() override { return 4; }
  // A width of 0 stands for "no active sequence": the answer is false and the outputs stay
  // untouched. The base's GetDeinterlaceMode depends on this size to choose between the SD and the
  // HD mode.
  bool GetPictureSize(int32_t* width, int32_t* height) override {
    if (pictureWidth == 0) return false;
    *width = pictureWidth;
    *height = pictureHeight;
    return true;
  }
  // The figures from here to the pending picture count are fixed, because no test in this file
  // checks them.
  double GetFrameRate() override { return 0; }
  double GetPixelAspectRatio() override { return 0; }
  double GetBitRate() override { return 0; }
  int32_t GetBufferSize() override { return 0; }
  bool IsProgressive() override { return true; }
  CImageFormat GetNativeFormat() override { return CImageFormat(); }
  double GetInitialDelay(double) override { return 0; }
  int32_t GetPictureLatency() override { return 0; }
  int32_t GetPendingPictureCount() override { return 0; }

  // Command members and hooks.
  int32_t DoSetDeinterlaceMode(CCommandPtr& command, const CDeinterlaceMode* mode) override {
    // Notes the address the command handed over, not the value, so a test can tell a copy from the
    // caller's own object. The base member then does the real work.
    deinterlacePointer = mode;
    return MDProcessorCommon::DoSetDeinterlaceMode(command, mode);
  }
  int32_t DoSetOTFImagingTraits(CCommandPtr&, const CPreImageTraits* traits) override {
    traitsPointer = traits;
    // Null leaves the stored traits alone, but the call is still recorded and its pointer noted.
    if (traits != nullptr) mOTFImagingTraits = *traits;
    Record("SetOTFImagingTraits");
    return 0;
  }
  int32_t DoSetOutputInDecodingOrder(CCommandPtr&, const bool* order,
                                     const XDSkipOutput* skip) override {
    mOutputInDecodingOrder = *order;
    Record(std::string("SetOutputInDecodingOrder:") + GetSkipOutputName(*skip));
    return 0;
  }
  int32_t DoSetMaxThreads(CCommandPtr&, const int32_t* threads) override {
    Record("SetMaxThreads:" + std::to_string(*threads));
    // A refused value has already been recorded but is not stored: after SetMaxThreads(-1) the
    // event is there, the result is -5 and GetMaxThreads() still answers the old number.
    if (*threads < 0) return -5;
    mMaxThreads = *threads;
    return 0;
  }
  int32_t DoNudge(CCommandPtr& command) override {
    // The command comes by reference so that a member may move it out and keep it. The caller's
    // reference is empty afterwards, and performing the command must still end normally with this
    // member's result.
    kept = std::move(command);  // takes the command over
    Record("Nudge");
    return 0;
  }
  void DeinterlaceChanged() override { Record("DeinterlaceChanged"); }
  void FlushPictures(XDSkipOutput skip) override {
    Record(std::string("FlushPictures:") + GetSkipOutputName(skip));
  }
  // The hooks and members fail with different numbers (-3 here, -4 for the manager reset, -5 for
  // the thread count), so a test can see whose answer reached the sender.
  int32_t DoFlushCPB() override {
    Record("FlushCPB");
    return -3;
  }
  int32_t DoBitsourceManagerWasReset() override {
    Record("BitsourceManagerWasReset");
    return -4;
  }
  void LoadStatsReset() override { Record("LoadStatsReset"); }
  void StatsReset() override { Record("StatsReset"); }
  // Recorded before the base breaks the wait, so the event stands ahead of anything the woken run
  // loop records.
  void BeginUnblock(int32_t mode) override {
    Record("BeginUnblock:" + std::to_string(mode));
    MDProcessorCommon::BeginUnblock(mode);
  }
  void EndUnblock(int32_t mode) override {
    Record("EndUnblock:" + std::to_string(mode));
    MDProcessorCommon::EndUnblock(mode);
  }

  // Test access.
  void SetSpsFailed() { mSpsFailed = true; }
  // Replaces both counters instead of adding to them. After AddLoad(100, 25) the store load is 25
  // / 100 = 0.25, whatever was there before.
  void AddLoad(uint64_t total, uint64_t store) {
    loadTotal = total;
    storeLoad = store;
  }
  // type indexes arrays of five, so it must be 0 to 4. Only the per-type count and depth sum
  // change; the structure counts stay as they are.
  void CountPicture(int32_t type, int32_t depth) {
    ++mTypeCounts[type];
    dependencyDepthSums[type] += depth;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(mLockRecord);
    return mEvents;
  }
  // Entry i belongs to entry i of Events(). Each call locks on its own, so the two lists match
  // only if nothing is recorded between the calls.
  std::vector<uint32_t> EventThreads() {
    std::lock_guard<std::mutex> guard(mLockRecord);
    return mThreads;
  }
  // Both lists are emptied under one lock to keep their indices paired. The collected input stays,
  // because Feed() measures its progress by the input's size.
  void ClearEvents() {
    std::lock_guard<std::mutex> guard(mLockRecord);
    mEvents.clear();
    mThreads.clear();
  }
  std::vector<uint8_t> Input() {
    std::lock_guard<std::mutex> guard(mLockRecord);
    return mInput;
  }

  std::function<void()> bodyAction;  // set before Start only
  std::atomic<uint32_t> runThread{0};
  int32_t pictureWidth = 0;
  int32_t pictureHeight = 0;
  const CDeinterlaceMode* deinterlacePointer = nullptr;
  const CPreImageTraits* traitsPointer = nullptr;
  CCommandPtr kept;

 private:
  // Takes mLockRecord itself, and that mutex is not recursive: a caller that already holds it
  // would deadlock.
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> guard(mLockRecord);
    mEvents.push_back(event);
    mThreads.push_back(MxGetCurrentThreadId());
  }

  // Guards the three vectors below, which the run thread fills while the test thread copies them
  // out.
  std::mutex mLockRecord;
  std::vector<std::string> mEvents;
  std::vector<uint32_t> mThreads;
  std::vector<uint8_t> mInput;
};

// A processor over its own ring, with a recording logger.
struct Fixture {
  explicit Fixture(const CDeinterlaceMode* deinterlace = nullptr)
      : logger(new CRecordingLogger),
        ring(new CRingBufferManager(nullptr, nullptr, 4096, 1024, 0.5f)),
        processor(new TestProcessor(CBitSourceManagerPtr(ring), CRelayLoggerPtr(logger),
                                    deinterlace)) {}
  // The interrupt comes first so that a run loop waiting in the ring is released before the
  // processor's destructor stops it. The processor is let go explicitly here, while the ring and
  // the logger it uses are still held.
  ~Fixture() {
    ring->Interrupt();
    processor.Clear();
  }
  // An asynchronous Start may return before the run loop has been entered, hence the wait for the
  // running flag. A failed ASSERT leaves only this helper; the calling test goes on.
  void StartAndWait() {
    ASSERT_EQ(processor->Start(false, kAsync), 0);
    ASSERT_TRUE(WaitUntil([&] { return processor->IsRunning(); }));
  }
  // Writes bytes and waits until the run loop has read them all.
  bool Feed(const std::vector<uint8_t>& bytes) {
    // Taken before the write, because the run loop may copy the bytes at once. With 2 bytes
    // already collected and 3 fed, the wait ends when 5 are there.
    const size_t before = processor->Input().size();
    if (ring->Write(bytes.data(), static_cast<int32_t>(bytes.size())) !=
        static_cast<int32_t>(bytes.size())) {
      // After a short write the expected size could not be reached, so waiting would only run into
      // the time limit.
      return false;
    }
    return WaitUntil([&] { return processor->Input().size() >= before + bytes.size(); });
  }

  // Runs send on this thread while another one writes a byte into the ring
  // every millisecond until send returns: a command that waits its turn
  // ("umWait") is taken once the run loop has read something.
  template <class Send>
  void WhileFeeding(Send send) {
    std::atomic<bool> done{false};
    std::thread feeder([&] {
      const uint8_t byte = 0xEE;
      while (!done.load()) {
        // The result is ignored: if one byte does not get in, the next round offers another.
        ring->Write(&byte, 1);
        MxSleep(1000 * 1000);
      }
    });
    // send must return normally. An exception would skip the join, and destroying a thread that is
    // still joinable ends the process. A failed ASSERT inside the lambda is harmless, since it
    // leaves only the lambda.
    send();
    done.store(true);
    feeder.join();
  }

  // Returns once every command sent before has been performed: a
  // synchronous command that waits its turn, taken once input arrives.
  // (A soft-unblocking fence right behind queued asynchronous commands could
  // have its wake-up consumed by the first of them before it is queued
  // itself; the run loop would then wait for input.)
  void Fence() {
    // The fence leaves traces: a "LoadStatsReset" event and some 0xEE bytes in the collected
    // input. A test that compares either list exactly has to allow for them.
    int32_t result = -1;
    WhileFeeding([&] { result = processor->ResetLoadStats(kSync); });
    EXPECT_EQ(result, 0);
  }

  // The order of these members matters: the constructor builds the processor from the logger and
  // the ring, so both must be initialized before it.
  CCountedPtr<CRecordingLogger> logger;
  CRingBufferManagerPtr ring;
  CCountedPtr<TestProcessor> processor;
};

// ---------------------------------------------------------------------------
// Start and stop

TEST(ProcessorCommonTest, StartTwiceAndStopWhenStopped) {
  Fixture f;
  EXPECT_FALSE(f.processor->IsRunning());
  EXPECT_EQ(f.processor->Stop(mdSkipAll, kSync), kCommandResultNotRunning);
  ASSERT_EQ(f.processor->Start(true, kAsync), 0);
  ASSERT_TRUE(WaitUntil([&] { return f.processor->IsRunning(); }));
  EXPECT_NE(f.processor->runThread.load(), MxGetCurrentThreadId());
  // The second start changes nothing of the first run.
  EXPECT_EQ(f.processor->Start(false, kAsync), kCommandResultAlreadyRunning);
  EXPECT_EQ(f.processor->Start(false, kSync), kCommandResultAlreadyRunning);
  // Both refused starts passed false; a flag that is still true shows that a refused start does
  // not overwrite the settings of the current run.
  EXPECT_TRUE(f.processor->GetRunFlag());
  EXPECT_TRUE(f.Feed({1, 2, 3}));

  // A stop cannot be asynchronous. The refused one leaves the loop running, so the next line still
  // has a run to stop, and it needs the hard unblock because the loop has read everything and
  // waits for input.
  EXPECT_EQ(f.processor->Stop(mdSkipIncomplete, kAsync), kTaskResultInvalidCommand);
  EXPECT_EQ(f.processor->Stop(mdSkipIncomplete, CTaskSpec(false, umHardUnblock)), 0);
  EXPECT_FALSE(f.processor->IsRunning());
  EXPECT_EQ(f.processor->GetStopSkipMode(), mdSkipIncomplete);
  const auto events = f.processor->Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "run:true");
  EXPECT_EQ(events.back(), "FlushPictures:mdSkipIncomplete");
  EXPECT_EQ(f.processor->Stop(mdSkipAll, kSync), kCommandResultNotRunning);
  // Checks that the dispatcher's thread has ended too, not just that the run loop was left.
  EXPECT_EQ(f.processor->GetDispatcher()->GetWorkerCount(), 0);
  EXPECT_EQ(f.processor->Input(), (std::vector<uint8_t>{1, 2, 3}));

  // It runs again after a stop.
  f.StartAndWait();
  EXPECT_TRUE(f.Feed({4}));
}

// ---------------------------------------------------------------------------
// Commands

TEST(ProcessorCommonTest, CommandsBeforeStartRunOnTheCallersThread) {
  Fixture f;
  // The member's own result comes back.
  EXPECT_EQ(f.processor->SetMaxThreads(-1, kSync), -5);
  // Even an asynchronous command is performed before the send returns while nothing runs, so the
  // next line reads 6 without a fence.
  EXPECT_EQ(f.processor->SetMaxThreads(6, kAsync), 0);
  EXPECT_EQ(f.processor->GetMaxThreads(), 6);
  EXPECT_EQ(f.processor->FlushCPB(kSync), -3);
  // The hook's answer is dropped.
  EXPECT_EQ(f.processor->BitsourceManagerWasReset(kSync), 0);
  EXPECT_EQ(f.processor->Nudge(kSync), 0);
  EXPECT_NE(f.processor->kept, nullptr);  // the member took the command over
  f.processor->kept.Clear();
  for (uint32_t thread : f.processor->EventThreads()) EXPECT_EQ(thread, MxGetCurrentThreadId());
  EXPECT_EQ(f.processor->Events(),
            (std::vector<std::string>{"SetMaxThreads:-1", "SetMaxThreads:6", "FlushCPB",
                                      "BitsourceManagerWasReset", "Nudge"}));
  // Each send is logged with its state: "not running".
  const std::string joined = f.logger->Joined();
  // The match ends at "0x" because the test cannot know the digits that follow; the end of the
  // line is checked separately.
  EXPECT_NE(joined.find("SendCommand: [CCommand:SetMaxThreads(-1) Sync umWait 0x"),
            std::string::npos)
      << joined;
  EXPECT_NE(joined.find(", not running, result = -5."), std::string::npos);
}

TEST(ProcessorCommonTest, AsyncPointerArgumentsAreCopied) {
  Fixture f;
  f.StartAndWait();
  // Asynchronous: the caller frees its objects at once; the values passed
  // arrive (ASan reports any read of the freed memory).
  auto mode = std::make_unique<CDeinterlaceMode>(kDeinterlaceWeave, kDeinterlaceDropField);
  const CDeinterlaceMode* modeAddress = mode.get();
  EXPECT_EQ(f.processor->SetDeinterlaceMode(mode.get(), kAsync), 0);
  // The object is changed after the send and then freed. A command that had kept the pointer would
  // deliver this value or read freed memory instead of the weave and drop-field pair.
  mode->mStandardMode = kDeinterlaceEverywhere;
  mode.reset();
  auto traits = std::make_unique<CPreImageTraits>();
  traits->mForcedAllocWidth = 640;
  EXPECT_EQ(f.processor->SetOTFImagingTraits(traits.get(), kAsync), 0);
  traits.reset();
  f.Fence();
  EXPECT_EQ(f.processor->GetDeinterlaceMode(),
            CDeinterlaceMode(kDeinterlaceWeave, kDeinterlaceDropField));
  EXPECT_NE(f.processor->deinterlacePointer, modeAddress);
  EXPECT_EQ(f.processor->GetOTFImagingTraits().mForcedAllocWidth, 640);

  // Synchronous: the caller's own object is read while it waits.
  CPreImageTraits mine;
  mine.mForcedAllocHeight = 480;
  // The soft unblock wakes the loop, so no feeding is needed. The same address seen in the member
  // on the next line shows that a synchronous command makes no copy.
  EXPECT_EQ(f.processor->SetOTFImagingTraits(&mine, kSyncSoft), 0);
  EXPECT_EQ(f.processor->traitsPointer, &mine);
  EXPECT_EQ(f.processor->GetOTFImagingTraits().mForcedAllocHeight, 480);

  // Null stays null either way; a null mode keeps the stored one.
  for (const CTaskSpec& spec : {kAsync, kSyncSoft}) {
    // Presets a pointer that is not null, so that finding null afterwards proves the member was
    // called with null. The object behind it is already freed; only the address is used.
    f.processor->deinterlacePointer = modeAddress;
    EXPECT_EQ(f.processor->SetDeinterlaceMode(nullptr, spec), 0);
    f.Fence();
    EXPECT_EQ(f.processor->deinterlacePointer, nullptr);
  }
  EXPECT_EQ(f.processor->GetDeinterlaceMode(),
            CDeinterlaceMode(kDeinterlaceWeave, kDeinterlaceDropField));
}

TEST(ProcessorCommonTest, SyncCommandWhileTheRunLoopWaitsForInput) {
  const struct {
    int32_t mode;
    std::vector<std::string> unblocks;
  } cases[] = {
      {umWait, {}},
      {umSoftUnblock, {"BeginUnblock:1", "EndUnblock:1"}},
      {umHardUnblock, {"BeginUnblock:2", "EndUnblock:2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Fixture f;
    f.StartAndWait();
    ASSERT_TRUE(f.Feed({9, 8}));
    // Makes sure the loop is really blocked in the ring before the command is sent; otherwise it
    // might take the command in an ordinary yield and the wait would not be tested.
    ASSERT_TRUE(WaitUntil([&] { return f.ring->GetReadersWaiting() > 0; }));
    f.processor->ClearEvents();

    // Without an unblock the flush waits until the run loop has input.
    int32_t result = -1;
    if (c.mode == umWait) {
      f.WhileFeeding([&] { result = f.processor->Flush(mdSkipAllButOne, CTaskSpec(false, c.mode)); });
    } else {
      result = f.processor->Flush(mdSkipAllButOne, CTaskSpec(false, c.mode));
    }
    EXPECT_EQ(result, 0);
    std::vector<std::string> seen;
    for (const auto& event : f.processor->Events()) {
      if (event.find("Unblock") != std::string::npos) seen.push_back(event);
    }
    EXPECT_EQ(seen, c.unblocks);
    const auto events = f.processor->Events();
    ASSERT_FALSE(events.empty());
    // The flush comes last, so for the unblocking modes both steps are over before the command's
    // member runs.
    EXPECT_EQ(events.back(), "FlushPictures:mdSkipAllButOne");
    // The flush ran on the processor thread; the unblock began on ours.
    EXPECT_EQ(f.processor->EventThreads().back(), f.processor->runThread.load());
    // Breaking the wait must not leave the ring interrupted, or the bytes fed below would not be
    // read.
    EXPECT_FALSE(f.ring->IsInterrupted());

    // Input that arrives afterwards is read from where the stream goes on.
    ASSERT_TRUE(f.Feed({7, 6, 5}));
    const auto input = f.processor->Input();
    ASSERT_GE(input.size(), 5u);
    // Only the last three bytes are compared, because in the umWait case the 0xEE bytes fed during
    // the flush stand between 9, 8 and 7, 6, 5.
    EXPECT_EQ(std::vector<uint8_t>(input.end() - 3, input.end()), (std::vector<uint8_t>{7, 6, 5}));
  }
}

// An input with nothing to unblock answers -1 to both steps; each is logged
// and the command is performed all the same.
TEST(ProcessorCommonTest, UnblockFailuresAreLogged) {
  static const uint8_t kNone[16] = {};
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CCountedPtr<TestProcessor> processor(new TestProcessor(
      CBitSourceManagerPtr(new CBitSourceInlineManager(kNone, 0, nullptr)),
      CRelayLoggerPtr(logger)));
  ASSERT_EQ(processor->Start(false, kAsync), 0);
  ASSERT_TRUE(WaitUntil([&] { return processor->IsRunning(); }));
  EXPECT_EQ(processor->SetMaxThreads(3, kSyncSoft), 0);
  EXPECT_EQ(processor->GetMaxThreads(), 3);
  std::vector<std::string> seen;
  for (const auto& line : logger->Lines()) {
    // rfind with position 0 tests for a prefix. Together with the level it picks out this class's
    // error lines and ignores what the runner logs.
    if (line.function.rfind("MDProcessorCommon::", 0) == 0 && line.level == kLogError) {
      seen.push_back(line.function + " " + line.text);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "MDProcessorCommon::BeginUnblock Result -1 attempting to unblock "
                      "processor thread.",
                      "MDProcessorCommon::EndUnblock Result -1 completing the unblocking of the "
                      "processor thread."}));
  // A plain wait is enough to stop this processor: its empty input does not hold the loop, which
  // keeps coming back to RunLoopYield.
  EXPECT_EQ(processor->Stop(mdSkipAll, kSync), 0);
}

TEST(ProcessorCommonTest, CommandFromInsideTheRunLoopIsPerformedAtOnce) {
  Fixture f;
  std::atomic<int32_t> seenThreads{-1};
  std::atomic<int32_t> result{-1};
  f.processor->bodyAction = [&] {
    // Sent from the run thread itself. If this synchronous command were queued, the loop would
    // wait for a command that only the loop can perform.
    result.store(f.processor->SetMaxThreads(9, kSync));
    seenThreads.store(f.processor->GetMaxThreads());
  };
  f.StartAndWait();
  // seenThreads is stored after result, so once it has left -1 both values are valid.
  ASSERT_TRUE(WaitUntil([&] { return seenThreads.load() != -1; }));
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(seenThreads.load(), 9);
  EXPECT_EQ(f.processor->EventThreads().back(), f.processor->runThread.load());
}

TEST(ProcessorCommonTest, RunnerLogLineOfASyncFlush) {
  Fixture f;
  f.StartAndWait();
  // Drops the lines logged by the start, so that the runner line found below belongs to the flush.
  f.logger->Clear();
  int32_t result = -1;
  f.WhileFeeding([&] { result = f.processor->Flush(mdSkipAll, kSync); });
  ASSERT_EQ(result, 0);
  std::string line;
  for (const auto& l : f.logger->Lines()) {
    if (l.function == "CCommandRunner::SendCommand") {
      line = l.text;
      EXPECT_EQ(l.level, kLogInfo);
    }
  }
  const std::string head = "SendCommand: [CCommand:Flush(mdSkipAll) Sync umWait 0x";
  ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
  const std::string tail = "], internal thread, result = 0.";
  // Ensures that head and tail do not overlap and that the subtraction in the next line cannot
  // wrap below zero.
  ASSERT_GT(line.size(), head.size() + tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
}

TEST(ProcessorCommonTest, CommandArgumentsPrint) {
  Fixture f;
  TestProcessor* p = f.processor.Get();
  auto printed = [](CCommand& command) {
    CStringBuilder text;
    command.PrintArguments(text);
    return std::string(text.GetText());
  };
  // The constructor takes the SD mode first and the HD mode second, whereas the printed text names
  // HD first: (adaptive, weave) prints as "[DeintHD:weave DeintSD:adaptive]".
  const CDeinterlaceMode modes(kDeinterlaceAdaptive, kDeinterlaceWeave);
  CPreImageTraits traits;
  traits.mGeometry = kGeometryHalfHeight;
  TMDProcessorCommand<bool> flag(p, kSync, "SetInhibitWeaveMode", p,
                                 &MDProcessorCommon::DoSetInhibitWeaveMode, true);
  TMDProcessorCommand<int32_t> threads(p, kSync, "SetMaxThreads", p,
                                       &MDProcessorCommon::DoSetMaxThreads, -7);
  TMDProcessorCommand<CImageFormat> format(p, kSync, "SetOTFMode", p,
                                           &MDProcessorCommon::DoSetOTFMode,
                                           CImageFormat(kFormatNV12));
  TMDProcessorCommand<XDSkipOutput> skip(p, kSync, "Flush", p, &MDProcessorCommon::DoFlush,
                                         mdSkipIncomplete);
  TMDProcessorCommand<const CDeinterlaceMode*> mode(p, kAsync, "SetDeinterlaceMode", p,
                                                    &MDProcessorCommon::DoSetDeinterlaceMode,
                                                    &modes);
  TMDProcessorCommand<const CDeinterlaceMode*> noMode(
      p, kAsync, "SetDeinterlaceMode", p, &MDProcessorCommon::DoSetDeinterlaceMode, nullptr);
  TMDProcessorCommand<const CPreImageTraits*> pre(p, kSync, "SetOTFImagingTraits", p,
                                                  &MDProcessorCommon::DoSetOTFImagingTraits,
                                                  &traits);
  TMDProcessorCommand2<bool, XDSkipOutput> two(p, kSync, "SetOutputInDecodingOrder", p,
                                               &MDProcessorCommon::DoSetOutputInDecodingOrder,
                                               false, mdSkipAll);
  EXPECT_EQ(printed(flag), "true");
  EXPECT_EQ(printed(threads), "-7");
  EXPECT_EQ(printed(format), "YUV 4:2:0 Semi-planar UV");
  EXPECT_EQ(printed(skip), "mdSkipIncomplete");
  EXPECT_EQ(printed(mode), "[DeintHD:weave DeintSD:adaptive]");
  // A command owns a copy only when it is asynchronous and its pointer is not null. noMode has
  // nothing to copy, and the synchronous pre uses the caller's object.
  EXPECT_TRUE(mode.OwnsCopy());
  EXPECT_FALSE(noMode.OwnsCopy());
  EXPECT_EQ(printed(pre), "[Half-Height]");
  EXPECT_FALSE(pre.OwnsCopy());
  EXPECT_EQ(printed(two), "false,mdSkipAll");
}

// ---------------------------------------------------------------------------
// Settings and figures

TEST(ProcessorCommonTest, FlushClearsSequenceErrorAndStartsANewSequence) {
  Fixture f;
  f.processor->SetSpsFailed();
  EXPECT_TRUE(f.processor->HasSequenceError());
  EXPECT_FALSE(f.processor->IsNewSequence());
  EXPECT_EQ(f.processor->Flush(mdSkipNone, kSync), 0);
  EXPECT_FALSE(f.processor->HasSequenceError());
  EXPECT_TRUE(f.processor->IsNewSequence());
  EXPECT_EQ(f.processor->Events(), (std::vector<std::string>{"FlushPictures:mdSkipNone"}));
}

TEST(ProcessorCommonTest, DeinterlaceSizeClass) {
  const CDeinterlaceMode weave(kDeinterlaceWeave, kDeinterlaceWeave);
  // A picture counts as SD up to and including 720 by 576. One pixel more in either direction
  // makes it HD: 721x576 and 720x577 both turn the HD mode to adaptive. The mode of the other
  // class keeps its weave, and without a picture size neither changes.
  const struct {
    bool inhibit;
    int32_t width, height;  // 0: no active sequence
    int32_t sd, hd;
  } cases[] = {
      {true, 720, 576, kDeinterlaceAdaptive, kDeinterlaceWeave},
      {true, 1280, 720, kDeinterlaceWeave, kDeinterlaceAdaptive},
      {true, 721, 576, kDeinterlaceWeave, kDeinterlaceAdaptive},
      {true, 720, 577, kDeinterlaceWeave, kDeinterlaceAdaptive},
      {true, 0, 0, kDeinterlaceWeave, kDeinterlaceWeave},
      {false, 720, 576, kDeinterlaceWeave, kDeinterlaceWeave},
      {false, 1920, 1080, kDeinterlaceWeave, kDeinterlaceWeave},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Fixture f(&weave);
    f.processor->pictureWidth = c.width;
    f.processor->pictureHeight = c.height;
    ASSERT_EQ(f.processor->SetInhibitWeaveMode(c.inhibit, kSync), 0);
    EXPECT_EQ(f.processor->GetDeinterlaceMode(), CDeinterlaceMode(c.sd, c.hd));
    EXPECT_EQ(f.processor->GetEffectiveDeinterlaceMode(), CDeinterlaceMode(c.sd, c.hd));
  }
}

TEST(ProcessorCommonTest, SettingCommandsChangeOnlyWhatDiffers) {
  Fixture f;
  TestProcessor& p = *f.processor;
  // Inhibit-weave tells the processor only about a change; the deinterlace
  // mode always.
  EXPECT_EQ(p.SetInhibitWeaveMode(false, kSync), 0);
  EXPECT_EQ(p.SetInhibitWeaveMode(true, kSync), 0);
  EXPECT_TRUE(p.GetInhibitWeaveMode());
  const CDeinterlaceMode same = p.GetDeinterlaceMode();
  EXPECT_EQ(p.SetDeinterlaceMode(&same, kSync), 0);
  // Two events from three commands: setting false changed nothing, setting true reported once, and
  // the equal deinterlace mode reported all the same.
  EXPECT_EQ(p.Events(), (std::vector<std::string>{"DeinterlaceChanged", "DeinterlaceChanged"}));

  EXPECT_EQ(p.SetOTFMode(CImageFormat(kFormatYUV420P), kSync), 0);
  EXPECT_EQ(p.GetOTFMode().mPlaneOrder, kNormalPlaneOrder);
  // The format is the same and only the plane order differs, so comparing formats alone would miss
  // this change.
  EXPECT_EQ(p.SetOTFMode(CImageFormat(kFormatYUV420P, kSwappedChromaPlaneOrder), kSync), 0);
  EXPECT_EQ(p.GetOTFMode().mPlaneOrder, kSwappedChromaPlaneOrder);

  EXPECT_EQ(p.SetOutputInDecodingOrder(true, mdSkipIncomplete, kSync), 0);
  EXPECT_TRUE(p.GetOutputInDecodingOrder());

  // ResetStats zeroes the figures and the load words, StatsReset first.
  p.CountPicture(0, 4);
  p.CountPicture(1, 2);
  p.CountPicture(1, 4);
  // Type 1 has depths 2 and 4, so 6 / 2 = 3. Type -1 averages over all types: (4 + 2 + 4) / 3.
  EXPECT_DOUBLE_EQ(p.GetAverageDependencyDepth(1), 3.0);
  EXPECT_DOUBLE_EQ(p.GetAverageDependencyDepth(-1), 10.0 / 3);
  EXPECT_EQ(p.GetTypeCount(1), 2);
  EXPECT_EQ(p.GetTypeCount(5), 0);
  // CountPicture touches no structure count, so the answer is 0 although three pictures were
  // counted by type.
  EXPECT_EQ(p.GetStructureCount(-1), 0);
  p.AddLoad(100, 25);
  EXPECT_DOUBLE_EQ(p.GetStoreLoad(), 0.25);
  p.GetStatTracker()->AddSample(0, 0, 0.5);
  p.ClearEvents();
  EXPECT_EQ(p.ResetStats(kSync), 0);
  EXPECT_EQ(p.Events(), (std::vector<std::string>{"StatsReset", "LoadStatsReset"}));
  EXPECT_EQ(p.GetTypeCount(1), 0);
  // With no pictures counted the average is defined as 0.0; a plain division would give 0 / 0,
  // which is not a number.
  EXPECT_EQ(p.GetAverageDependencyDepth(-1), 0.0);
  EXPECT_EQ(p.GetAverageDependencyDepth(1), 0.0);
  int32_t count = -1;
  p.GetStatTracker()->GetStats(0, 0, &count, nullptr);
  EXPECT_EQ(count, 0);
  p.AddLoad(10, 0);
  EXPECT_EQ(p.GetStoreLoad(), 0.0);
}

TEST(ProcessorCommonTest, ConstructionStateAndImmediateSetters) {
  Fixture f;
  TestProcessor& p = *f.processor;
  EXPECT_EQ(p.GetOTFMode().mFormat, kFormatYUV420P);
  EXPECT_EQ(p.GetMaxThreads(), 4);
  EXPECT_EQ(p.GetOptionFlagA(), 1);
  EXPECT_EQ(p.GetOptionFlagB(), 2);
  EXPECT_EQ(p.GetDecodeOptions(), 0x10);
  EXPECT_EQ(p.GetStopSkipMode(), mdSkipAll);
  EXPECT_TRUE(p.IsProcessor());
  // The processor is its own dispatcher. The cast is needed for the address of that base part,
  // which may differ from the address of the whole object.
  EXPECT_EQ(p.GetDispatcher(), static_cast<CThreadCommandDispatcher*>(&p));
  EXPECT_STREQ(p.CCommandRunner::GetName(), "MD Processor Thread");
  EXPECT_EQ(p.GetStatTracker()->GetSmoothing(), 0.08);
  EXPECT_EQ(p.GetLogger(), f.logger.Get());
  p.SetDecodeOptions(3);
  EXPECT_EQ(p.GetDecodeOptions(), 3);
  CCountedPtr<CBitstreamTag> tag(new CBitstreamTag);
  p.SetDefaultPictureTag(tag);
  EXPECT_EQ(p.GetDefaultPictureTag(), tag.Get());
  p.SetDefaultPictureTag(nullptr);
  EXPECT_EQ(p.GetDefaultPictureTag(), nullptr);
}

// ---------------------------------------------------------------------------
// Banner

TEST(ProcessorCommonTest, BannerFeatureList) {
  auto banner = [](uint32_t word) {
    CStringBuilder text;
    MDProcessorCommon::AppendBanner(text, word, 8, 2400);
    return std::string(text.GetText());
  };
  // Sets the 14 bits that have a label. The labels appear in ascending bit order, so bit 16 gives
  // the last one, upAVX2.
  uint32_t all = 0;
  for (int32_t bit : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16}) all |= 1u << bit;
  // Bits without a label (multi-processor, 17 and above) print nothing.
  const uint32_t unlabelled = (1u << 10) | (1u << 11) | (1u << 17) | (1u << 18);
  const std::string full = banner(all | unlabelled);
  const std::string features =
      " - Features: upAltivec upSSE2 upSSE3 upSSSE3 upSSE4_1 upSSE4_2 upSSE4a upSSE5 up64Bit"
      " upNEON upARMv7 upHyperthreading upAVX upAVX2.";
  ASSERT_GT(full.size(), features.size());
  EXPECT_EQ(full.substr(full.size() - features.size()), features);
  // Only the start is fixed text; the build information, platform and flags vary, so the parts
  // between them are searched for separately.
  EXPECT_EQ(full.rfind("MDProcessorCommon instantiated (built ", 0), 0u) << full;
  EXPECT_NE(full.find(") - Platform: "), std::string::npos);
  EXPECT_NE(full.find(" - CPUs: 8 - MHz: 2400 - Flags: "), std::string::npos);

  const std::string noAvx2 = banner(all & ~(1u << 16));
  EXPECT_EQ(noAvx2.find("upAVX2"), std::string::npos);
  // Without bit 16 the list ends one label earlier, and the closing full stop follows directly: "
  // upAVX." has 7 characters.
  EXPECT_EQ(noAvx2.substr(noAvx2.size() - 7), " upAVX.");
  const std::string none = banner(0);
  EXPECT_EQ(none.substr(none.size() - 13), " - Features:.");
}

TEST(ProcessorCommonTest, BannerAndFarewellAreLogged) {
  CCPUFeatureWord word;
  word.word = (1u << kFeatureSSE2) | (1u << kFeatureAVX);
  word.processorCount = 3;
  word.mhz = 1234;
  word.built = true;
  // The override must be in place before the processor is built, because the constructor logs the
  // banner from it. It is reset below so that later tests see the real processor again.
  CCPUFeatureWord::OverrideForTesting(word);
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  {
    // The inner scope destroys the processor before the lines are read; otherwise the farewell
    // would not be among them.
    CCountedPtr<TestProcessor> processor(new TestProcessor(nullptr, CRelayLoggerPtr(logger)));
  }
  CCPUFeatureWord::ResetForTesting();
  const auto lines = logger->Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front().function, "MDProcessorCommon::MDProcessorCommon");
  EXPECT_EQ(lines.front().level, kLogInfo);
  EXPECT_NE(lines.front().text.find(" - CPUs: 3 - MHz: 1234 - Flags: "), std::string::npos);
  const std::string tail = " - Features: upSSE2 upAVX.";
  EXPECT_EQ(lines.front().text.substr(lines.front().text.size() - tail.size()), tail);
  int32_t farewells = 0;
  for (const auto& line : lines) {
    if (line.function == "MDProcessorCommon::~MDProcessorCommon") {
      EXPECT_EQ(line.text, "MDProcessorCommon destructed.");
      EXPECT_EQ(line.level, kLogInfo);
      ++farewells;
    }
  }
  // Exactly one farewell: the derived class has its own destructor, but only the common part logs.
  EXPECT_EQ(farewells, 1);
}

// ---------------------------------------------------------------------------
// Performance controller registration

class TestController : public XDVideoPerformanceController {
 public:
  using XDVideoPerformanceController::XDVideoPerformanceController;
  void SequenceChanged() override {}
  void ApplyChanges() override {}
  bool ShouldDiscardPicture(const CPictureTraits&, const CCountedPtr<CBitstreamTag>&, int32_t,
                            void*) override {
    return false;
  }
  bool ShouldAbort() override { return false; }
};

TEST(ProcessorCommonTest, PerformanceControllerRegistration) {
  Fixture a;
  Fixture b;
  // Without a decoder it registers nowhere, and its end calls nothing.
  { CCountedPtr<TestController> loose(new TestController); }

  // Constructing a controller with a decoder registers it there at once, without a separate call.
  CCountedPtr<TestController> controller(new TestController(a.processor.Get()));
  EXPECT_EQ(a.processor->GetPerformanceController(), controller.Get());
  EXPECT_TRUE(controller->AcceptSequence(true));
  // Moving to another decoder has to undo the first registration as well, or a would go on
  // pointing to a controller that now works for b.
  controller->SetDecoder(b.processor.Get());
  EXPECT_EQ(a.processor->GetPerformanceController(), nullptr);
  EXPECT_EQ(b.processor->GetPerformanceController(), controller.Get());
  EXPECT_EQ(controller->GetDecoder(), b.processor.Get());

  // A decoder that takes another controller lets go of the first one, whose
  // end then leaves the new registration alone.
  CCountedPtr<TestController> second(new TestController);
  b.processor->SetPerformanceController(XDVideoPerformanceControllerPtr(second));
  EXPECT_EQ(controller->GetDecoder(), nullptr);
  // The first controller ends while b holds the second one. It must not clear b's registration,
  // since it no longer has a decoder.
  controller.Clear();
  EXPECT_EQ(b.processor->GetPerformanceController(), second.Get());

  // A controller that outlives its decoder never calls it again.
  CCountedPtr<TestController> third(new TestController(a.processor.Get()));
  // The decoder goes first this time and has to clear the controller's link to it, so that the
  // controller's own end does not call a destroyed object.
  a.processor.Clear();
  EXPECT_EQ(third->GetDecoder(), nullptr);
  third.Clear();
}

}  // namespace
