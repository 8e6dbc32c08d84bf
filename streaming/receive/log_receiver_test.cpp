// The log receiver's refusals.
#include "streaming/receive/log_receiver.h"

#include <gtest/gtest.h>

#include "base/testing/recording_logger.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/receive/testing/receiver_fakes.h"

namespace {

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
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint{new CGovernorTestEndpoint(logger)};
  CCountedPtr<ZPLearningDelayGovernor> governor;
  CCountedPtr<CRecordingReceiverCallbacks> callbacks{new CRecordingReceiverCallbacks()};
};

// Only log streams are taken, and the receiver is never kept for reuse.
TEST_F(LogReceiver, OtherStreamClassesAreRefused) {
  const ZPAutoReceiverLogPtr receiver = MakeReceiver();
  EXPECT_TRUE(receiver->IsDisposable());
  const ZPStreamInfoPtr audio(new ZPStreamInfoAudio(CCodecFormat{}, CSoundTraits(2, 2, 44100), 1, 44100,
                                                    CTimeValue(int64_t{0}), 0, CAtomUUID{0x40001, 0x33}, CAtomUUID(), 1,
                                                    CModuleOrigin(), 1));
  EXPECT_THROW(receiver->StartReceiving(audio), int);
  EXPECT_EQ(receiver->GetConsumer(), nullptr);
}

}  // namespace
