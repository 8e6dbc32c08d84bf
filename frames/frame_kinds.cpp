#include "frames/frame_kinds.h"

#include <cstring>

namespace {

// Entries left null are gaps of the enumeration and print as the fallback.
template <int32_t N>
const char* NameOrFallback(const char* const (&names)[N], int32_t value, const char* fallback) {
  const char* name = value >= 0 && value < N ? names[value] : nullptr;
  return name != nullptr ? name : fallback;
}

constexpr const char* kUnknown = "<Unknown>";

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// word somewhere in text with no letter right before or after it.
bool ContainsWholeWord(const char* text, const char* word) {
  const size_t length = std::strlen(word);
  for (const char* at = std::strstr(text, word); at != nullptr; at = std::strstr(at + 1, word)) {
    const bool startsWord = at == text || !IsAsciiLetter(at[-1]);
    if (startsWord && !IsAsciiLetter(at[length])) return true;
  }
  return false;
}

}  // namespace

const char* GetFrameTypeName(int32_t type) {
  static const char* const kNames[] = {
      "<AnyType>", "Abstract", "MemoryBuffer", "Direct2D1", "Direct3D9", "Direct3D11",
      "Cuda",      "AMF",      "CoreVideo",    "Metal",     "QXAV",      "Invalid",
  };
  return NameOrFallback(kNames, type, kUnknown);
}

const char* GetFrameSubtypeName(int32_t subtype) {
  static const char* const kNames[] = {
      "<AnySubtype>",
      "Default",
      nullptr,
      "D3D9VideoProcessor",
      "D3D9VideoDecoder",
      "D3D9Software",
      "D3D9UnsharedTexture",
      "CudaD3D9Aliased",
      "CudaD3D11Aliased",
      "CudaHostMapAliased",
      "AMFD3D9Aliased",
      "AMFD3D11Aliased",
      "CVOpenGLBuffer",
      "CVOpenGLTexture",
      "CVIOSurface",
      "QXAVD2D1",
      "QXAVD3D11",
      "QXAVCV",
      "MetalIOSurface",
      "MetalCoreVideo",
      "MetalShared",
      "DXGIPseudoSubtype",
      nullptr,
      "D3D11VideoDecoder",
      "Invalid",
  };
  return NameOrFallback(kNames, subtype, kUnknown);
}

const char* GetMapModeName(int32_t mode) {
  static const char* const kNames[] = {
      "<AnyMode>",   "Read",         "Write",        "ReadWrite",        "Discard",
      "ReadDiscard", "WriteDiscard", "ReadWriteDiscard", "Target",
  };
  return NameOrFallback(kNames, mode, kUnknown);
}

const char* GetAliasSyncName(int32_t sync) {
  static const char* const kNames[] = {
      "<NoAliasSync>", "Read", "Write", "ReadUnsynced", "WriteUnsynced",
  };
  return NameOrFallback(kNames, sync, kUnknown);
}

const char* GetGPUManufacturerName(int32_t manufacturer) {
  static const char* const kNames[] = {
      "Unknown", "CPU", "NVIDIA", "AMD", "Intel", "Microsoft", "Apple",
  };
  return NameOrFallback(kNames, manufacturer, kUnknown);
}

const char* GetGPUManufacturerTag(int32_t manufacturer) {
  static const char* const kTags[] = {"???", "CPU", "NVi", "AMD", "Int", "Mft", "Apl"};
  return NameOrFallback(kTags, manufacturer, "???");
}

const char* GetGPUManufacturerProvisionalTag(int32_t manufacturer) {
  static const char* const kTags[] = {"???", "CPU", "TBD", "TBD", "TBD", "Mft", "Apl"};
  return NameOrFallback(kTags, manufacturer, "TBD");
}

CAbstractGPUManufacturer GPUManufacturerFromVendorID(uint32_t vendorId) {
  switch (vendorId & 0xFFFFu) {
    case 0x1002: return kGPUManufacturerAMD;
    case 0x10DE: return kGPUManufacturerNVIDIA;
    case 0x1414: return kGPUManufacturerMicrosoft;
    case 0x8086: return kGPUManufacturerIntel;
    default: return kGPUManufacturerUnknown;
  }
}

CAbstractGPUManufacturer GPUManufacturerFromName(const char* name, CAbstractGPUManufacturer fallback) {
  if (name == nullptr) return fallback;
  const auto has = [name](const char* word) { return std::strstr(name, word) != nullptr; };
  // The order decides names that carry several makers' words. "ATI" counts
  // only as a word of its own: capitals such as "NVIDIA CORPORATION" or
  // "STATION" contain those three letters.
  if (has("Intel")) return kGPUManufacturerIntel;
  if (has("AMD") || ContainsWholeWord(name, "ATI")) return kGPUManufacturerAMD;
  if (has("NVIDIA") || has("nVidia")) return kGPUManufacturerNVIDIA;
  if (has("Microsoft")) return kGPUManufacturerMicrosoft;
  return fallback;
}
