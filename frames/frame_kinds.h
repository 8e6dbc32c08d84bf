#pragma once
// The small enumerations by which the frame library describes every frame,
// device, library and conversion, their printed names (part of the log
// vocabulary, so they never change), and the two rules that tell a graphics
// adapter's maker from its PCI vendor id or from its name.
//
// Every name function accepts any value and answers a constant text of static
// storage, never null.
#include <cstdint>

// Which graphics or compute interface owns a frame's pixels.
enum CAbstractFrameType : int32_t {
  kFrameTypeAny = 0,  // unset: any type matches
  kFrameTypeAbstract = 1,
  kFrameTypeMemoryBuffer = 2,
  kFrameTypeDirect2D1 = 3,
  kFrameTypeDirect3D9 = 4,
  kFrameTypeDirect3D11 = 5,
  kFrameTypeCuda = 6,
  kFrameTypeAMF = 7,
  kFrameTypeCoreVideo = 8,
  kFrameTypeMetal = 9,
  kFrameTypeQXAV = 10,  // with subtype Default its frames live in system memory
  kFrameTypeInvalid = 11,
};

// The variant of a frame type; 1 is the plain variant of every type. 2 and 22
// are not used.
enum CAbstractFrameSubtype : int32_t {
  kFrameSubtypeAny = 0,  // unset: any subtype matches
  kFrameSubtypeDefault = 1,
  kFrameSubtypeD3D9VideoProcessor = 3,
  kFrameSubtypeD3D9VideoDecoder = 4,
  kFrameSubtypeD3D9Software = 5,
  kFrameSubtypeD3D9UnsharedTexture = 6,
  kFrameSubtypeCudaD3D9Aliased = 7,
  kFrameSubtypeCudaD3D11Aliased = 8,
  kFrameSubtypeCudaHostMapAliased = 9,
  kFrameSubtypeAMFD3D9Aliased = 10,
  kFrameSubtypeAMFD3D11Aliased = 11,
  kFrameSubtypeCVOpenGLBuffer = 12,
  kFrameSubtypeCVOpenGLTexture = 13,
  kFrameSubtypeCVIOSurface = 14,
  kFrameSubtypeQXAVD2D1 = 15,
  kFrameSubtypeQXAVD3D11 = 16,
  kFrameSubtypeQXAVCV = 17,
  kFrameSubtypeMetalIOSurface = 18,
  kFrameSubtypeMetalCoreVideo = 19,
  kFrameSubtypeMetalShared = 20,
  kFrameSubtypeDXGIPseudoSubtype = 21,
  kFrameSubtypeD3D11VideoDecoder = 23,
  kFrameSubtypeInvalid = 24,
};

// How a frame is mapped or accessed: 1 to 7 are sums of read, write and
// discard; Target stands alone. A spec keeps the mode in 4 bits.
enum CAbstractFrameMapMode : int32_t {
  kMapModeAny = 0,  // unset: any mode matches
  kMapModeRead = 1,
  kMapModeWrite = 2,
  kMapModeReadWrite = 3,
  kMapModeDiscard = 4,
  kMapModeReadDiscard = 5,
  kMapModeWriteDiscard = 6,
  kMapModeReadWriteDiscard = 7,
  kMapModeTarget = 8,
};
constexpr uint32_t kMapModeMask = 0xFu;

// How an aliasing view of a frame keeps in step with the frame it views.
enum CAbstractFrameAliasSync : int32_t {
  kAliasSyncNone = 0,
  kAliasSyncRead = 1,
  kAliasSyncWrite = 2,
  kAliasSyncReadUnsynced = 3,
  kAliasSyncWriteUnsynced = 4,
};

// The maker of an adapter.
enum CAbstractGPUManufacturer : int32_t {
  kGPUManufacturerUnknown = 0,
  kGPUManufacturerCPU = 1,
  kGPUManufacturerNVIDIA = 2,
  kGPUManufacturerAMD = 3,
  kGPUManufacturerIntel = 4,
  kGPUManufacturerMicrosoft = 5,
  kGPUManufacturerApple = 6,
};

const char* GetFrameTypeName(int32_t type);          // "<AnyType>", "Abstract" ...; "<Unknown>"
const char* GetFrameSubtypeName(int32_t subtype);    // "<AnySubtype>", "Default" ...; "<Unknown>"
const char* GetMapModeName(int32_t mode);            // "<AnyMode>", "Read" ...; "<Unknown>"
const char* GetAliasSyncName(int32_t sync);          // "<NoAliasSync>", "Read" ...; "<Unknown>"
// Maker 0 is "Unknown"; a value outside the table "<Unknown>".
const char* GetGPUManufacturerName(int32_t manufacturer);
// The short maker tag of a numbered adapter identity ("NVi", "Int" ...; "???"
// for 0 and unknown makers).
const char* GetGPUManufacturerTag(int32_t manufacturer);
// The tag an adapter identity carries until its adapter set numbers it:
// "TBD" for the makers whose tags may gain an index ("???", "CPU", "Mft" and
// "Apl" are final).
const char* GetGPUManufacturerProvisionalTag(int32_t manufacturer);

// By the low 16 bits of a PCI vendor id; Unknown for any other vendor.
CAbstractGPUManufacturer GPUManufacturerFromVendorID(uint32_t vendorId);
// By the maker's word in an adapter name (case-sensitive, first rule wins:
// "Intel"; "AMD" or "ATI" as a word of its own; "NVIDIA" or "nVidia";
// "Microsoft"); fallback when none is found or the name is null.
CAbstractGPUManufacturer GPUManufacturerFromName(const char* name, CAbstractGPUManufacturer fallback);
