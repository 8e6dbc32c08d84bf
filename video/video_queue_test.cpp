// Video queues and pipes: the relay of format wishes between the two sides,
// the supply precedence, the proxies a transparent pump installs, the
// format-change log lines, and frames crossing threads intact.
#include "video/video_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/testing/recording_logger.h"
#include "video/testing/video_buffer_helpers.h"
#include "video/video_pump_socket.h"

using namespace video_test;

namespace {

const CAbstractFrameSpec kSpecA = FakeFrameSpec(64, 32);
const CAbstractFrameSpec kSpecB = FakeFrameSpec(32, 16);
const CAbstractFrameSpec kSpecC = FakeFrameSpec(16, 8);

struct PipeRig {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  CVideoPipePtr pipe{new CVideoPipe(logger, kSeqPosition, 8, false, nullptr, false, nullptr, "P")};

  UlqResult Put(const CAbstractFrameSpec& spec, int32_t id = 1) {
    CFrameArray frames = FrameSlots(2);
    VideoFrameSlot(frames, 0) = IdFrame(100);
    VideoFrameSlot(frames, 1) = IdFrame(id, spec);  // the last frame speaks
    return WriteFrames(*pipe->GetOutputSocket(), frames, 2);
  }
  CAbstractFrameConversionSource PullAnswer(const CAbstractFrameConversionDest* wanted = nullptr) {
    return pipe->GetInputSocket()->GetVideoPullSource(wanted);
  }
  CAbstractFrameConversionDest PushAnswer(const CAbstractFrameConversionSource* offered = nullptr) {
    return pipe->GetOutputSocket()->GetVideoPushDest(offered);
  }
  size_t Lines(const std::string& text) const {
    size_t n = 0;
    for (const CRecordedLine& line : logger->Lines()) n += line.text.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

// A pull socket that answers as told, and can clear the proxy slot of the
// pipe it answers for while it answers (as a pump torn down on another
// thread would).
class CProxySource : public CVideoPullSocket {
 public:
  CProxySource() : CVideoPullSocket(CRelayLoggerPtr()) {}
  CAbstractFrameConversionSource answer;
  CVideoPipe* clearOn = nullptr;
  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest*) override {
    if (clearOn != nullptr) clearOn->SetPullProxy(nullptr);
    return answer;  // still alive: the pipe's caller holds a reference
  }
};

}  // namespace

TEST(VideoPipe, SamplesSpeakForAProducerThatNeverNegotiates) {
  PipeRig rig;
  EXPECT_EQ(rig.PullAnswer().mKind, kAliasKindNone);
  ASSERT_EQ(rig.Put(kSpecA), kResultSuccess);
  CAbstractFrameConversionSource answer = rig.PullAnswer();
  EXPECT_EQ(answer.mKind, kAliasKindAliasOrBlit);
  EXPECT_EQ(answer.mSpec, kSpecA);
  EXPECT_EQ(answer.mStore, nullptr);
  ASSERT_EQ(rig.logger->Count(), 1u);
  const CRecordedLine line = rig.logger->Lines()[0];
  EXPECT_EQ(line.function, "CVideoQueue::Put");
  EXPECT_EQ(line.level, kLogInfo);
  EXPECT_EQ(line.text.rfind("Video pipe [CVideoPipe Name:P]: changed source format via siSample to [Alias:AliasOrBlit", 0),
            0u)
      << line.text;

  // Another spec changes the answer and logs; an equal one logs nothing.
  ASSERT_EQ(rig.Put(kSpecB), kResultSuccess);
  EXPECT_EQ(rig.PullAnswer().mSpec, kSpecB);
  ASSERT_EQ(rig.Put(kSpecB), kResultSuccess);
  EXPECT_EQ(rig.Lines("changed source format via siSample"), 2u);

  // A put into a queue at its end still records the frame before the queue
  // refuses the buffer.
  rig.pipe->GetOutputSocket()->MarkEndOfStream();
  EXPECT_EQ(rig.Put(kSpecC), kSocketStateError);
  EXPECT_EQ(rig.PullAnswer().mSpec, kSpecC);
  EXPECT_EQ(rig.Lines("changed source format via siSample"), 3u);
}

// The relay between the sides, case by case.
TEST(VideoPipe, RelaysStatedWishesWithPrecedence) {
  const CAbstractFrameConversionSource offer(kAliasKindBlit, kSpecB);
  const CAbstractFrameConversionDest wish(kOpKindConstruct, kSpecC);
  const CAbstractFrameConversionDest noWish(kOpKindNone, kSpecA);

  {  // An offer freezes the source side: samples no longer change it.
    PipeRig rig;
    ASSERT_EQ(rig.Put(kSpecA), kResultSuccess);
    rig.PushAnswer(&offer);
    ASSERT_EQ(rig.Put(kSpecA), kResultSuccess);
    const CAbstractFrameConversionSource answer = rig.PullAnswer();
    EXPECT_EQ(answer.mKind, kAliasKindBlit);
    EXPECT_EQ(answer.mSpec, kSpecB);
    EXPECT_EQ(rig.pipe->GetSourceSupply(), CVideoQueue::siCall);
    EXPECT_EQ(rig.Lines("changed source format via siCall"), 1u);
  }
  {  // A consumer's wish reaches the producer; null and kind 0 leave it.
    PipeRig rig;
    rig.PullAnswer(nullptr);
    rig.PullAnswer(&noWish);
    EXPECT_EQ(rig.PushAnswer().mKind, kOpKindNone);
    EXPECT_EQ(rig.pipe->GetDestSupply(), CVideoQueue::siNone);
    rig.PullAnswer(&wish);
    const CAbstractFrameConversionDest answer = rig.PushAnswer();
    EXPECT_EQ(answer.mKind, kOpKindConstruct);
    EXPECT_EQ(answer.mSpec, kSpecC);
    ASSERT_EQ(rig.Put(kSpecA), kResultSuccess);
    EXPECT_EQ(rig.Lines("changed dest format via siCall to [Op:Construct"), 1u);
  }
  {  // A pull proxy that answers the default spec is not kept.
    PipeRig rig;
    ASSERT_EQ(rig.Put(kSpecA), kResultSuccess);
    CCountedPtr<CProxySource> proxy(new CProxySource);
    proxy->answer = CAbstractFrameConversionSource(kAliasKindAlias, GetDefaultConversionSpec());
    EXPECT_TRUE(rig.pipe->SetPullProxy(proxy));
    CAbstractFrameConversionSource answer = rig.PullAnswer();
    EXPECT_EQ(answer.mKind, kAliasKindAliasOrBlit);
    EXPECT_EQ(answer.mSpec, kSpecA);
    // One with a spec of its own is, above everything else.
    proxy->answer = CAbstractFrameConversionSource(kAliasKindAlias, kSpecB);
    answer = rig.PullAnswer();
    EXPECT_EQ(answer.mKind, kAliasKindAlias);
    EXPECT_EQ(rig.pipe->GetSourceSupply(), CVideoQueue::siProxy);
    rig.PushAnswer(&offer);
    EXPECT_EQ(rig.PullAnswer().mKind, kAliasKindAlias);
    EXPECT_TRUE(rig.pipe->SetPullProxy(nullptr));
  }
}

TEST(VideoQueue, WithoutTrackingRelaysNothingAndBareQueuesNeverLog) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  for (const bool track : {false, true}) {
    SCOPED_TRACE(track);
    CCountedPtr<CVideoQueue> queue(new CVideoQueue(track, 4, false, nullptr, nullptr, "Q"));
    CVideoQueueInputSocketPtr input(new CVideoQueueInputSocket(queue.Get(), kSeqPosition, logger));
    CVideoQueueOutputSocketPtr output(new CVideoQueueOutputSocket(queue.Get(), logger, false));
    CFrameArray frames = FramesWithIds({1});
    VideoFrameSlot(frames, 0) = IdFrame(1, kSpecA);
    ASSERT_EQ(WriteFrames(*output, frames, 1), kResultSuccess);
    const CAbstractFrameConversionDest wish(kOpKindAssign, kSpecB);
    const CAbstractFrameConversionSource answer = input->GetVideoPullSource(&wish);
    EXPECT_EQ(answer.mKind, track ? kAliasKindAliasOrBlit : kAliasKindNone);
    EXPECT_EQ(output->GetVideoPushDest(nullptr).mKind, track ? kOpKindAssign : kOpKindNone);
    // Bare queue sockets refuse proxies; the queue itself takes them.
    CCountedPtr<CProxySource> proxy(new CProxySource);
    proxy->answer = CAbstractFrameConversionSource(kAliasKindBlit, GetDefaultConversionSpec());
    EXPECT_FALSE(input->SetPushProxy(nullptr));
    EXPECT_FALSE(output->SetPullProxy(proxy));
    EXPECT_TRUE(queue->SetPullProxy(proxy));
    // Untracked: the proxy's answer as it is, even with the default spec.
    EXPECT_EQ(input->GetVideoPullSource(nullptr).mKind, track ? kAliasKindAliasOrBlit : kAliasKindBlit);
    queue->SetPullProxy(nullptr);
    // Reads still deliver the frame.
    EXPECT_EQ(ReadIdsNow(*input, 1), (std::vector<int32_t>{1}));
  }
  EXPECT_EQ(logger->Count(), 0u);
}

