/*
 * Gives the CUDA back-end compile-time types for driver functions it reaches at run time: handles,
 * copy and array records, constants, and function-pointer types. A caller takes a handle from one
 * entry or fills a record and hands it to the next; a module, for example, yields a function that
 * a launch entry then runs. The compiler cannot check these declarations against the driver, so
 * field order, field widths and parameter lists form a binary contract. Two generations stand side
 * by side, 64-bit and 32-bit ("_v1"), and a call must pair an entry with the record and address
 * types of its own generation.
 */
#pragma once
// The parts of the NVIDIA CUDA driver interface that the CUDA back-end calls,
// declared here from the driver's documented C interface (no vendor header is
// used). The driver is loaded at run time; these are the types of its entry
// points and of the records and constants the back-end passes.
//
// Only 64-bit code calls the driver, where the platform has one calling
// convention, so the declarations carry none. Sizes, pitches and device
// addresses are the 64-bit forms of the current ("_v2") entries; the legacy
// 32-bit record layouts are declared apart for contexts of an older API.
#include <cstddef>
#include <cstdint>

#include "frames/cuda/cuda_results.h"

// Opaque driver objects.
struct CUctx_st;
// A loaded code image. The functions, globals and references looked up in it belong to it, so
// their handles go stale once cuModuleUnload has run.
struct CUmod_st;
// A kernel inside a module. It has no destroy entry, because its life ends with the module's. The
// older launch path stores block shape and parameters in it through the cuFuncSet and cuParam
// entries, so that state carries over from one launch to the next.
struct CUfunc_st;
// Memory in the driver's own layout. It has no plain device address, so copies name it by handle
// plus a byte offset, or through the array fields of the copy records.
struct CUarray_st;
// Comes either from cuTexRefCreate, which pairs with cuTexRefDestroy, or from cuModuleGetTexRef,
// where the module keeps ownership and the caller must not destroy it.
struct CUtexref_st;
// Has no create or destroy entry here: it is looked up in a module and bound to an array with
// cuSurfRefSetArray.
struct CUsurfref_st;
// Marks a point in a stream. It has to be recorded before a query or a wait tells anything, and an
// elapsed time needs two recorded events that have both completed.
struct CUevent_st;
// Orders asynchronous work: operations in one stream run in the order they were issued. A null
// handle is valid and selects the default stream.
struct CUstream_st;
// A Direct3D resource registered with CUDA. The order is register, map, ask for the mapped array
// or pointer, unmap, unregister; an array or address got while mapped must not be used after the
// unmap.
struct CUgraphicsResource_st;

using CUdevice = int32_t;
using CUdeviceptr = uint64_t;
using CUdeviceptr_v1 = uint32_t;  // device address of the API before 3.2
using CUcontext = CUctx_st*;
using CUmodule = CUmod_st*;
using CUfunction = CUfunc_st*;
using CUarray = CUarray_st*;
using CUtexref = CUtexref_st*;
using CUsurfref = CUsurfref_st*;
using CUevent = CUevent_st*;
using CUstream = CUstream_st*;
using CUgraphicsResource = CUgraphicsResource_st*;

// Enumerations pass as int.
using CUdevice_attribute = int32_t;
using CUfunction_attribute = int32_t;
using CUfunc_cache = int32_t;
using CUjit_option = int32_t;
using CUaddress_mode = int32_t;
using CUfilter_mode = int32_t;
using CUarray_format = int32_t;
using CUlimit = int32_t;
using CUmemorytype = int32_t;

// Graphics interfaces the interop entries take; only pointers pass.
struct IDirect3DDevice9;
// The base interface of Direct3D 9 resources. With incomplete types the compiler does not know
// that a vertex buffer derives from it, so code that converts between the two needs the Direct3D
// header.
struct IDirect3DResource9;
// Used by the older vertex-buffer entries, which register and map one buffer at a time without a
// CUgraphicsResource handle.
struct IDirect3DVertexBuffer9;
struct ID3D10Device;
struct ID3D10Resource;
// Passed in when a context is created and, by cuD3D11GetDirect3DDevice, handed back through a
// pointer to pointer.
struct ID3D11Device;
struct ID3D11Resource;
// Picks the CUDA device for both Direct3D 10 and 11; the Direct3D 9 entry takes an adapter name
// string instead.
struct IDXGIAdapter;

