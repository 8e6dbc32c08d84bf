#pragma once
// The NVENC runtime's interface (API 7.1) as far as this program uses it:
// the status type, the version words and the function list the runtime's
// "NvEncodeAPICreateInstance" fills. Declared here rather than taken from a
// vendor header so the back-end builds where no NVIDIA SDK exists.
//
// Not yet checked against a real runtime: the order of the list's entries
// and the layouts of the parameter blocks (here and in the other
// nvenc_*_api.h headers) follow the names of the fields this program uses,
// not the runtime's own declarations. Only the stand-in runtime of the tests,
// built from these same headers, has been driven through them. Confirm both
// before a real runtime is loaded.
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define TARNIX_NVENC_CALL __stdcall
#else
#define TARNIX_NVENC_CALL
#endif

// 0 is success; every other value is one of the runtime's error statuses.
using NVENCSTATUS = int32_t;
constexpr NVENCSTATUS kNVENCSuccess = 0;

// Major 7 in the low bits, minor 1 in the top byte.
constexpr uint32_t kNVENCApiVersion = 0x01000007u;

// A structure's version word: its own number in bits 16.., 0x7 in the top
// nibble, bit 31 for the structures the runtime marks so.
constexpr uint32_t MakeNVENCStructVersion(uint32_t number, bool marked = false) {
  return kNVENCApiVersion | (number << 16) | 0x70000000u | (marked ? 0x80000000u : 0u);
}

// The entries are kept as addresses here; the code that calls one casts it
// to its signature, beside the argument structures it passes.
using NVENCEntry = void*;

template <typename Fn>
Fn NVENCEntryAs(NVENCEntry entry) {
  return reinterpret_cast<Fn>(entry);
}

// The statuses this program produces or tells apart.
constexpr NVENCSTATUS kNVENCErrNoEncodeDevice = 1;
constexpr NVENCSTATUS kNVENCErrUnsupportedDevice = 2;
constexpr NVENCSTATUS kNVENCErrInvalidDevice = 4;
constexpr NVENCSTATUS kNVENCErrInvalidPtr = 6;
constexpr NVENCSTATUS kNVENCErrInvalidParam = 8;
constexpr NVENCSTATUS kNVENCErrEncoderNotInitialized = 9;
constexpr NVENCSTATUS kNVENCErrOutOfMemory = 10;
constexpr NVENCSTATUS kNVENCErrUnsupportedParam = 12;
constexpr NVENCSTATUS kNVENCErrEncoderBusy = 18;
constexpr NVENCSTATUS kNVENCErrGeneric = 20;
constexpr NVENCSTATUS kNVENCErrUnimplemented = 22;

// The function list, 2552 bytes on 64-bit builds. The runtime checks the
// version word before it fills anything.
struct NV_ENCODE_API_FUNCTION_LIST {
  uint32_t version;
  uint32_t reserved;
  NVENCEntry nvEncOpenEncodeSessionEx;
  NVENCEntry nvEncGetEncodeGUIDCount;
  NVENCEntry nvEncGetEncodeGUIDs;
  NVENCEntry nvEncGetEncodeProfileGUIDCount;
  NVENCEntry nvEncGetEncodeProfileGUIDs;
  NVENCEntry nvEncGetInputFormatCount;
  NVENCEntry nvEncGetInputFormats;
  NVENCEntry nvEncGetEncodeCaps;
  NVENCEntry nvEncGetEncodePresetCount;
  NVENCEntry nvEncGetEncodePresetGUIDs;
  NVENCEntry nvEncGetEncodePresetConfig;
  NVENCEntry nvEncInitializeEncoder;
  NVENCEntry nvEncReconfigureEncoder;
  NVENCEntry nvEncCreateInputBuffer;
  NVENCEntry nvEncDestroyInputBuffer;
  NVENCEntry nvEncLockInputBuffer;
  NVENCEntry nvEncUnlockInputBuffer;
  NVENCEntry nvEncCreateBitstreamBuffer;
  NVENCEntry nvEncDestroyBitstreamBuffer;
  NVENCEntry nvEncLockBitstream;
  NVENCEntry nvEncUnlockBitstream;
  NVENCEntry nvEncEncodePicture;
  NVENCEntry nvEncRegisterAsyncEvent;
  NVENCEntry nvEncUnregisterAsyncEvent;
  NVENCEntry nvEncRegisterResource;
  NVENCEntry nvEncUnregisterResource;
  NVENCEntry nvEncMapInputResource;
  NVENCEntry nvEncUnmapInputResource;
  NVENCEntry nvEncDestroyEncoder;
  void* reservedEntries[289];
};

constexpr uint32_t kNVENCFunctionListVersion = MakeNVENCStructVersion(2);
static_assert(kNVENCFunctionListVersion == 0x71020007u);
static_assert(MakeNVENCStructVersion(5, true) == 0xF1050007u);
static_assert(sizeof(void*) != 8 || sizeof(NV_ENCODE_API_FUNCTION_LIST) == 2552);

using NvEncodeAPICreateInstance_Fn =
    NVENCSTATUS(TARNIX_NVENC_CALL*)(NV_ENCODE_API_FUNCTION_LIST* functions);
