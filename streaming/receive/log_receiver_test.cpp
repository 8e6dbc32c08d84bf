// The log receiver end to end: a phone's log samples written on the
// endpoint's incoming side come out as entries of the endpoint's logger.
#include "streaming/receive/log_receiver.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "sockets/buffers/log_buffer.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/messages/tagged_to_atom_push_socket.h"
#include "streaming/receive/testing/receiver_fakes.h"

namespace {

ZPStreamInfoPtr LogStreamWithFlags(uint64_t channel, uint64_t flags) {
  CCountedPtr<ZPStreamInfoLog> log(
      new ZPStreamInfoLog(0, 1000, 1, CAtomUUID{0x40001, channel}, CAtomUUID(), 1, CModuleOrigin(), 0));
  log->Flags = flags;
  return ZPStreamInfoPtr(log.Get());
}

class LogReceiver : public ::testing::Test {
 protected:
  LogReceiver() {
    governor = new ZPLearningDelayGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(),
                                           MakeFactoryTargetDelayProfile(), nullptr);
  }
  ZPAutoReceiverLogPtr MakeReceiver() {
    return ZPAutoReceiverLogPtr(new ZPAutoReceiverLog(ZPReceiverCallbacksPtr(callbacks.Get()),
                                                      ZPDelayGovernorPtr(governor.Get()), NanosecondSpec(0)));
  }
  // Writes one sample of frames on the stream's channel.
  void Send(const ZPStreamInfoPtr& stream, const CDataTraits& traits, uint8_t* frames, int64_t count) {
    CCountedPtr<CTaggedToAtomPushSocket> sender(new CTaggedToAtomPushSocket(
        CDataPushSocketPtr(endpoint->GetIncomingDemux().Get()), traits, kSeqPosition));
    sender->SetMuxChannelID(stream->MuxChannelID);
    CDataSocketRequest r(CFramePointer(traits, frames), count, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                         nullptr, 0);
    ASSERT_EQ(sender->Write(r), count);
  }
  bool Logged(const std::string& text) {
    for (const auto& line : logger->Lines()) {
      if (line.text == text) return true;
    }
    return false;
  }

  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint{new CGovernorTestEndpoint(logger)};
  CCountedPtr<ZPLearningDelayGovernor> governor;
  CCountedPtr<CRecordingReceiverCallbacks> callbacks{new CRecordingReceiverCallbacks()};
};

// Flags bit 0: the samples are log buffers, one line each as they cross
// the link; every line becomes an entry of its own, in order, with its own
// level and function.
TEST_F(LogReceiver, BufferedLinesAreOneEntryEach) {
  const ZPStreamInfoPtr stream = LogStreamWithFlags(0x31, 1);
  const ZPAutoReceiverLogPtr receiver = MakeReceiver();
  ASSERT_TRUE(receiver->StartReceiving(stream));
  EXPECT_TRUE(receiver->IsDisposable());

  struct Line {
    LogLevel level;
    const char* text;
  };
  const Line lines[] = {{kLogWarning, "lens calibrated"}, {kLogInfo, "focus locked"}, {kLogError, "battery 81%"}};
  std::vector<CCountedPtr<CLogBuffer>> buffers;
  std::vector<CLogBuffer*> slots;
  for (const Line& line : lines) {
    buffers.emplace_back(new CLogBuffer(line.level, line.text, -1, "Phone::Camera", true));
    slots.push_back(buffers.back().Get());
  }
  Send(stream, MakeDataBufferTraits<CLogBuffer>(), reinterpret_cast<uint8_t*>(slots.data()),
       static_cast<int64_t>(slots.size()));
  ASSERT_TRUE(WaitUntil([&] { return Logged("battery 81%"); }));
  std::vector<std::string> texts;
  for (const auto& entry : logger->Lines()) {
    if (entry.function != "Phone::Camera") continue;
    SCOPED_TRACE(entry.text);
    ASSERT_LT(texts.size(), std::size(lines));
    EXPECT_EQ(entry.text, lines[texts.size()].text);
    EXPECT_EQ(entry.level, lines[texts.size()].level);
    texts.push_back(entry.text);
  }
  EXPECT_EQ(texts.size(), std::size(lines));
}

TEST_F(LogReceiver, OtherStreamClassesAreRefused) {
  const ZPAutoReceiverLogPtr receiver = MakeReceiver();
  const ZPStreamInfoPtr audio(new ZPStreamInfoAudio(CCodecFormat{}, CSoundTraits(2, 2, 44100), 1, 44100,
                                                    CTimeValue(int64_t{0}), 0, CAtomUUID{0x40001, 0x33}, CAtomUUID(), 1,
                                                    CModuleOrigin(), 1));
  EXPECT_THROW(receiver->StartReceiving(audio), int);
  EXPECT_EQ(receiver->GetConsumer(), nullptr);
}

}  // namespace
