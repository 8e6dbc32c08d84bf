#include "net/multiplex_pump_spec.h"

#include <algorithm>
#include <deque>
#include <new>
#include <vector>

#include "net/multiplex_set.h"
#include "net/multiplex_unblocker.h"
#include "net/network_wakable_operation_agent.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

// ---- CMultiplexPumpSpec

CMultiplexPumpSpec::CMultiplexPumpSpec(const CDataPullSocketPtr& sourceSocket,
                                       const CDataPushSocketPtr& targetSocket,
                                       const CAbstractIODescriptorPtr& readDescriptorOfSource,
                                       const CAbstractIODescriptorPtr& writeDescriptorOfTarget,
                                       int64_t chunkFrames, bool passSourceToTarget,
                                       int64_t firstSourcePosition, int64_t firstTargetPosition,
                                       bool clearWrittenFrames)
    : source(sourceSocket),
      target(targetSocket),
      readDescriptor(readDescriptorOfSource),
      writeDescriptor(writeDescriptorOfTarget),
      sourcePosition(firstSourcePosition),
      targetPosition(firstTargetPosition),
      passSource(passSourceToTarget),
      clearWritten(clearWrittenFrames) {
  if (!source || !target) ThrowIfFailed(kResultPointer);
  CFrameArray::Allocate(chunk, CFramePointer(source->GetTraits(), nullptr), chunkFrames, true);
}

CMultiplexPumpSpec::~CMultiplexPumpSpec() = default;

// ---- WaitForPumpDescriptors

