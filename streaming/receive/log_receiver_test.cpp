// The log receiver end to end: a phone's log samples written on the
// endpoint's incoming side come out as entries of the endpoint's logger.
#include "streaming/receive/log_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "sockets/buffers/log_buffer.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/messages/tagged_to_atom_push_socket.h"
#include "streaming/receive/standard_receiver_group.h"
#include "streaming/receive/testing/receiver_fakes.h"

namespace {

ZPStreamInfoPtr LogStreamWithFlags(uint64_t channel, uint64_t flags, int32_t timeScaleHz = 1000) {
  CCountedPtr<ZPStreamInfoLog> log(
      new ZPStreamInfoLog(0, timeScaleHz, 1, CAtomUUID{0x40001, channel}, CAtomUUID(), 1, CModuleOrigin(), 0));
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

// Flags 0: the samples are plain bytes, one line each. The consumer pumps
// them a byte at a time; every sample still becomes one entry of its own,
// also when several samples wait in the pipe at once.
TEST_F(LogReceiver, PlainSamplesAreOneEntryEach) {
  const ZPStreamInfoPtr stream = LogStreamWithFlags(0x32, 0);
  const ZPAutoReceiverLogPtr receiver = MakeReceiver();
  ASSERT_TRUE(receiver->StartReceiving(stream));

  const std::vector<std::string> lines = {"shutter opened", "x", "white balance 5200K", "shutter closed"};
  for (const std::string& line : lines) {
    std::vector<uint8_t> bytes(line.begin(), line.end());
    Send(stream, CDataTraits::Raw(1), bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  ASSERT_TRUE(WaitUntil([&] { return Logged("shutter closed"); }));
  std::vector<std::string> texts;
  for (const auto& entry : logger->Lines()) {
    if (entry.level == kLogInfo && std::find(lines.begin(), lines.end(), entry.text) != lines.end()) {
      texts.push_back(entry.text);
    }
  }
  EXPECT_EQ(texts, lines);
  // No entry holds only a part of a sample.
  for (const auto& entry : logger->Lines()) {
    for (const std::string& line : lines) {
      if (entry.text != line && !entry.text.empty() && line.find(entry.text) != std::string::npos) {
        ADD_FAILURE() << "part of \"" << line << "\" logged: \"" << entry.text << "\"";
      }
    }
  }
}

// The group drops a log receiver as soon as its stream goes: the receiver
// leaves the list at once, its summary joins the retired ones, and its
// consumer lets go of the stream, so later samples reach no log.
TEST_F(LogReceiver, RemovedStreamRetiresTheReceiverAtOnce) {
  CCountedPtr<ZPAutoReceiverStandardGroup> group(new ZPAutoReceiverStandardGroup(
      ZPEndpointPtr(endpoint.Get()), nullptr, ZPChannelClientParameters(), ZPAutoReceiverVideoConfig(),
      ZPAutoReceiverAudioConfig::MakeChannelClientDefaults(), nullptr, nullptr, false));
  group->StartOperation();
  // On the endpoint's clock, as the governor wants a stream's time scale.
  const ZPStreamInfoPtr stream = LogStreamWithFlags(0x34, 0, 1000000000);
  {
    MxScopedLock lock(&endpoint->GetLock());
    group->DoAddStream(stream, CFrameRate(), 0);
  }
  ASSERT_EQ(group->GetReceiverCount(), 1);
  const CCountedPtr<ZPAutoReceiverLog> receiver = group->GetReceiverOfClass<ZPAutoReceiverLog>(0);
  ASSERT_NE(receiver, nullptr);
  const ZPConsumerPtr consumer = receiver->GetConsumer();
  ASSERT_NE(consumer, nullptr);
  std::vector<uint8_t> before = {'u', 'p'};
  Send(stream, CDataTraits::Raw(1), before.data(), 2);
  ASSERT_TRUE(WaitUntil([&] { return Logged("up"); }));

  {
    MxScopedLock lock(&endpoint->GetLock());
    group->DoRemoveStream(stream, 0);
  }
  EXPECT_EQ(group->GetReceiverCount(), 0);
  const ZPReceiverGroupSummary summary = group->GetReceiverSummary();
  // A receiver without a forwarder has an empty summary to leave behind.
  EXPECT_EQ(summary.Receivers.size(), 1u);
  EXPECT_EQ(receiver->GetConsumer(), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return !consumer->IsSubscribed(); }));
  std::vector<uint8_t> after = {'g', 'o', 'n', 'e'};
  Send(stream, CDataTraits::Raw(1), after.data(), 4);
  EXPECT_FALSE(Logged("gone"));
  group->AbortOperation();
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
