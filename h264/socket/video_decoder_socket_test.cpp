#include "codec/video_decoder_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks/command_runner.h"
#include "base/testing/test_sync.h"
#include "frames/testing/memory_hub.h"
#include "h264/processor/processor.h"
#include "h264/syntax/stream_info_tracker.h"
#include "codec/video_decoder_emitter.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

// A decoder whose run holds the ring without reading it, so that the bytes
// and tags the socket wrote stay there to be inspected. The run ends when
// the ring is interrupted (as a real decoder's reads return then) or on a
// quit command; with runResult set it ends at once with that result.
class CHoldingDecoder : public MDProcessorCommon {
 public:
  CHoldingDecoder(const CRingBufferManagerPtr& ring, const XDVideoEmitterPtr& emitter)
      : MDProcessorCommon(CBitSourceManagerPtr(ring.Get()), emitter, CRelayLoggerPtr(), CImageFormat(kFormatYUV420P),
                          nullptr, nullptr, 1, 0, 0, 0, nullptr),
        mRing(ring) {}
  ~CHoldingDecoder() override {
    if (GetRunState() != kRunStateNotRunning) CCommandRunner::Stop(CTaskSpec(false, umHardUnblock));
  }

  int32_t PerformRun(const CCommandPtr&, bool) override {
    runs.fetch_add(1);
    if (runResult != 0) return runResult;
    SetRunning(true);
    int32_t result = 0;
    while (!mRing->IsInterrupted()) {
      if (RunLoopYield(0, 0) == kTaskResultThreadExit) {
        result = kTaskResultThreadExit;
        break;
      }
      MxSleep(1000000);
    }
    SetRunning(false);
    return result;
  }

  int32_t GetMaxBlitters() override { return 1; }
  bool GetPictureSize(int32_t*, int32_t*) override { return false; }
  double GetFrameRate() override { return 0; }
  double GetPixelAspectRatio() override { return 0; }
  double GetBitRate() override { return 0; }
  int32_t GetBufferSize() override { return 0; }
  bool IsProgressive() override { return true; }
  CImageFormat GetNativeFormat() override { return CImageFormat(); }
  double GetInitialDelay(double) override { return 0; }
  int32_t GetPictureLatency() override { return 0; }
  int32_t GetPendingPictureCount() override { return 0; }
  int32_t DoSetOTFImagingTraits(CCommandPtr&, const CPreImageTraits*) override { return 0; }
  int32_t DoSetOutputInDecodingOrder(CCommandPtr&, const bool*, const XDSkipOutput*) override { return 0; }
  int32_t DoSetMaxThreads(CCommandPtr&, const int32_t*) override { return 0; }
  int32_t DoNudge(CCommandPtr&) override { return 0; }
  void DeinterlaceChanged() override {}
  void FlushPictures(XDSkipOutput) override {}
  int32_t DoFlushCPB() override { return 0; }
  int32_t DoBitsourceManagerWasReset() override { return 0; }
  void LoadStatsReset() override {}
  void StatsReset() override {}

  std::atomic<int32_t> runs{0};
  int32_t runResult = 0;

 private:
  CRingBufferManagerPtr mRing;
};

// A downstream socket that only counts its flushes.
class CFlushCountingSink : public CVideoPushSocket {
 public:
  CFlushCountingSink() : CVideoPushSocket(CRelayLoggerPtr()) {}
  std::vector<bool> flushes;

 protected:
  int32_t DoFlush(bool complete) override {
    flushes.push_back(complete);
    return kResultSuccess;
  }
};

struct CSocketFixture {
  explicit CSocketFixture(int32_t ringSize = 1 << 16, int32_t maxRequest = 1 << 12)
      : ring(new CRingBufferManager(nullptr, memory.logger, ringSize, maxRequest, 0.6f)),
        emitter(new CVideoDecoderEmitter(memory.hub, sink, nullptr, nullptr, kSeqPosition)),
        decoder(new CHoldingDecoder(ring, emitter)) {
    ring->SetHistorySize(4096);
  }
  CVideoDecoderSocketPars Pars() const {
    CVideoDecoderSocketPars pars;
    pars.hub = memory.hub;
    pars.manager = ring;
    pars.decoder = decoder;
    return pars;
  }
  bool Logged(const std::string& text) const { return memory.logger->Joined().find(text) != std::string::npos; }

  memory_hub_test::CMemoryHub memory;
  CCountedPtr<CFlushCountingSink> sink{new CFlushCountingSink};
  CRingBufferManagerPtr ring;
  CVideoDecoderEmitterPtr emitter;
  CCountedPtr<CHoldingDecoder> decoder;
};

// Bytes whose value is their stream offset, so that lost or reordered
// bytes show.
std::vector<uint8_t> OffsetPatternBytes(int64_t from, int32_t length) {
  std::vector<uint8_t> bytes(size_t(length) + 1);
  for (int32_t i = 0; i < length; ++i) bytes[size_t(i)] = uint8_t((from + i) * 7);
  return bytes;
}

struct CTaggedWrite {
  int64_t position;  // kSeqPosition or an explicit stream position
  int32_t length;
  std::vector<std::pair<int32_t, int64_t>> tags;  // tag id (> 0), sideband position
  UlqResult result;
  int64_t count;
};