TEST(VideoPipe, TransparentPumpsInstallAndClearTheProxies) {
  PipeRig rig;
  CCountedPtr<CListSink> sink(new CListSink);
  sink->answer = CAbstractFrameConversionDest(kOpKindAssign, kSpecB);
  {
    CVideoPumpSocketPtr pump(new CVideoPumpSocket(CVideoPullSocketPtr(rig.pipe->GetInputSocket().Get()), sink,
                                                  nullptr, GetDefaultVideoConversion(), nullptr, "Reader", false));
    EXPECT_EQ(rig.Lines("Video pump Reader: Enabled assembly-bypass push proxy for queue input \"P\"."), 1u);
    // The producer now hears the consumer's destination directly.
    const CAbstractFrameConversionDest answer = rig.PushAnswer();
    EXPECT_EQ(answer.mKind, kOpKindAssign);
    EXPECT_EQ(answer.mSpec, kSpecB);
  }
  // Gone with the pump: the sink is no longer asked.
  const size_t asked = sink->asked.size();
  rig.PushAnswer();
  EXPECT_EQ(sink->asked.size(), asked);

  // The pull-side line goes through the source's logger.
  CCountedPtr<CListSource> source(new CListSource({}, rig.logger));
  source->answer = CAbstractFrameConversionSource(kAliasKindBlit, kSpecC);
  {
    CVideoPumpSocketPtr pump(new CVideoPumpSocket(source, CVideoPushSocketPtr(rig.pipe->GetOutputSocket().Get()),
                                                  nullptr, GetDefaultVideoConversion(), nullptr, nullptr, false));
    EXPECT_EQ(rig.Lines("Video pump <null>: Enabled assembly-bypass pull proxy for queue output \"P\"."), 1u);
    EXPECT_EQ(rig.PullAnswer().mSpec, kSpecC);
  }
  const size_t sourceAsked = source->asked.size();
  rig.PullAnswer();
  EXPECT_EQ(source->asked.size(), sourceAsked);
}

