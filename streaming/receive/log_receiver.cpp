#include "streaming/receive/log_receiver.h"

#include <algorithm>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "sockets/buffers/log_buffer.h"
#include "sockets/io/socket_logger.h"
#include "sockets/queues/data_pipe.h"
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

// The consumer pumps a byte stream one byte at a time, and the line logger
// makes every write one entry: a sample's bytes are gathered here and
// written as one line. A sample is one write into the consumer's pipe, so it
// ends when the pipe's reader has no buffer left partly read. A sample
// longer than kMaxLogLineBytes is logged in pieces of that size (it comes
// from the peer: memory must stay bounded); bytes still gathered when the
// stream is flushed or the assembler goes are logged then.
class CLogSampleAssembler : public CDataPushSocket {
 public:
  static constexpr size_t kMaxLogLineBytes = 65536;

  explicit CLogSampleAssembler(const CDataPushSocketPtr& lines)
      : CDataPushSocket(CDataTraits::Raw(1)), mLines(lines) {}
  ~CLogSampleAssembler() override { WriteLine(); }

  // The pipe the consumer reads the samples from; without one every write
  // is a sample of its own.
  void SetSamples(const CCountedPtr<CDataQueueInputSocket>& samples) { mSamples = samples; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override {
    if (request.position != kSeqPosition && request.position != mPosition) {
      return request.Complete(kSocketParameterError, -1);
    }
    const int64_t count = std::max<int64_t>(request.requested, 0);
    const uint8_t* bytes = request.frames.GetRawData();
    for (int64_t done = 0; bytes != nullptr && done < count;) {
      const int64_t room = static_cast<int64_t>(kMaxLogLineBytes - mLine.size());
      const int64_t n = std::min(count - done, room);
      mLine.insert(mLine.end(), bytes + done, bytes + done + n);
      done += n;
      if (mLine.size() >= kMaxLogLineBytes) WriteLine();
    }
    mPosition += count;
    if (mSamples == nullptr || mSamples->IsBetweenBuffers()) WriteLine();
    return request.Complete(kResultSuccess, count);
  }
  int32_t DoFlush(bool complete) override {
    WriteLine();
    return mLines->Flush(complete);
  }

 private:
  void WriteLine() {
    if (mLine.empty()) return;
    CDataSocketRequest line(CFramePointer(mLines->GetTraits(), mLine.data()), static_cast<int64_t>(mLine.size()),
                            kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    mLines->Write(line);
    mLine.clear();
  }

  CDataPushSocketPtr mLines;
  CCountedPtr<CDataQueueInputSocket> mSamples;
  std::vector<uint8_t> mLine;
  int64_t mPosition = 0;
};

}  // namespace

ZPAutoReceiverLog::ZPAutoReceiverLog(const ZPReceiverCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                                     const ZPLiveStreamSpec& spec, bool mostDerived)
    : ZPAutoReceiver(callbacks, governor, spec) {
  (void)mostDerived;
  LogText(GetReceiverLogger(), TARNIX_FUNCTION_NAME, kLogVerbose,
          CStringBuilder("ZPAutoReceiverLog constructed."));
}

ZPAutoReceiverLog::~ZPAutoReceiverLog() {
  ZPAutoReceiverLog::Abort();
  LogText(GetReceiverLogger(), TARNIX_FUNCTION_NAME, kLogVerbose,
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
  CCountedPtr<CLogSampleAssembler> assembler;
  if ((log->Flags & static_cast<uint64_t>(kBufferedLinesFlag)) != 0) {
    destination = new CDataLoggerDebufferizerPushSocket(CRelayLoggerPtr(new CLogStreamLineSplitter(logger)));
  } else {
    assembler = new CLogSampleAssembler(CDataPushSocketPtr(static_cast<CDataPushSocket*>(new CDataLoggerSocket(
        logger, CDataTraits::Raw(1), kLogStreamWriteLevel, nullptr, kLogStreamMinLevel, kLogStreamMaxLevel, 0,
        kLogStreamBinaryThreshold))));
    destination = assembler.Get();
  }
  mConsumer = new ZPLogConsumer(ZPReceiveEndpointPtr(endpoint), stream, destination);
  // Set before the consumer's thread runs; that thread alone uses it then.
  if (assembler != nullptr) assembler->SetSamples(mConsumer->GetSamplePipe()->GetInputSocket());
  const bool started = StartConsumer();
  if (!started) mConsumer.Clear();
  return started;
}
