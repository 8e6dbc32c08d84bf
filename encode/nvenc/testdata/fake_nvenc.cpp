// A stand-in NVENC runtime for the tests: "NvEncodeAPICreateInstance"
// checks the list's version word and fills the entries, or answers the
// status a test configured. Every call is recorded as one line of the call
// log, read back through "FakeNVENCCalls".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "encode/nvenc/nvenc_session_api.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#if defined(_WIN32)
// C linkage keeps the names unmangled, so a lookup by the plain text "NvEncodeAPICreateInstance"
// finds the function.
#define FAKE_NVENC_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps the symbol findable even when the library is built with hidden symbols.
#define FAKE_NVENC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Answered by NvEncodeAPICreateInstance ahead of its version check, until FakeNVENCConfigure or
// FakeNVENCReset changes it.
NVENCSTATUS sCreateStatus = kNVENCSuccess;
std::string sCalls;
// The encoding calls come from a producer and a consumer thread at once.
std::recursive_mutex sGuard;

// Takes the guard itself, because some callers, such as OpenSession and GetCaps, do not hold it.
// Others, such as EncodePicture, already do, which is why the mutex is recursive: a plain one
// would lock up on the second acquisition by the same thread.
void Record(const std::string& line) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  sCalls += line + "\n";
}

NVENCSTATUS TARNIX_NVENC_CALL Unimplemented(void*) { return 22; }

// The device the stand-in encoder runs on: the status its open answers,
// the codecs it offers (bit 0 H.264, bit 1 HEVC), how many presets and
// profiles it lists, its input formats, and the answer to the width query.
struct FakeDevice {
  NVENCSTATUS openStatus = kNVENCSuccess;
  int32_t codecs = 3;
  // GetPresetCount reports this number as it is, while GetPresets lists at most the nine GUIDs it
  // has. With 12 configured, the count says 12 and the list returns 9.
  uint32_t presetCount = 9;
  uint32_t profileCount = 3;
  NVENCBufferFormat formats[4] = {1, 0x10, 0, 0};
  uint32_t formatCount = 2;
  // Fails the width query (capability 16) alone; the height and the other capabilities still
  // answer.
  NVENCSTATUS widthStatus = kNVENCSuccess;
  int32_t maxWidth = 4096;
  int32_t maxHeight = 4096;
  // Capability answers by number (the width and height above aside).
  std::map<uint32_t, int32_t> caps{{5, 1}, {30, 1}};
  // Answered after the parameter checks and after the call is logged, but before any state is
  // kept, so a failed initialisation leaves the encoder as it was.
  NVENCSTATUS initStatus = kNVENCSuccess;
  NVENCSTATUS presetConfigStatus = kNVENCSuccess;
  NVENCSTATUS lockBitstreamStatus = kNVENCSuccess;
  // Encode calls still to answer busy (-1: every one).
  int64_t busy = 0;
  // Completion events are held back until released by the test.
  bool late = false;
};