// Key of a driver export table: cuGetExportTable takes a pointer to one and gives back the table's
// address. The size must stay at exactly 16 bytes.
struct CUuuid {
  // Raw bytes, not text: a zero may occur anywhere and there is no terminator, so compare all 16
  // with memcmp, not with string functions.
  char bytes[16];
};

// Filled by cuDeviceGetProperties, which writes the whole record into the caller's memory. It is
// 14 32-bit integers, 56 bytes without padding; a shorter declaration would let the driver write
// past its end.
struct CUdevprop {
  // Bounds the product of the three block dimensions. A block can fit each limit in maxThreadsDim
  // and still be too big: with 512 per block and 512, 512, 64 per axis, a block of 32 x 32 x 1 has
  // 1024 threads and does not fit.
  int32_t maxThreadsPerBlock;
  int32_t maxThreadsDim[3];
  // Counted in blocks, not threads: 100 blocks of 256 threads in a row use 100 of this limit.
  int32_t maxGridSize[3];
  int32_t sharedMemPerBlock;
  int32_t totalConstantMemory;
  int32_t SIMDWidth;
  // The largest pitch in bytes that the copy functions accept, not an alignment that a pitch must
  // have.
  int32_t memPitch;
  // Shared by the threads of a block, so a kernel that needs more registers per thread can run
  // fewer threads per block.
  int32_t regsPerBlock;
  // In kilohertz: 1500000 means 1.5 GHz.
  int32_t clockRate;
  // Alignment in bytes for a texture's base address. cuTexRefSetAddress still binds an address
  // that misses it and reports the remainder as byteOffset: with 256, address 0x1010 gives 16,
  // which the kernel's fetches must allow for.
  int32_t textureAlign;
};

// 2D copy descriptor of API 3.2 and later.
struct CUDA_MEMCPY2D {
  // The copy starts srcY times srcPitch plus srcXInBytes past the base. With srcY 2, srcPitch 2048
  // and srcXInBytes 64 that is 4160 bytes. X counts bytes, not pixels, while Y counts rows.
  size_t srcXInBytes;
  size_t srcY;
  // Selects which one of srcHost, srcDevice and srcArray the driver reads; the other two are
  // ignored. On 64-bit targets four bytes of padding follow, which put srcHost at offset 24.
  CUmemorytype srcMemoryType;
  const void* srcHost;
  CUdeviceptr srcDevice;
  // An array knows its own layout, so srcPitch has no effect when this is the source.
  CUarray srcArray;
  size_t srcPitch;
  size_t dstXInBytes;
  size_t dstY;
  // Chosen independently of the source type, so one record serves uploads, downloads and copies
  // between arrays and linear memory.
  CUmemorytype dstMemoryType;
  // Not const, unlike srcHost, because the driver writes here. With the asynchronous entries the
  // memory must stay valid until the stream has passed the copy.
  void* dstHost;
  CUdeviceptr dstDevice;
  CUarray dstArray;
  // May differ from srcPitch: each side steps by its own pitch and WidthInBytes is copied per row,
  // so padding at the row ends is left as it was.
  size_t dstPitch;
  // Bytes copied per row. A row of 1920 pixels of 4 bytes is 7680, whatever the pitch.
  size_t WidthInBytes;
  // In rows, so the amount moved is Height times WidthInBytes. The record ends at 128 bytes on a
  // 64-bit target.
  size_t Height;
};

// 2D copy descriptor of the API before 3.2 (32-bit sizes and addresses).
struct CUDA_MEMCPY2D_v1 {
  // Same field order as CUDA_MEMCPY2D but another layout: srcHost sits at offset 16, not 24, and
  // the record is 96 bytes, not 128. Passing one form to the other's entry makes the driver read
  // wrong fields, so this one belongs to PFN_cuMemcpy2D_v1.
  uint32_t srcXInBytes;
  uint32_t srcY;
  CUmemorytype srcMemoryType;
  // Still a full host pointer: sizes and device addresses are what shrinks to 32 bits in this
  // form.
  const void* srcHost;
  // Holds addresses below 4 GB; a 64-bit address would lose its upper half here. Four padding
  // bytes follow so that srcArray is aligned to 8.
  CUdeviceptr_v1 srcDevice;
  CUarray srcArray;
  uint32_t srcPitch;
  uint32_t dstXInBytes;
  uint32_t dstY;
  CUmemorytype dstMemoryType;
  void* dstHost;
  CUdeviceptr_v1 dstDevice;
  CUarray dstArray;
  uint32_t dstPitch;
  uint32_t WidthInBytes;
  // Four bytes of tail padding follow, as the pointers give the record an alignment of 8.
  uint32_t Height;
};

