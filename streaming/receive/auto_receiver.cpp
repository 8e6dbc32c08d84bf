/*
 * Drives one receiver through start, stop and abort, with mBootstrapped choosing between a full
 * start of the output half and a start of just the new consumer. The member pointers double as
 * state: a null mConsumer means idle, a null mPlayback means there is nothing to reuse. A stop
 * drops the consumer but keeps mStream, so summaries and the abort line can still refer to the
 * last stream. An abort stops the consumer first, then takes the output half down and clears
 * mBootstrapped, so a later start would bootstrap again.
 */
#include "streaming/receive/auto_receiver.h"

#include <cmath>
#include <typeinfo>

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/system/mem_utils.h"
#include "base/tasks/control_agent.h"
#include "base/time/time_base.h"
#include "base/text/string_builder.h"
#include "streaming/endpoint/link/endpoint.h"

// Relies on the numeric order of the states: whatever lies below kStateStarting counts as idle.
// The state is read once, so both tests judge the same value. A running operation, or a finished
// one that cannot restart, is left alone.
void ZPStartOperationIfIdle(CCancelableOperation* operation) {
  if (operation == nullptr) return;
  const int32_t state = operation->GetState();
  if (state < CCancelableOperation::kStateStarting ||
      (state == CCancelableOperation::kStateDone && operation->IsRestartable())) {
    operation->StartOperation();
  }
}

// The test has no upper bound, so an operation past running also gets AbortOperation. One that was
// never started does not.
void ZPAbortOperationIfActive(CCancelableOperation* operation) {
  if (operation != nullptr && operation->GetState() >= CCancelableOperation::kStateStarting) {
    operation->AbortOperation();
  }
}

ZPAutoReceiver::ZPAutoReceiver(const ZPReceiverCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                               const ZPLiveStreamSpec& spec)
    : mCallbacks(callbacks), mDelayGovernor(governor), mStreamSpec(spec) {}

ZPAutoReceiver::~ZPAutoReceiver() {
  // Must come before the members are released: the abort reaches the logger through mDelayGovernor
  // and reports the stop through mCallbacks.
  AbortBase(false);
  mForwarder.Clear();
  mOverlay.Clear();
  mOverlayPumpOp.Clear();
  mPlayback.Clear();
  mRegulatorSpec = CRegulatorSpec();
  mStream.Clear();
  mConsumer.Clear();
  mDelayGovernor.Clear();
  mCallbacks.Clear();
}

// The pointer is borrowed from the endpoint's logger, so it is to be used only while the governor
// and its endpoint live.
CRelayLogger* ZPAutoReceiver::GetReceiverLogger() const {
  if (mDelayGovernor == nullptr || mDelayGovernor->GetEndpoint() == nullptr) return nullptr;
  return mDelayGovernor->GetEndpoint()->GetLogger().Get();
}

void ZPAutoReceiver::AppendStream(CStringBuilder& text) const {
  if (mStream != nullptr) mStream->Print(text);
}

bool ZPAutoReceiver::IsDisposable() { return mPlayback == nullptr; }