// What the encoder has been given and made.
struct FakeInput {
  std::vector<uint8_t> bytes;
  // Set between lock and unlock; EncodePicture refuses a picture whose input is still locked.
  bool locked = false;
};
// The vector's size is the capacity asked for at creation, and used is how much of it the last
// picture filled. LockBitstream reports used, which is 0 before the first picture.
struct FakeBitstream {
  std::vector<uint8_t> bytes;
  uint32_t used = 0;
  uint64_t timestamp = 0;
  bool locked = false;
};
// A copy of the caller's parameters, since EncodePicture looks up the resource's type and address
// long after the registering call has returned.
struct FakeRegistration {
  NV_ENC_REGISTER_RESOURCE params;
};
// Handles are the objects' own addresses and also the map keys. A call looks its handle up first,
// so an unknown or already destroyed one gets an error status and is not dereferenced. There is
// one state for all open encoders, as they share one handle.
struct FakeEncoderState {
  std::map<void*, FakeInput*> inputs;
  std::map<void*, FakeBitstream*> bitstreams;
  // Counts registrations per event: one registered twice needs two unregistrations before it
  // disappears.
  std::map<void*, int32_t> events;
  std::map<void*, FakeRegistration*> registrations;
  // Mapped handle -> its registration.
  std::map<void*, FakeRegistration*> mapped;
  // Events of finished pictures held back while the device is "late", oldest at the front.
  std::vector<void*> pending;
  // The number of the last encoded picture; end-of-stream and refused calls do not advance it.
  uint32_t pictures = 0;
  uint32_t reconfigures = 0;
  bool initialized = false;
  NV_ENC_INITIALIZE_PARAMS lastInit{};
  // Kept apart from lastInit, whose encodeConfig is a pointer into the caller's memory and may
  // dangle once the call has returned.
  NV_ENC_CONFIG lastConfig;
  NV_ENC_RECONFIGURE_PARAMS lastReconfigure{};
};
FakeEncoderState sState;
FakeDevice sDevice;
int32_t sLiveEncoders = 0;
// Its address is the encoder handle; the value is not used.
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
// The last GUID appears twice so that this list has three entries like the H.264 one. GetProfiles
// clamps to 3 for both codecs and would read past a shorter list.
const NVENCGuid kHEVCProfiles[] = {
    {0xBFD6F8E7, 0x233C, 0x4341, {0x8B, 0x3E, 0x48, 0x18, 0x52, 0x38, 0x03, 0xF4}},
    {0xB514C39A, 0xB55B, 0x40FA, {0x87, 0x8F, 0xF1, 0x25, 0x3B, 0x4D, 0xFD, 0xEC}},
    {0xB514C39A, 0xB55B, 0x40FA, {0x87, 0x8F, 0xF1, 0x25, 0x3B, 0x4D, 0xFD, 0xEC}},
};

// Every open returns the same handle, so it stays valid until the last live encoder is destroyed,
// and no handle is accepted before the first open.
bool IsEncoder(void* encoder) { return encoder == &sEncoderToken && sLiveEncoders > 0; }

// Copies as many items as both sides allow and reports the number written, not the number
// available: nine presets into room for four gives 4 and still succeeds. A null array is refused
// even when the size is 0.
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
  // Logged ahead of the checks, so a test also sees the version words of a call that is then
  // refused.
  Record(line);
  if (params->version != kNVENCOpenSessionParamsVersion || params->apiVersion != kNVENCApiVersion) return 15;
  if (params->device == nullptr) return 4;
  // The configured failure comes after the version and device checks, so a malformed call is
  // reported as such even on a failing device. No encoder is counted on any of these returns.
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
  // Filled without gaps, H.264 first. With codecs set to 2, HEVC moves to index 0 and n is 1,
  // matching what GetEncodeGUIDCount returns for that mask.
  NVENCGuid offered[2];
  uint32_t n = 0;
  if (sDevice.codecs & 1) offered[n++] = kNVENCCodecH264;
  if (sDevice.codecs & 2) offered[n++] = kNVENCCodecHEVC;
  return Fill(offered, n, items, size, count);
}

