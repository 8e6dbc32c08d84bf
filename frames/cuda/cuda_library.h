#pragma once
// The CUDA driver as a frame library: loads "nvcuda.dll" at run time,
// initialises the driver, learns its version and resolves, once and at
// construction, the table of 150 driver entry points that the rest of the
// CUDA back-end calls. A CCudaLibrary exists fully loaded or not at all, and
// is immutable afterwards: any thread calls through its entries without a
// lock (binding contexts around the calls is the devices' business).
//
// Versions are 1000 x major + 10 x minor, as the driver reports them. The
// client API version (what the program programs against) decides whether the
// "_v2" variants of the entries are looked up; the driver version decides
// whether an entry is looked up at all.
#include <cstdint>

#include "frames/abstract_frame_library.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/cuda/cuda_driver_interface.h"

class CCudaLibrary;

// How an entry is looked up; see TCudaEntryPoint::Resolve.
enum CudaEntryKind : int32_t {
  kCudaEntryRequired = 0,    // at or above the threshold: plain name, required
  kCudaEntryV2Required = 1,  // at or above: "_v2" required, then plain optional
  kCudaEntryV2Optional = 2,  // at or above: "_v2" optional, then plain (required
                             // without the variant); below: plain, required
  kCudaEntryOptional = 3,    // at or above: plain name, optional
};

// How one entry of the table is looked up.
struct CCudaEntryRow {
  int32_t threshold;         // client API version from which the row applies
  int32_t minDriverVersion;  // below it the entry stays empty, silently
  CudaEntryKind kind;
};

// Looks one entry up (both pointers null when the row says nothing is
// looked up). Throws what FindFunction throws for a missing required name.
void ResolveCudaEntry(const CCudaLibrary& library, const char* name, const CCudaEntryRow& row,
                      void*& plain, void*& v2);

// One driver entry point: the function exported under its name and the one
// exported under the name with "_v2", either of which may be missing.
template <class Fn>
class TCudaEntryPoint;

template <class... Args>
class TCudaEntryPoint<CUresult (*)(Args...)> {
 public:
  using Function = CUresult (*)(Args...);

  // The plain or the "_v2" function exists.
  bool IsAvailable() const { return mPlain != nullptr || mV2 != nullptr; }

  // The "_v2" function when there is one, else the plain one. An entry that
  // is not available gives a function that answers CUDA_ERROR_NOT_FOUND (500)
  // and touches nothing, so a call through an absent entry fails cleanly.
  Function Get() const {
    if (mV2 != nullptr) return mV2;
    return mPlain != nullptr ? mPlain : &Missing;
  }

  // The function for a context of that API version: the one that exists
  // when only one does; with both, "_v2" from the threshold on, else plain.
  Function GetForApiVersion(int32_t apiVersion) const {
    if (mPlain == nullptr) return mV2 != nullptr ? mV2 : &Missing;
    if (mV2 == nullptr) return mPlain;
    return apiVersion >= mThreshold ? mV2 : mPlain;
  }

  Function GetPlain() const { return mPlain; }
  Function GetV2() const { return mV2; }
  int32_t GetThreshold() const { return mThreshold; }

  // Fills the entry; only the library's constructor calls it.
  void Resolve(const CCudaLibrary& library, const char* name, const CCudaEntryRow& row) {
    mPlain = nullptr;
    mV2 = nullptr;
    mThreshold = row.threshold;
    void* plain = nullptr;
    void* v2 = nullptr;
    ResolveCudaEntry(library, name, row, plain, v2);
    mPlain = reinterpret_cast<Function>(plain);
    mV2 = reinterpret_cast<Function>(v2);
  }

 private:
  static CUresult Missing(Args...) { return kCudaErrorNotFound; }

  Function mPlain = nullptr;
  Function mV2 = nullptr;
  int32_t mThreshold = 0;
};

