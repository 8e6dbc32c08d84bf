/*
 * Tests two adapters that work in opposite directions: CSocketLogger turns log calls into
 * formatted bytes on a socket, and CDataLoggerSocket turns socket writes into log calls on an
 * inner logger. Most CSocketLogger cases write into a CDataBuffer and compare its contents, so a
 * misplaced separator or position shows up as a text difference. The CDataLoggerSocket cases put a
 * CLineRecordingLogger behind the socket and look at the lines it kept. Both adapters carry
 * positions from call to call, so the order of calls inside a test matters. The last test chains
 * the two.
 */
#include "sockets/io/socket_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sockets/buffers/data_buffer.h"
#include "sockets/testing/test_sockets.h"

namespace {

using socket_test::CodeThrownBy;
using R = CDataSocketRequest;

// The text a growable byte buffer holds.
std::string TextOf(const CDataBuffer& buffer) {
  // Raw(1) frames are one byte each, so the length in frames serves as the byte count.
  return std::string(reinterpret_cast<const char*>(buffer.GetData().data),
                     static_cast<size_t>(buffer.GetDataLength()));
}

CDataBufferPtr TextBuffer(const std::string& text = "") {
  CDataBufferPtr buffer(new CDataBuffer(CDataTraits::Raw(1), 0, CDataBuffer::kGrowable));
  if (!text.empty()) {
    // CFramePointer takes a mutable pointer, which the const text cannot give, so the bytes go
    // through a copy.
    std::string copy = text;
    buffer->Write(CFramePointer(CDataTraits::Raw(1), reinterpret_cast<uint8_t*>(copy.data())),
                  static_cast<int64_t>(copy.size()), 0, nullptr, CSocketDeadline::Forever(),
                  nullptr);
  }
  return buffer;
}

// Keeps every line it is given; hands out a text when read.
class CLineRecordingLogger : public CRelayLogger {
 public:
  struct Line {
    std::string function;
    LogLevel level;
    std::string text;
  };
  std::vector<Line> lines;
  std::string readable;