// The codec is ignored here because both profile lists have the same length.
NVENCSTATUS TARNIX_NVENC_CALL GetProfileCount(void* encoder, NVENCGuid, uint32_t* count) {
  if (!IsEncoder(encoder) || count == nullptr) return 3;
  *count = sDevice.profileCount;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL GetProfiles(void* encoder, NVENCGuid codec, NVENCGuid* items, uint32_t size,
                                          uint32_t* count) {
  if (!IsEncoder(encoder)) return 3;
  // Any codec other than HEVC gets the H.264 list; an unknown one is not refused.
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
  // Capped at the four slots of the array.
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
  // Capped at the table's nine GUIDs, whatever count the test configured.
  return Fill(kPresets, sDevice.presetCount < 9 ? sDevice.presetCount : 9u, items, size, count);
}

NVENCSTATUS TARNIX_NVENC_CALL GetCaps(void* encoder, NVENCGuid, NV_ENC_CAPS_PARAM* param, int32_t* value) {
  if (!IsEncoder(encoder) || param == nullptr || value == nullptr) return 3;
  if (param->version != kNVENCCapsParamVersion) return 15;
  char line[48];
  std::snprintf(line, sizeof(line), "nvEncGetEncodeCaps %u", param->capsToQuery);
  // Logged before the answer is chosen, so failed width queries appear in the call log too.
  Record(line);
  switch (param->capsToQuery) {
    // Width and height (16 and 17) come from fields of their own, so setting them through "cap" in
    // FakeNVENCSet has no effect.
    case 16:
      if (sDevice.widthStatus != kNVENCSuccess) return sDevice.widthStatus;
      *value = sDevice.maxWidth;
      return kNVENCSuccess;
    case 17:
      *value = sDevice.maxHeight;
      return kNVENCSuccess;
    default: {
      // A capability nobody configured answers 0 with success, so it reads as not supported and
      // not as an error.
      const auto found = sDevice.caps.find(param->capsToQuery);
      *value = found != sDevice.caps.end() ? found->second : 0;
      return kNVENCSuccess;
    }
  }
}


// The event handles of the session's platform layer: a Win32 event, or an
// eventfd descriptor plus one.
void SignalEvent(void* event) {
#if defined(_WIN32)
  SetEvent(static_cast<HANDLE>(event));
#else
  // An eventfd takes writes of exactly eight bytes and adds the value to its counter; adding 1
  // wakes a waiter.
  const uint64_t one = 1;
  // The handle is the descriptor plus one, so that descriptor 0 does not become a null pointer:
  // handle 8 means descriptor 7.
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(event) - 1);
  // There is no status to return, so a failed write is left as a line in the call log, where a
  // test comparing the log will notice it.
  if (write(fd, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one))) Record("signal failed");
#endif
}

NVENCSTATUS TARNIX_NVENC_CALL GetPresetConfig(void* encoder, NVENCGuid codec, NVENCGuid, NV_ENC_PRESET_CONFIG* cfg) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || cfg == nullptr) return 3;
  // The outer block and the configuration inside it carry separate version words, and the caller
  // has to set both before the call.
  if (cfg->version != kNVENCPresetConfigVersion || cfg->presetCfg.version != kNVENCConfigVersion) return 15;
  Record("nvEncGetEncodePresetConfig");
  if (sDevice.presetConfigStatus != kNVENCSuccess) return sDevice.presetConfigStatus;
  // A recognisable preset: GOP 250, no B pictures, CBR, level 51.
  NV_ENC_CONFIG& c = cfg->presetCfg;
  // Just the fields below are written; the rest of the configuration keeps what the caller passed
  // in, so the caller has to clear it first.
  c.gopLength = 250;
  c.frameIntervalP = 1;
  c.rcParams.rateControlMode = 2;
  c.mvPrecision = 3;
  // The level lives in the codec's own part of the configuration, so the codec decides where it
  // goes: 120 for HEVC, 51 for H.264.
  if (codec == kNVENCCodecHEVC) {
    c.encodeCodecConfig.hevcConfig.level = 120;
  } else {
    c.encodeCodecConfig.h264Config.level = 51;
  }
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL InitializeEncoder(void* encoder, NV_ENC_INITIALIZE_PARAMS* params) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || params == nullptr || params->encodeConfig == nullptr) return 8;
  if (params->version != kNVENCInitializeParamsVersion || params->encodeConfig->version != kNVENCConfigVersion)
    return 15;
  // Logged after validation, unlike the opening call: a call with wrong parameters or versions
  // leaves no line, while a configured failure does.
  Record("nvEncInitializeEncoder");
  if (sDevice.initStatus != kNVENCSuccess) return sDevice.initStatus;
  sState.initialized = true;
  // From here on encoding and reconfiguring are accepted. Both blocks are copied so tests can read
  // them back through FakeNVENCLastConfiguration.
  sState.lastInit = *params;
  sState.lastConfig = *params->encodeConfig;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL ReconfigureEncoder(void* encoder, NV_ENC_RECONFIGURE_PARAMS* params) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || params == nullptr || params->reInitEncodeParams.encodeConfig == nullptr) return 8;
  if (params->version != kNVENCReconfigureParamsVersion) return 15;
  // Reconfiguring needs an earlier successful initialisation; otherwise the call is refused and
  // not counted.
  if (!sState.initialized) return 9;
  Record("nvEncReconfigureEncoder");
  ++sState.reconfigures;
  sState.lastReconfigure = *params;
  // The embedded initialisation replaces the stored one, so the last configuration is the one in
  // force however it was set. The whole reconfigure block is kept as well.
  sState.lastInit = params->reInitEncodeParams;
  sState.lastConfig = *params->reInitEncodeParams.encodeConfig;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL CreateInputBuffer(void* encoder, NV_ENC_CREATE_INPUT_BUFFER* params) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || params == nullptr) return 8;
  // Accepts sizes from 1 to 8192 in both directions. The upper limit is fixed and does not follow
  // the device's configured maximum width and height.
  if (params->version != kNVENCBufferParamsVersion || params->width == 0 || params->height == 0 ||
      params->width > 8192 || params->height > 8192)
    return 8;
  char line[96];
  std::snprintf(line, sizeof(line), "nvEncCreateInputBuffer %ux%u heap %u format %X", params->width, params->height,
                params->memoryHeap, params->bufferFmt);
  Record(line);
  // Allocated after every check has passed, so a refused call leaks nothing. The state owns the
  // buffer until DestroyInputBuffer; 1920x1080 takes 8,294,400 zeroed bytes.
  auto* input = new FakeInput;
  // Room for any listed format: at most four bytes a pixel.
  input->bytes.assign(static_cast<size_t>(params->width) * params->height * 4, 0);
  params->inputBuffer = input;
  sState.inputs[input] = input;
  return kNVENCSuccess;
}

