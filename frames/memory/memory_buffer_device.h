#pragma once
// The device of frames in system memory. It makes CMemoryBufferFrame frames
// and the aligned blocks their planes live in: one block per frame, the
// planes one after another in plane order, each starting on a 2^plane
// exponent boundary, the block itself aligned to 2^block exponent. Every
// device of this system uses 16-byte planes in 64-byte blocks.
#include <cstdint>

#include "base/objects/memory_buffer_block.h"
#include "frames/abstract_frame_device.h"

class CImageTraits;

class CMemoryBufferDevice : public CAbstractFrameDevice {
 public:
  static constexpr int32_t kDefaultPlaneAlignmentBits = 4;
  static constexpr int32_t kDefaultBlockAlignmentBits = 6;

  // A null adapter takes GetMemoryBufferAdapterID; an adapter that is not
  // the CPU throws kAFNeedsCPUAdapter.
  CMemoryBufferDevice(const CAbstractAdapterIDPtr& adapterId, const CRelayLoggerPtr& logger);
  CMemoryBufferDevice(const CAbstractAdapterIDPtr& adapterId, const CRelayLoggerPtr& logger,
                      int32_t planeAlignmentBits, int32_t blockAlignmentBits);
  ~CMemoryBufferDevice() override;

  // kFrameTypeMemoryBuffer.
  CAbstractFrameType GetFrameType() const override;
  CAbstractAdapterIDPtr GetAdapterID() const override;
  // A new memory frame of spec on this device; null (logged) on failure.
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override;
  // "[" + PrintFields + " PlaneAlignBits:<n> BlockAlignBits:<n>]".
  void Print(CStringBuilder& text) const override;
  // A new frame for store (its spec, this device); null (logged) on failure.
  CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override;

  // A block of traits.GetAdjacentAllocationSize(plane exponent) bytes
  // aligned to 2^block exponent; an exponent below 0 takes the device's own.
  // Null (logged) when the block cannot be had.
  virtual CMemoryBufferBlockPtr MakeMemoryBufferBlock(const CImageTraits& traits,
                                                      int32_t planeAlignmentBits,
                                                      int32_t blockAlignmentBits);

  int32_t GetPlaneAlignmentBits() const { return mPlaneAlignmentBits; }
  int32_t GetBlockAlignmentBits() const { return mBlockAlignmentBits; }

 private:
  CAbstractAdapterIDPtr mAdapterID;
  int32_t mPlaneAlignmentBits;
  int32_t mBlockAlignmentBits;
};
using CMemoryBufferDevicePtr = CCountedPtr<CMemoryBufferDevice>;