// The entry table, in load order: X(name, group). The groups are the rows of
// kCudaEntryGroups in cuda_library.cpp.
#define TARNIX_CUDA_ENTRY_TABLE(X) \
  X(cuDeviceGet, A) \
  X(cuDeviceGetCount, A) \
  X(cuDeviceGetName, A) \
  X(cuDeviceComputeCapability, A) \
  X(cuDeviceTotalMem, B) \
  X(cuDeviceGetProperties, A) \
  X(cuDeviceGetAttribute, A) \
  X(cuCtxCreate, B) \
  X(cuCtxDestroy, A) \
  X(cuCtxAttach, A) \
  X(cuCtxDetach, A) \
  X(cuCtxPushCurrent, A) \
  X(cuCtxPopCurrent, A) \
  X(cuCtxGetCurrent, H) \
  X(cuCtxSetCurrent, H) \
  X(cuCtxGetDevice, A) \
  X(cuCtxSynchronize, A) \
  X(cuModuleLoad, A) \
  X(cuModuleLoadData, A) \
  X(cuModuleLoadDataEx, D) \
  X(cuModuleLoadFatBinary, D) \
  X(cuModuleUnload, A) \
  X(cuModuleGetFunction, A) \
  X(cuModuleGetGlobal, B) \
  X(cuModuleGetTexRef, A) \
  X(cuModuleGetSurfRef, G) \
  X(cuMemGetInfo, B) \
  X(cuMemAlloc, B) \
  X(cuMemAllocPitch, B) \
  X(cuMemFree, B) \
  X(cuMemGetAddressRange, B) \
  X(cuMemAllocHost, B) \
  X(cuMemFreeHost, A) \
  X(cuMemHostAlloc, A) \
  X(cuMemHostGetDevicePointer, B) \
  X(cuMemHostRegister, H) \
  X(cuMemHostUnregister, H) \
  X(cuMemcpyHtoD, B) \
  X(cuMemcpyDtoH, B) \
  X(cuMemcpyDtoD, B) \
  X(cuMemcpyDtoA, B) \
  X(cuMemcpyAtoD, B) \
  X(cuMemcpyHtoA, B) \
  X(cuMemcpyAtoH, B) \
  X(cuMemcpyAtoA, B) \
  X(cuMemcpy2D, B) \
  X(cuMemcpy2DUnaligned, B) \
  X(cuMemcpy3D, B) \
  X(cuMemcpyHtoDAsync, B) \
  X(cuMemcpyDtoHAsync, B) \
  X(cuMemcpyDtoDAsync, F) \
  X(cuMemcpyHtoAAsync, B) \
  X(cuMemcpyAtoHAsync, B) \
  X(cuMemcpy2DAsync, B) \
  X(cuMemcpy3DAsync, B) \
  X(cuMemcpy, H) \
  X(cuMemcpyPeer, H) \
  X(cuMemsetD8, B) \
  X(cuMemsetD16, B) \
  X(cuMemsetD32, B) \
  X(cuMemsetD2D8, B) \
  X(cuMemsetD2D16, B) \
  X(cuMemsetD2D32, B) \
  X(cuFuncSetBlockShape, A) \
  X(cuFuncSetSharedSize, A) \
  X(cuFuncGetAttribute, A) \
  X(cuFuncSetCacheConfig, F) \
  X(cuLaunchKernel, H) \
  X(cuArrayCreate, B) \
  X(cuArrayGetDescriptor, B) \
  X(cuArrayDestroy, A) \
  X(cuArray3DCreate, B) \
  X(cuArray3DGetDescriptor, B) \
  X(cuTexRefCreate, A) \
  X(cuTexRefDestroy, A) \
  X(cuTexRefSetArray, A) \
  X(cuTexRefSetAddress, B) \
  X(cuTexRefSetAddress2D, B) \
  X(cuTexRefSetFormat, A) \
  X(cuTexRefSetAddressMode, A) \
  X(cuTexRefSetFilterMode, A) \
  X(cuTexRefSetFlags, A) \
  X(cuTexRefGetAddress, B) \
  X(cuTexRefGetArray, A) \
  X(cuTexRefGetAddressMode, A) \
  X(cuTexRefGetFilterMode, A) \
  X(cuTexRefGetFormat, A) \
  X(cuTexRefGetFlags, A) \
  X(cuSurfRefSetArray, G) \
  X(cuSurfRefGetArray, G) \
  X(cuParamSetSize, A) \
  X(cuParamSeti, A) \
  X(cuParamSetf, A) \
  X(cuParamSetv, A) \
  X(cuParamSetTexRef, A) \
  X(cuLaunch, A) \
  X(cuLaunchGrid, A) \
  X(cuLaunchGridAsync, A) \
  X(cuEventCreate, A) \
  X(cuEventRecord, A) \
  X(cuEventQuery, A) \
  X(cuEventSynchronize, A) \
  X(cuEventDestroy, A) \
  X(cuEventElapsedTime, A) \
  X(cuStreamCreate, A) \
  X(cuStreamQuery, A) \
  X(cuStreamSynchronize, A) \
  X(cuStreamDestroy, A) \
  X(cuGraphicsUnregisterResource, F) \
  X(cuGraphicsSubResourceGetMappedArray, F) \
  X(cuGraphicsResourceGetMappedPointer, C) \
  X(cuGraphicsResourceSetMapFlags, F) \
  X(cuGraphicsMapResources, F) \
  X(cuGraphicsUnmapResources, F) \
  X(cuGetExportTable, F) \
  X(cuCtxSetLimit, G) \
  X(cuCtxGetLimit, G) \
  X(cuMemHostGetFlags, E) \
  X(cuD3D9Begin, I) \
  X(cuD3D9End, I) \
  X(cuD3D9RegisterVertexBuffer, I) \
  X(cuD3D9MapVertexBuffer, I) \
  X(cuD3D9UnmapVertexBuffer, I) \
  X(cuD3D9UnregisterVertexBuffer, I) \
  X(cuD3D9GetDirect3DDevice, I) \
  X(cuD3D9RegisterResource, I) \
  X(cuD3D9UnregisterResource, I) \
  X(cuD3D9MapResources, I) \
  X(cuD3D9UnmapResources, I) \
  X(cuD3D9ResourceSetMapFlags, I) \
  X(cuD3D9ResourceGetSurfaceDimensions, I) \
  X(cuD3D9ResourceGetMappedArray, I) \
  X(cuD3D9ResourceGetMappedPointer, I) \
  X(cuD3D9ResourceGetMappedSize, I) \
  X(cuD3D9ResourceGetMappedPitch, I) \
  X(cuD3D9GetDevice, D) \
  X(cuD3D9CtxCreate, D) \
  X(cuGraphicsD3D9RegisterResource, D) \
  X(cuD3D9CtxCreateOnDevice, K) \
  X(cuD3D10GetDevice, E) \
  X(cuD3D10CtxCreate, E) \
  X(cuGraphicsD3D10RegisterResource, E) \
  X(cuD3D10CtxCreateOnDevice, K) \
  X(cuD3D11GetDevice, F) \
  X(cuD3D11CtxCreate, F) \
  X(cuGraphicsD3D11RegisterResource, F) \
  X(cuD3D11CtxCreateOnDevice, K) \
  X(cuD3D11GetDirect3DDevice, K) \
  X(cuCtxGetApiVersion, J) \
  X(cuDeviceGetPCIBusId, J)