// The lookup comes before the delete, so a second destroy of the same handle gets status 8 and no
// double free. The lock flag is not considered.
NVENCSTATUS TARNIX_NVENC_CALL DestroyInputBuffer(void* encoder, void* buffer) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || sState.inputs.count(buffer) == 0) return 8;
  delete sState.inputs[buffer];
  sState.inputs.erase(buffer);
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL LockInputBuffer(void* encoder, NV_ENC_LOCK_INPUT_BUFFER* params) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || params == nullptr || sState.inputs.count(params->inputBuffer) == 0) return 8;
  FakeInput* input = sState.inputs[params->inputBuffer];
  input->locked = true;
  // The vector is not resized after creation, so the pointer stays good until the buffer is
  // destroyed.
  params->bufferDataPtr = input->bytes.data();
  params->pitch = 0xDEAD;  // not to be used
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL UnlockInputBuffer(void* encoder, void* buffer) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || sState.inputs.count(buffer) == 0) return 8;
  // Makes the buffer acceptable to EncodePicture again; unlocking one that is not locked succeeds
  // as well.
  sState.inputs[buffer]->locked = false;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL CreateBitstreamBuffer(void* encoder, NV_ENC_CREATE_BITSTREAM_BUFFER* params) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || params == nullptr || params->version != kNVENCBufferParamsVersion) return 8;
  char line[64];
  // The size is logged in hexadecimal, which matters when a test compares the line.
  std::snprintf(line, sizeof(line), "nvEncCreateBitstreamBuffer %X heap %u", params->size, params->memoryHeap);
  Record(line);
  auto* bitstream = new FakeBitstream;
  bitstream->bytes.assign(params->size, 0);
  params->bitstreamBuffer = bitstream;
  sState.bitstreams[bitstream] = bitstream;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL DestroyBitstreamBuffer(void* encoder, void* buffer) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || sState.bitstreams.count(buffer) == 0) return 8;
  delete sState.bitstreams[buffer];
  sState.bitstreams.erase(buffer);
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL LockBitstream(void* encoder, NV_ENC_LOCK_BITSTREAM* params) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || params == nullptr || sState.bitstreams.count(params->outputBitstream) == 0) return 8;
  if (params->version != kNVENCBufferParamsVersion) return 15;
  // The configured failure returns before the buffer is marked locked, so the caller has nothing
  // to unlock and the buffer can still be encoded into.
  if (sDevice.lockBitstreamStatus != kNVENCSuccess) return sDevice.lockBitstreamStatus;
  FakeBitstream* bitstream = sState.bitstreams[params->outputBitstream];
  bitstream->locked = true;
  params->bitstreamBufferPtr = bitstream->bytes.data();
  // The filled length, not the capacity. The time stamp below is the one given with the picture,
  // which lets the consumer match output to input.
  params->bitstreamSizeInBytes = bitstream->used;
  params->outputTimeStamp = bitstream->timestamp;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL UnlockBitstream(void* encoder, void* buffer) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || sState.bitstreams.count(buffer) == 0) return 8;
  // Frees the buffer for the next picture; until then EncodePicture refuses to write into it.
  sState.bitstreams[buffer]->locked = false;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL RegisterAsyncEvent(void* encoder, NV_ENC_EVENT_PARAMS* params) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || params == nullptr || params->completionEvent == nullptr) return 8;
  if (params->version != kNVENCBufferParamsVersion) return 15;
  // The map's operator[] starts a new event at 0, so the first registration makes it 1.
  ++sState.events[params->completionEvent];
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL UnregisterAsyncEvent(void* encoder, NV_ENC_EVENT_PARAMS* params) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || params == nullptr || sState.events.count(params->completionEvent) == 0) return 8;
  // The entry goes away at 0, because EncodePicture tests for the key's presence and would
  // otherwise still accept the event.
  if (--sState.events[params->completionEvent] == 0) sState.events.erase(params->completionEvent);
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL RegisterResource(void* encoder, NV_ENC_REGISTER_RESOURCE* params) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || params == nullptr || params->resourceToRegister == nullptr) return 8;
  if (params->version != kNVENCRegisterResourceVersion) return 15;
  char line[96];
  std::snprintf(line, sizeof(line), "nvEncRegisterResource type %u %ux%u pitch %u", params->resourceType,
                params->width, params->height, params->pitch);
  Record(line);
  // The copy is shallow: the resource itself stays the caller's and must outlive the pictures
  // encoded from it.
  auto* registration = new FakeRegistration{*params};
  params->registeredResource = registration;
  sState.registrations[registration] = registration;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL UnregisterResource(void* encoder, void* registered) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || sState.registrations.count(registered) == 0) return 8;
  Record("nvEncUnregisterResource");
  delete sState.registrations[registered];
  sState.registrations.erase(registered);
  return kNVENCSuccess;
}