bool ZPAutoReceiver::StartConsumer() {
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  if (mConsumer == nullptr || mConsumer->GetState() >= CCancelableOperation::kStateStarting) return false;
  mStream = mConsumer->GetStream();
  // Taken before any waiting, so after a slow bootstrap the time given to StreamStarted can lie
  // seconds in the past.
  mStartTime = UTimeBase::Now();
  CRelayLogger* logger = GetReceiverLogger();

  if (mBootstrapped) {
    ZPStartOperationIfIdle(mConsumer.Get());
    CStringBuilder line("Auto-receiver: Recycled and added stream in auto receiver group: ");
    AppendStream(line);
    LogText(logger, kFunction, kLogInfo, line);
  } else {
    // Set before anything that can throw. If the fill-in wait fails, AbortBase still finds the
    // flag set and stops the playback and forwarder.
    mBootstrapped = true;
    // Only the fill content can reach the playback while this start runs:
    // the caller (the hello exchange, or the endpoint's thread with a new
    // table) is the one that delivers the stream's own samples afterwards.
    // Without fill content both waits would only hold the caller up.
    const bool filled = mPlayback != nullptr && mConsumer->SetupInitialFillContent();
    if (filled) {
      // A failed wait is only logged. Whether the start succeeds is decided by the fill-in poll
      // further down.
      const UlqResult waited = mPlayback->WaitForInput(UTimeBase::Now() + kInitialInputWait);
      if (waited < 0) {
        CStringBuilder line;
        line.AppendFormat(96, "Auto-receiver: Error %d (%s) waiting for initial playback input: ",
                          static_cast<int>(waited), ResultName(waited));
        AppendStream(line);
        LogText(logger, kFunction, kLogVerbose, line);
      }
    } else if (mPlayback != nullptr) {
      CStringBuilder line("Auto-receiver: No initial fill content, starting without waiting for input: ");
      AppendStream(line);
      LogText(logger, kFunction, kLogWarning, line);
    }
    ZPStartOperationIfIdle(mConsumer.Get());
    ZPStartOperationIfIdle(mPlayback.Get());
    AttachForwarder();
    ZPStartOperationIfIdle(mOverlayPumpOp.Get());
    if (mPlayback != nullptr) {
      CStringBuilder initially("Auto-receiver: Fill-in content initially ");
      initially << (mPlayback->HasLiveInput() ? "present" : "missing") << ": ";
      AppendStream(initially);
      LogText(logger, kFunction, kLogVerbose, initially);

      // A fresh 3 s, not what the first wait left over, so a bootstrap can hold its caller for
      // about 6 s in total.
      UlqTimeout<0> deadline = UlqTimeout<0>::FromNow(kFillInWait);
      // With a step of 1 ms this asks the playback at most about 3000 times. Without fill content
      // the loop is skipped altogether.
      while (filled && !mPlayback->HasLiveInput()) {
        int64_t step = kFillInPollStep;
        if (!SleepWithAgent(deadline, mPlayback->GetAgent(), step)) {
          CStringBuilder line("Auto-receiver: Missing fill-in content, timing out: ");
          AppendStream(line);
          LogText(logger, kFunction, kLogError, line);
          // Leaves before StreamStarted is called, so the callbacks are not told of a start that
          // failed.
          ThrowIfFailed(kResultFail);
        }
      }
      CStringBuilder line("Auto-receiver: Bootstrapped and added stream in auto receiver group: ");
      AppendStream(line);
      LogText(logger, kFunction, kLogInfo, line);
    }
  }
  if (mCallbacks != nullptr) mCallbacks->StreamStarted(mStream, mStartTime);
  return true;
}

bool ZPAutoReceiver::StopReceiving() {
  if (mConsumer == nullptr) return false;
  // The copy keeps the log line on the stream being stopped, whatever the callback does to
  // mStream.
  const ZPStreamInfoPtr stream = mStream;
  // Called while mConsumer is still set and not yet aborted, so the callback runs before the
  // consumer is torn down.
  if (mCallbacks != nullptr) mCallbacks->StreamStopped(stream);
  ZPAbortOperationIfActive(mConsumer.Get());
  mConsumer.Clear();
  CStringBuilder line("Auto-receiver: Removed stream in auto receiver group");
  if (stream != nullptr) {
    line << ": ";
    stream->Print(line);
  } else {
    line << ".";
  }
  LogText(GetReceiverLogger(), TARNIX_FUNCTION_NAME, kLogInfo, line);
  return true;
}

void ZPAutoReceiver::Abort() { AbortBase(true); }

