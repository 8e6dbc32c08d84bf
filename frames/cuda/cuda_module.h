#pragma once
// The kernel module of a CUDA frame device: PTX text compiled for the
// device's context once (the device caches the module), kernels launched
// by name over a two-dimensional grid and awaited, and the module's texture
// references bound to planes of CUDA frames.
//
//   CCudaKernelParams args;
//   args.Add(&dst, sizeof dst);               // in the kernel's parameter order
//   args.Add(&width, sizeof width);
//   module->Launch2DKernel("BGRAToNV12Luma", width, height, 16, 16, args,
//                          nullptr, false, 0);
//
// Compiling, launching and unloading run with the device's context locked;
// looking up and binding a texture reference do not lock it.
#include <cstdint>

#include "frames/abstract_frame_device.h"
#include "frames/cuda/cuda_frame.h"
#include "frames/cuda/cuda_frame_device.h"

// The argument block of one launch: values packed at their natural
// alignment into 256 bytes, with a pointer to each. A value that does not
// fit, or a 33rd one, is dropped.
class CCudaKernelParams {
 public:
  static constexpr int32_t kDataBytes = 256;
  static constexpr int32_t kMaxArguments = 32;

  CCudaKernelParams() = default;
  CCudaKernelParams(const CCudaKernelParams&) = delete;
  CCudaKernelParams& operator=(const CCudaKernelParams&) = delete;

  void Add(const void* value, int32_t size);

  void** GetPointers() { return mPointers; }
  int32_t GetCount() const { return mCount; }
  // Byte offset of argument i in the data area, -1 when absent.
  int32_t GetOffset(int32_t i) const;

 private:
  alignas(16) uint8_t mData[kDataBytes] = {};
  int32_t mCursor = 0;
  void* mPointers[kMaxArguments] = {};
  int32_t mCount = 0;
};

class CCudaModule : public CAbstractFrameDeviceModule {
 public:
  // Compiles the null-terminated list of pieces (joined in order) for
  // device with at most 32 registers per thread. Throws MakeCudaResult of a
  // failed compilation, after logging it with the compiler's messages.
  CCudaModule(const CAbstractFrameDeviceModuleParsPtr& pars, CCudaFrameDevice* device,
              const char* const* pieces);
  // The same with a null-terminated list of pieces and a register limit.
  CCudaModule(const CAbstractFrameDeviceModuleParsPtr& pars, CCudaFrameDevice* device,
              const char* const* pieces, int32_t maxRegisters);
  // Unloads the module with the device's context locked.
  ~CCudaModule() override;

  // Runs kernel name over a grid of width x height threads in blocks of
  // blockWidth x blockHeight and waits for it (polling every 5 ms) unless
  // noWait. 0, or MakeCudaResult of the failure (logged).
  virtual UlqResult Launch2DKernel(const char* name, int32_t width, int32_t height,
                                   int32_t blockWidth, int32_t blockHeight,
                                   CCudaKernelParams& arguments, CUstream stream, bool noWait,
                                   uint32_t sharedBytes);

  CUmodule GetHandle() const { return mHandle; }
  CCudaFrameDevice* GetCudaDevice() const { return mCudaDevice; }
  const CCudaLibraryPtr& GetLibrary() const { return mLibrary; }
  uint32_t GetApiVersion() const { return mApiVersion; }

 private:
  void Compile(const char* const* pieces, int32_t maxRegisters);

  CUmodule mHandle = nullptr;
  // The device owns its module cache and outlives its modules; no reference
  // is kept, which also lets the device release its modules while it is
  // being destroyed.
  CCudaFrameDevice* mCudaDevice;
  CCudaLibraryPtr mLibrary;
  uint32_t mApiVersion = 0;
};

using CCudaModulePtr = CCountedPtr<CCudaModule>;

// A texture reference of a module (not owned) or of its own (owned).
class CCudaTextureRef {
 public:
  // The module's reference of that name; throws MakeCudaResult(999) without
  // the driver entry, or of the lookup's failure.
  CCudaTextureRef(const CCudaModulePtr& module, const char* name);
  // A new reference, destroyed with this object.
  explicit CCudaTextureRef(const CCudaFrameDevicePtr& device);
  // Wraps an existing reference.
  CCudaTextureRef(const CCudaFrameDevicePtr& device, CUtexref reference);
  ~CCudaTextureRef();
  CCudaTextureRef(const CCudaTextureRef&) = delete;
  CCudaTextureRef& operator=(const CCudaTextureRef&) = delete;

  // Binds plane (0 when negative) of spec: its array, else its memory as
  // 8-bit unsigned channels read as integers, linearly filtered. 999 for a
  // missing entry, 213 for an absent plane or the second plane of a
  // semi-planar block, 1 for a plane beyond the descriptor's 32-bit sizes.
  CUresult BindToPlane(const CCudaOnDeviceSpec& spec, int32_t plane, bool as2D);

  CUtexref GetReference() const { return mReference; }

 private:
  CCudaFrameDevicePtr mDevice;
  CCudaModulePtr mModule;
  CUtexref mReference = nullptr;
  bool mOwned = false;
};

// Whether every plane of spec can be addressed by the kernels, whose row
// offsets (y x pitch) and row bytes are 32-bit signed values.
bool FitsKernelAddressing(const CCudaOnDeviceSpec& spec);
