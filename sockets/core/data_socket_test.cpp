/*
 * Drives the pull and push forward sockets between a test request and a recording source or
 * target, then checks the count, result and sideband that come back. Hooked variants log their
 * hook calls, which pins the call order and the point where a transfer stops. On a read the source
 * fills the frames before the hooks see them; on a write the hooks run first, and a refusal or
 * failure there keeps the target from being called. A table of scripted answers compares the plain
 * forward classes with empty subclasses. The last tests cover base classes, small sockets,
 * printing and pumping.
 */
#include "sockets/core/data_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sockets/core/data_pump_socket.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;
using CHookedPull = TRecordingHooks<CDataForwardPullSocket>;
using CHookedPush = TRecordingHooks<CDataForwardPushSocket>;

// The request points into the caller's vector, so the vector must outlive it and hold at least
// count frames. No sideband list is passed, which is why the tests look for received tags in
// ownSideband.
R ReadRequest(std::vector<int32_t>& frames, int64_t count, int64_t position, uint32_t flags = 0) {
  return R(FramesOf(frames), count, position, nullptr, CSocketDeadline::Forever(), nullptr, flags);
}

// ---- Forward pull

TEST(DataForwardPullSocket, HooksSeeTheFramesAfterTheTargetDeliveredThem) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(7));
  source->tags = {{2, 1}, {6, 2}};
  CCountedPtr<CHookedPull> filter(new CHookedPull(source));
  std::vector<int32_t> frames(10, -1);
  // Asks for 10 frames from a source of 7, so the read has to end short.
  R r = ReadRequest(frames, 10, 0);
  r.ownSideband.Insert(Tag(9), 0);  // stale: Read empties the target first

  EXPECT_EQ(filter->Read(r), 7);
  EXPECT_EQ(r.result, kSocketEndOfStream);  // the target's Finish on the caller's request
  EXPECT_EQ(r.transferred, 7);
  // Process is told of the 7 frames that arrived, not of the 10 requested.
  EXPECT_EQ(filter->Log(), "Begin Input Process:7 End:7");
  EXPECT_EQ(filter->processPositions, (std::vector<int64_t>{0}));
  EXPECT_EQ(ValuesAt(r.frames, 7), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
  // Entries pairs a position with a tag number: tag 1 at position 2, tag 2 at position 6. The
  // stale tag 9 must be gone.
  EXPECT_EQ(EntriesOf(r.ownSideband), (Entries{{2, 1}, {6, 2}}));
  EXPECT_EQ(filter->GetLength(), 7);
}

