/*
 * Counts nested opens and turns only the count's steps from 0 to 1 and from 1 to 0 into unblocker
 * calls; Open, Close and IsOpen take the agent's lock and pass it to the Locked methods.
 */
#include "net/manual_multiplex_valve.h"

CManualMultiplexValve::CManualMultiplexValve(const CAbstractControlAgentPtr& agent)
    : mAgent(agent != nullptr ? agent : CAbstractControlAgentPtr(new CControlAgent)),
      mUnblocker(TakeMultiplexUnblocker()) {
  if (mUnblocker == nullptr) ThrowIfFailed(kResultPointer);
}

CManualMultiplexValve::~CManualMultiplexValve() {
  // One finish covers any number of outstanding opens, since only the first started a section.
  if (mOpenCount.load(std::memory_order_acquire) > 0) mUnblocker->BlockingSectionFinished();
}

CAbstractIODescriptorPtr CManualMultiplexValve::GetDescriptor() {
  return mUnblocker->GetSet()->GetWakeDescriptor();
}

bool CManualMultiplexValve::IsOpen() {
  CControlAgentLock lock(mAgent.Get());
  return IsOpenLocked(lock);
}

void CManualMultiplexValve::Open() {
  CControlAgentLock lock(mAgent.Get());
  SetOpenLocked(lock, true);
}

void CManualMultiplexValve::Close() {
  CControlAgentLock lock(mAgent.Get());
  SetOpenLocked(lock, false);
}

void CManualMultiplexValve::SetOpenLocked(CControlAgentLock& lock, bool open) {
  if (open) {
    // fetch_add and fetch_sub answer the count before the step: two Opens see 0 and 1, so the
    // first wakes; two Closes then see 2 and 1, so the second finishes. Each Close needs an
    // earlier Open, as the count has no floor.
    if (mOpenCount.fetch_add(1, std::memory_order_acq_rel) == 0) {
      mUnblocker->BlockingSectionStarted();
      mUnblocker->UnblockLocked(lock, 0);
    }
  } else if (mOpenCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    mUnblocker->BlockingSectionFinished();
  }
}

bool CManualMultiplexValve::IsOpenLocked(CControlAgentLock&) {
  return mOpenCount.load(std::memory_order_acquire) > 0;
}