// 3D copy descriptor, moving a box of WidthInBytes by Height by Depth. It is 200 bytes on a 64-bit
// target, and as in the 2D form the memory type on each side selects which address field counts.
// Zero the whole record before filling it, so that the reserved and LOD fields hold zero.
struct CUDA_MEMCPY3D {
  size_t srcXInBytes;
  size_t srcY;
  // Slice index. In linear memory one slice is srcPitch times srcHeight bytes, so srcZ 3 with
  // pitch 1024 and height 256 starts 786432 bytes in.
  size_t srcZ;
  size_t srcLOD;
  CUmemorytype srcMemoryType;
  const void* srcHost;
  CUdeviceptr srcDevice;
  CUarray srcArray;
  // Must be null. It also keeps the fields after it at the offsets the driver expects, so it
  // cannot be dropped.
  void* reserved0;
  size_t srcPitch;
  // Rows per slice in memory, counting rows that are not copied, so it may exceed Height. An array
  // source ignores it along with srcPitch.
  size_t srcHeight;
  size_t dstXInBytes;
  size_t dstY;
  size_t dstZ;
  size_t dstLOD;
  CUmemorytype dstMemoryType;
  void* dstHost;
  CUdeviceptr dstDevice;
  CUarray dstArray;
  void* reserved1;
  size_t dstPitch;
  // The destination's own rows per slice, which may differ from srcHeight just as the two pitches
  // may differ.
  size_t dstHeight;
  size_t WidthInBytes;
  size_t Height;
  // In slices; a copy of a single slice has 1 here, as this is a factor in the amount copied.
  size_t Depth;
};

// 2D array descriptor with 64-bit sizes. It describes a new array for cuArrayCreate, receives an
// existing one's shape from cuArrayGetDescriptor, and gives the shape of linear memory bound by
// cuTexRefSetAddress2D, where the pitch is passed separately.
struct CUDA_ARRAY_DESCRIPTOR {
  // In elements, not bytes, unlike WidthInBytes in the copy records. For 640 elements of four
  // 8-bit channels this is 640, while a full row copy has 2560 bytes.
  size_t Width;
  // Zero makes a one-dimensional array.
  size_t Height;
  CUarray_format Format;
  // One, two or four; three-channel data has to be widened to four before it fits an array.
  uint32_t NumChannels;
};

// Adds depth and flags to the 2D form. Its fields end at byte 36, and the compiler pads the record
// to 40 because size_t is aligned to 8.
struct CUDA_ARRAY3D_DESCRIPTOR {
  size_t Width;
  size_t Height;
  // Zero gives a 2D array, and zero in both this and Height a 1D one.
  size_t Depth;
  CUarray_format Format;
  uint32_t NumChannels;
  // Creation options as a bit mask; zero for a plain array.
  uint32_t Flags;
};

// Array descriptor of the API before 3.2 (32-bit sizes).
struct CUDA_ARRAY_DESCRIPTOR_v1 {
  // In elements, as in the 64-bit form. This record is 16 bytes, not 24, so each generation of
  // cuArrayGetDescriptor needs its own type; with the wrong one the driver would write too much or
  // too little.
  uint32_t Width;
  uint32_t Height;
  CUarray_format Format;
  uint32_t NumChannels;
};