TEST(DataForwardPullSocket, HookFailureReachesTheCallersRequest) {
  // One row describes a read of 10 frames at position 0 and how it must end.
  struct Case {
    const char* name;
    int64_t sourceSize;
    // The number of frames the Process hook accepts; -1 sets no limit.
    int64_t processLimit;
    UlqResult processCode;
    uint32_t flags;
    UlqResult result;
    int64_t returned;
    // The code thrown out of Read, or 0 when Read returns normally.
    UlqResult raised;
  };
  const Case cases[] = {
      // Processes 5 of 7 and fails: the hook's failure and the smaller count.
      {"part processed, failed", 7, 5, kResultFail, 0, kResultFail, 5, 0},
      // Processes 5 of 10 and reports nothing: its sub-request is short.
      {"part processed, short", 10, 5, kResultSuccess, 0, kSocketIOError, 5, 0},
      // Fails after all 10: the target's count stands.
      {"all processed, failed", 10, -1, kSocketParameterError, 0, kSocketParameterError, 10, 0},
      // Raised by the caller's flags, not by the sub-request's.
      {"raised by caller's flags", 10, 3, kResultFail, 0x0F, kResultFail, 3, kResultFail},
      {"short not raised by 0x0F", 10, 3, kResultSuccess, 0x0F, kSocketIOError, 3, kSocketIOError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingSource> source(new CRecordingSource(c.sourceSize));
    CCountedPtr<CHookedPull> filter(new CHookedPull(source));
    filter->processLimit = c.processLimit;
    filter->processCode = c.processCode;
    std::vector<int32_t> frames(10);
    R r = ReadRequest(frames, 10, 0, c.flags);
    // A throwing Read never assigns this, so it is compared only in the rows that raise nothing.
    int64_t returned = -1;
    EXPECT_EQ(CodeThrownBy([&] { returned = filter->Read(r); }), c.raised);
    EXPECT_EQ(r.result, c.result);
    // The count on the request must be right even when Read throws, since the caller then has no
    // return value to go by.
    EXPECT_EQ(r.transferred, c.returned);
    if (c.raised == 0) {
      EXPECT_EQ(returned, c.returned);
      // The source size stands for the delivered count here, which holds only while no row has a
      // source larger than the 10 frames requested.
      EXPECT_EQ(filter->Log(), "Begin Input Process:" + std::to_string(c.sourceSize) +
                                   " End:" + std::to_string(c.returned));
    } else {
      // A raised failure ends the log with Abort in place of End. The 10 is fixed because both
      // raising rows use a source of 10 frames.
      EXPECT_EQ(filter->Log(), "Begin Input Process:10 Abort");
    }
  }
}

TEST(DataForwardPullSocket, RefusalAndExceptions) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  CCountedPtr<CHookedPull> filter(new CHookedPull(source));
  std::vector<int32_t> frames(10);

  // A failure code from Begin ends the read at once: no other hook runs and the source is not
  // called.
  filter->beginCode = kSocketParameterError;
  R refused = ReadRequest(frames, 10, 0);
  EXPECT_EQ(filter->Read(refused), 0);
  EXPECT_EQ(refused.result, kSocketParameterError);
  EXPECT_EQ(filter->Log(), "Begin");
  EXPECT_TRUE(source->calls.empty());

  // The filter is used again, so the refusal and the old log have to be reset before the next
  // read.
  filter->beginCode = kResultSuccess;
  filter->log.clear();
  filter->throwInProcess = true;
  R thrown = ReadRequest(frames, 10, 0);
  EXPECT_EQ(CodeThrownBy([&] { filter->Read(thrown); }), kResultFail);
  EXPECT_EQ(filter->Log(), "Begin Input Process:10 Abort");

  filter->throwInProcess = false;
  filter->log.clear();
  // The third field of an Answer is the code the source throws. No frames arrive, so the log goes
  // from Begin straight to Abort, without Input or Process.
  source->script.push_back(Answer{-1, 1, kResultOutOfMemory});
  R sourceThrows = ReadRequest(frames, 10, 0);
  EXPECT_EQ(CodeThrownBy([&] { filter->Read(sourceThrows); }), kResultOutOfMemory);
  EXPECT_EQ(filter->Log(), "Begin Abort");
}

TEST(DataForwardPullSocket, WithoutTarget) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  CCountedPtr<CHookedPull> filter(new CHookedPull(source));
  // GetTarget returns a reference, and assigning null through it is how the tests get a socket
  // without a target: the constructors throw kResultPointer for a null one, as checked below.
  filter->GetTarget() = nullptr;
  EXPECT_EQ(filter->GetLength(), kSeqPosition);
  std::vector<int32_t> frames(4);
  R r = ReadRequest(frames, 4, 0);
  // A missing target is reported on the request and nothing is thrown, because the request has no
  // raise flags.
  EXPECT_EQ(filter->Read(r), 0);
  EXPECT_EQ(r.result, kSocketStateError);

  EXPECT_EQ(CodeThrownBy([] { CDataForwardPullSocket socket(nullptr); }), kResultPointer);
  EXPECT_EQ(CodeThrownBy([] { CDataForwardPushSocket socket(nullptr); }), kResultPointer);
}

// ---- Forward push