// A mapped handle is a fresh byte of its own, so each mapping is told apart.
NVENCSTATUS TARNIX_NVENC_CALL MapInputResource(void* encoder, NV_ENC_MAP_INPUT_RESOURCE* params) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || params == nullptr || sState.registrations.count(params->registeredResource) == 0)
    return 8;
  if (params->version != kNVENCMapInputResourceVersion) return 15;
  // Two mappings of one registration get two handles, and each has to be unmapped by itself. The
  // byte's content is not used.
  void* mapped = new char(0);
  sState.mapped[mapped] = sState.registrations[params->registeredResource];
  params->mappedResource = mapped;
  // The same format is reported whatever was registered.
  params->mappedBufferFmt = 1;
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL UnmapInputResource(void* encoder, void* mapped) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || sState.mapped.count(mapped) == 0) return 8;
  // Cast back to the type it was allocated with, as deleting through a void pointer is undefined.
  // The registration stays.
  delete static_cast<char*>(mapped);
  sState.mapped.erase(mapped);
  return kNVENCSuccess;
}

// Copies the raw bytes in the machine's own byte order and without padding, so a test reading the
// numbers back has to do the same.
void AppendBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// A picture's bitstream: "PIC", the picture number (from 1), the input
// time stamp and the first 16 bytes of the input's plane 0 (of system
// memory buffers and CUDA device pointers, which the stand-in CUDA driver
// keeps in host memory; zero for Direct3D resources).
NVENCSTATUS TARNIX_NVENC_CALL EncodePicture(void* encoder, NV_ENC_PIC_PARAMS* params) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  if (!IsEncoder(encoder) || params == nullptr) return 8;
  if (params->version != kNVENCPicParamsVersion) return 15;
  if (!sState.initialized) return 9;
  // Answered before events and buffers are looked at and without changing them: no picture number
  // is used and no event fires, so the caller can repeat the same call. With busy at 2, two calls
  // get 18 and the third encodes; -1 is not counted down and so never ends.
  if (sDevice.busy != 0) {
    if (sDevice.busy > 0) --sDevice.busy;
    Record("nvEncEncodePicture busy");
    return 18;
  }
  // Applies to the end-of-stream call as well, which also reports its completion through an event.
  if (sState.events.count(params->completionEvent) == 0) return 8;
  // End of stream needs no input or output buffer and produces no bitstream; it goes straight on
  // to the event.
  if ((params->encodePicFlags & kNVENCPicFlagEOS) != 0) {
    Record("nvEncEncodePicture EOS");
  } else {
    if (sState.bitstreams.count(params->outputBitstream) == 0) return 8;
    uint8_t plane[16] = {};
    // The input handle may be a system memory buffer or a mapped resource; the map that knows it
    // decides. A registered resource that was not mapped is in neither and is refused.
    if (sState.inputs.count(params->inputBuffer) != 0) {
      FakeInput* input = sState.inputs[params->inputBuffer];
      if (input->locked) return 8;
      std::memcpy(plane, input->bytes.data(), input->bytes.size() < sizeof(plane) ? input->bytes.size() : sizeof(plane));
    } else if (sState.mapped.count(params->inputBuffer) != 0) {
      const NV_ENC_REGISTER_RESOURCE& registered = sState.mapped[params->inputBuffer]->params;
      // Type 1 is the case whose address can be read as host memory. Other types hold interface
      // pointers, whose bytes are not picture data.
      if (registered.resourceType == 1) std::memcpy(plane, registered.resourceToRegister, sizeof(plane));
    } else {
      return 8;
    }
    FakeBitstream* bitstream = sState.bitstreams[params->outputBitstream];
    // A locked bitstream is still being read by the consumer, so overwriting it would corrupt the
    // earlier picture.
    if (bitstream->locked) return 8;
    // Counted after the last refusal, so the numbers in the bitstreams run without gaps.
    const uint32_t number = ++sState.pictures;
    std::vector<uint8_t> bytes;
    // Layout: "PIC" at 0, the number at 3, the eight-byte time stamp at 7 and the plane bytes at
    // 15, 31 bytes in all.
    AppendBytes(bytes, "PIC", 3);
    AppendBytes(bytes, &number, sizeof(number));
    AppendBytes(bytes, &params->inputTimeStamp, sizeof(params->inputTimeStamp));
    AppendBytes(bytes, plane, sizeof(plane));
    std::memcpy(bitstream->bytes.data(), bytes.data(), bytes.size());
    bitstream->used = static_cast<uint32_t>(bytes.size());
    bitstream->timestamp = params->inputTimeStamp;
    char line[128];
    std::snprintf(line, sizeof(line), "nvEncEncodePicture %u %ux%u pitch %u format %X struct %u slice %u/%u",
                  number, params->inputWidth, params->inputHeight, params->inputPitch, params->bufferFmt,
                  params->pictureStruct, params->codecPicParams.h264PicParams.sliceMode,
                  params->codecPicParams.h264PicParams.sliceModeData);
    Record(line);
  }
  // The bitstream is already complete at this point; being late delays just the signal, so tests
  // can hold several pictures in flight.
  if (sDevice.late) {
    sState.pending.push_back(params->completionEvent);
  } else {
    SignalEvent(params->completionEvent);
  }
  return kNVENCSuccess;
}