namespace {

bool IsTolerated(UlqResult result) {
  return result >= 0 || result == kSocketTimedOut || result == kSocketPartial;
}

// The per-call state: the unblocker (back to its pool when the call ends,
// which empties its set), the index and readiness tables, and each pump's
// read and write records, renewed for every step instead of rebuilt: they
// keep their reference to the operation's agent, which other threads lock
// and count as well, from one step to the next.
struct CPumpWaitState {
  CNetworkWakableOperationAgentPtr wakable;
  CMultiplexUnblockerPtr unblocker;
  CSelectMultiplexSet* set = nullptr;
  std::deque<CDataSocketRequest> reads;   // by pump
  std::deque<CDataSocketRequest> writes;  // by pump
  std::vector<int32_t> readIndex;
  std::vector<int32_t> writeIndex;
  std::vector<uint8_t> wantRead;
  std::vector<uint8_t> wantWrite;
  std::vector<uint8_t> readyRead;
  std::vector<uint8_t> readyWrite;
};

// Registers every pump's descriptors on the set: 0, or 0x8C000004 when one
// cannot be registered.
UlqResult RegisterDescriptors(CPumpWaitState& state, const TCountedPtrArray<CMultiplexPumpSpec>& pumps) {
  const int32_t count = pumps.GetCount();
  state.readIndex.assign(static_cast<size_t>(count), -1);
  state.writeIndex.assign(static_cast<size_t>(count), -1);
  for (int32_t i = 0; i < count; ++i) {
    const CMultiplexPumpSpec& pump = *pumps[i];
    if (pump.readDescriptor && pump.readDescriptor->IsValid()) {
      const int32_t index = state.set->AddInterest(pump.readDescriptor, true, false);
      if (index < 0) return kSocketParameterError;
      state.readIndex[static_cast<size_t>(i)] = index;
    }
    if (pump.writeDescriptor && pump.writeDescriptor->IsValid()) {
      const int32_t index = state.set->AddInterest(pump.writeDescriptor, false, true);
      if (index < 0) return kSocketParameterError;
      state.writeIndex[static_cast<size_t>(i)] = index;
    }
  }
  const size_t entries = static_cast<size_t>(state.set->GetCount());
  state.wantRead.assign(entries, 0);
  state.wantWrite.assign(entries, 0);
  state.readyRead.assign(entries, 0);
  state.readyWrite.assign(entries, 0);
  return kResultSuccess;
}

bool IsMarked(const std::vector<uint8_t>& flags, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < flags.size() && flags[static_cast<size_t>(index)] != 0;
}

void Mark(std::vector<uint8_t>& flags, int32_t index, bool& marked) {
  if (index < 0 || static_cast<size_t>(index) >= flags.size()) return;
  flags[static_cast<size_t>(index)] = 1;
  marked = true;
}

// The idle wait before the first pump of a round that follows a round
// without progress: one select over every pump's descriptor in the
// direction it needs next, or a sleep. True when the select told which
// descriptors are ready.
bool WaitIdle(CPumpWaitState& state, const TCountedPtrArray<CMultiplexPumpSpec>& pumps,
              const CAbstractControlAgentPtr& agent, int64_t wait) {
  CSocketDeadline deadline = CSocketDeadline::FromNow(wait);
  int64_t step = kNoStep;
  if (state.set == nullptr) {
    while (SleepWithAgent(deadline, agent, step)) {
    }
    return false;
  }
  std::fill(state.wantRead.begin(), state.wantRead.end(), 0);
  std::fill(state.wantWrite.begin(), state.wantWrite.end(), 0);
  std::fill(state.readyRead.begin(), state.readyRead.end(), 0);
  std::fill(state.readyWrite.begin(), state.readyWrite.end(), 0);
  bool marked = false;
  for (int32_t i = 0; i < pumps.GetCount(); ++i) {
    if (pumps[i]->HoldsUnwrittenFrames()) {
      Mark(state.wantWrite, state.writeIndex[static_cast<size_t>(i)], marked);
    } else {
      Mark(state.wantRead, state.readIndex[static_cast<size_t>(i)], marked);
    }
  }
  const CAbstractControlAgentPtr wakable(state.wakable);
  if (!marked) {
    while (SleepWithAgent(deadline, wakable, step)) {
    }
    return false;
  }
  // A failed wait (time-out, early time-out, socket error) leaves readiness
  // unknown: the round then tries every pump.
  const int32_t waited = state.set->Wait(state.unblocker, deadline, wakable,
                                         CMultiplexChoice::PerEntry(state.wantRead),
                                         CMultiplexChoice::PerEntry(state.wantWrite), state.readyRead,
                                         state.readyWrite);
  return waited >= 0;
}

// Reads a new chunk without waiting into request, the pump's read record.
// Answers a failure that ends the call, or 0.
UlqResult ReadStep(CMultiplexPumpSpec& pump, CDataSocketRequest& request,
                   const CAbstractControlAgentPtr& agent, bool& progress) {
  pump.filled = 0;
  pump.written = 0;
  request.Renew(CFramePointer(pump.chunk.traits, pump.chunk.data), pump.chunk.count, pump.sourcePosition,
                &pump.sidebands, CSocketDeadline::Expired(), agent, 0);
  int64_t read = pump.source->Read(request);
  request.ReleaseHeld();
  // A source can never fill more than the chunk holds.
  if (read < 0) read = 0;
  if (read > pump.chunk.count) read = pump.chunk.count;
  pump.filled = read;
  if (pump.sourcePosition != kSeqPosition) pump.sourcePosition += read;
  if (!IsTolerated(request.result)) return request.result;
  if (read > 0) progress = true;
  return kResultSuccess;
}

// Writes what the chunk holds through request, the pump's write record;
// waits only when the pump is the only one.
UlqResult WriteStep(CMultiplexPumpSpec& pump, CDataSocketRequest& request,
                    const CAbstractControlAgentPtr& agent, bool onlyPump, bool& progress) {
  if (!pump.HoldsUnwrittenFrames()) return kResultSuccess;
  const int64_t remaining = pump.filled - pump.written;
  CFramePointer frames(pump.chunk.traits, pump.chunk.data);
  frames.Advance(pump.written);
  request.Renew(frames, remaining, pump.targetPosition, &pump.sidebands,
                onlyPump ? CSocketDeadline::Forever() : CSocketDeadline::Expired(), agent,
                CDataSocketRequest::kSubRequest);
  if (pump.passSource) {
    request.attachmentKind = CDataSocketRequest::kAttachPumpSource;
    request.attachment = pump.source.Get();
  }
  int64_t wrote = pump.target->Write(request);
  request.ReleaseHeld();
  if (wrote < 0) wrote = 0;
  if (wrote > remaining) wrote = remaining;
  if (wrote > 0 && pump.clearWritten) {
    CFramePointer after;
    pump.chunk.traits.GetOps().Clear(after, frames, wrote);
  }
  pump.written += wrote;
  if (pump.targetPosition != kSeqPosition) pump.targetPosition += wrote;
  if (!IsTolerated(request.result)) return request.result;
  if (pump.HoldsUnwrittenFrames()) {
    pump.sidebands.ExtractBefore(pump.written);  // dropped with the returned list
  } else {
    pump.sidebands.Clear();
    pump.filled = 0;
    pump.written = 0;
  }
  if (wrote > 0) progress = true;
  return kResultSuccess;
}

UlqResult RunRounds(CPumpWaitState& state, const CCountedPtr<CCancelableOperationAgent>& agent,
                    const TCountedPtrArray<CMultiplexPumpSpec>& pumps, const int64_t& interval,
                    CDataSocket::Progress* progress) {
  const CAbstractControlAgentPtr requestAgent(agent);
  const bool onlyPump = pumps.GetCount() == 1;
  int64_t wait = 0;
  for (;;) {
    bool moved = false;
    bool readinessKnown = false;
    for (int32_t i = 0; i < pumps.GetCount(); ++i) {
      if (progress != nullptr) progress->PumpIteration();
      if (wait < 1) {
        if (agent) {
          // An abort check: the sleep returns at once unless an abort is pending.
          CSocketDeadline passed = CSocketDeadline::Expired();
          int64_t step = kNoStep;
          agent->TimedSleep(passed, step);
        }
      } else {
        readinessKnown = WaitIdle(state, pumps, requestAgent, wait);
        wait = 0;
      }

      CMultiplexPumpSpec& pump = *pumps[i];
      const size_t at = static_cast<size_t>(i);
      const bool holding = pump.HoldsUnwrittenFrames();
      bool runRead = !holding;
      bool runWrite = holding;
      if (readinessKnown) {
        if (holding) {
          runWrite = state.writeIndex[at] < 0 || IsMarked(state.readyWrite, state.writeIndex[at]);
        } else {
          runRead = state.readIndex[at] < 0 || IsMarked(state.readyRead, state.readIndex[at]);
        }
      }
      if (runRead) {
        const UlqResult result = ReadStep(pump, state.reads[at], requestAgent, moved);
        if (result != kResultSuccess) return result;
        runWrite = true;
      }
      if (runWrite) {
        const UlqResult result = WriteStep(pump, state.writes[at], requestAgent, onlyPump, moved);
        if (result != kResultSuccess) return result;
      }
    }
    wait = moved ? 0 : interval;
  }
}

}  // namespace

