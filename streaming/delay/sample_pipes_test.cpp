// The sample pipes over the plain data and video pipes: the drop rule with
// its warning per dropped buffer, the function names of their log lines, the
// statistics line and its spacing, and statistics taken while a producer and
// a reader run on their own threads.
#include "streaming/delay/sample_pipes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "sockets/testing/test_sockets.h"
#include "video/testing/video_buffer_helpers.h"
#include "video/testing/video_pipeline_fixtures.h"

namespace {

using socket_test::FramesOf;
using socket_test::Int32Traits;

struct DataPipeRig {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  ZPDataSamplePipePtr pipe;

  explicit DataPipeRig(int32_t cap, const char* name = "S") {
    EXPECT_EQ(MakeZPDataSamplePipe(pipe, Int32Traits(), CRelayLoggerPtr(logger.Get()), name, cap,
                                   false, nullptr, kSeqPosition, false, nullptr),
              kResultSuccess);
  }

  // One write of one frame holding value.
  void Put(int32_t value) {
    std::vector<int32_t> frames{value};
    CDataSocketRequest r(FramesOf(frames), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                         nullptr, 0);
    EXPECT_EQ(pipe->GetOutputSocket()->Write(r), 1);
  }

  // The value of the next buffer, taken without waiting; -1 when none.
  int32_t Take() {
    CDataSocketRequest r(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(),
                         nullptr, 0);
    CDataBufferPtr buffer;
    if (pipe->GetBuffer(buffer, r) != kResultSuccess || buffer == nullptr) return -1;
    return *reinterpret_cast<const int32_t*>(buffer->GetData().data);
  }

  std::vector<CRecordedLine> LinesAt(LogLevel level) const {
    std::vector<CRecordedLine> out;
    for (const auto& line : logger->Lines()) {
      if (line.level == level) out.push_back(line);
    }
    return out;
  }
};

std::string PrintOf(const ZPDataSamplePipe& pipe) {
  CStringBuilder text;
  pipe.Print(text);
  return text.GetText();
}

TEST(DataSamplePipe, CapDropsTheEarliestBufferOncePerPutBeyondIt) {
  struct Case {
    int32_t cap;
    std::vector<int32_t> left;  // values still queued after six puts
    size_t warnings;
    const char* print;
  };
  const Case cases[] = {
      {3, {4, 5, 6}, 3, "[TZPSamplePipe Super:[CDataPipe Name:S] MaxBuffers:3]"},
      {0, {1, 2, 3, 4, 5, 6}, 0, "[TZPSamplePipe Super:[CDataPipe Name:S]]"},
      {-1, {1, 2, 3, 4, 5, 6}, 0, "[TZPSamplePipe Super:[CDataPipe Name:S]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    DataPipeRig rig(c.cap);
    for (int32_t v = 1; v <= 6; ++v) rig.Put(v);
    EXPECT_EQ(PrintOf(*rig.pipe), c.print);

    const auto warnings = rig.LinesAt(kLogWarning);
    ASSERT_EQ(warnings.size(), c.warnings);
    for (const auto& line : warnings) {
      EXPECT_EQ(line.text, "S buffer count exceeded, dropping earliest buffer.");
      EXPECT_EQ(line.function, "TZPSamplePipe<class CDataPipe>::PutBuffer");
    }
    // The sample of a put that drops counts the queue before the drop.
    EXPECT_EQ(rig.pipe->GetBufferStats().maximum, c.cap > 0 ? c.cap + 1 : 6);

    std::vector<int32_t> left;
    for (int32_t v = rig.Take(); v != -1; v = rig.Take()) left.push_back(v);
    EXPECT_EQ(left, c.left);
  }
}

TEST(DataSamplePipe, StatisticsLineComesWhenDueAndThenThirtySecondsLater) {
  DataPipeRig rig(0);
  rig.Put(7);
  EXPECT_EQ(rig.Take(), 7);
  EXPECT_TRUE(rig.LinesAt(kLogInfo).empty());  // not due yet

  // Due now: the next get writes the line, the one right after it none.
  rig.pipe->SetNextStatsTime(UTimeBase::Now() - 1);
  EXPECT_EQ(rig.Take(), -1);
  EXPECT_EQ(rig.Take(), -1);
  const auto lines = rig.LinesAt(kLogInfo);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "TZPSamplePipe<class CDataPipe>::GetBuffer");
  // Samples before the line: the put (1 buffer, 1 frame), then two gets that
  // left the queue empty (python: statistics.stdev([1, 0, 0]) = 0.577).
  EXPECT_EQ(lines[0].text,
            "Pipe stats: Pipe:[TZPSamplePipe Super:[CDataPipe Name:S]] Stats:[ZeroSized:66.667% (2) "
            "BufferStats:[Avg:0.333 SD:0.577 N:3 Min:0.000 Max:1.000] "
            "FrameStats:[Avg:0.333 SD:0.577 N:3 Min:0.000 Max:1.000]] Queue:[]");
}

TEST(DataSamplePipe, SingleSampleLineHasNoSpreadOrRange) {
  DataPipeRig rig(0, nullptr);
  rig.pipe->SetNextStatsTime(UTimeBase::Now() - 1);
  EXPECT_EQ(rig.Take(), -1);
  const auto lines = rig.LinesAt(kLogInfo);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "Pipe stats: Pipe:[TZPSamplePipe Super:[CDataPipe Name:Sample Pipe]] "
            "Stats:[ZeroSized:100.000% (1) BufferStats:[Avg:0.000 N:1] FrameStats:[Avg:0.000 N:1]] "
            "Queue:[]");
}