NVENCSTATUS TARNIX_NVENC_CALL DestroyEncoder(void* encoder) {
  if (!IsEncoder(encoder)) return 3;
  Record("nvEncDestroyEncoder");
  --sLiveEncoders;
  // The next encoder has to be initialised afresh. Buffers, events and registrations are left in
  // the state on purpose of counting: FakeNVENCLive still reports whatever the session did not
  // release.
  sState.initialized = false;
  return kNVENCSuccess;
}

}  // namespace

FAKE_NVENC_EXPORT NVENCSTATUS TARNIX_NVENC_CALL
NvEncodeAPICreateInstance(NV_ENCODE_API_FUNCTION_LIST* functions) {
  if (functions == nullptr) return 6;
  char line[64];
  std::snprintf(line, sizeof(line), "NvEncodeAPICreateInstance %08X", functions->version);
  // Logged first, so the version word is visible even when the call then fails.
  Record(line);
  if (sCreateStatus != kNVENCSuccess) return sCreateStatus;
  if (functions->version != kNVENCFunctionListVersion) return 15;
  // Entries stay untyped here too; the later stand-ins replace each one the
  // back-end calls with a recording implementation of its own.
  NVENCEntry* entries = &functions->nvEncOpenEncodeSessionEx;
  // The number of entries is the byte distance from the first entry to the reserved block divided
  // by the size of an entry, so it follows the structure. It relies on the entries lying side by
  // side between those two members.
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
  functions->nvEncGetEncodePresetConfig = reinterpret_cast<void*>(&GetPresetConfig);
  functions->nvEncInitializeEncoder = reinterpret_cast<void*>(&InitializeEncoder);
  functions->nvEncReconfigureEncoder = reinterpret_cast<void*>(&ReconfigureEncoder);
  functions->nvEncCreateInputBuffer = reinterpret_cast<void*>(&CreateInputBuffer);
  functions->nvEncDestroyInputBuffer = reinterpret_cast<void*>(&DestroyInputBuffer);
  functions->nvEncLockInputBuffer = reinterpret_cast<void*>(&LockInputBuffer);
  functions->nvEncUnlockInputBuffer = reinterpret_cast<void*>(&UnlockInputBuffer);
  functions->nvEncCreateBitstreamBuffer = reinterpret_cast<void*>(&CreateBitstreamBuffer);
  functions->nvEncDestroyBitstreamBuffer = reinterpret_cast<void*>(&DestroyBitstreamBuffer);
  functions->nvEncLockBitstream = reinterpret_cast<void*>(&LockBitstream);
  functions->nvEncUnlockBitstream = reinterpret_cast<void*>(&UnlockBitstream);
  functions->nvEncEncodePicture = reinterpret_cast<void*>(&EncodePicture);
  functions->nvEncRegisterAsyncEvent = reinterpret_cast<void*>(&RegisterAsyncEvent);
  functions->nvEncUnregisterAsyncEvent = reinterpret_cast<void*>(&UnregisterAsyncEvent);
  functions->nvEncRegisterResource = reinterpret_cast<void*>(&RegisterResource);
  functions->nvEncUnregisterResource = reinterpret_cast<void*>(&UnregisterResource);
  functions->nvEncMapInputResource = reinterpret_cast<void*>(&MapInputResource);
  functions->nvEncUnmapInputResource = reinterpret_cast<void*>(&UnmapInputResource);
  return kNVENCSuccess;
}

