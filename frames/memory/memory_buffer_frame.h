#pragma once
// Frames in system memory. A CMemoryBufferFrame is a picture whose planes the
// CPU reaches directly; where its pixels come from decides how it is made:
//
//   allocated    the device makes one aligned block and the planes point
//                into it (spec, traits or store forms)
//   given block  the planes point into a block the caller made; the block's
//                slow-memory flag decides the subtype
//   given planes the caller's picture (CImageBufferSpec); an owner object
//                keeps that memory alive while the frame lives
//   mapping      the CPU mapping of another frame, held by a
//                CMappedFrameBlock; the frame also holds an aliasing hold on
//                the mapped frame, and the mapping ends with the last user
//
// Subtype 1 (Default) is ordinary memory, subtype 2 slow memory (the CPU
// mapping of a GPU surface, or traits that carry kImageFlagSlowMemory).
//
//   CMemoryBufferDevicePtr device(new CMemoryBufferDevice(nullptr, logger));
//   CCountedPtr<CAbstractFrame> frame = device->MakeFrame(spec);
//   CFrameMapLock map;
//   frame->Map(map, kMapModeWrite, -1);   // map.GetMapping(): traits, planes
#include <cstdint>

#include "base/objects/memory_buffer_block.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_store.h"
#include "frames/memory/memory_buffer_device.h"
#include "media/image_buffer_spec.h"

class CMemoryBufferFrame;

// A block that is the CPU mapping of another frame. Its own data pointer
// stays null; GetData and GetSize answer the mapping's plane 0 and the size
// of the mapped picture laid out without plane alignment. The block holds
// the frame's map lock (a mapping hold and an aliasing hold) until it is
// destroyed.
class CMappedFrameBlock : public CMemoryBufferBlock {
 public:
  // Maps frame in mode, waiting at most until deadline for the frame's locks.
  // A failure is logged (level 5, through the frame's device's logger) and
  // thrown as its code; a null frame throws kFrameLockNoFrame.
  CMappedFrameBlock(const CAbstractFramePtr& frame, CAbstractFrameMapMode mode,
                    UlqTimeout<0> deadline);
  // Maps without waiting: a frame that is locked the other way fails at once
  // with kFrameLockBusy.
  CMappedFrameBlock(const CAbstractFramePtr& frame, CAbstractFrameMapMode mode);
  // Ends the mapping and the aliasing hold.
  ~CMappedFrameBlock() override;

  // Plane 0 of the mapping.
  uint8_t* GetData() const override;
  // GetAdjacentAllocationSize(0) of the mapping's traits.
  int32_t GetSize() const override;

  // The mapping: traits and plane addresses.
  virtual const CImageBufferSpec& GetBufferSpec() const;
  virtual const CFrameMapLock& GetMapLock() const;
  virtual CAbstractFrameMapMode GetMapMode() const;
  // "[CMappedFrameBlock:<block> Address:<data> Size:<size> Frame:<frame>]".
  virtual void Print(CStringBuilder& text) const;

  // The mapping's result (0 once constructed).
  UlqResult GetResult() const { return mResult; }
  // The mapped frame.
  CAbstractFrame* GetFrame() const { return mMapLock.GetFrame(); }

 private:
  UlqResult mResult = kResultSuccess;
  CAbstractFrameMapMode mMapMode;
  CFrameMapLock mMapLock;
};
using CMappedFrameBlockPtr = CCountedPtr<CMappedFrameBlock>;

// The frame spec of a memory frame: MemoryBuffer on device's adapter (the CPU
// adapter without device), the traits, mode, and subtype 2 when the memory is
// slow (the block's flag when a block is given, else the traits' slow-memory
// flag), else 1.
CAbstractFrameSpec MakeMemoryFrameSpec(const CImageTraits& traits, const CMemoryBufferBlock* block,
                                       const CMemoryBufferDevice* device, CAbstractFrameMapMode mode);

// device, or a new device on the CPU adapter with the process-wide logger
// and the default exponents when device is null.
CMemoryBufferDevicePtr GetMemoryBufferDeviceOrDefault(const CMemoryBufferDevicePtr& device);

class CMemoryBufferFrame : public CAbstractFrame {
 public:
  // A frame of spec on device (a default device when null); the device
  // allocates the block. Throws E_UNEXPECTED when the frame spec's subtype says
  // slow memory (the block the device makes is ordinary memory).
  CMemoryBufferFrame(const CMemoryBufferDevicePtr& device, const CAbstractFrameSpec& spec);
  // A frame of traits over block (the device allocates one when null).
  // Throws E_UNEXPECTED when the frame's subtype disagrees with the block's
  // slow-memory flag, E_INVALIDARG when the picture does not fit the block.
  CMemoryBufferFrame(const CImageTraits& traits, const CMemoryBufferBlockPtr& block,
                     const CMemoryBufferDevicePtr& device, CAbstractFrameMapMode mode);
  // A frame over planes that exist already (buffer's plane pointers are
  // used as they are); owner is kept alive while the frame lives.
  CMemoryBufferFrame(const CImageBufferSpec& buffer, const CMemoryBufferDevicePtr& device,
                     CAbstractFrameMapMode mode, const CCountedObjectPtr& owner = CCountedObjectPtr());
  // A frame that views block's mapping: the mapped frame's planes, and one
  // more aliasing hold on the mapped frame. Throws E_POINTER without block.
  CMemoryBufferFrame(const CMappedFrameBlockPtr& block, const CMemoryBufferDevicePtr& device);
  // A frame on other's device sharing its picture, block and owner (no
  // store).
  CMemoryBufferFrame(const CMemoryBufferFrame& other);
  // A frame made for store: the store's spec and device; the device (which
  // must be a CMemoryBufferDevice, else E_POINTER) allocates the block.
  explicit CMemoryBufferFrame(const CAbstractFrameStorePtr& store);
  ~CMemoryBufferFrame() override;

  // Takes other's spec, traits, planes, block and owner; the device stays.
  // Throws E_POINTER when either frame belongs to a store.
  CMemoryBufferFrame& operator=(const CMemoryBufferFrame& other);

  // Copies the picture (traits and planes) into mapping; never fails.
  UlqResult DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) override;
  UlqResult DoUnmap(int32_t direction) override;
  // For kResourceMainMemoryBytes also the picture's unaligned size and the
  // memory frame's own members.
  int64_t GetResourceUsage(int32_t kind, void* context) const override;

  // Points the planes into the block (nothing without block); see the
  // constructors for what it throws.
  void AssignPlanesFromBlock();

  const CImageBufferSpec& GetBufferSpec() const { return mBuffer; }
  const CMemoryBufferBlockPtr& GetBlock() const { return mBlock; }
  const CCountedObjectPtr& GetOwner() const { return mOwner; }
  // The frame's device as a memory device (null when it is not one).
  CMemoryBufferDevice* GetMemoryDevice() const;

 private:
  // The frame's device makes the block (E_POINTER when it is not a memory
  // device), then the planes are assigned.
  void AllocateBlock();

  CImageBufferSpec mBuffer;
  CMemoryBufferBlockPtr mBlock;
  CCountedObjectPtr mOwner;
};
using CMemoryBufferFramePtr = CCountedPtr<CMemoryBufferFrame>;
