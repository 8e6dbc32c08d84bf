#include "base/objects/memory_buffer_block.h"

#include <new>

#include "base/system/mem_utils.h"

namespace {

constexpr int32_t kMinimumAlignmentExponent = 4;
// 1 GiB; anything larger is no alignment but a request that cannot be met.
constexpr int32_t kMaximumAlignmentExponent = 30;

}  // namespace

uint64_t CMemoryBufferBlock::AlignmentOf(int32_t alignmentExponent) {
  if (alignmentExponent <= kMinimumAlignmentExponent) return uint64_t{1} << kMinimumAlignmentExponent;
  return uint64_t{1} << alignmentExponent;
}

CMemoryBufferBlock::CMemoryBufferBlock(int32_t size, int32_t alignmentExponent)
    : size_(size), alignmentExponent_(alignmentExponent) {
  if (size < 0 || alignmentExponent > kMaximumAlignmentExponent) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(
      MemAllocAligned(static_cast<size_t>(size), static_cast<size_t>(AlignmentOf(alignmentExponent))));
  if (data_ == nullptr) throw std::bad_alloc();
}

CMemoryBufferBlock::~CMemoryBufferBlock() {
  if (data_ != nullptr) {
    MemFreeAligned(data_, static_cast<size_t>(size_),
                   static_cast<size_t>(AlignmentOf(alignmentExponent_)));
  }
}

uint8_t* CMemoryBufferBlock::GetData() const { return data_; }

int32_t CMemoryBufferBlock::GetSize() const { return size_; }

int32_t CMemoryBufferBlock::GetAlignmentExponent() const { return alignmentExponent_; }

bool CMemoryBufferBlock::GetBlockFlag() const { return flag_ != 0; }
