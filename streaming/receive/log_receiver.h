#pragma once
// ZPAutoReceiverLog: receives a phone's log stream and writes its lines
// into the receive endpoint's logger, so the phone's lines end up in the
// PC's log. No live playback and no forwarder: the group drops it as soon
// as its stream goes away.
//
// Threads: construction, start and destruction on the receive endpoint's
// thread; the lines are logged on the consumer's thread.
#include "streaming/receive/auto_receiver.h"

class ZPAutoReceiverLog : public ZPAutoReceiver {
 public:
  // Bit 0 of the stream's flags: buffers of NUL-terminated lines.
  static constexpr int64_t kBufferedLinesFlag = 1;

  ZPAutoReceiverLog(const ZPReceiverCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                    const ZPLiveStreamSpec& spec, bool mostDerived = true);

  // A stream that is no log stream throws E_POINTER.
  bool StartReceiving(const ZPStreamInfoPtr& stream) override;
  bool IsDisposable() override { return true; }

 protected:
  ~ZPAutoReceiverLog() override;
};
using ZPAutoReceiverLogPtr = CCountedPtr<ZPAutoReceiverLog>;