// A proxy cleared while it answers (its pump torn down meanwhile) stays
// alive until its answer is taken.
TEST(VideoPipe, ProxyClearedDuringNegotiationStaysAliveForTheCall) {
  PipeRig rig;
  auto* proxy = new CProxySource;
  proxy->answer = CAbstractFrameConversionSource(kAliasKindBlit, kSpecA);
  proxy->clearOn = rig.pipe.Get();
  rig.pipe->SetPullProxy(CVideoPullSocketPtr(proxy));  // the pipe holds the only reference
  EXPECT_EQ(rig.PullAnswer().mSpec, kSpecA);
  EXPECT_EQ(rig.PullAnswer().mSpec, kSpecA);  // kept; no proxy left to ask
}

TEST(VideoPipe, PrintsItsNameOrAddress) {
  CVideoPipePtr unnamed(new CVideoPipe(CRelayLoggerPtr()));
  char expected[40];
  std::snprintf(expected, sizeof expected, "[CVideoPipe @%p]", static_cast<const void*>(unnamed.Get()));
  EXPECT_EQ(socket_test::PrintOf(static_cast<CVideoPushSocket&>(*unnamed)), expected);
  EXPECT_EQ(socket_test::PrintOf(static_cast<CVideoPullSocket&>(*unnamed)), expected);
}

