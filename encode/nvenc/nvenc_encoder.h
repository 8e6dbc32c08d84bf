#pragma once
// One open NVENC encode session on one device: opened through a device link,
// checked for the wanted codec, with the profiles, input formats and presets
// the device offers for that codec. Encoding sessions share an encoder.
#include <cstdint>

#include "encode/nvenc/nvenc_device_link.h"
#include "encode/nvenc/nvenc_encoder_api.h"
#include "frames/abstract_frame_device_set.h"

class NVidiaVideoEncoder : public CCountedObject {
 public:
  enum Preset : int32_t { kPresetNone = 0 };
  enum Profile : int32_t { kProfileNone = 0 };

  // Opens a session on the link's device for codec; throws the NVENC
  // result (0x8BF30000 | status): 1 no link, 2 a link without device, the
  // open call's status, 12 codec not offered, or a failing query's status.
  NVidiaVideoEncoder(const NVidiaDeviceLinkPtr& link, const NVENCGuid& codec);
  // An H.264 encoder, as the registered creator makes it.
  explicit NVidiaVideoEncoder(const NVidiaDeviceLinkPtr& link) : NVidiaVideoEncoder(link, kNVENCCodecH264) {}
  ~NVidiaVideoEncoder() override;
  NVidiaVideoEncoder(const NVidiaVideoEncoder&) = delete;
  NVidiaVideoEncoder& operator=(const NVidiaVideoEncoder&) = delete;

  // The runtime's status; value is 0 when the query fails.
  NVENCSTATUS GetCaps(uint32_t capability, int32_t& value) const;
  // 1920 x 1088 where the device answers nothing usable.
  void GetMaxEncodeSize(int32_t& width, int32_t& height) const;
  // A mask of rate control modes; 3 where the device answers nothing.
  uint32_t GetRateControlModes() const;
  bool IsCapabilitySupported(uint32_t capability) const;
  // Index in the device's lists, or -1 (also for none and unknown values).
  int32_t FindPresetIndex(int32_t preset) const;
  int32_t FindProfileIndex(int32_t profile) const;
  bool SupportsInputFormat(NVENCBufferFormat format) const;

  // The GUIDs that presets and profiles name; all-zero for none.
  static NVENCGuid PresetGuid(int32_t preset);
  static NVENCGuid ProfileGuid(int32_t profile, const NVENCGuid& codec);

  // A link for a frame device of a kind NVENC can open, else null (a link
  // that cannot be made is logged).
  static NVidiaDeviceLinkPtr DeriveDeviceLink(const CAbstractFrameDevicePtr& frameDevice, const UAbstractHubPtr& hub,
                                              const NVidiaVideoLibraryPtr& library);

  // A link on a device of the hub's device set: the given frame type first
  // (unless 0), then CUDA, Direct3D 9 and Direct3D 11. Without a hub the
  // application's hub is taken (made for the library's logger, else the
  // global one); without an adapter ID the first fitting adapter of the
  // statics. Throws E_FAIL when no type yields a link.
  static NVidiaDeviceLinkPtr MakeDeviceLink(CAbstractFrameType type, const UAbstractHubPtr& hub,
                                            const CAbstractAdapterIDPtr& adapterID,
                                            const NVidiaVideoLibraryPtr& library);
  // One type's try; null when it yields no link. Direct3D 9 on a hub whose
  // reference device is on the adapter takes that device.
  static NVidiaDeviceLinkPtr MakeDeviceLinkForType(CAbstractFrameType type, const UAbstractHubPtr& hub,
                                                   const CAbstractAdapterIDPtr& adapterID,
                                                   const NVidiaVideoLibraryPtr& library, bool searchAllowed,
                                                   const CAbstractFrameDeviceSetPtr& deviceSet);

  const NVidiaDeviceLinkPtr& GetLink() const { return link; }
  void* GetHandle() const { return encoder; }
  const NVENCGuid& GetCodec() const { return codec; }
  uint32_t GetPresetCount() const { return presetCount; }
  uint32_t GetInputFormatCount() const { return inputFormatCount; }
  // The listed GUID at an index; all-zero outside the list.
  NVENCGuid GetPreset(int32_t index) const {
    return index >= 0 && static_cast<uint32_t>(index) < presetCount ? presets[index] : NVENCGuid{};
  }
  NVENCGuid GetProfile(int32_t index) const {
    return index >= 0 && static_cast<uint32_t>(index) < profileCount ? profiles[index] : NVENCGuid{};
  }
  const NV_ENCODE_API_FUNCTION_LIST& Functions() const { return link->GetLibrary()->Functions(); }

 private:
  NVENCSTATUS Open();
  void FreeLists();

  NVidiaDeviceLinkPtr link;
  void* encoder = nullptr;
  NVENCGuid codec;
  uint32_t profileCount = 0;
  NVENCGuid* profiles = nullptr;
  uint32_t inputFormatCount = 0;
  NVENCBufferFormat* inputFormats = nullptr;
  uint32_t presetCount = 0;
  NVENCGuid* presets = nullptr;
};

using NVidiaVideoEncoderPtr = CCountedPtr<NVidiaVideoEncoder>;