UlqResult WaitForPumpDescriptors(const CCountedPtr<CCancelableOperationAgent>& agent,
                                 const TCountedPtrArray<CMultiplexPumpSpec>& pumps,
                                 const int64_t& interval, CRelayLogger* logger,
                                 CDataSocket::Progress* progress) {
  // Every caller has a pump; without one the loop would idle until aborted.
  if (pumps.GetCount() < 1) return kSocketParameterError;
  for (int32_t i = 0; i < pumps.GetCount(); ++i) {
    if (!pumps[i]) return kSocketParameterError;
  }
  CPumpWaitState state;
  try {
    state.wakable = AsNetworkWakableOperationAgent(agent);
    if (state.wakable && state.wakable->GetUnblockerStore()) {
      state.unblocker = state.wakable->GetUnblockerStore()->Take(true);
      if (state.unblocker) state.set = state.unblocker->GetSet();
    }
    if (state.set != nullptr) {
      const UlqResult registered = RegisterDescriptors(state, pumps);
      if (registered != kResultSuccess) return registered;
    }
    for (int32_t i = 0; i < pumps.GetCount(); ++i) {
      state.reads.emplace_back(CFramePointer(), 0, kSeqPosition, nullptr, CSocketDeadline::Expired(), nullptr, 0);
      state.writes.emplace_back(CFramePointer(), 0, kSeqPosition, nullptr, CSocketDeadline::Expired(), nullptr, 0);
    }
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
  return RunRounds(state, agent, pumps, interval, progress);
}
