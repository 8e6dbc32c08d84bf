#pragma once
// The parts of the NVENC interface an encoding session uses: the
// initialisation and encoder configuration, the input, bitstream, event and
// resource blocks, the per-picture parameters and the entries' signatures.
// Laid out from the fields' names (see nvenc_api.h).
#include <cstdint>
#include <string>
#include <type_traits>

#include "base/objects/signature_id.h"
#include "encode/nvenc/nvenc_encoder_api.h"
#include "encode/nvenc/nvenc_session_rules.h"

// The runtime's level and rate-control mode numbers. Registered creators
// spell them by the runtime's own enumeration names, so every module files
// the session's creator under one key.
enum NVENCLevel : int32_t {};
enum NVENCRateControlMode : int32_t {};

template <>
struct TSignatureTypeName<NVENCLevel> {
  static void Append(std::string& text) { text += "enum _NV_ENC_LEVEL"; }
};
template <>
struct TSignatureTypeName<NVENCRateControlMode> {
  static void Append(std::string& text) { text += "enum _NV_ENC_PARAMS_RC_MODE"; }
};

struct NV_ENC_RC_PARAMS {
  uint32_t version;
  uint32_t rateControlMode;
  NVENCConstQP constQP;
  uint32_t averageBitRate;
  uint32_t maxBitRate;
  uint32_t vbvBufferSize;
  uint32_t vbvInitialDelay;
  uint32_t enableInitialRCQP;
  uint32_t enableAQ;
  uint32_t reserved[32];
};

struct NV_ENC_CONFIG_H264 {
  uint32_t level;
  uint32_t idrPeriod;
  uint32_t separateColourPlaneFlag;
  uint32_t disableDeblockingFilterIDC;
  uint32_t disableSPSPPS;
  uint32_t repeatSPSPPS;
  uint32_t chromaFormatIDC;
  uint32_t bdirectMode;
  uint32_t entropyCodingMode;
  uint32_t sliceMode;
  uint32_t sliceModeData;
  NVENCVuiSignal h264VUIParameters;
  uint32_t reserved[64];
};

struct NV_ENC_CONFIG_HEVC {
  uint32_t level;
  uint32_t tier;
  uint32_t idrPeriod;
  uint32_t disableSPSPPS;
  uint32_t repeatSPSPPS;
  uint32_t outputPictureTimingSEI;
  uint32_t outputAUD;
  uint32_t chromaFormatIDC;
  uint32_t pixelBitDepthMinus8;
  uint32_t sliceMode;
  uint32_t sliceModeData;
  NVENCVuiSignal hevcVUIParameters;
  uint32_t reserved[64];
};

union NV_ENC_CODEC_CONFIG {
  NV_ENC_CONFIG_H264 h264Config;
  NV_ENC_CONFIG_HEVC hevcConfig;
  uint32_t reserved[320];
};

struct NV_ENC_CONFIG {
  uint32_t version;
  NVENCGuid profileGUID;
  uint32_t gopLength;
  int32_t frameIntervalP;
  uint32_t monoChromeEncoding;
  uint32_t frameFieldMode;
  uint32_t mvPrecision;
  NV_ENC_RC_PARAMS rcParams;
  NV_ENC_CODEC_CONFIG encodeCodecConfig;
  uint32_t reserved[64];
};

struct NV_ENC_INITIALIZE_PARAMS {
  uint32_t version;
  NVENCGuid encodeGUID;
  NVENCGuid presetGUID;
  uint32_t encodeWidth;
  uint32_t encodeHeight;
  uint32_t darWidth;
  uint32_t darHeight;
  uint32_t frameRateNum;
  uint32_t frameRateDen;
  uint32_t enableEncodeAsync;
  uint32_t enablePTD;
  uint32_t maxEncodeWidth;
  uint32_t maxEncodeHeight;
  NV_ENC_CONFIG* encodeConfig;
  uint32_t reserved[64];
};

struct NV_ENC_PRESET_CONFIG {
  uint32_t version;
  NV_ENC_CONFIG presetCfg;
  uint32_t reserved[64];
};

struct NV_ENC_RECONFIGURE_PARAMS {
  uint32_t version;
  NV_ENC_INITIALIZE_PARAMS reInitEncodeParams;
  uint32_t resetEncoder;
  uint32_t forceIDR;
};

struct NV_ENC_CREATE_INPUT_BUFFER {
  uint32_t version;
  uint32_t width;
  uint32_t height;
  uint32_t memoryHeap;
  NVENCBufferFormat bufferFmt;
  void* inputBuffer;
  uint32_t reserved[32];
};

struct NV_ENC_LOCK_INPUT_BUFFER {
  uint32_t version;
  uint32_t doNotWait;
  void* inputBuffer;
  void* bufferDataPtr;
  uint32_t pitch;
  uint32_t reserved[32];
};

struct NV_ENC_CREATE_BITSTREAM_BUFFER {
  uint32_t version;
  uint32_t size;
  uint32_t memoryHeap;
  void* bitstreamBuffer;
  uint32_t reserved[32];
};