// Values the back-end passes or tests.
inline constexpr CUresult kCudaSuccess = 0;
// Means that there is no CUDA device at all, where 101 means that a given device is not valid.
inline constexpr CUresult kCudaErrorNoDevice = 100;
// Also the result CCudaOnDeviceSpec::AllocateOnDevice starts from, so a device without an adapter,
// or with one that does not match the request, reports this code.
inline constexpr CUresult kCudaErrorInvalidDevice = 101;
// Comes from cuCtxSetLimit or cuCtxGetLimit when the device does not support the limit asked for.
inline constexpr CUresult kCudaErrorUnsupportedLimit = 215;
// A lookup by name, such as cuModuleGetFunction, found nothing. For an optional symbol a caller
// can accept this one code and treat others as failures.
inline constexpr CUresult kCudaErrorNotFound = 500;
// Not a failure: cuEventQuery and cuStreamQuery return it while work is still pending. Test for it
// before the general check against kCudaSuccess.
inline constexpr CUresult kCudaErrorNotReady = 600;
// Flag for the context creation entries. It lets pinned host memory be mapped into the device's
// address space, on which cuMemHostGetDevicePointer relies.
inline constexpr uint32_t kCudaCtxMapHost = 8;                 // CU_CTX_MAP_HOST
// Passed to cuMemHostRegister by the host-mapped frames, which need a device address for the
// registered memory and not just pinned pages.
inline constexpr uint32_t kCudaMemHostRegisterDeviceMap = 2;   // CU_MEMHOSTREGISTER_DEVICEMAP
// Names the type of one channel, not of the whole element: four-channel 8-bit pixels use this with
// NumChannels 4.
inline constexpr CUarray_format kCudaArrayFormatUnsignedInt8 = 1;
// Blends neighbouring texels, which requires fetches that return floating-point values, so it does
// not combine with kCudaTexRefReadAsInteger on integer data.
inline constexpr CUfilter_mode kCudaFilterModeLinear = 1;
// Without this flag unsigned 8-bit texels arrive as floats scaled to 0..1, so 255 reads as 1.0;
// with it the kernel gets the integer 255.
inline constexpr uint32_t kCudaTexRefReadAsInteger = 1;        // CU_TRSF_READ_AS_INTEGER
inline constexpr CUmemorytype kCudaMemoryTypeHost = 1;
// Selects srcDevice or dstDevice in a copy record; the pitch on that side then counts.
inline constexpr CUmemorytype kCudaMemoryTypeDevice = 2;
// Selects srcArray or dstArray; the pitch on that side is then ignored.
inline constexpr CUmemorytype kCudaMemoryTypeArray = 3;

// Entry points called once at load, outside the entry table.
using PFN_cuInit = CUresult (*)(uint32_t flags);
using PFN_cuDriverGetVersion = CUresult (*)(int32_t* version);

// The entry table's function types, one per driver function.
using PFN_cuDeviceGet = CUresult (*)(CUdevice* device, int32_t ordinal);
using PFN_cuDeviceGetCount = CUresult (*)(int32_t* count);
using PFN_cuDeviceGetName = CUresult (*)(char* name, int32_t length, CUdevice device);
using PFN_cuDeviceComputeCapability = CUresult (*)(int32_t* major, int32_t* minor,
                                                   CUdevice device);
using PFN_cuDeviceTotalMem = CUresult (*)(size_t* bytes, CUdevice device);
using PFN_cuDeviceGetProperties = CUresult (*)(CUdevprop* properties, CUdevice device);
using PFN_cuDeviceGetAttribute = CUresult (*)(int32_t* value, CUdevice_attribute attribute,
                                              CUdevice device);
using PFN_cuCtxCreate = CUresult (*)(CUcontext* context, uint32_t flags, CUdevice device);
using PFN_cuCtxDestroy = CUresult (*)(CUcontext context);
using PFN_cuCtxAttach = CUresult (*)(CUcontext* context, uint32_t flags);
using PFN_cuCtxDetach = CUresult (*)(CUcontext context);
using PFN_cuCtxPushCurrent = CUresult (*)(CUcontext context);
using PFN_cuCtxPopCurrent = CUresult (*)(CUcontext* context);
using PFN_cuCtxGetCurrent = CUresult (*)(CUcontext* context);
using PFN_cuCtxSetCurrent = CUresult (*)(CUcontext context);
using PFN_cuCtxGetDevice = CUresult (*)(CUdevice* device);
using PFN_cuCtxSynchronize = CUresult (*)();
using PFN_cuModuleLoad = CUresult (*)(CUmodule* module, const char* fileName);
using PFN_cuModuleLoadData = CUresult (*)(CUmodule* module, const void* image);
using PFN_cuModuleLoadDataEx = CUresult (*)(CUmodule* module, const void* image,
                                            uint32_t optionCount, CUjit_option* options,
                                            void** optionValues);
using PFN_cuModuleLoadFatBinary = CUresult (*)(CUmodule* module, const void* fatBinary);
using PFN_cuModuleUnload = CUresult (*)(CUmodule module);
using PFN_cuModuleGetFunction = CUresult (*)(CUfunction* function, CUmodule module,
                                             const char* name);
using PFN_cuModuleGetGlobal = CUresult (*)(CUdeviceptr* address, size_t* bytes, CUmodule module,
                                           const char* name);
using PFN_cuModuleGetTexRef = CUresult (*)(CUtexref* texture, CUmodule module, const char* name);
using PFN_cuModuleGetSurfRef = CUresult (*)(CUsurfref* surface, CUmodule module,
                                            const char* name);
