#pragma once
// The frame device of the CUDA back-end: one CUDA context on one device,
// owned by the device for its whole life. The context is current on a thread
// only between DoLockContext and DoUnlockContext: locking takes the device's
// context lock and pushes the context onto the calling thread's context
// stack, unlocking pops it and releases the lock. A thread never locks one
// device twice (the second lock answers E_UNEXPECTED).
//
// The device-bound operations (MemAllocPitch ... TexRefSetAddress2D) answer
// raw CUresults; the caller holds the context lock. Each driver entry is
// called in the form that fits the context's API version: the "_v2"
// function with the current record layouts, or the plain one with the
// legacy 32-bit layouts of contexts older than API 3.2.
//
// The device makes CUDA frames (frames/cuda/cuda_frame.h) and compiles the
// back-end's kernel module (frames/cuda/cuda_module.h) on its first request.
//
//   CCudaFrameDevicePtr device;
//   SafeNew(device, adapterID);               // a new context
//   CDeviceContextGuard guard(device);        // context current here
//   device->MemAllocPitch(&address, &pitch, rows, rowBytes);
#include <atomic>
#include <cstdint>

#include "frames/abstract_frame_device.h"
#include "frames/cuda/cuda_adapter_id.h"
#include "frames/cuda/cuda_driver_interface.h"

// One side of a 2D copy, in the order of the side fields of the driver's
// copy record. Width and rows count only on the source side.
struct CCudaMemcpySide {
  uint64_t xInBytes = 0;
  uint64_t y = 0;
  CUmemorytype memoryType = 0;
  const void* host = nullptr;
  CUdeviceptr device = 0;
  CUarray array = nullptr;
  uint64_t pitch = 0;
  uint64_t widthInBytes = 0;
  uint64_t rows = 0;
};

class CCudaFrameDevice : public CAbstractFrameDevice {
 public:
  // Makes a new context (flags CU_CTX_MAP_HOST) on the adapter's device and
  // leaves it current on no thread. Throws MakeCudaResult of 100 (negative
  // ordinal), 101 (ordinal not below the device count), 215 (compute
  // capability below 3.0) or of a failing driver call. Logs nothing.
  explicit CCudaFrameDevice(const CCountedPtr<CCudaAdapterID>& adapterID);
  // Adopts context (destroyed with the device) and takes the device from it;
  // the adapter's ordinal is not looked at. Throws as above.
  CCudaFrameDevice(const CCountedPtr<CCudaAdapterID>& adapterID, CUcontext context);
  // Releases the device's modules while the context exists, then destroys
  // the context.
  ~CCudaFrameDevice() override;

  // Frame device operations.

  // kFrameTypeCuda.
  CAbstractFrameType GetFrameType() const override;
  CAbstractAdapterIDPtr GetAdapterID() const override;
  // The CUcontext.
  const void* GetAPISpecificID() const override;
  // "[" + PrintCudaFields + "]".
  void Print(CStringBuilder& text) const override;
  // A CCudaFrame allocated for spec; null (logged) on failure.
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override;
  // A CCudaFrame for store; null (logged) on failure.
  CCountedPtr<CAbstractFrame> MakeFrameForStore(
      const CCountedPtr<CAbstractFrameStore>& store) override;
  // The kernel module for pars named "BGRAToNV12", compiled now; null (and
  // logged when compiling fails) otherwise.
  CAbstractFrameDeviceModulePtr AttemptToMakeNewModule(const CAbstractFrameDeviceModuleParsPtr& pars,
                                                       uint32_t flags) override;
  // The device lock, then the context pushed on the calling thread. With
  // tryOnly 0x8C000001 when another thread holds the device; E_UNEXPECTED
  // when the calling thread holds it already; MakeCudaResult of a failed
  // push (logged) with the lock released.
  UlqResult DoLockContext(bool tryOnly) override;
  // Pops the context (a failed or foreign pop is logged) and releases the
  // lock; E_UNEXPECTED without a lock.
  UlqResult DoUnlockContext() override;

  // Own operations, under the context lock.

  // A pitched allocation of rows x rowBytes: cuMemAllocPitch, else
  // cuMemAlloc with rows padded to 256 bytes, else 999. Outputs 0 first;
  // 215 without the context pushed or with an empty size.
  virtual CUresult MemAllocPitch(CUdeviceptr* address, size_t* pitch, int32_t rows,
                                 int32_t rowBytes);
  // 215 without the context pushed or for address 0; 999 without the entry.
  virtual CUresult MemFree(CUdeviceptr address);
  // One 2D copy of the source side's width and rows, cut to the width and
  // rows the destination side states (when it states them), in the record
  // layout of the context's API version. Below 3020 the legacy record holds 32 bits:
  // a side that does not fit is refused with 1 (CUDA_ERROR_INVALID_VALUE)
  // rather than copied to a truncated address. 999 without the entry.
  virtual CUresult Memcpy2D(const CCudaMemcpySide& source, const CCudaMemcpySide& target);
  // Width, height, format and channel count of array; depth and flags 0.
  // The descriptor is untouched on failure; 999 without the entry.
  virtual CUresult ArrayGetDescriptor(CUDA_ARRAY3D_DESCRIPTOR* descriptor, CUarray array);
  // Binds texture to pitched memory; 999 without the entry.
  virtual CUresult TexRefSetAddress2D(CUtexref texture, int32_t width, int32_t height,
                                      CUarray_format format, int32_t channels,
                                      CUdeviceptr address, size_t pitch);
  // PrintFields + " CudaDevice:<handle> APIVersion:<version>".
  virtual void PrintCudaFields(CStringBuilder& text) const;

  const CCountedPtr<CCudaAdapterID>& GetCudaAdapterID() const { return mAdapterID; }
  const CCudaLibraryPtr& GetLibrary() const { return mLibrary; }
  CUdevice GetDeviceHandle() const { return mDeviceHandle; }
  CUcontext GetContext() const { return mContext; }
  uint32_t GetApiVersion() const { return mApiVersion; }
  const char* GetDeviceName() const { return mName; }
  // Whether the context is pushed under the lock right now.
  bool IsContextPushed() const { return mContextPushed.load(std::memory_order_relaxed); }

 private:
  // The device's name and the context's API version, while it is current.
  void ReadContextDetails();

  CCountedPtr<CCudaAdapterID> mAdapterID;
  CCudaLibraryPtr mLibrary;
  CUdevice mDeviceHandle = 0;
  CUcontext mContext = nullptr;
  uint32_t mApiVersion = 0;
  char mName[256] = {};
  // Changed only by the lock holder; read by the guards of other threads.
  std::atomic<bool> mContextPushed{false};
};

using CCudaFrameDevicePtr = CCountedPtr<CCudaFrameDevice>;
