#pragma once
// The parts of the NVENC interface an encoder's opening and queries use:
// the GUID type, the codec identities, the open and capability parameter
// blocks and the entries' signatures.
#include <cstdint>
#include <cstring>

#include "encode/nvenc/nvenc_api.h"

struct NVENCGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  bool operator==(const NVENCGuid& other) const { return std::memcmp(this, &other, sizeof(*this)) == 0; }
  bool IsZero() const { return *this == NVENCGuid{}; }
};
static_assert(sizeof(NVENCGuid) == 16);

constexpr NVENCGuid kNVENCCodecH264{0x6BC82762, 0x4E63, 0x4CA4, {0xAA, 0x85, 0x1E, 0x50, 0xF3, 0x21, 0xF6, 0xBF}};
constexpr NVENCGuid kNVENCCodecHEVC{0x790CDC88, 0x4522, 0x4D7B, {0x94, 0x25, 0xBD, 0xA9, 0x97, 0x5F, 0x76, 0x03}};

// NVENC's buffer formats are plain numbers (1 NV12, 0x10 YUV 4:4:4 ...).
using NVENCBufferFormat = uint32_t;

struct NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS {
  uint32_t version;
  uint32_t deviceType;
  void* device;
  void* reserved;
  uint32_t apiVersion;
  uint32_t reserved1[253];
  void* reserved2[64];
};

struct NV_ENC_CAPS_PARAM {
  uint32_t version;
  uint32_t capsToQuery;
  uint32_t reserved[62];
};

constexpr uint32_t kNVENCOpenSessionParamsVersion = MakeNVENCStructVersion(1);
constexpr uint32_t kNVENCCapsParamVersion = MakeNVENCStructVersion(1);
static_assert(kNVENCOpenSessionParamsVersion == 0x71010007u);

// The entries the encoder calls, by signature.
using NvEncOpenEncodeSessionEx_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS*, void**);
using NvEncGetCount_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, uint32_t*);
using NvEncGetGuids_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NVENCGuid*, uint32_t, uint32_t*);
using NvEncGetCodecCount_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NVENCGuid, uint32_t*);
using NvEncGetCodecGuids_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NVENCGuid, NVENCGuid*, uint32_t, uint32_t*);
using NvEncGetInputFormats_Fn =
    NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NVENCGuid, NVENCBufferFormat*, uint32_t, uint32_t*);
using NvEncGetEncodeCaps_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NVENCGuid, NV_ENC_CAPS_PARAM*, int32_t*);
using NvEncDestroyEncoder_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*);