// Frames with tags cross between two threads in order, and every reference
// the pipe took is given back.
TEST(VideoPipe, FramesCrossThreadsInOrderWithTheirTags) {
  constexpr int32_t kFrames = 100000;
  constexpr int32_t kPool = 32;
  std::vector<CAbstractFramePtr> pool;
  std::vector<int32_t> counts;
  for (int32_t i = 0; i < kPool; ++i) {
    pool.push_back(IdFrame(i + 1));
    counts.push_back(pool.back()->GetReferenceCount());
  }
  CVideoPipePtr pipe(new CVideoPipe(CRelayLoggerPtr()));

  std::thread producer([&] {
    int32_t next = 0;
    CFrameArray frames = FrameSlots(5);
    while (next < kFrames) {
      const int32_t run = std::min(1 + next % 5, kFrames - next);
      CSidebandList tags;
      for (int32_t i = 0; i < run; ++i) {
        VideoFrameSlot(frames, i) = pool[static_cast<size_t>((next + i) % kPool)];
        tags.Insert(socket_test::Tag(next + i), i);
      }
      CDataSocketRequest r(frames, run, kSeqPosition, &tags, CSocketDeadline(), nullptr, 0);
      if (pipe->GetOutputSocket()->Write(r) != run) break;
      next += run;
    }
    for (int32_t i = 0; i < 5; ++i) VideoFrameSlot(frames, i) = nullptr;
    pipe->GetOutputSocket()->MarkEndOfStream();
  });

  int32_t received = 0;
  bool ordered = true;
  CFrameArray slots = FrameSlots(7);
  for (;;) {
    CSidebandList tags;
    CDataSocketRequest r(slots, 7, kSeqPosition, &tags, CSocketDeadline::FromNowMilliseconds(60000), nullptr, 0);
    const int64_t got = pipe->GetInputSocket()->Read(r);
    for (int64_t i = 0; i < got; ++i) {
      ordered = ordered && IdOf(VideoFrameSlot(slots, i)) == (received + i) % kPool + 1;
      VideoFrameSlot(slots, i) = nullptr;
    }
    for (const CSidebandListItem& item : tags) {
      ordered = ordered && socket_test::TagId(item.tag) == received + item.position;
    }
    received += static_cast<int32_t>(got);
    if (r.result != kResultSuccess) {
      EXPECT_EQ(r.result, kSocketEndOfStream);
      break;
    }
  }
  producer.join();
  EXPECT_EQ(received, kFrames);
  EXPECT_TRUE(ordered);
  pipe->CloseSockets();
  for (int32_t i = 0; i < kPool; ++i) EXPECT_EQ(pool[static_cast<size_t>(i)]->GetReferenceCount(), counts[static_cast<size_t>(i)]);
}