// The destructor runs the base's own abort: a subclass is gone by then, so
// its StopReceiving must not be reached.
void ZPAutoReceiver::AbortBase(bool virtualStop) {
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  CRelayLogger* logger = GetReceiverLogger();
  LogText(logger, kFunction, kLogVerbose, CStringBuilder("ZPAutoReceiver aborting."));
  if (virtualStop) {
    StopReceiving();
  } else {
    ZPAutoReceiver::StopReceiving();
  }
  // A receiver that was never started, or was already aborted, skips this block. That makes the
  // destructor's abort after an explicit Abort harmless to the output half.
  if (mBootstrapped) {
    CStringBuilder line("Auto-receiver: Aborting (");
    // Under the destructor the dynamic type is already ZPAutoReceiver, so the line then names the
    // base and not the subclass.
    line << StripTypeKeyword(typeid(*this).name());
    if (mStream != nullptr) {
      line << "), last stream was: ";
      mStream->Print(line);
    } else {
      line << ".)";
    }
    LogText(logger, kFunction, kLogInfo, line);
    ZPAbortOperationIfActive(mOverlayPumpOp.Get());
    DetachForwarder();
    ZPAbortOperationIfActive(mPlayback.Get());
    // The base StopReceiving has cleared mConsumer by now; this acts only when an override left it
    // in place.
    ZPAbortOperationIfActive(mConsumer.Get());
    mBootstrapped = false;
  }
  LogText(logger, kFunction, kLogVerbose, CStringBuilder("ZPAutoReceiver done aborting."));
}

void ZPAutoReceiver::AttachForwarder() {
  if (mForwarder == nullptr) return;
  // The governor goes in before delivery starts, and DetachForwarder takes it out only after
  // aborting delivery.
  mForwarder->SetDelayGovernor(mDelayGovernor);
  ZPStartOperationIfIdle(mForwarder->GetDeliveryOperation().Get());
}

void ZPAutoReceiver::DetachForwarder() {
  if (mForwarder == nullptr) return;
  ZPAbortOperationIfActive(mForwarder->GetDeliveryOperation().Get());
  mForwarder->SetDelayGovernor(nullptr);
}

bool ZPAutoReceiver::FrameRatesMatch(const CFrameRate& a, const CFrameRate& b) {
  // The fraction is tried first, so 30000/1001 matches itself even when one value was left at 0.0.
  // Differing fractions fall through to an exact comparison of the values: 60000/2002 equals
  // 30000/1001, while 30/1 does not.
  if (a.numerator == b.numerator && a.denominator == b.denominator) return true;
  // NaN compares unequal to everything, itself included.
  return a.value == b.value;
}

bool ZPAutoReceiver::MatchesStreamSpec(const ZPLiveStreamSpec& spec) const {
  if (mConsumer != nullptr || mPlayback == nullptr) return false;
  // Compares with the spec the playback was built with, not with mStreamSpec.
  const ZPLiveStreamSpec& own = mPlayback->GetSpec();
  if (&own == &spec) return true;
  return own.mSyncTrack == spec.mSyncTrack && FrameRatesMatch(own.mFrameRate, spec.mFrameRate) &&
         own.mTimeScaleHz == spec.mTimeScaleHz;
}

bool ZPAutoReceiver::IsReceivingStream(const ZPStreamInfoPtr& stream) const {
  if (stream == nullptr || mConsumer == nullptr || mConsumer->GetStream() == nullptr) return false;
  return mConsumer->GetStream()->IsEqual(stream.Get());
}

ZPAutoReceiverSummary ZPAutoReceiver::GetSummary() {
  if (mStream == nullptr || mForwarder == nullptr) return ZPAutoReceiverSummary();
  // Stays zeroed when there is no playback or no live stream; the forwarder still makes a summary
  // then.
  ZPLiveStats stats{};
  if (mPlayback != nullptr && mPlayback->GetLiveStream() != nullptr) stats = mPlayback->GetLiveStream()->GetStats();
  return mForwarder->MakeSummary(mStream, stats);
}