class CCudaLibrary : public CAbstractFrameLibrary {
 public:
  // Client API version when the creator asks for none.
  static constexpr int32_t kDefaultClientApiVersion = 4000;
  // Driver version assumed when the driver cannot tell (no cuDriverGetVersion).
  static constexpr int32_t kUnknownDriverVersion = 1000;

  // Loads the system's "nvcuda.dll" (required), calls cuInit with flags and
  // resolves every entry. A requested client API version of 0 or below
  // stands for 4000. Throws a result code when anything fails; the module is
  // unloaded again then.
  explicit CCudaLibrary(const CRelayLoggerPtr& logger, uint32_t initFlags = 0,
                        int32_t requestedApiVersion = 0);
  // The same with a driver library the program owns, at an absolute path (a
  // stand-in driver the tests build). Never pass a path from outside.
  CCudaLibrary(OwnedPath, const char* absolutePath, const CRelayLoggerPtr& logger,
               uint32_t initFlags = 0, int32_t requestedApiVersion = 0);

  // (Cuda, Default), (Cuda, CudaD3D9Aliased), (Cuda, CudaD3D11Aliased) and
  // (Cuda, CudaHostMapAliased).
  bool IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const override;

  // The number of CUDA devices; 0 after a failure, which is logged.
  int32_t GetDeviceCount() const;
  // Whether the device has compute capability 3.0 or newer; false when the
  // query fails (not logged).
  bool IsDeviceCapable(int32_t ordinal) const;

  int32_t GetClientApiVersion() const { return mClientApiVersion; }
  int32_t GetDriverVersion() const { return mDriverVersion; }

  // The driver's entry points, named after their functions.
#define TARNIX_CUDA_ENTRY_MEMBER(name, group) TCudaEntryPoint<PFN_##name> name;
  TARNIX_CUDA_ENTRY_TABLE(TARNIX_CUDA_ENTRY_MEMBER)
#undef TARNIX_CUDA_ENTRY_MEMBER

 private:
  // Initialises the driver and learns its version; answers the client API
  // version and stores the driver version. Throws on failure.
  int32_t CompleteLoading(const CRelayLoggerPtr& logger, uint32_t initFlags,
                          int32_t requestedApiVersion, int32_t& driverVersion);
  void ResolveEntries();

  int32_t mClientApiVersion = 0;
  int32_t mDriverVersion = 0;
};

using CCudaLibraryPtr = CCountedPtr<CCudaLibrary>;

// The loader set that makes a CCudaLibrary when a CUDA frame kind is asked
// for. The GPU interop back-end may join it with the other back-ends' loader
// sets over one shared (virtual) library list.
class CCudaLibraryLoaderSet : public virtual CAbstractLibraryLoaderSet {
 public:
  explicit CCudaLibraryLoaderSet(const CRelayLoggerPtr& logger);

 protected:
  // A CCudaLibrary for Cuda with AnySubtype, Default, CudaD3D9Aliased,
  // CudaD3D11Aliased or CudaHostMapAliased (null when it cannot be made,
  // which is logged); other kinds go to the base set.
  CAbstractFrameLibraryPtr AttemptToLoadNewLibrary(CAbstractFrameType type,
                                                   CAbstractFrameSubtype subtype) override;
  // Makes the library: the system's driver with the set's logger. Tests put
  // a stand-in driver in its place.
  virtual UlqResult CreateLibrary(CCudaLibraryPtr& library);
};

using CCudaLibraryLoaderSetPtr = CCountedPtr<CCudaLibraryLoaderSet>;
