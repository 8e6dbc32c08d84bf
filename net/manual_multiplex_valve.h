#pragma once
// Valves: a descriptor that a multiplexed wait sees readable exactly while
// the valve is open, so a set can wait on a condition that is not a socket.
// Opens nest: the valve closes with the last Close.
#include <atomic>
#include <cstdint>

#include "base/tasks/control_agent.h"
#include "base/objects/counted_object.h"
#include "net/multiplex_unblocker.h"
#include "sockets/io/io_descriptor.h"

class CAbstractManualValve : public virtual CCountedObject {
 public:
  virtual CAbstractIODescriptorPtr GetDescriptor() = 0;
  virtual CAbstractControlAgentPtr GetAgent() = 0;
  virtual bool IsOpen() = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
};

// The valve over a pooled unblocker: opening sends its wake byte, closing
// reads it back. State changes happen under the agent's lock.
class CManualMultiplexValve : public CAbstractManualValve, public virtual CCountedObject {
 public:
  // A null agent gets a plain agent of the valve's own (its lock guards the
  // valve). Raises E_POINTER when no unblocker can be had.
  explicit CManualMultiplexValve(const CAbstractControlAgentPtr& agent);
  // A valve still open reads its byte back first.
  ~CManualMultiplexValve() override;

  // The unblocker set's wake receiving end.
  CAbstractIODescriptorPtr GetDescriptor() override;
  CAbstractControlAgentPtr GetAgent() override { return mAgent; }
  bool IsOpen() override;
  void Open() override;
  void Close() override;

  // With the agent's lock held: one more open (the first one makes the
  // descriptor readable) or one open fewer (the last one makes it unreadable).
  virtual void SetOpenLocked(CControlAgentLock& lock, bool open);
  virtual bool IsOpenLocked(CControlAgentLock& lock);

 private:
  CAbstractControlAgentPtr mAgent;
  CMultiplexUnblockerPtr mUnblocker;
  std::atomic<int32_t> mOpenCount{0};
};