TEST(DataForwardPushSocket, HooksSeeTheFramesBeforeTheTarget) {
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CCountedPtr<CHookedPush> filter(new CHookedPush(target));
  std::vector<int32_t> frames{10, 11, 12, 13};
  CSidebandList sideband;
  // Sideband positions are absolute: the write covers 20 to 23, the tag sits on its second frame,
  // and the target must see it at 21, not at 1.
  sideband.Insert(Tag(1), 21);
  R r(FramesOf(frames), 4, 20, &sideband, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(filter->Write(r), 4);
  EXPECT_EQ(r.result, kResultSuccess);
  EXPECT_EQ(filter->Log(), "Begin Input Process:4 End:4");
  EXPECT_EQ(filter->processPositions, (std::vector<int64_t>{20}));
  EXPECT_EQ(target->written, frames);
  EXPECT_EQ(target->sideband, (Entries{{21, 1}}));
  EXPECT_EQ(target->calls[0].position, 20);
}

TEST(DataForwardPushSocket, RefusalAndHookFailureWriteNothing) {
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CCountedPtr<CHookedPush> filter(new CHookedPush(target));
  std::vector<int32_t> frames(6);

  filter->beginCode = kSocketParameterError;
  R refused(FramesOf(frames), 6, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(filter->Write(refused), 0);
  EXPECT_EQ(refused.result, kSocketParameterError);
  EXPECT_EQ(filter->Log(), "Begin");

  filter->beginCode = kResultSuccess;
  filter->log.clear();
  // The hook accepts 2 of the 6 frames and fails. Write reports that count although none of the
  // frames reached the target.
  filter->processLimit = 2;
  filter->processCode = kResultFail;
  R failed(FramesOf(frames), 6, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(filter->Write(failed), 2);  // the hook's count
  EXPECT_EQ(failed.result, kResultFail);
  EXPECT_EQ(filter->Log(), "Begin Input Process:6 End:2");
  // Holds for both writes so far, the refused one and the failed one.
  EXPECT_TRUE(target->calls.empty());

  // Lifts the limit again so that the hook passes all 6 frames and the only failure left is the
  // one scripted for the target.
  filter->processLimit = -1;
  filter->processCode = kResultSuccess;
  filter->log.clear();
  target->script.push_back(Answer{-1, 1, kSocketStateError});
  R thrown(FramesOf(frames), 6, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(CodeThrownBy([&] { filter->Write(thrown); }), kSocketStateError);
  // Process appears before Abort here, unlike in the pull test with a throwing source, because
  // push hooks run ahead of the target.
  EXPECT_EQ(filter->Log(), "Begin Input Process:6 Abort");
}

// Lets the base record the flush, then reports failure, so a test can tell whether the call
// arrived apart from what it answered.
class CFailingFlush : public CRecordingTarget {
 protected:
  int32_t DoFlush(bool complete) override {
    CRecordingTarget::DoFlush(complete);
    return kResultFail;
  }
};

TEST(DataForwardPushSocket, FlushPassesOnButAnswersSuccess) {
  CCountedPtr<CFailingFlush> target(new CFailingFlush);
  CCountedPtr<CDataForwardPushSocket> filter(new CDataForwardPushSocket(target));
  // The target fails this flush, yet the filter answers success; the counter below proves that the
  // call got through.
  EXPECT_EQ(filter->Flush(true), kResultSuccess);
  EXPECT_EQ(target->flushes, 1);
  filter->GetTarget() = nullptr;
  // Without a target Flush returns the error as its value, while Write below returns 0 and leaves
  // the same error on the request.
  EXPECT_EQ(filter->Flush(false), kSocketStateError);
  std::vector<int32_t> frames(2);
  R r(FramesOf(frames), 2, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(filter->Write(r), 0);
  EXPECT_EQ(r.result, kSocketStateError);
}

// ---- The plain forward sockets

// A derived class that overrides nothing runs the hook machinery with the
// base hooks; the plain class leaves it out. Both must end every transfer
// alike: same count, result, sideband, raised code and calls on the target.
class CDerivedPull : public CDataForwardPullSocket {
 public:
  using CDataForwardPullSocket::CDataForwardPullSocket;
};
class CDerivedPush : public CDataForwardPushSocket {
 public:
  using CDataForwardPushSocket::CDataForwardPushSocket;
};

// One row is played through a read and a write, each of 6 frames. An empty answer lets the target
// serve the transfer in full.
struct ForwardCase {
  const char* name;
  Answer answer;              // the target's
  uint32_t flags;
  UlqResult resultBefore;     // the caller's request on entry
  // When false, the target is set to null after construction, as the constructor takes no null.
  bool withTarget;
};

// The test below picks rows 0, 1, 6 and 9 by index, so new rows belong at the end.
const ForwardCase kForwardCases[] = {
    {"whole", {}, 0, kResultNotSet, true},
    {"short", {3, kResultSuccess, 0}, 0, kResultNotSet, true},
    {"short raised", {3, kResultSuccess, 0}, R::kRaiseUsual | R::kRaiseEndOfStream, kResultNotSet,
     true},
    {"failed", {2, kResultFail, 0}, 0, kResultNotSet, true},
    {"failed raised", {2, kResultFail, 0}, R::kRaiseUsual, kResultNotSet, true},
    {"timed out", {0, kSocketTimedOut, 0}, 0, kResultNotSet, true},
    {"target throws", {-1, 1, kResultOutOfMemory}, 0, kResultNotSet, true},
    {"failed on entry", {}, 0, kResultFail, true},
    {"success on entry", {}, 0, kResultSuccess, true},
    {"no target", {}, 0, kResultNotSet, false},
};

// Everything a caller or a target can observe of one transfer, gathered so that two runs can be
// compared with a single ==.
struct ForwardOutcome {
  // Stays -1 when the transfer throws, which keeps that case apart from a return of 0.
  int64_t returned = -1;
  UlqResult result = 0;
  int64_t transferred = -1;
  int32_t thrown = 0;
  Entries sideband;
  size_t targetCalls = 0;
  std::vector<int32_t> values;

  // The defaulted comparison covers all members, so a field added here is compared without further
  // work.
  friend bool operator==(const ForwardOutcome&, const ForwardOutcome&) = default;
};

template <class Forward>
ForwardOutcome ReadThrough(const ForwardCase& c) {
  // The source holds 8 frames for a request of 6, so a short read comes from the scripted answer
  // and not from running out of frames.
  CCountedPtr<CRecordingSource> source(new CRecordingSource(8));
  source->tags = {{1, 1}, {5, 2}};
  source->script.push_back(c.answer);
  CCountedPtr<Forward> forward(new Forward(source));
  if (!c.withTarget) forward->GetTarget() = nullptr;
  // Frames that were not written keep their -1 and show up in the compared values.
  std::vector<int32_t> frames(6, -1);
  R r = ReadRequest(frames, 6, 0, c.flags);
  // The result is set after construction, as if an earlier stage had already dealt with the
  // request.
  r.result = c.resultBefore;
  ForwardOutcome out;
  // CodeThrownBy turns an exception into a value, so a throwing transfer is compared like the
  // others.
  out.thrown = CodeThrownBy([&] { out.returned = forward->Read(r); });
  out.result = r.result;
  out.transferred = r.transferred;
  out.sideband = EntriesOf(r.ownSideband);
  out.targetCalls = source->calls.size();
  out.values = frames;
  return out;
}

template <class Forward>
ForwardOutcome WriteThrough(const ForwardCase& c) {
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  target->script.push_back(c.answer);
  CCountedPtr<Forward> forward(new Forward(target));
  if (!c.withTarget) forward->GetTarget() = nullptr;
  std::vector<int32_t> frames{10, 11, 12, 13, 14, 15};
  CSidebandList sideband;
  sideband.Insert(Tag(1), 2);
  R r(FramesOf(frames), 6, 0, &sideband, CSocketDeadline::Forever(), nullptr, c.flags);
  r.result = c.resultBefore;
  ForwardOutcome out;
  out.thrown = CodeThrownBy([&] { out.returned = forward->Write(r); });
  out.result = r.result;
  out.transferred = r.transferred;
  // For a write, the sideband and values are taken from the target, since what arrived there is
  // what the two classes must agree on.
  out.sideband = target->sideband;
  out.targetCalls = target->calls.size();
  out.values = target->written;
  return out;
}

// Plain and derived classes get the same row but fresh objects, so nothing carries over from one
// run to the next.
TEST(DataForwardSockets, PlainClassEndsTransfersAsTheHookPathDoes) {
  for (const ForwardCase& c : kForwardCases) {
    SCOPED_TRACE(c.name);
    const ForwardOutcome plainRead = ReadThrough<CDataForwardPullSocket>(c);
    EXPECT_EQ(plainRead, ReadThrough<CDerivedPull>(c));
    const ForwardOutcome plainWrite = WriteThrough<CDataForwardPushSocket>(c);
    EXPECT_EQ(plainWrite, WriteThrough<CDerivedPush>(c));
    // A request that failed before it arrived reaches no target.
    if (c.resultBefore < 0) {
      EXPECT_EQ(plainRead.targetCalls, 0u);
      EXPECT_EQ(plainWrite.targetCalls, 0u);
      EXPECT_EQ(plainRead.returned, 0);
    }
  }
  // A few outcomes pinned, so both paths cannot drift together.
  const ForwardOutcome whole = ReadThrough<CDataForwardPullSocket>(kForwardCases[0]);
  EXPECT_EQ(whole.returned, 6);
  EXPECT_EQ(whole.result, kResultSuccess);
  EXPECT_EQ(whole.sideband, (Entries{{1, 1}, {5, 2}}));
  // The source answers success for 3 of 6 frames, and the read must end as end of stream.
  EXPECT_EQ(ReadThrough<CDataForwardPullSocket>(kForwardCases[1]).result, kSocketEndOfStream);
  EXPECT_EQ(WriteThrough<CDataForwardPushSocket>(kForwardCases[6]).thrown, kResultOutOfMemory);
  EXPECT_EQ(WriteThrough<CDataForwardPushSocket>(kForwardCases[9]).result, kSocketStateError);
}

// ---- Bases and the small sockets

TEST(DataSocket, BaseDefaultsAndConvenienceForms) {
  CCountedPtr<CDataPullSocket> pull(new CDataPullSocket(Int32Traits()));
  CCountedPtr<CDataPushSocket> push(new CDataPushSocket(Int32Traits()));
  std::vector<int32_t> frames(3);
  EXPECT_EQ(pull->GetLength(), kSeqPosition);
  // The base classes transfer nothing themselves: flushing, reading and writing end in
  // kResultNotImpl.
  EXPECT_EQ(push->Flush(false), kResultNotImpl);
  // Convenience forms raise failures other than end of stream and time-out.
  EXPECT_EQ(CodeThrownBy([&] {
              pull->Read(FramesOf(frames), 3, 0, nullptr, CSocketDeadline::Forever(), nullptr);
            }),
            kResultNotImpl);
  EXPECT_EQ(CodeThrownBy([&] {
              push->Write(FramesOf(frames), 3, 0, nullptr, CSocketDeadline::Forever(), nullptr);
            }),
            kResultNotImpl);

  CCountedPtr<CRecordingSource> source(new CRecordingSource(2));
  CSidebandList sideband;
  source->tags = {{1, 4}};
  EXPECT_EQ(source->Read(FramesOf(frames), 3, 0, &sideband, CSocketDeadline::Forever(), nullptr),
            2);  // end of stream is not raised
  // With a list passed in, the tags land in the caller's own sideband.
  EXPECT_EQ(EntriesOf(sideband), (Entries{{1, 4}}));

  CCountedPtr<CDataZeroPullSocket> zero(new CDataZeroPullSocket(Int32Traits(), 55));
  // The sevens show how far the zeros go: a read of 2 frames must leave the third at 7.
  frames = {7, 7, 7};
  EXPECT_EQ(zero->Read(FramesOf(frames), 2, 0, nullptr, CSocketDeadline::Forever(), nullptr), 2);
  EXPECT_EQ(frames, (std::vector<int32_t>{0, 0, 7}));
  EXPECT_EQ(zero->GetLength(), 55);

  CCountedPtr<CDataTossSocket> toss(new CDataTossSocket(Int32Traits()));
  // The frames are discarded but counted as written.
  EXPECT_EQ(toss->Write(FramesOf(frames), 3, 0, nullptr, CSocketDeadline::Forever(), nullptr), 3);
  EXPECT_EQ(toss->Flush(true), kResultSuccess);
}

TEST(DataSocket, PrintForms) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1));
  CCountedPtr<CDataForwardPullSocket> filter(new CDataForwardPullSocket(source));
  const std::string text = PrintOf(*filter);
  const std::string target = PrintOf(*source);
  // Calling rfind with position 0 is a prefix test that yields 0 on a match. The text after Addr:
  // differs from run to run, so the comparison stops there.
  EXPECT_EQ(target.rfind("[Pull Type:socket_test::CRecordingSource Raw:4  Addr:", 0), 0u) << target;
  EXPECT_EQ(text.rfind("[ForwardPull Target: " + target + " Type:CDataForwardPullSocket Raw:4  Addr:",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.back(), ']');

  CCountedPtr<CDataPushSocket> push(new CDataTossSocket(Int32Traits()));
  // The socket is held through a base pointer, yet its actual class must be printed.
  EXPECT_EQ(PrintOf(*push).rfind("[Push Type:CDataTossSocket Raw:4", 0), 0u);
  CCountedPtr<CDataForwardPushSocket> forward(new CDataForwardPushSocket(push));
  EXPECT_EQ(PrintOf(*forward).rfind("[ForwardPush Target: [Push ", 0), 0u);
}

// A source whose pump cannot be made.
class CNoPumpSource : public CRecordingSource {
 public:
  CNoPumpSource() : CRecordingSource(5) {}
  // Answers null whatever the arguments, which forces PumpTo onto its failure path.
  CDataPumpSocketPtr MakePumpSocket(const CDataPushSocketPtr&, int64_t, Progress*, int32_t,
                                    const char*, bool) override {
    return nullptr;
  }
};

TEST(DataPullSocket, PumpTo) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(5));
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  // The request carries no frame memory, and the five frames must still reach the target.
  R r(CFramePointer(), 5, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(source->PumpTo(target, r, 0, 2, nullptr, 0, "to"), 5);
  EXPECT_EQ(target->written, (std::vector<int32_t>{0, 1, 2, 3, 4}));

  CCountedPtr<CNoPumpSource> noPump(new CNoPumpSource);
  R failed(CFramePointer(), 5, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  // A count from earlier work must survive the failure: PumpTo returns this 2 and leaves it on the
  // request.
  failed.transferred = 2;
  EXPECT_EQ(noPump->PumpTo(target, failed, 0, 2, nullptr, 0, nullptr), 2);
  EXPECT_EQ(failed.result, kSocketStateError);
  EXPECT_EQ(failed.transferred, 2);

  // A target of another element kind: no pump is made.
  CCountedPtr<CDataTossSocket> bytes(new CDataTossSocket(CDataTraits::Raw(1)));
  // The source has 4-byte elements and this target 1-byte ones. PumpTo then fails just as it does
  // when no pump can be made.
  EXPECT_EQ(source->MakePumpSocket(bytes, 1, nullptr, 0, nullptr, false), nullptr);
  R mismatched(CFramePointer(), 5, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(source->PumpTo(bytes, mismatched, 0, 2, nullptr, 0, nullptr), 0);
  EXPECT_EQ(mismatched.result, kSocketStateError);
}

}  // namespace