// Writes one request; the bytes carry their stream offset (from).
int64_t WriteTagged(CVideoDecoderSocket& socket, const CTaggedWrite& w, int64_t from, UlqResult* result) {
  std::vector<uint8_t> bytes = OffsetPatternBytes(from, w.length);
  CSidebandList sideband;
  for (const auto& [id, position] : w.tags) {
    sideband.Insert(CCountedPtr<CBitstreamTag>(new CTSPlayerComputedPTS(id, 90000, nullptr)), position);
  }
  CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), bytes.data()), w.length, w.position, &sideband,
                             CSocketDeadline(), nullptr, 0);
  const int64_t count = socket.Write(request);
  *result = request.result;
  return count;
}

// The id of the tag the ring holds for each byte (0: none).
std::vector<int32_t> TagPerByte(CRingBufferManager& ring, int64_t total) {
  std::vector<int32_t> ids;
  for (int64_t b = 0; b < total; ++b) {
    CCountedPtr<CCountedObject> ref;
    int32_t start = -1;
    ring.GetExternalRef(&ref, 0, int32_t(b), &start);
    auto* tag = dynamic_cast<CTSPlayerComputedPTS*>(ref.Get());
    ids.push_back(tag != nullptr ? int32_t(tag->GetComputedPTS()) : 0);
  }
  return ids;
}

