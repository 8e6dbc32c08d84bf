#pragma once
// CUDA working directly on Direct3D resources: a CUDA frame device whose
// context was made for an existing Direct3D 9 or 11 device, the Direct3D
// resources registered with that context (once each, for the device's
// life), their mappings into CUDA memory, and CUDA frames that alias a
// Direct3D frame through such a mapping. Windows only.
#include <atomic>
#include <cstdint>

#include "frames/cuda/cuda_frame.h"
#include "frames/cuda/cuda_signatures.h"
#include "frames/cuda/cuda_frame_device.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d9_device.h"

class CInteropDirectXCudaAdapterID;

// Which CUDA interface serves an external resource, and the resource.
class CInteropCudaResourceSpec {
 public:
  // 1: Direct3D 9 through the legacy calls (the native pointer is the
  // handle); 2: Direct3D 9 through graphics resources; 3: Direct3D 11
  // through graphics resources.
  int32_t kind = 0;
  IUnknown* native = nullptr;
};

class CInteropCudaFrameDevice : public CCudaFrameDevice {
 public:
  // One registered resource; made by GetRegisteredResource and freed only
  // with the device.
  struct RegisteredResource {
    RegisteredResource* next;
    CInteropCudaResourceSpec key;
    CUgraphicsResource resource;  // null for kind 1
  };

  // A device over the context DetermineContext makes for the external
  // device of key. Throws MakeCudaResult of the failure after its line.
  CInteropCudaFrameDevice(const CCountedPtr<CInteropDirectXCudaAdapterID>& adapterID,
                          const CInteropCudaResourceSpec& key);
  // Unregisters every resource (failures logged), then the CUDA part goes.
  ~CInteropCudaFrameDevice() override;

  // The registration of key, made on first use under the context lock and
  // shared by every later caller; throws MakeCudaResult of the failure.
  // Safe on any thread: the list only grows, by compare-and-swap.
  const RegisteredResource* GetRegisteredResource(const CInteropCudaResourceSpec& key);

  // A context on the adapter's device made for the external device of key
  // (flags CU_CTX_MAP_HOST), current on no thread. Throws as the
  // constructor does.
  static CUcontext DetermineContext(const CCudaAdapterIDPtr& adapterID, const CInteropCudaResourceSpec& key);

 private:
  class CHeldContext;
  CInteropCudaFrameDevice(const CCudaAdapterIDPtr& adapterID, CHeldContext&& context);

  std::atomic<RegisteredResource*> mResources{nullptr};
};
using CInteropCudaFrameDevicePtr = CCountedPtr<CInteropCudaFrameDevice>;

class CInteropDirect3D9CudaFrameDevice : public CInteropCudaFrameDevice {
 public:
  // Keyed by the device's IDirect3DDevice9Ex (its IDirect3DDevice9 when it
  // has none) through the legacy calls.
  CInteropDirect3D9CudaFrameDevice(const CDirect3D9DevicePtr& device,
                                   const CCountedPtr<CInteropDirectXCudaAdapterID>& adapterID);
  ~CInteropDirect3D9CudaFrameDevice() override;

  // True for (Cuda, CudaD3D9Aliased) whatever the adapter; else the base test.
  bool CanServeSpec(const CAbstractFrameSpec& spec) const override;
  // "[Direct3D9CudaFrameDevice " + PrintCudaFields + "]".
  void Print(CStringBuilder& text) const override;

  const CDirect3D9DevicePtr& GetExternalDevice() const { return mExternalDevice; }

 private:
  CDirect3D9DevicePtr mExternalDevice;
};

class CInteropDirect3D11CudaFrameDevice : public CInteropCudaFrameDevice {
 public:
  // Keyed by the device's ID3D11Device through graphics resources.
  CInteropDirect3D11CudaFrameDevice(const CDirect3D11DevicePtr& device,
                                    const CCountedPtr<CInteropDirectXCudaAdapterID>& adapterID);
  ~CInteropDirect3D11CudaFrameDevice() override;

