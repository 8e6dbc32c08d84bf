// A stand-in NVENC runtime for the tests: "NvEncodeAPICreateInstance"
// checks the list's version word and fills the entries, or answers the
// status a test configured. Every call is recorded as one line of the call
// log, read back through "FakeNVENCCalls".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "encode/nvenc/nvenc_encoder_api.h"

#if defined(_WIN32)
#define FAKE_NVENC_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_NVENC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

NVENCSTATUS sCreateStatus = kNVENCSuccess;
std::string sCalls;

void Record(const std::string& line) { sCalls += line + "\n"; }

NVENCSTATUS TARNIX_NVENC_CALL Unimplemented(void*) { return 22; }

// The device the stand-in encoder runs on: the status its open answers,
// the codecs it offers (bit 0 H.264, bit 1 HEVC), how many presets and
// profiles it lists, its input formats, and the answer to the width query.
struct FakeDevice {
  NVENCSTATUS openStatus = kNVENCSuccess;
  int32_t codecs = 3;
  uint32_t presetCount = 9;
  uint32_t profileCount = 3;
  NVENCBufferFormat formats[4] = {1, 0x10, 0, 0};
  uint32_t formatCount = 2;
  NVENCSTATUS widthStatus = kNVENCSuccess;
  int32_t maxWidth = 4096;
  int32_t maxHeight = 4096;
};
FakeDevice sDevice;
int32_t sLiveEncoders = 0;
int32_t sEncoderToken = 0;

// Preset and profile GUIDs: the first field counts, the rest is the
// back-end's table so the stand-in lists what a real device would.
const NVENCGuid kPresets[] = {
    {0xB2DFB705, 0x4EBD, 0x4C49, {0x9B, 0x5F, 0x24, 0xA7, 0x77, 0xD3, 0xE5, 0x87}},
    {0x60E4C59F, 0xE846, 0x4484, {0xA5, 0x6D, 0xCD, 0x45, 0xBE, 0x9F, 0xDD, 0xF6}},
    {0x34DBA71D, 0xA77B, 0x4B8F, {0x9C, 0x3E, 0xB6, 0xD5, 0xDA, 0x24, 0xC0, 0x12}},
    {0x82E3E450, 0xBDBB, 0x4E40, {0x98, 0x9C, 0x82, 0xA9, 0x0D, 0xF9, 0xEF, 0x32}},
    {0x49DF21C5, 0x6DFA, 0x4FEB, {0x97, 0x87, 0x6A, 0xCC, 0x9E, 0xFF, 0xB7, 0x26}},
    {0x67082A44, 0x4BAD, 0x48FA, {0x98, 0xEA, 0x93, 0x05, 0x6D, 0x15, 0x0A, 0x58}},
    {0xC5F733B9, 0xEA97, 0x4CF9, {0xBE, 0xC2, 0xBF, 0x78, 0xA7, 0x4F, 0xD1, 0x05}},
    {0xD5BFB716, 0xC604, 0x44E7, {0x9B, 0xB8, 0xDE, 0xA5, 0x51, 0x0F, 0xC3, 0xAC}},
    {0x149998E7, 0x2364, 0x411D, {0x82, 0xEF, 0x17, 0x98, 0x88, 0x09, 0x34, 0x09}},
};
// Auto-select, H.264 baseline, main of the codec.
const NVENCGuid kH264Profiles[] = {
    {0xBFD6F8E7, 0x233C, 0x4341, {0x8B, 0x3E, 0x48, 0x18, 0x52, 0x38, 0x03, 0xF4}},
    {0x0727BCAA, 0x78C4, 0x4C83, {0x8C, 0x2F, 0xEF, 0x3D, 0xFF, 0x26, 0x7C, 0x6A}},
    {0x60B5C1D4, 0x67FE, 0x4790, {0x94, 0xD5, 0xC4, 0x72, 0x6D, 0x7B, 0x6E, 0x6D}},
};
const NVENCGuid kHEVCProfiles[] = {
    {0xBFD6F8E7, 0x233C, 0x4341, {0x8B, 0x3E, 0x48, 0x18, 0x52, 0x38, 0x03, 0xF4}},
    {0xB514C39A, 0xB55B, 0x40FA, {0x87, 0x8F, 0xF1, 0x25, 0x3B, 0x4D, 0xFD, 0xEC}},
    {0xB514C39A, 0xB55B, 0x40FA, {0x87, 0x8F, 0xF1, 0x25, 0x3B, 0x4D, 0xFD, 0xEC}},
};