// Each write is cut at its tag positions so that a tag arrives with the first
// byte it belongs to; bytes always go through whole and in order.
TEST(VideoDecoderSocketTest, WritesAreCutAtTheirTags) {
  struct Case {
    const char* name;
    std::vector<CTaggedWrite> writes;
    // (first byte, tag id) runs over the whole stream.
    std::vector<std::pair<int64_t, int32_t>> runs;
    int64_t total;
  };
  const UlqResult ok = kResultSuccess;
  const Case cases[] = {
      {"tags at 0 and 100 of 250", {{kSeqPosition, 250, {{1, 0}, {2, 100}}, ok, 250}}, {{0, 1}, {100, 2}}, 250},
      {"two tags at one place: the first travels",
       {{kSeqPosition, 250, {{1, 0}, {2, 0}, {3, 100}}, ok, 250}},
       {{0, 1}, {100, 3}},
       250},
      {"a tag before the write: no tag of it travels",
       {{kSeqPosition, 250, {{1, -5}, {2, 100}}, ok, 250}},
       {{0, 0}},
       250},
      {"a tag inside only: the bytes before it go untagged", {{kSeqPosition, 250, {{1, 50}}, ok, 250}}, {{0, 0}, {50, 1}}, 250},
      {"a tag at the write's end belongs to no byte of it",
       {{kSeqPosition, 100, {{1, 0}, {2, 100}}, ok, 100}, {kSeqPosition, 100, {}, ok, 100}},
       {{0, 1}},
       200},
      {"a sample in pieces: the pieces without a tag keep the one before",
       {{kSeqPosition, 30, {{1, 0}}, ok, 30},
        {kSeqPosition, 70, {}, ok, 70},
        {kSeqPosition, 40, {{2, 0}}, ok, 40},
        {kSeqPosition, 10, {}, ok, 10}},
       {{0, 1}, {100, 2}},
       150},
      {"positioned writes continue the stream; other positions fail",
       {{0, 100, {{1, 0}}, ok, 100},
        {50, 10, {{9, 50}}, kSocketParameterError, 0},
        {100, 150, {{2, 100}, {3, 180}}, ok, 150},
        {999, 10, {}, kSocketParameterError, 0},
        {kSeqPosition, 50, {{4, 0}}, ok, 50}},
       {{0, 1}, {100, 2}, {180, 3}, {250, 4}},
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSocketFixture f;
    CVideoDecoderSocketPtr socket(new CVideoDecoderSocket(f.Pars(), false));
    int64_t at = 0;
    for (const CTaggedWrite& w : c.writes) {
      UlqResult result = 1;
      EXPECT_EQ(WriteTagged(*socket, w, at, &result), w.count);
      EXPECT_EQ(result, w.result);
      at += w.result == ok ? w.length : 0;
    }
    EXPECT_EQ(socket->GetInputBytes(), c.total);
    ASSERT_EQ(f.ring->GetTotalWritten(), c.total);

    std::vector<int32_t> expected(size_t(c.total), 0);
    for (size_t r = 0; r < c.runs.size(); ++r) {
      const int64_t end = r + 1 < c.runs.size() ? c.runs[r + 1].first : c.total;
      for (int64_t b = c.runs[r].first; b < end; ++b) expected[size_t(b)] = c.runs[r].second;
    }
    EXPECT_EQ(TagPerByte(*f.ring, c.total), expected);
    std::vector<uint8_t> history(size_t(c.total));
    ASSERT_EQ(f.ring->ReadHistory(history.data(), int32_t(c.total)), int32_t(c.total));
    std::vector<uint8_t> bytes = OffsetPatternBytes(0, int32_t(c.total));
    bytes.pop_back();
    EXPECT_EQ(history, bytes);
  }
}

// The first write starts the decoder; an end-of-stream flush stops it and
// flushes downstream; a later write starts it again.
TEST(VideoDecoderSocketTest, StopsOnEndOfStreamAndRestartsOnTheNextWrite) {
  CSocketFixture f;
  {
    CVideoDecoderSocketPtr socket(new CVideoDecoderSocket(f.Pars(), false));
    EXPECT_FALSE(socket->IsDecoderRunning());
    UlqResult result = 1;
    EXPECT_EQ(WriteTagged(*socket, {kSeqPosition, 10, {}, kResultSuccess, 10}, 0, &result), 10);
    EXPECT_TRUE(socket->IsDecoderRunning());
    EXPECT_TRUE(f.Logged("Starting decoder."));

    EXPECT_EQ(socket->Flush(false), kResultSuccess);
    EXPECT_TRUE(socket->IsDecoderRunning());
    EXPECT_EQ(socket->Flush(true), kResultSuccess);
    EXPECT_FALSE(socket->IsDecoderRunning());
    EXPECT_EQ(f.sink->flushes, (std::vector<bool>{false, true}));
    EXPECT_TRUE(f.Logged("Stopping decoder."));
    EXPECT_TRUE(f.Logged("Decoder stopped."));
    EXPECT_FALSE(f.Logged("stopping decoder ("));

    EXPECT_EQ(WriteTagged(*socket, {kSeqPosition, 10, {}, kResultSuccess, 10}, 10, &result), 10);
    EXPECT_EQ(result, kResultSuccess);
    EXPECT_TRUE(socket->IsDecoderRunning());
    EXPECT_EQ(f.decoder->runs.load(), 2);
    EXPECT_EQ(socket->GetInputBytes(), 20);
    EXPECT_FALSE(socket->GetHardwareDecodingDevice());
  }
  EXPECT_FALSE(f.decoder->IsRunning());
  EXPECT_TRUE(f.Logged("Tearing down video decoder socket, 20 input bytes received."));
}

// A blitter that cannot begin its run session ends the decoder's run at once.
class CUnstartableBlitter : public H2StreamInfoTracker {
 public:
  CUnstartableBlitter() : H2StreamInfoTracker(CRelayLoggerPtr()) {}
  int32_t BeginRunSession(H2Processor*) override { return kResultFail; }
};

// The run of such a decoder never raises the running flag: the writer gets
// the run's result instead of waiting forever, and so does construction.
TEST(VideoDecoderSocketTest, ARunThatEndsAtOnceFailsTheWriteInsteadOfHangingIt) {
  CSocketFixture f;
  auto unstartable = [&f] {
    const CDeinterlaceMode deinterlace(1, 1);
    H2ProcessorPtr processor(new H2Processor(CBitSourceManagerPtr(f.ring.Get()), f.emitter, f.memory.logger,
                                             CImageFormat(0), &deinterlace, nullptr, false, 1, 0, 0, -1, 0, nullptr,
                                             nullptr));
    EXPECT_EQ(processor->AddBlitter(D2IduroriBasePtr(new CUnstartableBlitter)), 1);
    processor->SetPrimaryBlitterIndex(1);
    CVideoDecoderSocketPars pars = f.Pars();
    pars.decoder = processor;
    return pars;
  };
  CVideoDecoderSocketPars pars = unstartable();

  CVideoDecoderSocketPtr socket(new CVideoDecoderSocket(pars, false));
  UlqResult result = 1;
  EXPECT_EQ(WriteTagged(*socket, {kSeqPosition, 10, {}, kResultSuccess, 0}, 0, &result), 0);
  EXPECT_EQ(result, kCommandResultCouldNotInit);
  EXPECT_EQ(socket->GetInputBytes(), 0);
  EXPECT_TRUE(f.Logged("starting decoder ("));
  socket.Clear();
  pars.decoder.Clear();  // its reader of the ring goes with it

  int thrown = 0;
  try {
    CVideoDecoderSocketPtr started(new CVideoDecoderSocket(unstartable(), true));
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, kCommandResultCouldNotInit);
}

// A writer blocked on a full ring whose decoder reads nothing is released by
// the socket's destruction with the bytes it got in; the destructor waits
// for it to leave.
TEST(VideoDecoderSocketTest, DestructionReleasesAWriterBlockedOnAFullRing) {
  CSocketFixture f(256, 64);
  CVideoDecoderSocketPtr socket(new CVideoDecoderSocket(f.Pars(), true));
  CVideoDecoderSocket* raw = socket.Get();
  UlqResult result = 1;
  int64_t count = -1;
  std::thread writer([&] { count = WriteTagged(*raw, {kSeqPosition, 4096, {{1, 0}}, kResultSuccess, 0}, 0, &result); });
  ASSERT_TRUE(WaitUntil([&] { return f.ring->GetWritersWaiting() > 0; }));
  socket.Clear();
  writer.join();
  EXPECT_EQ(result, kSocketIOError);
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 4096);
  EXPECT_FALSE(f.decoder->IsRunning());
  EXPECT_TRUE(f.Logged("input bytes received."));
}

}  // namespace