using PFN_cuMemGetInfo = CUresult (*)(size_t* free, size_t* total);
using PFN_cuMemAlloc = CUresult (*)(CUdeviceptr* address, size_t bytes);
using PFN_cuMemAllocPitch = CUresult (*)(CUdeviceptr* address, size_t* pitch, size_t widthInBytes,
                                         size_t height, uint32_t elementSize);
using PFN_cuMemFree = CUresult (*)(CUdeviceptr address);
using PFN_cuMemGetAddressRange = CUresult (*)(CUdeviceptr* base, size_t* bytes,
                                              CUdeviceptr address);
using PFN_cuMemAllocHost = CUresult (*)(void** host, size_t bytes);
using PFN_cuMemFreeHost = CUresult (*)(void* host);
using PFN_cuMemHostAlloc = CUresult (*)(void** host, size_t bytes, uint32_t flags);
using PFN_cuMemHostGetDevicePointer = CUresult (*)(CUdeviceptr* address, void* host,
                                                   uint32_t flags);
using PFN_cuMemHostRegister = CUresult (*)(void* host, size_t bytes, uint32_t flags);
using PFN_cuMemHostUnregister = CUresult (*)(void* host);
using PFN_cuMemcpyHtoD = CUresult (*)(CUdeviceptr destination, const void* source, size_t bytes);
using PFN_cuMemcpyDtoH = CUresult (*)(void* destination, CUdeviceptr source, size_t bytes);
using PFN_cuMemcpyDtoD = CUresult (*)(CUdeviceptr destination, CUdeviceptr source, size_t bytes);
using PFN_cuMemcpyDtoA = CUresult (*)(CUarray destination, size_t destinationOffset,
                                      CUdeviceptr source, size_t bytes);
using PFN_cuMemcpyAtoD = CUresult (*)(CUdeviceptr destination, CUarray source,
                                      size_t sourceOffset, size_t bytes);
using PFN_cuMemcpyHtoA = CUresult (*)(CUarray destination, size_t destinationOffset,
                                      const void* source, size_t bytes);
using PFN_cuMemcpyAtoH = CUresult (*)(void* destination, CUarray source, size_t sourceOffset,
                                      size_t bytes);
using PFN_cuMemcpyAtoA = CUresult (*)(CUarray destination, size_t destinationOffset,
                                      CUarray source, size_t sourceOffset, size_t bytes);
using PFN_cuMemcpy2D = CUresult (*)(const CUDA_MEMCPY2D* copy);
using PFN_cuMemcpy2DUnaligned = CUresult (*)(const CUDA_MEMCPY2D* copy);
using PFN_cuMemcpy3D = CUresult (*)(const CUDA_MEMCPY3D* copy);
using PFN_cuMemcpyHtoDAsync = CUresult (*)(CUdeviceptr destination, const void* source,
                                           size_t bytes, CUstream stream);
using PFN_cuMemcpyDtoHAsync = CUresult (*)(void* destination, CUdeviceptr source, size_t bytes,
                                           CUstream stream);
using PFN_cuMemcpyDtoDAsync = CUresult (*)(CUdeviceptr destination, CUdeviceptr source,
                                           size_t bytes, CUstream stream);
using PFN_cuMemcpyHtoAAsync = CUresult (*)(CUarray destination, size_t destinationOffset,
                                           const void* source, size_t bytes, CUstream stream);
using PFN_cuMemcpyAtoHAsync = CUresult (*)(void* destination, CUarray source,
                                           size_t sourceOffset, size_t bytes, CUstream stream);
using PFN_cuMemcpy2DAsync = CUresult (*)(const CUDA_MEMCPY2D* copy, CUstream stream);
using PFN_cuMemcpy3DAsync = CUresult (*)(const CUDA_MEMCPY3D* copy, CUstream stream);
using PFN_cuMemcpy = CUresult (*)(CUdeviceptr destination, CUdeviceptr source, size_t bytes);
using PFN_cuMemcpyPeer = CUresult (*)(CUdeviceptr destination, CUcontext destinationContext,
                                      CUdeviceptr source, CUcontext sourceContext, size_t bytes);
using PFN_cuMemsetD8 = CUresult (*)(CUdeviceptr destination, uint8_t value, size_t count);
using PFN_cuMemsetD16 = CUresult (*)(CUdeviceptr destination, uint16_t value, size_t count);
using PFN_cuMemsetD32 = CUresult (*)(CUdeviceptr destination, uint32_t value, size_t count);
using PFN_cuMemsetD2D8 = CUresult (*)(CUdeviceptr destination, size_t pitch, uint8_t value,
                                      size_t width, size_t height);
