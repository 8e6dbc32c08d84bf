#pragma once
// The CPU as an adapter: the identity of frames that live in system memory.
// There is one CPU, so every CPU identity is the same adapter and hashes
// alike; GetMemoryBufferAdapterID hands out the one process-wide instance.
#include "base/logging/relay_logger.h"
#include "frames/abstract_adapter_id.h"

class CMemoryBufferAdapterID : public CAbstractAdapterID {
 public:
  // Named "CPU", maker kGPUManufacturerCPU.
  explicit CMemoryBufferAdapterID(const CRelayLoggerPtr& logger);

  // True for every other CPU identity of this class; otherwise the base
  // answer.
  bool IsSameAdapter(const CAbstractAdapterID* other) const override;
  bool IsCPU() const override;
  // "[MemoryBufferAdapter " + PrintFields + "]".
  void Print(CStringBuilder& text) const override;
  // Feeds the 32-bit constant 0xBABEFACE, whatever the instance: its hash is
  // constant (HasConstantHash).
  void UpdateHash(CMD5Hash& hash) const override;
};
using CMemoryBufferAdapterIDPtr = CCountedPtr<CMemoryBufferAdapterID>;

// The process-wide CPU adapter, made on first use with the process-wide
// logger. Never empty.
const CAbstractAdapterIDPtr& GetMemoryBufferAdapterID();
