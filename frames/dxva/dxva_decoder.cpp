/*
 * Sets up an H.264 decoder in one pass through the constructor: device and format are chosen
 * first, then the video description and configuration, then the render targets, and last the
 * decoder over them. Each step feeds the next, so their order is fixed. A failed step throws its
 * code, and the lists borrowed from DXVA2 are freed on the way out.
 */
#include "frames/dxva/dxva_decoder.h"

#include <vector>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "frames/abstract_frame_spec.h"
#include "frames/dxva/common/dxva_video_rules.h"
#include "frames/dxva/dxva_guids.h"
#include "frames/dxva/dxva_log_text.h"
#include "frames/dxva/dxva_signatures.h"
#include "frames/dxva/dxva_video_processor.h"
#include "media/graphics_format_map.h"
#include "media/media_trait_names.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr char kDecoderConstructor[] = "CDXVADecoder::CDXVADecoder";

// The decoder devices wanted, in the order they are tried.
const GUID* const kWantedDecoders[] = {&kDXVA2ModeH264VLDWithFMOASONoFGT, &kDXVA2ModeH264E};

// A list that DXVA2 hands out, freed with CoTaskMemFree when it goes.
template <class T>
struct CTaskMemList {
  T* items = nullptr;
  UINT count = 0;
  // CoTaskMemFree accepts null, so a list that was never filled needs no check.
  ~CTaskMemList() { CoTaskMemFree(items); }
};

// Stricter than FAILED: S_FALSE and other success codes besides S_OK are turned into E_FAIL.
void ThrowUnlessOK(HRESULT result) {
  if (result != S_OK) ThrowIfFailed(FAILED(result) ? result : E_FAIL);
}

}  // namespace

CDXVADecoder::CDXVADecoder(const CCountedPtr<CDXVADeviceManager>& deviceManager,
                           const CImageTraits& traits, int surfaceCount, int frameRateNumerator,
                           int frameRateDenominator)
    : mTraits(traits) {
  if (deviceManager == nullptr) ThrowIfFailed(kResultPointer);
  mLogger = deviceManager->GetLogger();
  IDirectXVideoDecoderService* service = deviceManager->GetDecoderService();
  if (service == nullptr) ThrowIfFailed(E_HANDLE);

  CTaskMemList<GUID> devices;
  ThrowUnlessOK(service->GetDecoderDeviceGuids(&devices.count, &devices.items));
  LogDXVADeviceGUIDs(mLogger, kDecoderConstructor, "Decoder", devices.items, devices.count);

  // The render-target formats of every wanted device the driver offers.
  HRESULT remembered = E_FAIL;
  // Sized once and not grown later, because the offers keep spans into these lists until the
  // choice is made.
  std::vector<CTaskMemList<D3DFORMAT>> formatLists(std::size(kWantedDecoders));
  std::vector<CDXVADecoderOffer> offers;
  // The wanted devices form the outer loop, so offers come in order of preference and not in the
  // driver's order.
  for (size_t w = 0; w < std::size(kWantedDecoders); ++w) {
    for (UINT i = 0; i < devices.count; ++i) {
      if (!IsEqualGUID(devices.items[i], *kWantedDecoders[w])) continue;
      CTaskMemList<D3DFORMAT>& formats = formatLists[w];
      const HRESULT result =
          service->GetDecoderRenderTargets(devices.items[i], &formats.count, &formats.items);
      if (FAILED(result)) {
        // The last failed query replaces E_FAIL as the code thrown when nothing can be chosen; a
        // usable offer from another device makes it irrelevant.
        remembered = result;
      } else {
        static_assert(sizeof(D3DFORMAT) == sizeof(uint32_t));
        // Keeps the index in the driver's list, so the choice can be looked up in devices again.
        offers.push_back({int32_t(i), std::span<const uint32_t>(
                                          reinterpret_cast<const uint32_t*>(formats.items), formats.count)});
      }
      // One match per wanted device is enough, and it keeps each formats list from being filled
      // twice.
      break;
    }
  }
  const CDXVADecoderChoice choice = ChooseDecoderFormat(offers);
  if (choice.score <= 0) ThrowIfFailed(remembered);

  mDecoderDevice = devices.items[choice.listIndex];
  mRenderTargetFormat = static_cast<D3DFORMAT>(choice.format);
  // Has to precede the video description and the store's spec, which are both built from these
  // traits.
  mTraits.SetFormat(ImageFormatFromD3DFormat(choice.format));

  CStringBuilder line;
  line << "Setting up decoder DXVA video desc for " << mTraits;
  LogPrintf(mLogger, kDecoderConstructor, kLogInfo, "%s", line.GetText());
  if (!FillDXVAVideoDesc(mVideoDesc, mTraits, frameRateNumerator, frameRateDenominator,
                         mRenderTargetFormat)) {
    ThrowIfFailed(kResultFail);
  }

  CTaskMemList<DXVA2_ConfigPictureDecode> configs;
  ThrowUnlessOK(service->GetDecoderConfigurations(mDecoderDevice, &mVideoDesc, nullptr,
                                                  &configs.count, &configs.items));
  if (configs.count == 0) ThrowIfFailed(remembered);
  std::vector<uint32_t> raw(configs.count);
  for (UINT i = 0; i < configs.count; ++i) raw[i] = configs.items[i].ConfigBitstreamRaw;
  // Takes the first configuration whose raw value is 1, or else the first of all: values 2, 1, 1
  // give index 1, and 2, 0 give index 0.
  const int32_t config = ChooseDecoderConfig(raw);
  LogPrintf(mLogger, kDecoderConstructor, kLogInfo,
            "Using decoder device #%.2d with score %d, format %.8x ('%4.4s'), and config #%.2d.",
            choice.listIndex, choice.score, choice.format, CFourChars(choice.format).text, config);
  mConfig = configs.items[config];

  CAbstractFrameSpec spec(kFrameTypeDirect3D9, deviceManager->GetAdapterID().Get(), mTraits,
                          kMapModeRead, kFrameSubtypeD3D9VideoDecoder);
  D3DPOOL pool = D3DPOOL_DEFAULT;
  ThrowIfFailed(CDXVABackBuffersFrameStoreByRefCreator::New(mBackBuffers, deviceManager, spec,
                                                            surfaceCount, mLogger, pool));
  // Comes last because it needs the store's surfaces, and because a throwing constructor runs no
  // destructor, which is where the raw mDecoder is released.
  ThrowUnlessOK(service->CreateVideoDecoder(
      mDecoderDevice, &mVideoDesc, &mConfig,
      const_cast<IDirect3DSurface9**>(mBackBuffers->GetSurfaces()),
      UINT(mBackBuffers->GetSurfaceCount()), &mDecoder));
}

CDXVADecoder::~CDXVADecoder() {
  // The decoder goes before the surfaces it was created over.
  if (mDecoder != nullptr) mDecoder->Release();
  mBackBuffers.Clear();
  mLogger.Clear();
}
