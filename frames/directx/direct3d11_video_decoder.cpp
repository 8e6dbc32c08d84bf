/*
 * Creates a Direct3D 11 video decoder for a frame spec and fills a store with the frames it
 * decodes into, each a slice of one texture array. The constructor checks and adjusts the spec,
 * then tries the candidate profiles in turn: format check, choice of a configuration, decoder,
 * output frames. The first candidate that passes every step is kept; if none does, the constructor
 * throws. Work on the device runs under its context guard, which MakeOutputFrames relies on
 * without taking it itself. Frames enter the store by being released, and the store hands them out
 * again by slice.
 */
#include "frames/directx/direct3d11_video_decoder.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "frames/directx/common/direct3d11_decoder_rules.h"
#include "frames/directx/common/shared_resource_name.h"
#include "frames/directx/directx_signatures.h"
#include "media/graphics_format_map.h"

#include <dxgi1_2.h>

namespace {

// Fixed log tag: tests and log readers match it.
constexpr char kConstructorTag[] = "CDirect3D11VideoDecoder::CDirect3D11VideoDecoder";
// Fixed log tag: tests and log readers match it.
constexpr char kFindBestConfigTag[] = "CDirect3D11VideoDecoder::FindBestConfig";

// D3D11_BIND_DECODER | D3D11_BIND_SHADER_RESOURCE.
constexpr UINT kDecoderBindFlags = 0x208;

// The build stops if the platform headers lay out these structures differently from what is
// expected here.
static_assert(sizeof(D3D11_VIDEO_DECODER_CONFIG) == 100);
static_assert(sizeof(GUID) == sizeof(CDecoderGuid));

// Copies field by field into the platform-free form that the profile and configuration rules work
// on. GuidOf is the way back, used when a chosen profile goes to Direct3D.
CDecoderGuid DecoderGuidOf(const GUID& guid) {
  CDecoderGuid copy;
  copy.data1 = uint32_t(guid.Data1);
  copy.data2 = guid.Data2;
  copy.data3 = guid.Data3;
  std::memcpy(copy.data4, guid.Data4, sizeof copy.data4);
  return copy;
}

GUID GuidOf(const CDecoderGuid& guid) {
  GUID copy{};
  copy.Data1 = guid.data1;
  copy.Data2 = guid.data2;
  copy.Data3 = guid.data3;
  std::memcpy(copy.Data4, guid.data4, sizeof copy.Data4);
  return copy;
}

// Reduces a configuration to the fields the selection rules look at. A failed query still yields
// an entry, marked by queried being false, so positions in the list of facts match the device's
// configuration numbers.
CD3D11DecoderConfigFacts FactsOf(const D3D11_VIDEO_DECODER_CONFIG& config, bool queried) {
  CD3D11DecoderConfigFacts facts;
  facts.queried = queried;
  facts.bitstreamRaw = config.ConfigBitstreamRaw;
  facts.bitstreamEncryption = DecoderGuidOf(config.guidConfigBitstreamEncryption);
  facts.macroblockControlEncryption = DecoderGuidOf(config.guidConfigMBcontrolEncryption);
  facts.residualDifferenceEncryption = DecoderGuidOf(config.guidConfigResidDiffEncryption);
  facts.specificIDCT = config.ConfigSpecificIDCT;
  return facts;
}

// An NT handle closed exactly once, when the scope ends.
struct CScopedHandle {
  // Null means there is nothing to close. The caller sets it back to null when creation fails, so
  // that no value left by a failed call is closed.
  HANDLE handle = nullptr;
  ~CScopedHandle() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

// Takes 64 bits so that a size beyond 32 bits is seen before it is narrowed: 0 and 2147483648 are
// refused, 1 and 2147483647 pass. After this check the casts to UINT lose nothing.
bool IsTextureSize(int64_t size) { return size >= 1 && size <= std::numeric_limits<int32_t>::max(); }

// Gives -1 for a null object or one that is not a Direct3D 11 frame, which no real slice number
// can equal.
int32_t SliceOf(const CRecycledCountedObject* object) {
  const auto* frame = dynamic_cast<const CDirect3D11Frame*>(object);
  return frame == nullptr ? -1 : frame->GetArraySlice();
}

}  // namespace

// ---- The store

CDirect3D11DecoderFrameStore::CDirect3D11DecoderFrameStore(const CAbstractFrameDevicePtr& device,
                                                           const CAbstractFrameSpec& spec,
                                                           const char* name)
    : CAbstractFrameStore(device, spec, name) {
  // Frames exist only as slices of the decoder's array: the store never
  // makes one of its own, not even before the decoder has made its frames.
  SetMaximumSize(0);
}

// Emptied here because once the base destructor runs, virtual calls no longer reach this class's
// overrides.
CDirect3D11DecoderFrameStore::~CDirect3D11DecoderFrameStore() { EmptyPool(); }

// Which free frame goes out is decided by the slice number that SliceOf reads, not by the order in
// which frames came back.
CRecycledCountedObject* CDirect3D11DecoderFrameStore::PopFree() { return PopLowestSlice(*this, &SliceOf); }

// ---- The decoder

CDirect3D11VideoDecoder::CDirect3D11VideoDecoder(const CDirect3D11DevicePtr& device,
                                                 const CAbstractFrameSpec& spec, int& surfaceCount,
                                                 bool useNTHandle)
    : mDevice(device), mSpec(spec) {
  // Must come first, since the lines below use the device. Until mLogger is set two lines further
  // on, a failure is thrown without being logged.
  if (!device) ThrowIfFailed(kResultPointer);
  if (surfaceCount < 1 || surfaceCount > kMaxSurfaces) ThrowIfFailed(E_INVALIDARG);
  mLogger = device->GetLogger();

  CImageTraits traits = mSpec.GetTraits();
  // Planar 4:2:0 is replaced by NV12 before the output format is looked up. The change is written
  // back to mSpec, so the store and its frames describe the format that is really allocated.
  if (traits.GetImageFormat().GetFormat() == kFormatYUV420P) {
    traits.SetFormat(CImageFormat(kFormatNV12, kNormalPlaneOrder));
    mSpec.SetTraits(traits);
  }
  const CAbstractAdapterIDPtr deviceAdapter = device->GetAdapterID();
  // A spec without an adapter takes that of the device. One that names an adapter keeps it and
  // must hold the same object, since the check below compares pointers.
  if (mSpec.GetAdapterID() == nullptr) mSpec.SetAdapterID(deviceAdapter.Get());
  const auto outputFormat = DXGI_FORMAT(DXGIFormatFromImageFormat(traits.GetImageFormat(), false));
  const int64_t width = traits.GetAllocationWidth();
  const int64_t height = traits.GetAllocationHeight();
  // Everything the later steps take for granted is checked here: a known output format, the right
  // frame type and subtype, the device's own adapter, and both sizes in range. The error names the
  // adjusted spec, not the one passed in.
  if (outputFormat == DXGI_FORMAT_UNKNOWN || mSpec.GetFrameType() != kFrameTypeDirect3D11 ||
      mSpec.GetSubtype() != kFrameSubtypeD3D11VideoDecoder ||
      mSpec.GetAdapterID().Get() != deviceAdapter.Get() || !IsTextureSize(width) ||
      !IsTextureSize(height)) {
    CStringBuilder line;
    line << "D3D11 decoder does not support spec ";
    mSpec.Print(line);
    line << ".";
    LogPrintf(mLogger, kConstructorTag, kLogError, "%s", line.GetText());
    ThrowIfFailed(kResultUnexpected);
  }

  // Made only after the spec has its final format and adapter, because the store is given that
  // spec.
  mStore = new CDirect3D11DecoderFrameStore(CAbstractFrameDevicePtr(device.Get()), mSpec,
                                            "CDirect3D11VideoDecoder Store");
  // Only the size and format are set here; the profile GUID is filled in anew for each candidate.
  mDescription.SampleWidth = UINT(width);
  mDescription.SampleHeight = UINT(height);
  mDescription.OutputFormat = outputFormat;

  HRESULT hr = E_FAIL;
  {
    // Covers profile queries, decoder creation and MakeOutputFrames, including the cleanup after a
    // failed candidate. The block ends before the final error is logged and thrown.
    CDeviceContextGuard guard(CAbstractFrameDevicePtr(device.Get()));
    ID3D11Device* d3d = device->GetDevice();
    hr = d3d == nullptr ? E_POINTER
                        : d3d->QueryInterface(__uuidof(ID3D11VideoDevice), mVideoDevice.PutVoid());
    if (FAILED(hr)) mVideoDevice.Detach();  // a failed query may leave anything behind
    if (SUCCEEDED(hr)) {
      const UINT count = mVideoDevice->GetVideoDecoderProfileCount();
      std::vector<CDecoderGuid> profiles;
      // A count of zero or above the limit leaves the list empty, which also keeps an absurd count
      // from driving the allocation.
      if (count == 0 || count > kMaxD3D11DecoderProfiles) {
        hr = E_FAIL;
      } else {
        profiles.resize(count);
        for (UINT i = 0; i < count; ++i) {
          GUID guid{};
          // A profile that cannot be read keeps its value-initialised entry, so the others stay at
          // the index the device gave them.
          if (mVideoDevice->GetVideoDecoderProfile(i, &guid) != S_OK) continue;
          profiles[i] = DecoderGuidOf(guid);
          LogPrintf(mLogger, kConstructorTag, kLogInfo,
                    "D3D11 decoder profle #%.2u has GUID "
                    "%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x.",
                    i, uint32_t(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                    guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                    guid.Data4[7]);
        }
        // The query for the video device left hr at success. Without this reset an empty candidate
        // list would reach ThrowIfFailed with a success code, and the constructor would return
        // normally without a decoder.
        hr = E_FAIL;
      }
      // Candidates are tried in the order the rules return them, and the number in the log lines
      // is the position in the wanted table, not the device's own profile number.
      for (const CD3D11DecoderCandidate& candidate : D3D11DecoderCandidates(profiles)) {
        const auto wanted = uint32_t(candidate.wanted);
        mDescription.Guid = GuidOf(kWantedD3D11DecoderProfiles[candidate.wanted]);
        BOOL supported = FALSE;
        const HRESULT check =
            mVideoDevice->CheckVideoDecoderFormat(&mDescription.Guid, outputFormat, &supported);
        if (FAILED(check)) {
          LogPrintf(mLogger, kConstructorTag, kLogInfo,
                    "D3D11 decoder error %08X querying profile #%.2u for output format %08X.",
                    uint32_t(check), wanted, uint32_t(outputFormat));
          continue;
        }
        if (!supported) {
          LogPrintf(mLogger, kConstructorTag, kLogInfo,
                    "D3D11 decoder profile #%.2u does not support output format %08X.", wanted,
                    uint32_t(outputFormat));
          hr = E_FAIL;
          continue;
        }
        // Reads the GUID just placed in mDescription and, on success, leaves its choice in mConfig
        // for the call that creates the decoder.
        hr = FindBestConfig(mVideoDevice.Get(), mDescription, mLogger);
        if (FAILED(hr)) {
          LogPrintf(mLogger, kConstructorTag, kLogInfo,
                    "D3D11 decoder could not find a valid config for profile #%.2u.", wanted);
          continue;
        }
        hr = mVideoDevice->CreateVideoDecoder(&mDescription, &mConfig, mDecoder.Put());
        // A success code with no decoder counts as a failure and is turned into E_FAIL. Detach
        // forgets the pointer without releasing it, since a failed call may have left something
        // that is not a reference.
        if (FAILED(hr) || mDecoder == nullptr) {
          mDecoder.Detach();
          if (SUCCEEDED(hr)) hr = E_FAIL;
          LogPrintf(mLogger, kConstructorTag, kLogError,
                    "D3D11 decoder error %08X attempting best config for profile #%.2u.",
                    uint32_t(hr), wanted);
          continue;
        }
        LogPrintf(mLogger, kConstructorTag, kLogInfo, "D3D11 decoder created for profile #%.2u.",
                  wanted);
        // The decoder alone is not enough: if its frames cannot be made, the next candidate is
        // tried.
        hr = MakeOutputFrames(surfaceCount, useNTHandle);
        if (SUCCEEDED(hr)) {
          LogPrintf(mLogger, kConstructorTag, kLogInfo, "D3D11 decoder successfully instantiated.");
          return;
        }
        // Nothing of the failed candidate stays: its decoder, its context and
        // the frames it put into the pool (slices of an array the next
        // candidate replaces) all go.
        mVideoContext.Reset();
        mDecoder.Reset();
        mStore->EmptyPool();
      }
    }
    mVideoDevice.Reset();
  }
  LogPrintf(mLogger, kConstructorTag, kLogError, "D3D11 decoder instantiation failed with result %08X.",
            uint32_t(hr));
  ThrowIfFailed(hr);
}

// Makes the video context, the texture array and one frame per slice. It needs the caller's
// context guard, a complete mDescription and an existing mStore. On failure it returns with the
// context and any finished frames still in place; the constructor clears them before the next
// candidate.
HRESULT CDirect3D11VideoDecoder::MakeOutputFrames(int32_t surfaceCount, bool useNTHandle) {
  ID3D11DeviceContext* context = mDevice->GetImmediateContext();
  HRESULT hr = context == nullptr
                   ? E_POINTER
                   : context->QueryInterface(__uuidof(ID3D11VideoContext), mVideoContext.PutVoid());
  if (FAILED(hr)) {
    mVideoContext.Detach();
    return hr;
  }

  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = mDescription.SampleWidth;
  desc.Height = mDescription.SampleHeight;
  desc.MipLevels = 1;
  // One texture holds all surfaces: a count of 3 gives an array of 3 slices, and each frame refers
  // to one of them.
  desc.ArraySize = UINT(surfaceCount);
  desc.Format = mDescription.OutputFormat;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = kDecoderBindFlags;
  desc.CPUAccessFlags = (mSpec.GetMapMode() & kMapModeRead) != 0 ? D3D11_CPU_ACCESS_READ : 0;
  // The NT handle flag is added only on request, because CreateSharedHandle below needs a texture
  // created with it.
  desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED | (useNTHandle ? D3D11_RESOURCE_MISC_SHARED_NTHANDLE : 0);
  TComPtr<ID3D11Texture2D> texture;
  hr = mDevice->GetDevice()->CreateTexture2D(&desc, nullptr, texture.Put());
  if (FAILED(hr) || texture == nullptr) {
    texture.Detach();
    if (SUCCEEDED(hr)) hr = E_FAIL;
    LogPrintf(mLogger, kConstructorTag, kLogError, "D3D11 decoder error %08X allocating texture array.",
              uint32_t(hr));
    return hr;
  }
  // Needed in both modes, since both frame creators take it; only the NT handle mode also creates
  // a handle through it.
  TComPtr<IDXGIResource1> resource;
  hr = texture->QueryInterface(__uuidof(IDXGIResource1), resource.PutVoid());
  if (FAILED(hr)) {
    resource.Detach();
    return hr;
  }

  // Every frame holds its own duplicate of the array's NT handle; the one
  // made here is closed when this scope ends, whatever happens.
  CScopedHandle ntHandle;
  // Stays empty without NT handles. Otherwise it receives the name under which the array is
  // shared, and every frame is given that same name.
  CStringBuilder shareName;
  if (useNTHandle) {
    const std::unique_ptr<char16_t[]> wide = MakeSharedResourceName(shareName, true, "D3D11DecoderFrame");
    hr = wide ? resource->CreateSharedHandle(nullptr, GENERIC_ALL,
                                             reinterpret_cast<const wchar_t*>(wide.get()),
                                             &ntHandle.handle)
              : E_FAIL;
    if (FAILED(hr) || ntHandle.handle == nullptr) {
      ntHandle.handle = nullptr;
      return SUCCEEDED(hr) ? E_FAIL : hr;
    }
  }

  CAbstractFrameStorePtr store = mStore;
  GUID profile = mDescription.Guid;
  ID3D11Texture2D* texturePointer = texture.Get();
  IDXGIResource1* resourcePointer = resource.Get();
  // Runs downwards, so a count of 3 makes slices 2, 1 and 0. Each frame is released at the end of
  // its turn, which puts slice 0 into the pool last.
  for (int32_t k = surfaceCount - 1; k >= 0; --k) {
    CDirect3D11FramePtr frame;
    int32_t slice = k;
    if (useNTHandle) {
      void* handle = ntHandle.handle;
      hr = CDirect3D11FrameSharedDecoderSliceCreator::New(frame, store, profile, slice, texturePointer,
                                                          resourcePointer, nullptr, handle,
                                                          shareName.GetText());
    } else {
      hr = CDirect3D11FrameDecoderSliceCreator::New(frame, store, profile, slice, texturePointer,
                                                    resourcePointer);
    }
    if (FAILED(hr)) {
      LogPrintf(mLogger, kConstructorTag, kLogError, "D3D11 decoder error %08X instantiating texture %d.",
                uint32_t(hr), int(k));
      return hr;
    }
    // Its final release puts it into the store's pool.
  }
  return S_OK;
}

// Queries every configuration for the description, lets the shared rules pick one and stores it in
// mConfig. Without an eligible one it fails and mConfig stays as it was.
HRESULT CDirect3D11VideoDecoder::FindBestConfig(ID3D11VideoDevice* videoDevice,
                                                const D3D11_VIDEO_DECODER_DESC& description,
                                                const CCountedPtr<CRelayLogger>& logger) {
  if (videoDevice == nullptr) return E_POINTER;
  UINT count = 0;
  const HRESULT counted = videoDevice->GetVideoDecoderConfigCount(&description, &count);
  if (FAILED(counted)) return counted;
  if (count == 0) return E_FAIL;
  LogPrintf(logger, kFindBestConfigTag, kLogInfo, "D3D11 decoder found %u configs.", count);
  // Checked after the count is logged, so the log shows the number that was refused, and before
  // the two lists are allocated by it.
  if (count > kMaxD3D11DecoderConfigs) return E_FAIL;

  std::vector<D3D11_VIDEO_DECODER_CONFIG> configs(count);
  std::vector<CD3D11DecoderConfigFacts> facts(count);
  HRESULT last = S_OK;
  for (UINT i = 0; i < count; ++i) {
    configs[i] = D3D11_VIDEO_DECODER_CONFIG{};
    last = videoDevice->GetVideoDecoderConfig(&description, i, &configs[i]);
    facts[i] = FactsOf(configs[i], SUCCEEDED(last));
    if (IsEligibleD3D11DecoderConfig(facts[i]))
      LogPrintf(logger, kFindBestConfigTag, kLogInfo, "D3D11 decoder eligible config %d.", int(i));
  }
  // The result is an index that fits both lists, or a negative number when no configuration is
  // eligible.
  const int32_t chosen = ChooseD3D11DecoderConfig(facts);
  if (chosen >= 0) mConfig = configs[size_t(chosen)];
  if (FAILED(last)) return last;
  return chosen >= 0 ? S_OK : E_FAIL;
}

// The order is deliberate: the store with its pooled slices goes first, then the context, the
// decoder and the video device, and the device they came from last. This does not run when the
// constructor throws; the members then release themselves.
CDirect3D11VideoDecoder::~CDirect3D11VideoDecoder() {
  mStore.Clear();
  mVideoContext.Reset();
  mDecoder.Reset();
  mVideoDevice.Reset();
  mLogger.Clear();
  mSpec.SetAdapterID(nullptr);
  mDevice.Clear();
}

namespace directx_creators {

UlqResult MakeDirect3D11VideoDecoder(CDirect3D11VideoDecoder** out,
                                     CCountedPtr<CDirect3D11Device> device, CAbstractFrameSpec& spec,
                                     int& surfaceCount) {
  // Whether frames are shared by NT handle is read from the setting at this moment and stays fixed
  // for the decoder, because its texture array and frames are made in the constructor.
  return SafeNewRaw<CDirect3D11VideoDecoder>(out, device, spec, surfaceCount, GetUseNTHandleSharing());
}

}  // namespace directx_creators
