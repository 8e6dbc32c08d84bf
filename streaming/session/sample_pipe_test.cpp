#include "streaming/session/sample_pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/system_sockets/socket_calls.h"
#include "net/system_sockets/windows_sockets.h"
#include "sockets/core/socket_result.h"

namespace {

constexpr int64_t kGenerousUs = 20LL * 1000 * 1000;

CDataTraits Int32Traits() { return CDataTraits::Raw(4); }

struct PipeFixture {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  ZPSamplePipePtr pipe;

  explicit PipeFixture(int32_t bound, const char* name = "P",
                       const CAbstractControlAgentPtr& agent = nullptr) {
    EXPECT_EQ(MakeZPSamplePipe(pipe, Int32Traits(), CRelayLoggerPtr(logger.Get()), name, bound,
                               false, agent, kSeqPosition, false, nullptr),
              kResultSuccess);
  }

  // One write: one buffer holding n frames of value.
  int64_t Put(int32_t value, int32_t n = 1) {
    std::vector<int32_t> frames(static_cast<size_t>(n), value);
    CDataSocketRequest request(
        CFramePointer(Int32Traits(), reinterpret_cast<uint8_t*>(frames.data())), n, kSeqPosition,
        nullptr, CSocketDeadline::Forever(), nullptr, 0);
    return pipe->GetOutputSocket()->Write(request);
  }

  // Takes the next buffer: its first value, or -1 when none came.
  int32_t Get(CSocketDeadline deadline = CSocketDeadline::Expired(),
              const CAbstractControlAgentPtr& agent = nullptr) {
    CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr, deadline, agent, 0);
    CDataBufferPtr buffer;
    if (pipe->GetBuffer(buffer, request) != kResultSuccess || buffer == nullptr) return -1;
    return *reinterpret_cast<const int32_t*>(buffer->GetData().data);
  }

  std::vector<std::string> LinesOf(LogLevel level) const {
    std::vector<std::string> texts;
    for (const auto& line : logger->Lines()) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }

  // Whether the wake socket is readable within timeoutUs.
  bool WakeReadable(int64_t timeoutUs) const {
    CAbstractIODescriptorPtr wake;
    pipe->GetWakeSocket(wake);
    auto* socket = dynamic_cast<CWindowsSocketDescriptor*>(wake.Get());
    if (socket == nullptr) return false;
    const SocketHandle handle = socket->GetSocket();
    uint8_t ready = 0;
    return SocketSelect(&handle, 1, nullptr, 0, timeoutUs, &ready, nullptr) == 1 && ready == 1;
  }
};

TEST(SamplePipe, BoundDropsTheEarliestBufferWithOneWarning) {
  PipeFixture f(2);
  for (int32_t v = 1; v <= 3; ++v) EXPECT_EQ(f.Put(v), 1);

  EXPECT_EQ(f.pipe->GetCount(), 2);
  const auto warnings = f.LinesOf(kLogWarning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "P buffer count exceeded, dropping earliest buffer.");
  EXPECT_EQ(f.logger->Lines()[0].function,
            "TZPSamplePipe<class TMultiplexablePipe<class CDataPipe> >::PutBuffer");
  // The sample of the put that dropped counts the dropped buffer.
  EXPECT_EQ(f.pipe->GetBufferStats().maximum, 3.0);
  EXPECT_EQ(f.Get(), 2);
  EXPECT_EQ(f.Get(), 3);
  EXPECT_EQ(f.Get(), -1);
}

TEST(SamplePipe, NoBoundKeepsEverythingAndPrintsNoBound) {
  struct Case {
    int32_t bound;
    const char* name;
    const char* print;
  } cases[] = {
      {0, "P", "[TZPSamplePipe Super:[CDataPipe Name:P]]"},
      {-3, nullptr, "[TZPSamplePipe Super:[CDataPipe Name:Sample Pipe]]"},
      {2, "Out", "[TZPSamplePipe Super:[CDataPipe Name:Out] MaxBuffers:2]"},
  };
  for (const Case& c : cases) {
    PipeFixture f(c.bound, c.name);
    CStringBuilder text;
    f.pipe->GetOutputSocket()->Print(text);
    EXPECT_STREQ(text.GetText(), c.print);
    CStringBuilder input;
    f.pipe->GetInputSocket()->Print(input);
    EXPECT_STREQ(input.GetText(), c.print);
    if (c.bound > 0) continue;
    for (int32_t v = 0; v < 5; ++v) f.Put(v);
    EXPECT_EQ(f.pipe->GetCount(), 5);
    EXPECT_TRUE(f.LinesOf(kLogWarning).empty());
  }
}