// Applies to later create calls; a function list already handed out keeps working.
FAKE_NVENC_EXPORT void FakeNVENCConfigure(NVENCSTATUS createStatus) {
  sCreateStatus = createStatus;
}
// The stand-in device for the encoders opened from now on.
FAKE_NVENC_EXPORT void FakeNVENCConfigureDevice(NVENCSTATUS openStatus, int32_t codecs, uint32_t presetCount,
                                                NVENCSTATUS widthStatus) {
  // Changes these four settings and leaves the others, such as formats and capabilities, as
  // earlier calls set them.
  sDevice.openStatus = openStatus;
  sDevice.codecs = codecs;
  sDevice.presetCount = presetCount;
  sDevice.widthStatus = widthStatus;
}
// A test can compare this with 0 to see that every opened session was destroyed.
FAKE_NVENC_EXPORT int32_t FakeNVENCLiveEncoders() { return sLiveEncoders; }
FAKE_NVENC_EXPORT void FakeNVENCReset() {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  sCreateStatus = kNVENCSuccess;
  // Back to the defaults, including the capability map. Live encoders and the objects they hold
  // are not touched, so they remain valid and counted across a reset.
  sDevice = FakeDevice{};
  sCalls.clear();
  sState.pictures = 0;
  sState.reconfigures = 0;
  // Held-back events are forgotten without being signalled, so a thread still waiting for one
  // would not wake.
  sState.pending.clear();
}
// Read while no other thread encodes.
FAKE_NVENC_EXPORT const char* FakeNVENCCalls() { return sCalls.c_str(); }