using PFN_cuMemsetD2D16 = CUresult (*)(CUdeviceptr destination, size_t pitch, uint16_t value,
                                       size_t width, size_t height);
using PFN_cuMemsetD2D32 = CUresult (*)(CUdeviceptr destination, size_t pitch, uint32_t value,
                                       size_t width, size_t height);
using PFN_cuFuncSetBlockShape = CUresult (*)(CUfunction function, int32_t x, int32_t y,
                                             int32_t z);
using PFN_cuFuncSetSharedSize = CUresult (*)(CUfunction function, uint32_t bytes);
using PFN_cuFuncGetAttribute = CUresult (*)(int32_t* value, CUfunction_attribute attribute,
                                            CUfunction function);
using PFN_cuFuncSetCacheConfig = CUresult (*)(CUfunction function, CUfunc_cache config);
using PFN_cuLaunchKernel = CUresult (*)(CUfunction function, uint32_t gridX, uint32_t gridY,
                                        uint32_t gridZ, uint32_t blockX, uint32_t blockY,
                                        uint32_t blockZ, uint32_t sharedBytes, CUstream stream,
                                        void** parameters, void** extra);
using PFN_cuArrayCreate = CUresult (*)(CUarray* array, const CUDA_ARRAY_DESCRIPTOR* descriptor);
using PFN_cuArrayGetDescriptor = CUresult (*)(CUDA_ARRAY_DESCRIPTOR* descriptor, CUarray array);
using PFN_cuArrayDestroy = CUresult (*)(CUarray array);
using PFN_cuArray3DCreate = CUresult (*)(CUarray* array,
                                         const CUDA_ARRAY3D_DESCRIPTOR* descriptor);
using PFN_cuArray3DGetDescriptor = CUresult (*)(CUDA_ARRAY3D_DESCRIPTOR* descriptor,
                                                CUarray array);
using PFN_cuTexRefCreate = CUresult (*)(CUtexref* texture);
using PFN_cuTexRefDestroy = CUresult (*)(CUtexref texture);
using PFN_cuTexRefSetArray = CUresult (*)(CUtexref texture, CUarray array, uint32_t flags);
using PFN_cuTexRefSetAddress = CUresult (*)(size_t* byteOffset, CUtexref texture,
                                            CUdeviceptr address, size_t bytes);
using PFN_cuTexRefSetAddress2D = CUresult (*)(CUtexref texture,
                                              const CUDA_ARRAY_DESCRIPTOR* descriptor,
                                              CUdeviceptr address, size_t pitch);
using PFN_cuTexRefSetFormat = CUresult (*)(CUtexref texture, CUarray_format format,
                                           int32_t packedComponents);
using PFN_cuTexRefSetAddressMode = CUresult (*)(CUtexref texture, int32_t dimension,
                                                CUaddress_mode mode);
using PFN_cuTexRefSetFilterMode = CUresult (*)(CUtexref texture, CUfilter_mode mode);
using PFN_cuTexRefSetFlags = CUresult (*)(CUtexref texture, uint32_t flags);
using PFN_cuTexRefGetAddress = CUresult (*)(CUdeviceptr* address, CUtexref texture);
using PFN_cuTexRefGetArray = CUresult (*)(CUarray* array, CUtexref texture);
using PFN_cuTexRefGetAddressMode = CUresult (*)(CUaddress_mode* mode, CUtexref texture,
                                                int32_t dimension);
using PFN_cuTexRefGetFilterMode = CUresult (*)(CUfilter_mode* mode, CUtexref texture);
using PFN_cuTexRefGetFormat = CUresult (*)(CUarray_format* format, int32_t* channels,
                                           CUtexref texture);
using PFN_cuTexRefGetFlags = CUresult (*)(uint32_t* flags, CUtexref texture);
using PFN_cuSurfRefSetArray = CUresult (*)(CUsurfref surface, CUarray array, uint32_t flags);
using PFN_cuSurfRefGetArray = CUresult (*)(CUarray* array, CUsurfref surface);
using PFN_cuParamSetSize = CUresult (*)(CUfunction function, uint32_t bytes);
using PFN_cuParamSeti = CUresult (*)(CUfunction function, int32_t offset, uint32_t value);
using PFN_cuParamSetf = CUresult (*)(CUfunction function, int32_t offset, float value);
using PFN_cuParamSetv = CUresult (*)(CUfunction function, int32_t offset, void* value,
                                     uint32_t bytes);