struct NV_ENC_LOCK_BITSTREAM {
  uint32_t version;
  uint32_t doNotWait;
  void* outputBitstream;
  void* bitstreamBufferPtr;
  uint32_t bitstreamSizeInBytes;
  uint64_t outputTimeStamp;
  uint32_t reserved[32];
};

struct NV_ENC_EVENT_PARAMS {
  uint32_t version;
  void* completionEvent;
  uint32_t reserved[32];
};

struct NV_ENC_REGISTER_RESOURCE {
  uint32_t version;
  uint32_t resourceType;
  uint32_t width;
  uint32_t height;
  uint32_t pitch;
  uint32_t subResourceIndex;
  void* resourceToRegister;
  void* registeredResource;
  NVENCBufferFormat bufferFormat;
  uint32_t reserved[32];
};

struct NV_ENC_MAP_INPUT_RESOURCE {
  uint32_t version;
  void* registeredResource;
  void* mappedResource;
  NVENCBufferFormat mappedBufferFmt;
  uint32_t reserved[32];
};

struct NV_ENC_PIC_PARAMS_H264 {
  uint32_t sliceMode;
  uint32_t sliceModeData;
  uint32_t reserved[32];
};

struct NV_ENC_PIC_PARAMS_HEVC {
  uint32_t sliceMode;
  uint32_t sliceModeData;
  uint32_t sliceModeDataUpdate;
  uint32_t reserved[32];
};

union NV_ENC_CODEC_PIC_PARAMS {
  NV_ENC_PIC_PARAMS_H264 h264PicParams;
  NV_ENC_PIC_PARAMS_HEVC hevcPicParams;
  uint32_t reserved[64];
};

struct NV_ENC_PIC_PARAMS {
  uint32_t version;
  uint32_t inputWidth;
  uint32_t inputHeight;
  uint32_t inputPitch;
  uint32_t encodePicFlags;
  uint32_t frameIdx;
  uint64_t inputTimeStamp;
  uint64_t inputDuration;
  void* inputBuffer;
  void* outputBitstream;
  void* completionEvent;
  NVENCBufferFormat bufferFmt;
  uint32_t pictureStruct;
  NV_ENC_CODEC_PIC_PARAMS codecPicParams;
  uint32_t reserved[32];
};

constexpr uint32_t kNVENCInitializeParamsVersion = MakeNVENCStructVersion(5, true);
constexpr uint32_t kNVENCConfigVersion = MakeNVENCStructVersion(6, true);
constexpr uint32_t kNVENCPresetConfigVersion = MakeNVENCStructVersion(4, true);
constexpr uint32_t kNVENCReconfigureParamsVersion = MakeNVENCStructVersion(1, true);
constexpr uint32_t kNVENCPicParamsVersion = MakeNVENCStructVersion(4, true);
constexpr uint32_t kNVENCRegisterResourceVersion = MakeNVENCStructVersion(3);
constexpr uint32_t kNVENCMapInputResourceVersion = MakeNVENCStructVersion(4);
// Input and bitstream buffers, their locks and events.
constexpr uint32_t kNVENCBufferParamsVersion = MakeNVENCStructVersion(1);
static_assert(kNVENCPicParamsVersion == 0xF1040007u && kNVENCConfigVersion == 0xF1060007u);
// Cleared whole and copied by value, as the runtime does.
static_assert(std::is_trivial_v<NV_ENC_CONFIG> && std::is_trivial_v<NV_ENC_PRESET_CONFIG> &&
              std::is_trivial_v<NV_ENC_INITIALIZE_PARAMS> && std::is_trivial_v<NV_ENC_PIC_PARAMS>);

constexpr uint32_t kNVENCMemoryHeapSysmemCached = 2;
constexpr uint32_t kNVENCPicFlagEOS = 8;
constexpr uint32_t kNVENCPicStructFrame = 1;

using NvEncGetEncodePresetConfig_Fn =
    NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NVENCGuid, NVENCGuid, NV_ENC_PRESET_CONFIG*);
using NvEncInitializeEncoder_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NV_ENC_INITIALIZE_PARAMS*);
using NvEncReconfigureEncoder_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NV_ENC_RECONFIGURE_PARAMS*);
using NvEncCreateInputBuffer_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NV_ENC_CREATE_INPUT_BUFFER*);
using NvEncLockInputBuffer_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NV_ENC_LOCK_INPUT_BUFFER*);
using NvEncCreateBitstreamBuffer_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NV_ENC_CREATE_BITSTREAM_BUFFER*);
using NvEncLockBitstream_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NV_ENC_LOCK_BITSTREAM*);
using NvEncEncodePicture_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NV_ENC_PIC_PARAMS*);
using NvEncEventCall_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NV_ENC_EVENT_PARAMS*);
using NvEncRegisterResource_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NV_ENC_REGISTER_RESOURCE*);
using NvEncMapInputResource_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, NV_ENC_MAP_INPUT_RESOURCE*);
// Destroy, unlock, unregister and unmap calls: the encoder and one handle.
using NvEncHandleCall_Fn = NVENCSTATUS(TARNIX_NVENC_CALL*)(void*, void*);