// The device's behaviour from now on: "cap" (the capability number in
// index), "init", "presetConfig" and "lockBitstream" (statuses), "busy"
// (encode calls answered busy, -1 for all), "late" (events held back
// until FakeNVENCReleaseLate).
FAKE_NVENC_EXPORT void FakeNVENCSet(const char* what, int64_t index, int64_t value) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  // Made a string so that == compares the text and not the pointers. A name that matches nothing
  // changes nothing.
  const std::string name = what;
  if (name == "cap") sDevice.caps[static_cast<uint32_t>(index)] = static_cast<int32_t>(value);
  if (name == "init") sDevice.initStatus = static_cast<NVENCSTATUS>(value);
  if (name == "presetConfig") sDevice.presetConfigStatus = static_cast<NVENCSTATUS>(value);
  if (name == "lockBitstream") sDevice.lockBitstreamStatus = static_cast<NVENCSTATUS>(value);
  if (name == "busy") sDevice.busy = value;
  if (name == "late") sDevice.late = value != 0;
}
// The input formats the device lists (at most four).
FAKE_NVENC_EXPORT void FakeNVENCSetFormats(const NVENCBufferFormat* formats, uint32_t count) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  // A larger count is cut to 4. Slots past the count become 0, and the caller's array is not read
  // beyond the count.
  sDevice.formatCount = count < 4 ? count : 4;
  for (uint32_t i = 0; i < 4; ++i) sDevice.formats[i] = i < sDevice.formatCount ? formats[i] : 0;
}
// Signals the events held back, oldest first; the number signalled.
FAKE_NVENC_EXPORT int32_t FakeNVENCReleaseLate(int32_t count) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  int32_t done = 0;
  // Stops early when nothing is left: with three events held and a count of 5, three are signalled
  // and 3 is returned.
  while (done < count && !sState.pending.empty()) {
    SignalEvent(sState.pending.front());
    sState.pending.erase(sState.pending.begin());
    ++done;
  }
  return done;
}
// How many objects of a kind the encoder holds: "inputs", "bitstreams",
// "events", "registrations", "mapped"; -1 for other names.
FAKE_NVENC_EXPORT int32_t FakeNVENCLive(const char* what) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  const std::string name = what;
  if (name == "inputs") return static_cast<int32_t>(sState.inputs.size());
  if (name == "bitstreams") return static_cast<int32_t>(sState.bitstreams.size());
  // Distinct events, not registrations: one registered twice counts once.
  if (name == "events") return static_cast<int32_t>(sState.events.size());
  if (name == "registrations") return static_cast<int32_t>(sState.registrations.size());
  if (name == "mapped") return static_cast<int32_t>(sState.mapped.size());
  return -1;
}
// The last initialisation or reconfiguration the encoder took, and how
// often it was reconfigured.
FAKE_NVENC_EXPORT uint32_t FakeNVENCLastConfiguration(NV_ENC_INITIALIZE_PARAMS* init, NV_ENC_CONFIG* config,
                                                      NV_ENC_RECONFIGURE_PARAMS* reconfigure) {
  std::lock_guard<std::recursive_mutex> hold(sGuard);
  // Any of the three outputs may be null when the test does not need it. The encodeConfig pointer
  // inside init is the session's own; the configuration to look at is the separate copy.
  if (init != nullptr) *init = sState.lastInit;
  if (config != nullptr) *config = sState.lastConfig;
  if (reconfigure != nullptr) *reconfigure = sState.lastReconfigure;
  return sState.reconfigures;
}