  // A null function is stored as an empty string. The text is taken by length, not up to a
  // terminator, so line ends stay in it.
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override {
    lines.push_back({function != nullptr ? function : "", level,
                     std::string(text, static_cast<size_t>(length))});
    return length;
  }
  // Reading consumes: what is handed out is erased, a request beyond the rest is cut to the rest,
  // and an emptied logger answers 0.
  int32_t ReadLogText(char* buffer, int32_t bytes) override {
    const int32_t n = std::min<int32_t>(bytes, static_cast<int32_t>(readable.size()));
    std::copy(readable.begin(), readable.begin() + n, buffer);
    readable.erase(0, static_cast<size_t>(n));
    return n;
  }
};

TEST(SocketLogger, FormatsLinesIntoItsTarget) {
  struct Case {
    const char* name;
    int32_t flags;
    LogLevel level;
    const char* tag;
    const char* expected;  // null: dropped
  };
  // Flag 1 adds the function and flag 2 the level word, both after the name. Flags 3 at level 4
  // give "app ", "WARNING:", "F::G: ", the text and a line end. An empty tag loses its colon too,
  // and level 3 has no word.
  const Case cases[] = {
      {"app ", 3, 4, "F::G", "app WARNING:F::G: text\r\n"},
      {"app ", 3, 5, "", "app ERROR:text\r\n"},
      {"", 1, 3, "F", "F: text\r\n"},
      {"", 2, 3, "F", "text\r\n"},
      {"n:", 0, 4, "F", "n:text\r\n"},
      {"n:", 3, 1, "F", "text"},  // level 1: unchanged
      {"n:", 2, 7, nullptr, "n:<null>text\r\n"},
      {"n:", 3, 2, "F", nullptr},  // below the minimum
      {"n:", 3, 8, "F", nullptr},  // above the maximum
  };
  for (const Case& c : cases) {
    CDataBufferPtr target = TextBuffer();
    // The range is 3 to 7, so levels 2 and 8 fall just outside. The level 1 case lowers the
    // minimum to 1, because it would otherwise be dropped before showing that its text passes
    // without name or line end.
    CCountedPtr<CSocketLogger> logger(
        new CSocketLogger(target, nullptr, c.name, c.level == 1 ? 1 : 3, 7, c.flags, 0));
    // A dropped line answers its full length too, so the caller cannot tell it from a written one.
    EXPECT_EQ(logger->Log(c.tag, c.level, "text", 4), 4);
    EXPECT_EQ(TextOf(*target), c.expected != nullptr ? c.expected : "") << c.name << c.level;
  }
}

TEST(SocketLogger, LinesFollowEachOtherAtTheTextWritePosition) {
  CDataBufferPtr target = TextBuffer();
  // Text starts at position 5 and the gap before it reads as zero bytes. Each line is 3 characters
  // plus a two-byte line end: 5 to 10, then 10 to 15, and "xy" ends at 17.
  CCountedPtr<CSocketLogger> logger(new CSocketLogger(target, nullptr, "", 0, 5, 0, 5));
  logger->Log("", 3, "one", 3);
  logger->Log("", 3, "two", 3);
  // Length -1 has the text measured up to its terminator. The answer is the position after the
  // write, 17, not the 2 bytes written, and no line end is added.
  EXPECT_EQ(logger->WriteLogText("xy", -1), 17);
  EXPECT_EQ(TextOf(*target), std::string(5, '\0') + "one\r\ntwo\r\nxy");
  // Nothing logged for an empty text; the length is answered.
  EXPECT_EQ(logger->Log("", 3, "abc", 0), 0);
  EXPECT_EQ(logger->Log("", 3, "abc", -2), -2);
  EXPECT_EQ(target->GetDataLength(), 17);
}

TEST(SocketLogger, FailuresOfTheTargetAreRaised) {
  CCountedPtr<CSocketLogger> none(new CSocketLogger(nullptr, nullptr, "", 0, 5, 0));
  EXPECT_EQ(CodeThrownBy([&] { none->Log("", 3, "abc", 3); }), kSocketStateError);
  EXPECT_EQ(none->Flush(true), kSocketStateError);
  // A null buffer is answered with 0 even without a source; the same logger raises the state error
  // once a real buffer is given.
  EXPECT_EQ(none->ReadLogText(nullptr, 10), 0);
  char buffer[8];
  EXPECT_EQ(CodeThrownBy([&] { none->ReadLogText(buffer, 8); }), kSocketStateError);
  EXPECT_EQ(static_cast<CDataPullSocket&>(*none).GetLength(), kSeqPosition);
  // A fixed-size target that takes part of a line: a short write, raised.
  CDataBufferPtr small(new CDataBuffer(CDataTraits::Raw(1), 4));
  CCountedPtr<CSocketLogger> logger(new CSocketLogger(small, nullptr, "", 0, 5, 0, 0));
  // With its line end the line is 8 bytes, and the target holds 4.
  EXPECT_EQ(CodeThrownBy([&] { logger->Log("", 3, "abcdef", 6); }), kSocketIOError);
}

TEST(SocketLogger, OldTextIsReadFromTheSource) {
  CCountedPtr<CSocketLogger> logger(
      new CSocketLogger(nullptr, TextBuffer("old lines\r\n"), "", 0, 5, 0, kSeqPosition, 4));
  char buffer[16] = {};
  // Reading starts at position 4, past "old ", which leaves 7 of the 11 bytes: 3 for this read and
  // 4 for the next, although that one asks for 16.
  EXPECT_EQ(logger->ReadLogText(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "lin");
  EXPECT_EQ(logger->ReadLogText(buffer, 16), 4);  // to the end
  EXPECT_EQ(std::string(buffer, 4), "es\r\n");
  EXPECT_EQ(static_cast<CDataPullSocket&>(*logger).GetLength(), 11);
}

TEST(DataLoggerSocket, WritesBecomeLinesOfTheInnerLogger) {
  CCountedPtr<CLineRecordingLogger> inner(new CLineRecordingLogger());
  // With 100 as the last argument, a write of 99 bytes keeps level 3 and one of 100 bytes is
  // logged at level 1, so the limit itself already counts as reached.
  CCountedPtr<CDataLoggerSocket> sink(
      new CDataLoggerSocket(inner, CDataTraits::Raw(1), 3, "Relay", 0, 5, 3, 100));
  for (size_t size : {99u, 100u}) {
    std::string bytes(size, 'b');
    EXPECT_EQ(
        sink->CDataPushSocket::Write(
            CFramePointer(CDataTraits::Raw(1), reinterpret_cast<uint8_t*>(bytes.data())),
            static_cast<int64_t>(size), kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr),
        static_cast<int64_t>(size));
  }
  ASSERT_EQ(inner->lines.size(), 2u);
  EXPECT_EQ(inner->lines[0].level, 3);
  EXPECT_EQ(inner->lines[1].level, 1);
  EXPECT_EQ(inner->lines[0].function, "Relay");
  EXPECT_EQ(inner->lines[0].text, std::string(99, 'b'));
  EXPECT_EQ(sink->GetWritePosition(), 199);

  // A write that does not follow on.
  std::string bytes = "x";
  R stray(CFramePointer(CDataTraits::Raw(1), reinterpret_cast<uint8_t*>(bytes.data())), 1, 5,
          nullptr, CSocketDeadline::Forever(), nullptr, 0);
  // The refused write answers 0, reports through result and leaves the position at 199, which is
  // why the next request at 199 is accepted.
  EXPECT_EQ(sink->CDataPushSocket::Write(stray), 0);
  EXPECT_EQ(stray.result, kSocketParameterError);
  R next(CFramePointer(CDataTraits::Raw(1), reinterpret_cast<uint8_t*>(bytes.data())), 1, 199,
         nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(sink->CDataPushSocket::Write(next), 1);
}

TEST(DataLoggerSocket, InnerTextIsReadAsFramesInWholeUnits) {
  CCountedPtr<CLineRecordingLogger> inner(new CLineRecordingLogger());
  inner->readable = "abcdefg";
  CCountedPtr<CDataLoggerSocket> sink(
      new CDataLoggerSocket(inner, CDataTraits::Raw(2), 3, "", 0, 5, 0, -1));
  char buffer[16] = {};
  // Eight two-byte frames fill the 16-byte buffer exactly. The 7 bytes available make 7 / 2 = 3
  // frames, and the odd "g" is not counted.
  R read(CFramePointer(CDataTraits::Raw(2), reinterpret_cast<uint8_t*>(buffer)), 8, 0, nullptr,
         CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(sink->CDataPullSocket::Read(read), 3);  // 7 bytes: 3 whole frames
  EXPECT_EQ(read.result, kSocketEndOfStream);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  EXPECT_EQ(sink->GetReadPosition(), 3);
  // The read position is 3 by now, so position 0 is refused rather than read again.
  R wrong(CFramePointer(CDataTraits::Raw(2), reinterpret_cast<uint8_t*>(buffer)), 1, 0, nullptr,
          CSocketDeadline::Forever(), nullptr, 0);
  sink->CDataPullSocket::Read(wrong);
  EXPECT_EQ(wrong.result, kSocketParameterError);
}

TEST(DataLoggerSocket, LogSocketsAndTheInnerLogger) {
  CCountedPtr<CLineRecordingLogger> inner(new CLineRecordingLogger());
  CCountedPtr<CDataLoggerSocket> sink(
      new CDataLoggerSocket(inner, CDataTraits::Raw(1), 3, "", 0, 5, 0, -1));
  CCountedPtr<CDataSocket> push, pull, other;
  EXPECT_EQ(sink->GetLogSocket(&push, 0), 0);
  EXPECT_EQ(sink->GetLogSocket(&pull, 1), 0);
  // Casting through the push side first names which side's CDataSocket is expected; the pull check
  // does the same for its side.
  EXPECT_EQ(push.Get(), static_cast<CDataSocket*>(static_cast<CDataPushSocket*>(sink.Get())));
  EXPECT_EQ(pull.Get(), static_cast<CDataSocket*>(static_cast<CDataPullSocket*>(sink.Get())));
  EXPECT_EQ(sink->GetLogSocket(&other, 2), -1);  // the inner logger's answer
  EXPECT_EQ(sink->Log("f", 4, "abc", 3), 3);
  ASSERT_EQ(inner->lines.size(), 1u);
  EXPECT_EQ(inner->lines[0].text, "abc");

  // With no inner logger, lines vanish but still answer their length, and reading finds no text.
  CCountedPtr<CDataLoggerSocket> alone(
      new CDataLoggerSocket(nullptr, CDataTraits::Raw(1), 3, "", 0, 5, 0, -1));
  EXPECT_EQ(alone->Log("f", 4, "abc", 3), 3);
  EXPECT_EQ(alone->GetLogSocket(&other, 2), -1);
  char buffer[4];
  EXPECT_EQ(alone->ReadLogText(buffer, 4), 0);
}

// A logger writing its lines into a logger socket: formatted lines become
// a byte stream and then lines of the inner logger again.
TEST(SocketLogger, LinesThroughAStreamIntoAnotherLogger) {
  CCountedPtr<CLineRecordingLogger> inner(new CLineRecordingLogger());
  CCountedPtr<CDataLoggerSocket> sink(
      new CDataLoggerSocket(inner, CDataTraits::Raw(1), 3, "Stream", 0, 5, 0, -1));
  CCountedPtr<CSocketLogger> logger(
      new CSocketLogger(CDataPushSocketPtr(sink.Get()), nullptr, "[A] ", 0, 5, 3));
  logger->Log("Run", 4, "late", 4);
  logger->Log("Run", 2, "step", 4);
  // Two lines for two Log calls show that each formatted line arrives as a single write; a prefix
  // or line end written separately would add lines here.
  ASSERT_EQ(inner->lines.size(), 2u);
  EXPECT_EQ(inner->lines[0].text, "[A] WARNING:Run: late\r\n");
  EXPECT_EQ(inner->lines[1].text, "[A] V:Run: step\r\n");
  // The inner logger sees the sink's own function name. "Run" survives only inside the formatted
  // text.
  EXPECT_EQ(inner->lines[1].function, "Stream");
}

}  // namespace