TEST(SamplePipe, StatisticsLine) {
  PipeFixture f(0);
  // Ten samples, four of them empty: puts see 1, 2, 3 buffers, gets 2, 1, 0,
  // then a put (1), a get (0), two gets of an empty pipe (0, 0).
  f.Put(1, 2);
  f.Put(2, 2);
  f.Put(3, 2);
  f.Get();
  f.Get();
  f.Get();
  f.Put(4, 2);
  f.Get();
  f.Get();
  EXPECT_TRUE(f.LinesOf(kLogInfo).empty());  // not within 30 s of construction
  f.pipe->SetNextStatsTime(UTimeBase::Now() - 1);
  f.Get();

  const auto info = f.LinesOf(kLogInfo);
  ASSERT_EQ(info.size(), 1u);
  // Buffers: 1 2 3 2 1 0 1 0 0 0; frames are twice as many.
  EXPECT_EQ(
      info[0],
      "Pipe stats: Pipe:[TZPSamplePipe Super:[CDataPipe Name:P]] Stats:[ZeroSized:40.000% (4) "
      "BufferStats:[Avg:1.000 SD:1.054 N:10 Min:0.000 Max:3.000] "
      "FrameStats:[Avg:2.000 SD:2.108 N:10 Min:0.000 Max:6.000]] Queue:[]");
  EXPECT_EQ(f.logger->Lines().back().function,
            "TZPSamplePipe<class TMultiplexablePipe<class CDataPipe> >::GetBuffer");

  // The next line waits another 30 s however many gets come.
  for (int32_t i = 0; i < 20; ++i) f.Get();
  EXPECT_EQ(f.LinesOf(kLogInfo).size(), 1u);
}

TEST(SamplePipe, StatsSummaries) {
  struct Case {
    std::vector<double> values;
    const char* text;
  } cases[] = {
      {{}, "[N:0]"},
      {{4}, "Avg:4.000 N:1"},
      {{1, 2, 3}, "Avg:2.000 SD:1.000 N:3 Min:1.000 Max:3.000"},
      {{5, 5}, "Avg:5.000 SD:0.000 N:2 Min:5.000 Max:5.000"},
  };
  for (const Case& c : cases) {
    ZPSampleStats stats;
    for (double v : c.values) stats.Add(v);
    CStringBuilder text;
    stats.Print(text);
    EXPECT_STREQ(text.GetText(), c.text);
  }
}

TEST(SamplePipe, WakeSocketIsReadableExactlyWhileDataIsQueued) {
  PipeFixture f(0);
  EXPECT_FALSE(f.WakeReadable(0));
  f.Put(1);
  EXPECT_TRUE(f.WakeReadable(kGenerousUs));
  f.Put(2);
  EXPECT_TRUE(f.WakeReadable(kGenerousUs));
  EXPECT_EQ(f.Get(), 1);
  EXPECT_TRUE(f.WakeReadable(kGenerousUs));
  EXPECT_EQ(f.Get(), 2);
  EXPECT_FALSE(f.WakeReadable(0));
  EXPECT_FALSE(f.pipe->IsArmed());
}

TEST(SamplePipe, BlockedReaderWakesOnPut) {
  PipeFixture f(0);
  int32_t got = 0;
  std::thread reader([&] { got = f.Get(CSocketDeadline(UTimeBase::Now() + kGenerousNs)); });
  f.Put(7);
  reader.join();
  EXPECT_EQ(got, 7);
  EXPECT_FALSE(f.WakeReadable(0));
}

TEST(SamplePipe, AbortWakesAReaderOfAnEmptyPipe) {
  CAbstractControlAgentPtr agent(new CControlAgent());
  PipeFixture f(0, "P", agent);
  constexpr int32_t kAbort = -1232;
  int32_t thrown = 0;
  std::thread reader([&] {
    try {
      f.Get(CSocketDeadline::Forever(), agent);
    } catch (int code) {
      thrown = code;
    }
  });
  agent->Abort(kAbort);
  reader.join();
  EXPECT_EQ(thrown, kAbort);
}

}  // namespace
