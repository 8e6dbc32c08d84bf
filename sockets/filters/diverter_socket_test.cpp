#include "sockets/filters/diverter_socket.h"

#include <gtest/gtest.h>

#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

TEST(DiverterSocket, PullCopiesWhatTheTargetDelivered) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(5));
  source->tags = {{1, 7}, {4, 8}};
  CCountedPtr<CRecordingTarget> copy(new CRecordingTarget());
  CCountedPtr<TDiverterSocket<CDataForwardPullSocket>> diverter(
      new TDiverterSocket<CDataForwardPullSocket>(source, copy));
  std::vector<int32_t> frames(5, -1);
  R r(FramesOf(frames), 5, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(diverter->Read(r), 5);
  EXPECT_EQ(r.result, kResultSuccess);
  EXPECT_EQ(frames, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(copy->written, frames);
  EXPECT_EQ(copy->sideband, (Entries{{1, 7}, {4, 8}}));
  ASSERT_EQ(copy->calls.size(), 1u);
  EXPECT_EQ(copy->calls[0].position, 0);
  EXPECT_EQ(EntriesOf(r.GetSideband()), (Entries{{1, 7}, {4, 8}}));
}

TEST(DiverterSocket, PullFailsWithTheDivertedWrite) {
  struct Case {
    const char* name;
    Answer answer;
    UlqResult result;
    int64_t count;
  } const cases[] = {
      // Takes 3 of 5: the short sub-request's I/O error and the smaller count.
      {"short", {3, kResultSuccess, 0}, kSocketIOError, 3},
      {"failed", {5, kSocketStateError, 0}, kSocketStateError, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingSource> source(new CRecordingSource(5));
    CCountedPtr<CRecordingTarget> copy(new CRecordingTarget());
    copy->script = {c.answer};
    CCountedPtr<TDiverterSocket<CDataForwardPullSocket>> diverter(
        new TDiverterSocket<CDataForwardPullSocket>(source, copy));
    std::vector<int32_t> frames(5);
    R r(FramesOf(frames), 5, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    EXPECT_EQ(diverter->Read(r), c.count);
    EXPECT_EQ(r.result, c.result);
  }
}

TEST(DiverterSocket, PushReachesTheTargetOnlyAfterTheCopy) {
  for (const bool copyFails : {false, true}) {
    SCOPED_TRACE(copyFails);
    CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
    CCountedPtr<CRecordingTarget> copy(new CRecordingTarget());
    if (copyFails) copy->script = {{0, kResultFail, 0}};
    CCountedPtr<TDiverterSocket<CDataForwardPushSocket>> diverter(
        new TDiverterSocket<CDataForwardPushSocket>(target, copy));
    std::vector<int32_t> frames{5, 6, 7};
    R r(FramesOf(frames), 3, 40, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    r.ownSideband.Insert(Tag(3), 41);
    const int64_t n = diverter->Write(r);
    if (copyFails) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(r.result, kResultFail);
      EXPECT_TRUE(target->written.empty());
    } else {
      EXPECT_EQ(n, 3);
      EXPECT_EQ(copy->written, frames);
      EXPECT_EQ(copy->sideband, (Entries{{41, 3}}));
      EXPECT_EQ(target->written, frames);
      EXPECT_EQ(copy->calls[0].position, 40);
    }
  }
}

TEST(DiverterSocket, PumpCopiesEveryChunk) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  CCountedPtr<CRecordingTarget> copy(new CRecordingTarget());
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 4, nullptr, false, "pump"));
  CCountedPtr<TDiverterSocket<CDataForwardPumpSocket>> diverter(
      new TDiverterSocket<CDataForwardPumpSocket>(pump, copy));
  R r(CFramePointer(), 10, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(diverter->Pump(r, 0), 10);
  EXPECT_EQ(copy->written, target->written);
  EXPECT_EQ(copy->calls.size(), 3u);
}

TEST(DiverterSocket, ConstructionChecks) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(5));
  CDataPushSocketPtr bytes(new CDataTossSocket(CDataTraits::Raw(1)));
  EXPECT_EQ(CodeThrownBy([&] { TDiverterSocket<CDataForwardPullSocket> d(source, bytes); }),
            kSocketParameterError);
  EXPECT_EQ(CodeThrownBy([&] {
              TDiverterSocket<CDataForwardPullSocket> d(source, CDataPushSocketPtr());
            }),
            kResultPointer);
  EXPECT_EQ(CodeThrownBy([&] {
              TDiverterSocket<CDataForwardPullSocket> d(CDataPullSocketPtr(), bytes);
            }),
            kResultPointer);
}

}  // namespace