// A producer and a reader on their own threads, the reader forcing a
// statistics line every few gets: every value arrives once and in order, and
// the statistics saw every put and get (ThreadSanitizer watches the line
// being built while puts add samples).
TEST(DataSamplePipe, StatisticsStayWholeWhileBothSidesRun) {
  constexpr int32_t kPuts = 2000;
  DataPipeRig rig(0);
  std::thread producer([&] {
    for (int32_t v = 1; v <= kPuts; ++v) rig.Put(v);
  });
  int32_t expected = 1;
  int32_t gets = 0;
  while (expected <= kPuts) {
    if (gets % 50 == 0) rig.pipe->SetNextStatsTime(INT64_MIN);
    CDataSocketRequest r(CFramePointer(), 1, kSeqPosition, nullptr,
                         CSocketDeadline::FromNow(20000000000LL), nullptr, 0);
    CDataBufferPtr buffer;
    ++gets;
    ASSERT_EQ(rig.pipe->GetBuffer(buffer, r), kResultSuccess);
    ASSERT_EQ(*reinterpret_cast<const int32_t*>(buffer->GetData().data), expected);
    ++expected;
  }
  producer.join();
  EXPECT_EQ(rig.pipe->GetBufferStats().count, kPuts + gets);
  EXPECT_FALSE(rig.LinesAt(kLogInfo).empty());
}

TEST(VideoSamplePipe, DropsAndReportsUnderItsOwnNames) {
  using namespace video_test;
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  ZPVideoSamplePipePtr pipe;
  ASSERT_EQ(MakeZPVideoSamplePipe(pipe, CRelayLoggerPtr(logger.Get()), CRelayLoggerPtr(logger.Get()),
                                  "V", 2, false, nullptr, kSeqPosition, false, nullptr),
            kResultSuccess);
  ASSERT_EQ(WriteFrames(*pipe->GetOutputSocket(), 1, 3), kResultSuccess);

  CStringBuilder text;
  pipe->Print(text);
  EXPECT_STREQ(text.GetText(), "[TZPSamplePipe Super:[CVideoPipe Name:V] MaxBuffers:2]");

  std::vector<CRecordedLine> warnings;
  for (const auto& line : logger->Lines()) {
    if (line.level == kLogWarning) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].function, "TZPSamplePipe<class CVideoPipe>::PutBuffer");
  EXPECT_EQ(warnings[0].text, "V buffer count exceeded, dropping earliest buffer.");

  pipe->SetNextStatsTime(UTimeBase::Now() - 1);
  EXPECT_EQ(ReadIdsNow(*pipe->GetInputSocket(), 3), (std::vector<int32_t>{2, 3}));
  bool reported = false;
  for (const auto& line : logger->Lines()) {
    if (line.function == "TZPSamplePipe<class CVideoPipe>::GetBuffer") {
      reported = line.text.rfind("Pipe stats: Pipe:[TZPSamplePipe Super:[CVideoPipe Name:V]", 0) == 0;
    }
  }
  EXPECT_TRUE(reported);
}

}  // namespace