bool IsEncoder(void* encoder) { return encoder == &sEncoderToken && sLiveEncoders > 0; }

template <typename Item>
NVENCSTATUS Fill(const Item* source, uint32_t available, Item* items, uint32_t size, uint32_t* count) {
  if (items == nullptr || count == nullptr) return 6;
  const uint32_t n = available < size ? available : size;
  for (uint32_t i = 0; i < n; ++i) items[i] = source[i];
  *count = n;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL OpenSession(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params, void** encoder) {
  if (params == nullptr || encoder == nullptr) return 6;
  char line[96];
  std::snprintf(line, sizeof(line), "nvEncOpenEncodeSessionEx %08X type %u api %08X", params->version,
                params->deviceType, params->apiVersion);
  Record(line);
  if (params->version != kNVENCOpenSessionParamsVersion || params->apiVersion != kNVENCApiVersion) return 15;
  if (params->device == nullptr) return 4;
  if (sDevice.openStatus != kNVENCSuccess) return sDevice.openStatus;
  ++sLiveEncoders;
  *encoder = &sEncoderToken;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL GetEncodeGUIDCount(void* encoder, uint32_t* count) {
  if (!IsEncoder(encoder) || count == nullptr) return 3;
  *count = static_cast<uint32_t>((sDevice.codecs & 1) + ((sDevice.codecs >> 1) & 1));
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL GetEncodeGUIDs(void* encoder, NVENCGuid* items, uint32_t size, uint32_t* count) {
  if (!IsEncoder(encoder)) return 3;
  NVENCGuid offered[2];
  uint32_t n = 0;
  if (sDevice.codecs & 1) offered[n++] = kNVENCCodecH264;
  if (sDevice.codecs & 2) offered[n++] = kNVENCCodecHEVC;
  return Fill(offered, n, items, size, count);
}

NVENCSTATUS TARNIX_NVENC_CALL GetProfileCount(void* encoder, NVENCGuid, uint32_t* count) {
  if (!IsEncoder(encoder) || count == nullptr) return 3;
  *count = sDevice.profileCount;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL GetProfiles(void* encoder, NVENCGuid codec, NVENCGuid* items, uint32_t size,
                                          uint32_t* count) {
  if (!IsEncoder(encoder)) return 3;
  const NVENCGuid* list = codec == kNVENCCodecHEVC ? kHEVCProfiles : kH264Profiles;
  return Fill(list, sDevice.profileCount < 3 ? sDevice.profileCount : 3u, items, size, count);
}

NVENCSTATUS TARNIX_NVENC_CALL GetFormatCount(void* encoder, NVENCGuid, uint32_t* count) {
  if (!IsEncoder(encoder) || count == nullptr) return 3;
  *count = sDevice.formatCount;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL GetFormats(void* encoder, NVENCGuid, NVENCBufferFormat* items, uint32_t size,
                                         uint32_t* count) {
  if (!IsEncoder(encoder)) return 3;
  return Fill(sDevice.formats, sDevice.formatCount < 4 ? sDevice.formatCount : 4u, items, size, count);
}

NVENCSTATUS TARNIX_NVENC_CALL GetPresetCount(void* encoder, NVENCGuid, uint32_t* count) {
  if (!IsEncoder(encoder) || count == nullptr) return 3;
  *count = sDevice.presetCount;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL GetPresets(void* encoder, NVENCGuid, NVENCGuid* items, uint32_t size,
                                         uint32_t* count) {
  if (!IsEncoder(encoder)) return 3;
  return Fill(kPresets, sDevice.presetCount < 9 ? sDevice.presetCount : 9u, items, size, count);
}

NVENCSTATUS TARNIX_NVENC_CALL GetCaps(void* encoder, NVENCGuid, NV_ENC_CAPS_PARAM* param, int32_t* value) {
  if (!IsEncoder(encoder) || param == nullptr || value == nullptr) return 3;
  if (param->version != kNVENCCapsParamVersion) return 15;
  char line[48];
  std::snprintf(line, sizeof(line), "nvEncGetEncodeCaps %u", param->capsToQuery);
  Record(line);
  switch (param->capsToQuery) {
    case 16:
      if (sDevice.widthStatus != kNVENCSuccess) return sDevice.widthStatus;
      *value = sDevice.maxWidth;
      return kNVENCSuccess;
    case 17:
      *value = sDevice.maxHeight;
      return kNVENCSuccess;
    default:
      *value = 0;
      return kNVENCSuccess;
  }
}

NVENCSTATUS TARNIX_NVENC_CALL DestroyEncoder(void* encoder) {
  if (!IsEncoder(encoder)) return 3;
  Record("nvEncDestroyEncoder");
  --sLiveEncoders;
  return kNVENCSuccess;
}

}  // namespace

FAKE_NVENC_EXPORT NVENCSTATUS TARNIX_NVENC_CALL
NvEncodeAPICreateInstance(NV_ENCODE_API_FUNCTION_LIST* functions) {
  if (functions == nullptr) return 6;
  char line[64];
  std::snprintf(line, sizeof(line), "NvEncodeAPICreateInstance %08X", functions->version);
  Record(line);
  if (sCreateStatus != kNVENCSuccess) return sCreateStatus;
  if (functions->version != kNVENCFunctionListVersion) return 15;
  // Entries stay untyped here too; the later stand-ins replace each one the
  // back-end calls with a recording implementation of its own.
  NVENCEntry* entries = &functions->nvEncOpenEncodeSessionEx;
  const std::size_t count =
      (reinterpret_cast<char*>(&functions->reservedEntries) - reinterpret_cast<char*>(entries)) /
      sizeof(NVENCEntry);
  for (std::size_t i = 0; i < count; ++i) entries[i] = reinterpret_cast<void*>(&Unimplemented);
  functions->nvEncOpenEncodeSessionEx = reinterpret_cast<void*>(&OpenSession);
  functions->nvEncGetEncodeGUIDCount = reinterpret_cast<void*>(&GetEncodeGUIDCount);
  functions->nvEncGetEncodeGUIDs = reinterpret_cast<void*>(&GetEncodeGUIDs);
  functions->nvEncGetEncodeProfileGUIDCount = reinterpret_cast<void*>(&GetProfileCount);
  functions->nvEncGetEncodeProfileGUIDs = reinterpret_cast<void*>(&GetProfiles);
  functions->nvEncGetInputFormatCount = reinterpret_cast<void*>(&GetFormatCount);
  functions->nvEncGetInputFormats = reinterpret_cast<void*>(&GetFormats);
  functions->nvEncGetEncodePresetCount = reinterpret_cast<void*>(&GetPresetCount);
  functions->nvEncGetEncodePresetGUIDs = reinterpret_cast<void*>(&GetPresets);
  functions->nvEncGetEncodeCaps = reinterpret_cast<void*>(&GetCaps);
  functions->nvEncDestroyEncoder = reinterpret_cast<void*>(&DestroyEncoder);
  return kNVENCSuccess;
}

FAKE_NVENC_EXPORT void FakeNVENCConfigure(NVENCSTATUS createStatus) {
  sCreateStatus = createStatus;
}
// The stand-in device for the encoders opened from now on.
FAKE_NVENC_EXPORT void FakeNVENCConfigureDevice(NVENCSTATUS openStatus, int32_t codecs, uint32_t presetCount,
                                                NVENCSTATUS widthStatus) {
  sDevice.openStatus = openStatus;
  sDevice.codecs = codecs;
  sDevice.presetCount = presetCount;
  sDevice.widthStatus = widthStatus;
}
FAKE_NVENC_EXPORT int32_t FakeNVENCLiveEncoders() { return sLiveEncoders; }
FAKE_NVENC_EXPORT void FakeNVENCReset() {
  sCreateStatus = kNVENCSuccess;
  sDevice = FakeDevice{};
  sCalls.clear();
}
FAKE_NVENC_EXPORT const char* FakeNVENCCalls() { return sCalls.c_str(); }
