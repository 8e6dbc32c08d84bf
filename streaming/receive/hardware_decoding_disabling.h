#pragma once
// The video consumer's answer to the decoder's "give up hardware decoding?":
// yes, for good, once the receiver's delay governor has seen at least 300
// successful frames and at least 200 decoder bubbles with bubbles per
// success at 0.6 or more (over the governor's whole life). The governor is
// read at most once every 30 s; calls in between repeat the last answer.
//
//   CHardwareDecodingDisablingAgentPtr agent(new ZPVideoHardwareDecodingDisablingAgent(governor));
//   ... passed to the H.264 decoder socket, whose emitter asks ShouldDisable().
#include <cstdint>

#include "codec/hardware_decoding_disabling_agent.h"
#include "streaming/delay/delay_governor.h"

class ZPVideoHardwareDecodingDisablingAgent : public CHardwareDecodingDisablingAgent {
 public:
  static constexpr int32_t kMinSuccesses = 300;
  static constexpr int32_t kMinBubbles = 200;
  static constexpr double kMinBubbleRatio = 0.6;
  static constexpr int64_t kCheckInterval = 30000000000;  // ns

  // governor may be null: the agent then never disables.
  explicit ZPVideoHardwareDecodingDisablingAgent(const CCountedPtr<ZPDelayGovernor>& governor);

  bool ShouldDisable() override;
  bool IsDisabled() const { return mDisabled; }

 protected:
  ~ZPVideoHardwareDecodingDisablingAgent() override;
  // The program clock (tests step it).
  virtual int64_t CurrentTime() const;

 private:
  CCountedPtr<ZPDelayGovernor> mGovernor;
  int64_t mNextCheckTime = 0;  // 0: no check yet
  bool mDisabled = false;
};
using ZPVideoHardwareDecodingDisablingAgentPtr = CCountedPtr<ZPVideoHardwareDecodingDisablingAgent>;
