#include "streaming/receive/log_receiver.h"

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "sockets/buffers/log_buffer.h"
#include "sockets/io/socket_logger.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/receive/stream_consumers.h"

namespace {

// The relay form of the unbuffered lines: written at information level,
// everything from verbose to error passed, no formatting, no binary cut.
constexpr LogLevel kLogStreamWriteLevel = static_cast<LogLevel>(3);
constexpr LogLevel kLogStreamMinLevel = static_cast<LogLevel>(0);
constexpr LogLevel kLogStreamMaxLevel = static_cast<LogLevel>(5);
constexpr int32_t kLogStreamBinaryThreshold = -1;

// A phone packs several NUL-terminated lines into one buffer; the
// debufferizer hands over the buffer's whole text, so the lines are cut
// apart here and each becomes an entry of its own. Empty lines are dropped.
class CLogStreamLineSplitter : public CRelayLogger {
 public:
  explicit CLogStreamLineSplitter(const CRelayLoggerPtr& inner) : mInner(inner) {}

  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override {
    if (mInner == nullptr || text == nullptr || length <= 0) return length;
    int32_t start = 0;
    for (int32_t i = 0; i <= length; ++i) {
      if (i < length && text[i] != '\0') continue;
      if (i > start) mInner->Log(function, level, text + start, i - start);
      start = i + 1;
    }
    return length;
  }

 private:
  CRelayLoggerPtr mInner;
};

}  // namespace

ZPAutoReceiverLog::ZPAutoReceiverLog(const ZPReceiverCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                                     const ZPLiveStreamSpec& spec, bool mostDerived)
    : ZPAutoReceiver(callbacks, governor, spec) {
  (void)mostDerived;
  LogText(GetReceiverLogger(), "ZPAutoReceiverLog::ZPAutoReceiverLog", kLogVerbose,
          CStringBuilder("ZPAutoReceiverLog constructed."));
}

ZPAutoReceiverLog::~ZPAutoReceiverLog() {
  ZPAutoReceiverLog::Abort();
  LogText(GetReceiverLogger(), "ZPAutoReceiverLog::~ZPAutoReceiverLog", kLogVerbose,
          CStringBuilder("ZPAutoReceiverLog destructed."));
}

bool ZPAutoReceiverLog::StartReceiving(const ZPStreamInfoPtr& stream) {
  auto* log = dynamic_cast<ZPStreamInfoLog*>(stream.Get());
  if (log == nullptr) ThrowIfFailed(kResultPointer);
  // The endpoint and its logger are reached through the governor only; a
  // stream without one (proxy mode 4) is refused by the group before this.
  ZPReceiveEndpoint* endpoint =
      mDelayGovernor != nullptr ? dynamic_cast<ZPReceiveEndpoint*>(mDelayGovernor->GetEndpoint().Get()) : nullptr;
  ThrowIfNull(endpoint);
  const CRelayLoggerPtr& logger = endpoint->GetLogger();

  CDataPushSocketPtr destination;
  if ((log->Flags & static_cast<uint64_t>(kBufferedLinesFlag)) != 0) {
    destination = new CDataLoggerDebufferizerPushSocket(CRelayLoggerPtr(new CLogStreamLineSplitter(logger)));
  } else {
    destination = static_cast<CDataPushSocket*>(new CDataLoggerSocket(
        logger, CDataTraits::Raw(1), kLogStreamWriteLevel, nullptr, kLogStreamMinLevel, kLogStreamMaxLevel, 0,
        kLogStreamBinaryThreshold));
  }
  mConsumer = new ZPLogConsumer(ZPReceiveEndpointPtr(endpoint), stream, destination);
  const bool started = StartConsumer();
  if (!started) mConsumer.Clear();
  return started;
}