using PFN_cuParamSetTexRef = CUresult (*)(CUfunction function, int32_t unit, CUtexref texture);
using PFN_cuLaunch = CUresult (*)(CUfunction function);
using PFN_cuLaunchGrid = CUresult (*)(CUfunction function, int32_t width, int32_t height);
using PFN_cuLaunchGridAsync = CUresult (*)(CUfunction function, int32_t width, int32_t height,
                                           CUstream stream);
using PFN_cuEventCreate = CUresult (*)(CUevent* event, uint32_t flags);
using PFN_cuEventRecord = CUresult (*)(CUevent event, CUstream stream);
using PFN_cuEventQuery = CUresult (*)(CUevent event);
using PFN_cuEventSynchronize = CUresult (*)(CUevent event);
using PFN_cuEventDestroy = CUresult (*)(CUevent event);
using PFN_cuEventElapsedTime = CUresult (*)(float* milliseconds, CUevent start, CUevent end);
using PFN_cuStreamCreate = CUresult (*)(CUstream* stream, uint32_t flags);
using PFN_cuStreamQuery = CUresult (*)(CUstream stream);
using PFN_cuStreamSynchronize = CUresult (*)(CUstream stream);
using PFN_cuStreamDestroy = CUresult (*)(CUstream stream);
using PFN_cuGraphicsUnregisterResource = CUresult (*)(CUgraphicsResource resource);
using PFN_cuGraphicsSubResourceGetMappedArray = CUresult (*)(CUarray* array,
                                                             CUgraphicsResource resource,
                                                             uint32_t arrayIndex,
                                                             uint32_t mipLevel);
using PFN_cuGraphicsResourceGetMappedPointer = CUresult (*)(CUdeviceptr* address, size_t* bytes,
                                                            CUgraphicsResource resource);
using PFN_cuGraphicsResourceSetMapFlags = CUresult (*)(CUgraphicsResource resource,
                                                       uint32_t flags);
using PFN_cuGraphicsMapResources = CUresult (*)(uint32_t count, CUgraphicsResource* resources,
                                                CUstream stream);
using PFN_cuGraphicsUnmapResources = CUresult (*)(uint32_t count, CUgraphicsResource* resources,
                                                  CUstream stream);
using PFN_cuGetExportTable = CUresult (*)(const void** table, const CUuuid* id);
using PFN_cuCtxSetLimit = CUresult (*)(CUlimit limit, size_t value);
using PFN_cuCtxGetLimit = CUresult (*)(size_t* value, CUlimit limit);
using PFN_cuMemHostGetFlags = CUresult (*)(uint32_t* flags, void* host);
using PFN_cuD3D9Begin = CUresult (*)(IDirect3DDevice9* device);
using PFN_cuD3D9End = CUresult (*)();
using PFN_cuD3D9RegisterVertexBuffer = CUresult (*)(IDirect3DVertexBuffer9* buffer);
using PFN_cuD3D9MapVertexBuffer = CUresult (*)(CUdeviceptr* address, size_t* bytes,
                                               IDirect3DVertexBuffer9* buffer);
using PFN_cuD3D9UnmapVertexBuffer = CUresult (*)(IDirect3DVertexBuffer9* buffer);
using PFN_cuD3D9UnregisterVertexBuffer = CUresult (*)(IDirect3DVertexBuffer9* buffer);
using PFN_cuD3D9GetDirect3DDevice = CUresult (*)(IDirect3DDevice9** device);
using PFN_cuD3D9RegisterResource = CUresult (*)(IDirect3DResource9* resource, uint32_t flags);
using PFN_cuD3D9UnregisterResource = CUresult (*)(IDirect3DResource9* resource);
using PFN_cuD3D9MapResources = CUresult (*)(uint32_t count, IDirect3DResource9** resources);
using PFN_cuD3D9UnmapResources = CUresult (*)(uint32_t count, IDirect3DResource9** resources);
using PFN_cuD3D9ResourceSetMapFlags = CUresult (*)(IDirect3DResource9* resource, uint32_t flags);
using PFN_cuD3D9ResourceGetSurfaceDimensions = CUresult (*)(size_t* width, size_t* height,
                                                            size_t* depth,
                                                            IDirect3DResource9* resource,
                                                            uint32_t face, uint32_t level);
using PFN_cuD3D9ResourceGetMappedArray = CUresult (*)(CUarray* array,
                                                      IDirect3DResource9* resource,
                                                      uint32_t face, uint32_t level);