  // True for (Cuda, CudaD3D11Aliased) whatever the adapter; else the base test.
  bool CanServeSpec(const CAbstractFrameSpec& spec) const override;
  // "[Direct3D11CudaFrameDevice " + PrintCudaFields + "]".
  void Print(CStringBuilder& text) const override;

  const CDirect3D11DevicePtr& GetExternalDevice() const { return mExternalDevice; }

 private:
  CDirect3D11DevicePtr mExternalDevice;
};

// One mapping of a registered resource into CUDA memory, unmapped when it
// goes; the registration stays with the device.
class CInteropCudaMappedResource : public virtual CCountedObject {
 public:
  // Registers the resource when needed and maps it with the flags of
  // mapMode (Read: read-only; the Discard modes: write-discard; else 0).
  // Throws MakeCudaResult of the failure after its line.
  CInteropCudaMappedResource(const CInteropCudaFrameDevicePtr& device, const CInteropCudaResourceSpec& key,
                             const CAbstractFrameMapMode& mapMode, CUstream stream);
  ~CInteropCudaMappedResource() override;

  const CInteropCudaFrameDevicePtr& GetDevice() const { return mDevice; }
  const CInteropCudaResourceSpec& GetKey() const { return mNode->key; }
  // Kind 1: the mapped block and its pitch.
  CUdeviceptr GetMappedPointer() const { return mPointer; }
  uint64_t GetMappedPitch() const { return mPitch; }
  // Kinds 2 and 3: the mapped array and its descriptor.
  CUarray GetMappedArray() const { return mArray; }
  const CUDA_ARRAY3D_DESCRIPTOR& GetArrayDescriptor() const { return mDescriptor; }

 private:
  CInteropCudaFrameDevicePtr mDevice;
  const CInteropCudaFrameDevice::RegisteredResource* mNode = nullptr;
  CUdeviceptr mPointer = 0;
  uint64_t mPitch = 0;
  CUstream mStream = nullptr;
  CUarray mArray = nullptr;
  CUDA_ARRAY3D_DESCRIPTOR mDescriptor{};
};
using CInteropDirect3D9CudaFrameDevicePtr = CCountedPtr<CInteropDirect3D9CudaFrameDevice>;
using CInteropDirect3D11CudaFrameDevicePtr = CCountedPtr<CInteropDirect3D11CudaFrameDevice>;

using CInteropCudaMappedResourcePtr = CCountedPtr<CInteropCudaMappedResource>;

// The mapping an aliased frame holds; a base of its own so that it is made
// before and released after the CUDA frame part.
class CInteropAliasedCudaFrameMapping {
 public:
  CInteropAliasedCudaFrameMapping(const CInteropCudaFrameDevicePtr& device, const CFrameAliasLock& source,
                                  CAbstractFrameMapMode mapMode, CUstream stream);

 protected:
  CInteropCudaMappedResourcePtr mMapping;
};

class CInteropAliasedCudaFrame : private CInteropAliasedCudaFrameMapping, public CCudaFrame {
 public:
  // A CUDA frame of kind Cuda / CudaD3D9Aliased or CudaD3D11Aliased over a
  // mapping of the locked Direct3D 9 or 11 frame, which stays aliased while
  // the frame lives. Throws MakeCudaResult(999) without a source, E_FAIL
  // for a frame of another API, or the mapping's failure.
  CInteropAliasedCudaFrame(const CInteropCudaFrameDevicePtr& device, const CFrameAliasLock& source,
                           const CAbstractFrameMapMode& mapMode, CUstream stream);
  ~CInteropAliasedCudaFrame() override;

  const CInteropCudaMappedResourcePtr& GetMapping() const { return mMapping; }
};
using CInteropAliasedCudaFramePtr = CCountedPtr<CInteropAliasedCudaFrame>;
