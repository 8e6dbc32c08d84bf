/*
 * Opens an NVENC session through a device link, reads what the device offers for one codec, and
 * finds or makes the links such a session needs. The constructor runs Open, which checks the codec
 * and fills three lists of profiles, input formats and presets; the look-ups then search those
 * lists without calling the runtime again. Capability questions do go to the runtime each time.
 * The static functions work before any encoder exists: they choose a hub, an adapter and a device,
 * and wrap the device in a link. The runtime's functions are reached through the link's library,
 * so the link has to outlive the session.
 */
#include "encode/nvenc/nvenc_encoder.h"

#include <cstdlib>

#include "encode/nvenc/nvenc_results.h"
#include "encode/nvenc/nvenc_signatures.h"
#include "frames/abstract_frame_device_set.h"

namespace {


// Far more than any device lists; a larger count is not believed.
constexpr uint32_t kMaxListedItems = 4096;

// Capability numbers as the runtime defines them; they are passed on unchanged in capsToQuery.
constexpr uint32_t kCapsRateControlModes = 1;
constexpr uint32_t kCapsWidthMax = 16;
constexpr uint32_t kCapsHeightMax = 17;

// Indexed by the preset number, so the order of the entries is part of the interface. Entry 0 is
// the empty GUID for no preset, and 1 to 9 are the valid numbers.
constexpr NVENCGuid kPresetGuids[] = {
    {},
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

constexpr NVENCGuid kProfileAutoSelect{0xBFD6F8E7, 0x233C, 0x4341, {0x8B, 0x3E, 0x48, 0x18, 0x52, 0x38, 0x03, 0xF4}};

// Indexed by the profile number, which means the same row in the HEVC table below. An empty entry
// marks a number that the codec has no profile for: number 10 is empty here but filled for HEVC.
constexpr NVENCGuid kH264ProfileGuids[] = {
    {},
    kProfileAutoSelect,
    {0x0727BCAA, 0x78C4, 0x4C83, {0x8C, 0x2F, 0xEF, 0x3D, 0xFF, 0x26, 0x7C, 0x6A}},
    {0x60B5C1D4, 0x67FE, 0x4790, {0x94, 0xD5, 0xC4, 0x72, 0x6D, 0x7B, 0x6E, 0x6D}},
    {0xE7CBC309, 0x4F7A, 0x4B89, {0xAF, 0x2A, 0xD5, 0x37, 0xC9, 0x2B, 0xE3, 0x10}},
    {0x7AC663CB, 0xA598, 0x4960, {0xB8, 0x44, 0x33, 0x9B, 0x26, 0x1A, 0x7D, 0x52}},
    {0x40847BF5, 0x33F7, 0x4601, {0x90, 0x84, 0xE8, 0xFE, 0x3C, 0x1D, 0xB8, 0xB7}},
    {0xCE788D20, 0xAAA9, 0x4318, {0x92, 0xBB, 0xAC, 0x7E, 0x85, 0x8C, 0x8D, 0x36}},
    {0xAEC1BD87, 0xE85B, 0x48F2, {0x84, 0xC3, 0x98, 0xBA, 0x62, 0x85, 0x50, 0x72}},
    {0xB405AFAC, 0xF32B, 0x417B, {0x89, 0xC4, 0x9A, 0xBE, 0xED, 0x3E, 0x59, 0x78}},
    {},
};

// Only numbers 1, 3 and 10 are filled. Profile 2, for example, gives a GUID for H.264 and an empty
// one here, so looking it up on an HEVC encoder ends in -1.
constexpr NVENCGuid kHEVCProfileGuids[] = {
    {},
    kProfileAutoSelect,
    {},
    {0xB514C39A, 0xB55B, 0x40FA, {0x87, 0x8F, 0xF1, 0x25, 0x3B, 0x4D, 0xFD, 0xEC}},
    {},
    {},
    {},
    {},
    {},
    {},
    {0xFA4D2B6C, 0x3A5B, 0x411A, {0x80, 0x18, 0x0A, 0x3F, 0x5E, 0x3C, 0x9B, 0xE5}},
};
// ProfileGuid checks the range against the H.264 table alone and then indexes either one, so a
// shorter HEVC table would be read past its end.
static_assert(std::size(kH264ProfileGuids) == std::size(kHEVCProfileGuids));

// Asks a count, then fills a zeroed array of count + 1 items. The count
// the fill call reports back never exceeds the array it was given.
template <typename Item, typename CountCall, typename FillCall>
NVENCSTATUS QueryList(uint32_t& count, Item*& items, CountCall countCall, FillCall fillCall) {
  uint32_t asked = 0;
  NVENCSTATUS status = countCall(&asked);
  if (status != kNVENCSuccess) return status;
  if (asked > kMaxListedItems) return kNVENCErrOutOfMemory;
  // The extra item keeps the request above zero bytes, so a null result means lack of memory and
  // not an empty list.
  items = static_cast<Item*>(std::calloc(asked + 1, sizeof(Item)));
  if (items == nullptr) return kNVENCErrOutOfMemory;
  uint32_t filled = 0;
  status = fillCall(items, asked, &filled);
  if (status != kNVENCSuccess) return status;
  // Takes the smaller number. With 3 asked for, a reported 5 gives 3 and a reported 2 gives 2, so
  // no reader goes past what was filled.
  count = filled < asked ? filled : asked;
  return kNVENCSuccess;
}

}  // namespace

NVidiaVideoEncoder::NVidiaVideoEncoder(const NVidiaDeviceLinkPtr& link, const NVENCGuid& codec)
    : link(link), codec(codec) {
  // A constructor that throws does not get its destructor run, so everything Open acquired before
  // failing is released here by hand: the lists filled so far and the session, if one was opened.
  const NVENCSTATUS status = Open();
  if (status != kNVENCSuccess) {
    FreeLists();
    // Functions() goes through the link, so a null link has to be ruled out before the entry is
    // looked up.
    if (encoder != nullptr && link != nullptr) {
      if (auto destroy = NVENCEntryAs<NvEncDestroyEncoder_Fn>(Functions().nvEncDestroyEncoder)) destroy(encoder);
    }
    encoder = nullptr;
    ThrowIfFailed(MakeNVENCResult(status));
    throw static_cast<int>(MakeNVENCResult(status));  // only where throwing is disabled
  }
}

// The body runs before the members are destroyed, so the link and its library are still there for
// the destroy call. A constructed encoder has a link, hence no check for one here.
NVidiaVideoEncoder::~NVidiaVideoEncoder() {
  FreeLists();
  if (encoder != nullptr) {
    if (auto destroy = NVENCEntryAs<NvEncDestroyEncoder_Fn>(Functions().nvEncDestroyEncoder)) destroy(encoder);
  }
}

// Resets pointers and counts together, so a second call does no harm and a look-up sees empty
// lists rather than freed memory. Freeing a null pointer is allowed, which covers lists that were
// never filled.
void NVidiaVideoEncoder::FreeLists() {
  std::free(profiles);
  std::free(inputFormats);
  std::free(presets);
  profiles = nullptr;
  inputFormats = nullptr;
  presets = nullptr;
  profileCount = inputFormatCount = presetCount = 0;
}

// Works in a fixed order: open the session, resolve the query entries, check the codec, then fill
// the lists. It releases only its local codec list; on failure the constructor cleans up the
// members.
NVENCSTATUS NVidiaVideoEncoder::Open() {
  if (link == nullptr) return kNVENCErrNoEncodeDevice;
  NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS params;
  // Clears the reserved fields as well, so the runtime gets no stray stack values in them.
  std::memset(&params, 0, sizeof(params));
  params.version = kNVENCOpenSessionParamsVersion;
  params.apiVersion = kNVENCApiVersion;
  void* device = nullptr;
  // The link supplies both the kind of device and its handle, which keeps this function free of
  // any CUDA or Direct3D case.
  if (!link->GetEncodeDevice(params.deviceType, device)) return kNVENCErrUnsupportedDevice;
  params.device = device;

  const NV_ENCODE_API_FUNCTION_LIST& f = Functions();
  auto open = NVENCEntryAs<NvEncOpenEncodeSessionEx_Fn>(f.nvEncOpenEncodeSessionEx);
  if (open == nullptr) return kNVENCErrUnimplemented;
  const NVENCSTATUS opened = open(&params, &encoder);
  if (opened != kNVENCSuccess) {
    encoder = nullptr;
    LogPrintf(link->GetLibrary()->GetLogger(), "NVidiaVideoEncoder::NVidiaVideoEncoder", kLogError,
              "nvEncOpenEncodeSessionEx returned 0x%08X %s", static_cast<uint32_t>(opened),
              NVENCStatusName(opened) != nullptr ? NVENCStatusName(opened) : "");
    return opened;
  }
  // A call that reports success but returns no handle is still a failure, since every query below
  // needs the handle.
  if (encoder == nullptr) return kNVENCErrInvalidDevice;

  auto guidCount = NVENCEntryAs<NvEncGetCount_Fn>(f.nvEncGetEncodeGUIDCount);
  auto guids = NVENCEntryAs<NvEncGetGuids_Fn>(f.nvEncGetEncodeGUIDs);
  auto profileCountCall = NVENCEntryAs<NvEncGetCodecCount_Fn>(f.nvEncGetEncodeProfileGUIDCount);
  auto profileGuids = NVENCEntryAs<NvEncGetCodecGuids_Fn>(f.nvEncGetEncodeProfileGUIDs);
  auto formatCount = NVENCEntryAs<NvEncGetCodecCount_Fn>(f.nvEncGetInputFormatCount);
  auto formats = NVENCEntryAs<NvEncGetInputFormats_Fn>(f.nvEncGetInputFormats);
  auto presetCountCall = NVENCEntryAs<NvEncGetCodecCount_Fn>(f.nvEncGetEncodePresetCount);
  auto presetGuids = NVENCEntryAs<NvEncGetCodecGuids_Fn>(f.nvEncGetEncodePresetGUIDs);
  // All eight entries are checked before the first query, so a runtime that lacks one is refused
  // as a whole. The capability and destroy entries are not among them; those are checked where
  // they are used.
  if (!guidCount || !guids || !profileCountCall || !profileGuids || !formatCount || !formats ||
      !presetCountCall || !presetGuids) {
    return kNVENCErrUnimplemented;
  }

  uint32_t codecCount = 0;
  NVENCGuid* codecs = nullptr;
  NVENCSTATUS status = QueryList(
      codecCount, codecs, [&](uint32_t* n) { return guidCount(encoder, n); },
      [&](NVENCGuid* items, uint32_t size, uint32_t* n) { return guids(encoder, items, size, n); });
  bool offered = false;
  // A failed query skips the loop, and an empty list leaves offered false, so the codec counts as
  // not offered.
  for (uint32_t i = 0; status == kNVENCSuccess && i < codecCount; ++i) offered = offered || codecs[i] == codec;
  // Freed before the status is looked at, so the failing path releases the array as well.
  std::free(codecs);
  if (status != kNVENCSuccess) return status;
  if (!offered) return kNVENCErrUnsupportedParam;

  // From here the arrays are members. If a later query fails, the lists already filled stay in
  // place until the constructor frees them.
  status = QueryList(
      profileCount, profiles, [&](uint32_t* n) { return profileCountCall(encoder, codec, n); },
      [&](NVENCGuid* items, uint32_t size, uint32_t* n) { return profileGuids(encoder, codec, items, size, n); });
  if (status != kNVENCSuccess) return status;
  status = QueryList(
      inputFormatCount, inputFormats, [&](uint32_t* n) { return formatCount(encoder, codec, n); },
      [&](NVENCBufferFormat* items, uint32_t size, uint32_t* n) { return formats(encoder, codec, items, size, n); });
  if (status != kNVENCSuccess) return status;
  return QueryList(
      presetCount, presets, [&](uint32_t* n) { return presetCountCall(encoder, codec, n); },
      [&](NVENCGuid* items, uint32_t size, uint32_t* n) { return presetGuids(encoder, codec, items, size, n); });
}

// Value is defined on every path: 0 when the entry is missing, there is no session or the query
// fails, even if the runtime wrote something before it failed.
NVENCSTATUS NVidiaVideoEncoder::GetCaps(uint32_t capability, int32_t& value) const {
  value = 0;
  auto caps = NVENCEntryAs<NvEncGetEncodeCaps_Fn>(Functions().nvEncGetEncodeCaps);
  if (caps == nullptr || encoder == nullptr) return kNVENCErrUnimplemented;
  NV_ENC_CAPS_PARAM param;
  std::memset(&param, 0, sizeof(param));
  param.version = kNVENCCapsParamVersion;
  param.capsToQuery = capability;
  const NVENCSTATUS status = caps(encoder, codec, &param, &value);
  if (status != kNVENCSuccess) value = 0;
  return status;
}

// Each side falls back on its own. A device that answers 4096 for the width and fails on the
// height gives 4096 x 1088.
void NVidiaVideoEncoder::GetMaxEncodeSize(int32_t& width, int32_t& height) const {
  if (GetCaps(kCapsWidthMax, width) != kNVENCSuccess || width <= 0) width = 1920;
  if (GetCaps(kCapsHeightMax, height) != kNVENCSuccess || height <= 0) height = 1088;
}

// An empty mask is treated like a failed query, so the result has at least one bit set. The
// fallback 3 sets bits 0 and 1.
uint32_t NVidiaVideoEncoder::GetRateControlModes() const {
  int32_t modes = 0;
  if (GetCaps(kCapsRateControlModes, modes) != kNVENCSuccess || modes == 0) return 3;
  return static_cast<uint32_t>(modes);
}

// Meant for yes-or-no capabilities: a failed query reads as not supported, and any value other
// than 0, even a negative one, as supported.
bool NVidiaVideoEncoder::IsCapabilitySupported(uint32_t capability) const {
  int32_t value = 0;
  return GetCaps(capability, value) == kNVENCSuccess && value != 0;
}

// Numbers outside the table give the same empty GUID as number 0, so callers need only one test
// for both.
NVENCGuid NVidiaVideoEncoder::PresetGuid(int32_t preset) {
  if (preset < 0 || preset >= static_cast<int32_t>(std::size(kPresetGuids))) return NVENCGuid{};
  return kPresetGuids[preset];
}

// The codec picks the table, and one that is neither H.264 nor HEVC has no profiles here. For
// profile 3 the two codecs give different GUIDs.
NVENCGuid NVidiaVideoEncoder::ProfileGuid(int32_t profile, const NVENCGuid& forCodec) {
  if (profile < 0 || profile >= static_cast<int32_t>(std::size(kH264ProfileGuids))) return NVENCGuid{};
  if (forCodec == kNVENCCodecH264) return kH264ProfileGuids[profile];
  if (forCodec == kNVENCCodecHEVC) return kHEVCProfileGuids[profile];
  return NVENCGuid{};
}

// Goes from the number to its GUID and from there to the place in the device's own list, whose
// order need not follow the numbers. The result is meant for GetPreset, not for PresetGuid.
int32_t NVidiaVideoEncoder::FindPresetIndex(int32_t preset) const {
  const NVENCGuid wanted = PresetGuid(preset);
  // An empty GUID means there is no such preset, so it must not be compared with the list, where
  // an empty item would match it.
  if (wanted.IsZero()) return -1;
  for (uint32_t i = 0; i < presetCount; ++i) {
    if (presets[i] == wanted) return static_cast<int32_t>(i);
  }
  return -1;
}

// Works like the preset look-up, but the session's codec takes part: the same number can be found
// on one encoder and missing on another.
int32_t NVidiaVideoEncoder::FindProfileIndex(int32_t profile) const {
  const NVENCGuid wanted = ProfileGuid(profile, codec);
  if (wanted.IsZero()) return -1;
  for (uint32_t i = 0; i < profileCount; ++i) {
    if (profiles[i] == wanted) return static_cast<int32_t>(i);
  }
  return -1;
}

bool NVidiaVideoEncoder::SupportsInputFormat(NVENCBufferFormat format) const {
  for (uint32_t i = 0; i < inputFormatCount; ++i) {
    if (inputFormats[i] == format) return true;
  }
  return false;
}

// CUDA devices are linked here; any other kind goes to the platform's function, which may have no
// link to give. A null result covers a missing device, a kind that cannot be opened and a refused
// link, so callers can go on to the next type.
NVidiaDeviceLinkPtr NVidiaVideoEncoder::DeriveDeviceLink(const CAbstractFrameDevicePtr& frameDevice,
                                                         const UAbstractHubPtr& hub,
                                                         const NVidiaVideoLibraryPtr& library) {
  if (frameDevice == nullptr) return nullptr;
  if (frameDevice->GetFrameType() != kFrameTypeCuda) {
    return DerivePlatformDeviceLink(frameDevice, hub, library, "NVidiaVideoEncoder::DeriveDeviceLink");
  }
  NVidiaCudaDeviceLinkPtr link;
  const UlqResult result =
      NVidiaCudaDeviceLinkByValueCreator::New(link, frameDevice.DynamicCast<CCudaFrameDevice>(), library, hub);
  if (result != kResultSuccess) {
    LogRefusedLink(result, library, "NVidiaVideoEncoder::DeriveDeviceLink",
                   "NVidiaCudaDeviceLinkPtr, frameDevice.DynamicCast<CCudaFrameDevice>(), library, hub", 547);
    return nullptr;
  }
  return link;
}

NVidiaDeviceLinkPtr NVidiaVideoEncoder::MakeDeviceLinkForType(CAbstractFrameType type, const UAbstractHubPtr& hub,
                                                              const CAbstractAdapterIDPtr& adapterID,
                                                              const NVidiaVideoLibraryPtr& library,
                                                              bool searchAllowed,
                                                              const CAbstractFrameDeviceSetPtr& deviceSet) {
  // A device set passed in wins over the hub's. Without either there is nothing to take a device
  // from, and the try ends here.
  const CAbstractFrameDeviceSetPtr set =
      deviceSet != nullptr ? deviceSet : (hub != nullptr ? hub->GetDeviceSet() : nullptr);
  if (set == nullptr) return nullptr;
  if (type == kFrameTypeDirect3D9 || type == kFrameTypeDirect3D11) {
    const CAbstractFrameDevicePtr device = FindPlatformLinkDevice(type, hub, adapterID, searchAllowed, set);
    return device != nullptr ? DeriveDeviceLink(device, hub, library) : nullptr;
  }
  if (type != kFrameTypeCuda) return nullptr;
  // An adapter ID of another class becomes null here. When the caller named that adapter,
  // searching is off, so the CUDA try ends instead of moving to a different adapter.
  CCountedPtr<CCudaAdapterID> adapter(dynamic_cast<CCudaAdapterID*>(adapterID.Get()));
  if (adapter == nullptr && searchAllowed && hub != nullptr && hub->GetStatics() != nullptr) {
    // Index 0 with the unknown maker asks for the first CUDA adapter without choosing by maker.
    FindCudaAdapterID(adapter, *hub->GetStatics(), 0, kGPUManufacturerUnknown);
  }
  if (adapter == nullptr) return nullptr;
  const CAbstractFrameSpec spec(kFrameTypeCuda, adapter.Get(), kMapModeAny, kFrameSubtypeDefault);
  const CAbstractFrameDevicePtr device = set->FindOrMakeDeviceForSpec(spec, true, true);
  if (device == nullptr) return nullptr;
  return DeriveDeviceLink(device, hub, library);
}

// Tries the wanted type first and then the rest in a fixed order. A wanted Direct3D 9 gives the
// order Direct3D 9, CUDA, Direct3D 11; with kFrameTypeAny the loop alone decides. The first link
// made ends the search.
NVidiaDeviceLinkPtr NVidiaVideoEncoder::MakeDeviceLink(CAbstractFrameType type, const UAbstractHubPtr& hub,
                                                       const CAbstractAdapterIDPtr& adapterID,
                                                       const NVidiaVideoLibraryPtr& library) {
  UAbstractHubPtr chosenHub = hub;
  const auto applicationHub = GetNVENCHubHooks().applicationHub;
  // The hook is asked only when the caller gave no hub. It may itself be unset, in which case the
  // hub stays null and, with no device set passed on below, no type yields a link.
  if (chosenHub == nullptr && applicationHub != nullptr)
    chosenHub = applicationHub(library != nullptr ? library->GetLogger() : GetGlobalLogger());
  // Searching is allowed only if no adapter was named, so a named adapter is not silently swapped
  // for another one.
  const bool searchAllowed = adapterID == nullptr;
  NVidiaDeviceLinkPtr link;
  if (type != kFrameTypeAny) link = MakeDeviceLinkForType(type, chosenHub, adapterID, library, searchAllowed, nullptr);
  for (CAbstractFrameType next : {kFrameTypeCuda, kFrameTypeDirect3D9, kFrameTypeDirect3D11}) {
    if (link != nullptr) break;
    // The wanted type has already had its try above, so it is not repeated.
    if (next == type) continue;
    link = MakeDeviceLinkForType(next, chosenHub, adapterID, library, searchAllowed, nullptr);
  }
  if (link == nullptr) {
    ThrowIfFailed(kResultFail);
    throw static_cast<int>(kResultFail);  // only where throwing is disabled
  }
  return link;
}