using PFN_cuD3D9ResourceGetMappedPointer = CUresult (*)(CUdeviceptr* address,
                                                        IDirect3DResource9* resource,
                                                        uint32_t face, uint32_t level);
using PFN_cuD3D9ResourceGetMappedSize = CUresult (*)(size_t* bytes, IDirect3DResource9* resource,
                                                     uint32_t face, uint32_t level);
using PFN_cuD3D9ResourceGetMappedPitch = CUresult (*)(size_t* pitch, size_t* slicePitch,
                                                      IDirect3DResource9* resource,
                                                      uint32_t face, uint32_t level);
using PFN_cuD3D9GetDevice = CUresult (*)(CUdevice* device, const char* adapterName);
using PFN_cuD3D9CtxCreate = CUresult (*)(CUcontext* context, CUdevice* device, uint32_t flags,
                                         IDirect3DDevice9* d3dDevice);
using PFN_cuGraphicsD3D9RegisterResource = CUresult (*)(CUgraphicsResource* resource,
                                                        IDirect3DResource9* d3dResource,
                                                        uint32_t flags);
using PFN_cuD3D9CtxCreateOnDevice = CUresult (*)(CUcontext* context, uint32_t flags,
                                                 IDirect3DDevice9* d3dDevice, CUdevice device);
using PFN_cuD3D10GetDevice = CUresult (*)(CUdevice* device, IDXGIAdapter* adapter);
using PFN_cuD3D10CtxCreate = CUresult (*)(CUcontext* context, CUdevice* device, uint32_t flags,
                                          ID3D10Device* d3dDevice);
using PFN_cuGraphicsD3D10RegisterResource = CUresult (*)(CUgraphicsResource* resource,
                                                         ID3D10Resource* d3dResource,
                                                         uint32_t flags);
using PFN_cuD3D10CtxCreateOnDevice = CUresult (*)(CUcontext* context, uint32_t flags,
                                                  ID3D10Device* d3dDevice, CUdevice device);
using PFN_cuD3D11GetDevice = CUresult (*)(CUdevice* device, IDXGIAdapter* adapter);
using PFN_cuD3D11CtxCreate = CUresult (*)(CUcontext* context, CUdevice* device, uint32_t flags,
                                          ID3D11Device* d3dDevice);
using PFN_cuGraphicsD3D11RegisterResource = CUresult (*)(CUgraphicsResource* resource,
                                                         ID3D11Resource* d3dResource,
                                                         uint32_t flags);
using PFN_cuD3D11CtxCreateOnDevice = CUresult (*)(CUcontext* context, uint32_t flags,
                                                  ID3D11Device* d3dDevice, CUdevice device);
using PFN_cuD3D11GetDirect3DDevice = CUresult (*)(ID3D11Device** device);
using PFN_cuCtxGetApiVersion = CUresult (*)(CUcontext context, uint32_t* version);
using PFN_cuDeviceGetPCIBusId = CUresult (*)(char* busId, int32_t length, CUdevice device);

// The plain (pre-3.2) forms of the entries whose "_v2" forms changed their
// sizes and addresses to 64 bits; a context of an older API calls these.
using PFN_cuMemAlloc_v1 = CUresult (*)(CUdeviceptr_v1* address, uint32_t bytes);
using PFN_cuMemAllocPitch_v1 = CUresult (*)(CUdeviceptr_v1* address, uint32_t* pitch,
                                            uint32_t widthInBytes, uint32_t height,
                                            uint32_t elementSize);
using PFN_cuMemFree_v1 = CUresult (*)(CUdeviceptr_v1 address);
using PFN_cuTexRefSetAddress_v1 = CUresult (*)(uint32_t* byteOffset, CUtexref texture,
                                               CUdeviceptr_v1 address, uint32_t bytes);
using PFN_cuMemcpy2D_v1 = CUresult (*)(const CUDA_MEMCPY2D_v1* copy);
using PFN_cuMemHostGetDevicePointer_v1 = CUresult (*)(CUdeviceptr_v1* address, void* host,
                                                      uint32_t flags);
using PFN_cuArrayGetDescriptor_v1 = CUresult (*)(CUDA_ARRAY_DESCRIPTOR_v1* descriptor,
                                                 CUarray array);
using PFN_cuTexRefSetAddress2D_v1 = CUresult (*)(CUtexref texture,
                                                 const CUDA_ARRAY_DESCRIPTOR_v1* descriptor,
                                                 CUdeviceptr_v1 address, uint32_t pitch);
