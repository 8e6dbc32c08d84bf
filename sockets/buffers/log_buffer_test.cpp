/*
 * Checks how a log line becomes a counted buffer, crosses a push socket and turns back into a log
 * call. On the way in, a bufferizer logger wraps the text of a Log call in a buffer and writes it
 * to its target as one frame; on the way out, a debufferizer socket unpacks such frames and calls
 * a logger. CLogSink catches the buffers of the first half, a recording logger the calls of the
 * second, and WriteBuffers feeds buffers in without a bufferizer. The tests share no state, but
 * within a test the order matters, because positions and recorded lines add up from step to step.
 */
#include "sockets/buffers/log_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/testing/recording_logger.h"
#include "sockets/testing/test_sockets.h"

namespace {

using R = CDataSocketRequest;

// A frame under these traits is one pointer to a log buffer, so counts and positions in such
// requests are numbers of log lines, not bytes.
CDataTraits LogTraits() { return MakeDataBufferTraits<CLogBuffer>(); }

// The length comes from the buffer and not from a search for the first NUL, so the terminator and
// embedded NULs take part in the comparison.
std::string LogBytes(const CLogBuffer& buffer) {
  return std::string(buffer.GetText(), static_cast<size_t>(buffer.GetDataLength()));
}

// Keeps every log buffer written to it with the position it came at.
class CLogSink : public CDataPushSocket {
 public:
  CLogSink() : CDataPushSocket(LogTraits()) {}
  std::vector<std::pair<int64_t, CLogBufferPtr>> lines;
  UlqResult failure = kResultSuccess;  // every write fails with it when set

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    // A failing write answers zero frames and records nothing, so lines holds accepted buffers
    // alone.
    if (failure != kResultSuccess) return r.Complete(failure, 0);
    auto* const* slots = reinterpret_cast<CLogBuffer* const*>(r.frames.data);
    // The frames are raw pointers in the writer's storage; a counted pointer for each lets the
    // test look at the buffer after the write. Buffers of one request are all stored with the
    // request's start position, not with position + i.
    for (int64_t i = 0; i < r.requested; ++i) lines.emplace_back(r.position, CLogBufferPtr(slots[i]));
    return r.Complete(kResultSuccess, r.requested);
  }
};

