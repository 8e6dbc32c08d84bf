#pragma once
// A counted block of aligned memory: the storage behind frames in system
// memory (and the base of blocks that map other frames).
#include <cstdint>

#include "base/objects/counted_object.h"

class CMemoryBufferBlock : public virtual CCountedObject {
 public:
  // No data; size, exponent and flag 0.
  CMemoryBufferBlock() noexcept = default;
  // size bytes aligned to 16 bytes when alignmentExponent is 4 or less, else
  // to 2^alignmentExponent bytes. Throws std::bad_alloc when the block cannot
  // be had (also for a negative size or an exponent above 30).
  CMemoryBufferBlock(int32_t size, int32_t alignmentExponent);
  ~CMemoryBufferBlock() override;
  CMemoryBufferBlock(const CMemoryBufferBlock&) = delete;
  CMemoryBufferBlock& operator=(const CMemoryBufferBlock&) = delete;

  virtual uint8_t* GetData() const;
  virtual int32_t GetSize() const;
  virtual int32_t GetAlignmentExponent() const;
  // True when the flag is set (blocks that map another frame set it).
  virtual bool GetBlockFlag() const;

  // The alignment used for an exponent (16 for 4 or less).
  static uint64_t AlignmentOf(int32_t alignmentExponent);

 protected:
  uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  int32_t alignmentExponent_ = 0;
  int32_t flag_ = 0;
};
using CMemoryBufferBlockPtr = CCountedPtr<CMemoryBufferBlock>;