// Writes the buffers (null elements allowed) to the socket in one request.
int64_t WriteBuffers(CDataPushSocket& socket, std::vector<CLogBufferPtr>& buffers, int64_t position,
                     UlqResult& result, const CDataTraits& traits = LogTraits()) {
  // The vector's storage is handed over as an array of plain pointers, which needs a counted
  // pointer to be exactly as large as a raw one.
  static_assert(sizeof(CLogBufferPtr) == sizeof(CLogBuffer*));
  // The request points into the vector rather than copying it, so the vector must not be resized
  // while the write runs.
  R r(CFramePointer(traits, reinterpret_cast<uint8_t*>(buffers.data())),
      static_cast<int64_t>(buffers.size()), position, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  const int64_t n = socket.Write(r);
  result = r.result;
  return n;
}

TEST(LogBufferTest, HoldsTheTextAndItsOwnNul) {
  // Only the bytes asked for are copied; the NUL is the buffer's own, not
  // the caller's next byte.
  const char text[] = {'a', 'b', 'c', 'X'};
  CLogBufferPtr cut(new CLogBuffer(kLogWarning, text, 3, "Fn", false));
  // Three characters and the terminator make 4; a constructor that copied one byte too many would
  // bring in the 'X'.
  EXPECT_EQ(cut->GetDataLength(), 4);
  EXPECT_EQ(LogBytes(*cut), std::string("abc\0", 4));
  EXPECT_TRUE(cut->GetTraits() == CDataTraits::Raw(1));
  EXPECT_EQ(cut->GetHeadRoom() + cut->GetTailRoom(), 0);
  EXPECT_TRUE(cut->GetSideband().IsEmpty());

  // A length of -1 means the text is measured up to its NUL: 4 characters and the terminator give
  // 5 bytes.
  CLogBufferPtr whole(new CLogBuffer(kLogInfo, "line", -1, nullptr, false));
  EXPECT_EQ(LogBytes(*whole), std::string("line\0", 5));
  // With null text the given length of 7 is ignored and the buffer still holds its terminator.
  CLogBufferPtr none(new CLogBuffer(kLogInfo, nullptr, 7, nullptr, false));
  EXPECT_EQ(LogBytes(*none), std::string(1, '\0'));

  CStringBuilder built("from a builder");
  CLogBufferPtr fromBuilder(new CLogBuffer(kLogError, built, "Fn", true));
  EXPECT_EQ(LogBytes(*fromBuilder), std::string("from a builder\0", 15));
}

TEST(LogBufferTest, CopiesOrBorrowsTheFunctionName) {
  char name[] = "CThing::Run";
  CLogBufferPtr borrowed(new CLogBuffer(kLogInfo, "x", 1, name, false));
  CLogBufferPtr copied(new CLogBuffer(kLogInfo, "x", 1, name, true));
  CLogBufferPtr copiedNone(new CLogBuffer(kLogInfo, "x", 1, nullptr, true));
  CLogBufferPtr borrowedNone(new CLogBuffer(kLogInfo, "x", 1, nullptr, false));
  // Changing the caller's array after construction separates the two modes: the copy keeps its old
  // first letter, while the borrowed name is the same address and would read "ZThing::Run".
  name[0] = 'Z';
  EXPECT_EQ(borrowed->GetFunctionName(), name);
  EXPECT_FALSE(borrowed->OwnsFunctionName());
  EXPECT_STREQ(copied->GetFunctionName(), "CThing::Run");
  EXPECT_TRUE(copied->OwnsFunctionName());
  EXPECT_STREQ(copiedNone->GetFunctionName(), "");  // an empty copy, not a missing name
  EXPECT_EQ(borrowedNone->GetFunctionName(), nullptr);
}

TEST(LogBufferTest, DescribesWithLevelLabelAndFunction) {
  // The name comes first with a colon and a space, then the level label with a colon alone, then
  // the text: "Fn: " + "ERROR:" + "text". A part that is switched off, a null name or a level
  // without a label drops out together with its separator.
  struct Case {
    LogLevel level;
    const char* function;
    bool withLevel, withFunction;
    const char* expected;
  } cases[] = {
      {kLogError, "Fn", true, true, "Fn: ERROR:text"},
      {kLogWarning, "Fn", true, false, "WARNING:text"},
      {kLogVerbose, "Fn", false, true, "Fn: text"},
      {kLogRaw, nullptr, true, true, "Bin:text"},
      {kLogInfo, "Fn", true, true, "Fn: text"},
      {0, nullptr, true, true, "text"},
      {6, nullptr, true, true, "text"},  // levels without a label, also from peers
      {-1, nullptr, true, true, "text"},
      {INT32_MAX, nullptr, true, true, "text"},
      {kLogError, "Fn", false, false, "text"},
  };
  for (const Case& c : cases) {
    CLogBufferPtr buffer(new CLogBuffer(c.level, "text", -1, c.function, false));
    EXPECT_STREQ(buffer->Describe(c.withLevel, c.withFunction).GetText(), c.expected) << c.level;
  }
  // The text ends at its first NUL; both socket parts print the description.
  CLogBufferPtr embedded(new CLogBuffer(kLogError, "ab\0cd", 5, "Fn", false));
  EXPECT_STREQ(embedded->Describe(false, false).GetText(), "ab");
  // The buffer is a pull and a push socket at once; each cast picks one of these bases.
  EXPECT_EQ(socket_test::PrintOf(static_cast<const CDataPullSocket&>(*embedded)), "Fn: ERROR:ab");
  EXPECT_EQ(socket_test::PrintOf(static_cast<const CDataPushSocket&>(*embedded)), "Fn: ERROR:ab");
}

TEST(BufferizerLoggerTest, PrefixedLineTravelsToTheDebufferizer) {
  CCountedPtr<CLogSink> sink(new CLogSink);
  CCountedPtr<CBufferizerLogger> logger(
      new CBufferizerLogger(sink.Get(), nullptr, true, "pre", kLogVerbose, kLogError, 0, kSeqPosition));
  // The answer is the caller's length of 3, not the 6 characters with the prefix nor the 7 bytes
  // stored.
  EXPECT_EQ(logger->Log("Fn", kLogWarning, "abcZZ", 3), 3);
  ASSERT_EQ(sink->lines.size(), 1u);
  const CLogBufferPtr& buffer = sink->lines[0].second;
  EXPECT_EQ(LogBytes(*buffer), std::string("preabc\0", 7));
  EXPECT_EQ(buffer->GetLevel(), kLogWarning);
  EXPECT_TRUE(buffer->OwnsFunctionName());

  CCountedPtr<CRecordingLogger> out(new CRecordingLogger);
  CCountedPtr<CDataLoggerDebufferizerPushSocket> debufferizer(
      new CDataLoggerDebufferizerPushSocket(out.Get()));
  // The buffer caught by the sink is passed on unchanged, so the second half works on what the
  // logger really produced.
  std::vector<CLogBufferPtr> frames{buffer};
  UlqResult result;
  EXPECT_EQ(WriteBuffers(*debufferizer, frames, kSeqPosition, result), 1);
  EXPECT_EQ(result, kResultSuccess);
  ASSERT_EQ(out->Count(), 1u);
  EXPECT_EQ(out->Lines()[0].function, "Fn");
  EXPECT_EQ(out->Lines()[0].level, kLogWarning);
  EXPECT_EQ(out->Lines()[0].text, "preabc");  // length 6: without the NUL
}

TEST(BufferizerLoggerTest, DropsFilteredLinesAndAnswersTheirLength) {
  CCountedPtr<CLogSink> sink(new CLogSink);
  // The accepted levels run from kLogInfo to kLogError: verbose lies below and 6 above. The later
  // calls have an accepted level and are dropped for their length or null text instead.
  CCountedPtr<CBufferizerLogger> logger(
      new CBufferizerLogger(sink.Get(), nullptr, false, nullptr, kLogInfo, kLogError, kSeqPosition,
                            kSeqPosition));
  EXPECT_EQ(logger->Log("Fn", kLogVerbose, "low", 3), 3);
  EXPECT_EQ(logger->Log("Fn", 6, "high", 4), 4);
  EXPECT_EQ(logger->Log("Fn", kLogInfo, "empty", 0), 0);
  // The length comes back as it was given, even when negative, so a caller can't tell a dropped
  // line from a written one.
  EXPECT_EQ(logger->Log("Fn", kLogInfo, "negative", -2), -2);
  EXPECT_EQ(logger->Log("Fn", kLogInfo, nullptr, 5), 5);
  EXPECT_TRUE(sink->lines.empty());

  CCountedPtr<CBufferizerLogger> noTarget(
      new CBufferizerLogger(nullptr, nullptr, false, nullptr, kLogRaw, kLogError, 0, 0));
  EXPECT_EQ(noTarget->Log("Fn", kLogInfo, "kept", 4), 4);
  // Without a target nothing is written, so the position stays at its start although the level and
  // text would pass.
  EXPECT_EQ(noTarget->GetWritePosition(), 0);
}

TEST(BufferizerLoggerTest, AdvancesAnExplicitWritePositionAndRaisesTargetFailures) {
  CCountedPtr<CLogSink> sink(new CLogSink);
  CCountedPtr<CBufferizerLogger> positioned(
      new CBufferizerLogger(sink.Get(), nullptr, false, nullptr, kLogRaw, kLogError, 5, kSeqPosition));
  CCountedPtr<CBufferizerLogger> sequential(new CBufferizerLogger(
      sink.Get(), nullptr, false, nullptr, kLogRaw, kLogError, kSeqPosition, kSeqPosition));
  // The write position counts lines, not characters: two lines of 3 characters go to 5 and 6 and
  // leave it at 7.
  positioned->Log("F", kLogInfo, "one", 3);
  positioned->Log("F", kLogInfo, "two", 3);
  sequential->Log("F", kLogInfo, "three", 5);
  ASSERT_EQ(sink->lines.size(), 3u);
  EXPECT_EQ(sink->lines[0].first, 5);
  EXPECT_EQ(sink->lines[1].first, 6);
  EXPECT_EQ(sink->lines[2].first, kSeqPosition);
  EXPECT_EQ(positioned->GetWritePosition(), 7);
  // A sequential position is a marker and not a number, so it is passed on as it is and must not
  // be incremented.
  EXPECT_EQ(sequential->GetWritePosition(), kSeqPosition);
  // The borrowed name is the caller's pointer.
  EXPECT_STREQ(sink->lines[2].second->GetFunctionName(), "F");
  EXPECT_FALSE(sink->lines[2].second->OwnsFunctionName());

  sink->failure = kSocketStateError;
  int32_t thrown = 0;
  // The failure code is thrown as a plain int, so the handler has to catch that type.
  try {
    positioned->Log("F", kLogInfo, "lost", 4);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, kSocketStateError);
  // A failed write does not use up a position: the next line would again go to 7.
  EXPECT_EQ(positioned->GetWritePosition(), 7);
}

TEST(BufferizerLoggerTest, ReadsTextFromItsSourceAndHandsOutItsSockets) {
  // A source of 4-byte frames: whole frames only, the position advancing.
  CCountedPtr<socket_test::CRecordingSource> source(new socket_test::CRecordingSource(100));
  CCountedPtr<CLogSink> sink(new CLogSink);
  CCountedPtr<CBufferizerLogger> logger(
      new CBufferizerLogger(sink.Get(), source.Get(), false, nullptr, kLogRaw, kLogError, 0, 10));
  int32_t text[4] = {};
  // Of 11 bytes, two whole 4-byte frames fit, which gives 8 bytes and moves the position from 10
  // to 12. The source fills each frame with its own position, hence the values 10 and 11.
  EXPECT_EQ(logger->ReadLogText(reinterpret_cast<char*>(text), 11), 8);
  EXPECT_EQ(text[0], 10);
  EXPECT_EQ(text[1], 11);
  EXPECT_EQ(logger->GetReadPosition(), 12);
  EXPECT_EQ(logger->ReadLogText(reinterpret_cast<char*>(text), 3), 0);  // not one whole frame
  // The 3-byte read was answered without asking the source, so the earlier call is still the
  // single one recorded.
  ASSERT_EQ(source->calls.size(), 1u);
  EXPECT_EQ(source->calls[0].position, 10);
  EXPECT_EQ(source->calls[0].flags, CDataSocketRequest::kRaiseUsual);

  // A source of objects never writes into text.
  CCountedPtr<CBufferizerLogger> objects(new CBufferizerLogger(
      nullptr, new CDataZeroPullSocket(LogTraits(), 10), false, nullptr, kLogRaw, kLogError, 0, 0));
  // The 16 bytes have room for a pointer, so it is the kind of frame and not the size that makes
  // the answer 0; otherwise addresses would end up in the text.
  EXPECT_EQ(objects->ReadLogText(reinterpret_cast<char*>(text), 16), 0);

  CCountedPtr<CDataSocket> socket;
  // Index 0 is the write target and 1 the text source; an index beyond them answers -1, and a null
  // out pointer with a valid index answers 0.
  EXPECT_EQ(logger->GetLogSocket(&socket, 0), 0);
  EXPECT_EQ(socket.Get(), static_cast<CDataSocket*>(sink.Get()));
  EXPECT_EQ(logger->GetLogSocket(&socket, 1), 0);
  EXPECT_EQ(socket.Get(), static_cast<CDataSocket*>(source.Get()));
  EXPECT_EQ(logger->GetLogSocket(&socket, 2), -1);
  EXPECT_EQ(logger->GetLogSocket(nullptr, 0), 0);
}

TEST(LoggerDebufferizerTest, LogsOnlyNulTerminatedTextsAndCountsEveryFrame) {
  CCountedPtr<CRecordingLogger> out(new CRecordingLogger);
  CCountedPtr<CDataLoggerDebufferizerPushSocket> socket(new CDataLoggerDebufferizerPushSocket(out.Get()));
  // A buffer whose NUL was overwritten through its push side.
  CLogBufferPtr unterminated(new CLogBuffer(kLogInfo, "abc", 3, "F", false));
  char x = 'x';
  // Position 3 is the index of the terminator after "abc", so this one-byte write turns the
  // content into "abcx" with no NUL at the end.
  unterminated->CDataPushSocket::Write(CFramePointer(CDataTraits::Raw(1), reinterpret_cast<uint8_t*>(&x)),
                                       1, 3, nullptr, CSocketDeadline::Forever(), nullptr);
  std::vector<CLogBufferPtr> frames{
      CLogBufferPtr(new CLogBuffer(kLogInfo, "first", -1, nullptr, false)),
      nullptr,
      CLogBufferPtr(new CLogBuffer(kLogInfo, "", 0, "F", false)),  // only the NUL
      unterminated,
      CLogBufferPtr(new CLogBuffer(kLogError, "last", -1, "G", false)),
  };
  UlqResult result;
  // All five frames count as taken although two are logged; a smaller answer would look to the
  // writer like a short write.
  EXPECT_EQ(WriteBuffers(*socket, frames, 0, result), 5);
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(socket->GetPosition(), 5);
  ASSERT_EQ(out->Count(), 2u);
  EXPECT_EQ(out->Lines()[0].text, "first");
  EXPECT_EQ(out->Lines()[0].function, "");  // no name is an empty one
  EXPECT_EQ(out->Lines()[1].text, "last");
  EXPECT_EQ(out->Lines()[1].level, kLogError);

  // A position that does not follow on, and frames of another kind.
  EXPECT_EQ(WriteBuffers(*socket, frames, 2, result), 0);
  EXPECT_EQ(result, kSocketParameterError);
  std::vector<CLogBufferPtr> one{frames[0]};
  // The buffer and the sequential position are both acceptable here; the traits alone cause the
  // refusal.
  EXPECT_EQ(WriteBuffers(*socket, one, kSeqPosition, result, MakeDataBufferTraits<CDataBuffer>()), 0);
  EXPECT_EQ(result, kSocketParameterError);
  EXPECT_EQ(out->Count(), 2u);
  EXPECT_EQ(socket->GetPosition(), 5);
  EXPECT_EQ(socket->Flush(true), 0);

  // Without a logger the frames are still taken and counted.
  CCountedPtr<CDataLoggerDebufferizerPushSocket> silent(new CDataLoggerDebufferizerPushSocket(nullptr));
  EXPECT_EQ(WriteBuffers(*silent, one, kSeqPosition, result), 1);
  EXPECT_EQ(silent->GetPosition(), 1);
}

}  // namespace
