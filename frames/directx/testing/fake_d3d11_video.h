#pragma once
// Stand-ins for the Direct3D 11 video interfaces that Wine lacks: a device
// whose ID3D11VideoDevice offers the decoder profiles, format answers and
// configurations a test scripts, makes texture arrays that only remember
// their description, and fails the step a test names. Every stand-in counts
// itself in one ledger, so a test can check that every reference taken was
// released. Windows only.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "frames/directx/directx_platform.h"

#include <dxgi1_2.h>

#undef GetClassName

// The stand-ins alive, and what the code under test made through them.
struct CFakeVideoLedger {
  std::atomic<int32_t> live{0};
  std::vector<D3D11_TEXTURE2D_DESC> textures;
  std::vector<D3D11_VIDEO_DECODER_DESC> decoders;
  std::vector<D3D11_VIDEO_DECODER_CONFIG> decoderConfigs;
  std::vector<UINT> outputViewSlices;
  std::vector<HANDLE> ntHandles;
  std::vector<std::wstring> ntHandleNames;
};

// IUnknown for the stand-ins: answers its own interfaces, counts its
// references and its life in the ledger.
template <class Interface>
class TFakeVideoCom : public Interface {
 public:
  explicit TFakeVideoCom(CFakeVideoLedger& ledger) : mLedger(ledger) { ++mLedger.live; }
  virtual ~TFakeVideoCom() { --mLedger.live; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(Interface)) || Answers(iid)) {
      this->AddRef();
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return QueryOther(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --mCount;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Base interfaces this object also answers as itself.
  virtual bool Answers(REFIID) const { return false; }
  // Another object's interface; E_NOINTERFACE unless overridden.
  virtual HRESULT QueryOther(REFIID, void**) { return E_NOINTERFACE; }

  CFakeVideoLedger& mLedger;

 private:
  std::atomic<ULONG> mCount{1};
};

// The ID3D11DeviceChild part, with nothing behind it.
template <class Interface>
class TFakeDeviceChild : public TFakeVideoCom<Interface> {
 public:
  using TFakeVideoCom<Interface>::TFakeVideoCom;
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { *device = nullptr; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
};

// What the device is told to fail.
struct CFakeVideoFailures {
  HRESULT videoDeviceQuery = S_OK;
  HRESULT videoContextQuery = S_OK;
  HRESULT createTexture = S_OK;
  HRESULT resourceQuery = S_OK;
  HRESULT createSharedHandle = S_OK;
  // The output view of this creation (counted from 0) fails with E_OUTOFMEMORY.
  int32_t failingOutputView = -1;
};

class CFakeDXGIResource : public TFakeVideoCom<IDXGIResource1> {
 public:
  CFakeDXGIResource(CFakeVideoLedger& ledger, const CFakeVideoFailures& failures)
      : TFakeVideoCom(ledger), mFailures(failures) {}
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* handle) override {
    *handle = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetUsage(DXGI_USAGE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateSubresourceSurface(UINT, IDXGISurface2** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  // An unnamed event stands for the array's NT handle.
  HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES*, DWORD, const WCHAR* name,
                                               HANDLE* handle) override {
    *handle = nullptr;
    if (FAILED(mFailures.createSharedHandle)) return mFailures.createSharedHandle;
    *handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    mLedger.ntHandles.push_back(*handle);
    mLedger.ntHandleNames.push_back(name != nullptr ? name : L"");
    return S_OK;
  }
  bool Answers(REFIID iid) const override {
    return IsEqualIID(iid, __uuidof(IDXGIResource)) || IsEqualIID(iid, __uuidof(IDXGIObject)) ||
           IsEqualIID(iid, __uuidof(IDXGIDeviceSubObject));
  }

 private:
  const CFakeVideoFailures& mFailures;
};

class CFakeTexture2D : public TFakeDeviceChild<ID3D11Texture2D> {
 public:
  CFakeTexture2D(CFakeVideoLedger& ledger, const CFakeVideoFailures& failures, const D3D11_TEXTURE2D_DESC& desc)
      : TFakeDeviceChild(ledger), mFailures(failures), mDesc(desc) {}
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* type) override {
    *type = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  }
  void STDMETHODCALLTYPE SetEvictionPriority(UINT) override {}
  UINT STDMETHODCALLTYPE GetEvictionPriority() override { return 0; }
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = mDesc; }
  bool Answers(REFIID iid) const override {
    return IsEqualIID(iid, __uuidof(ID3D11Resource)) || IsEqualIID(iid, __uuidof(ID3D11DeviceChild));
  }
  HRESULT QueryOther(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, __uuidof(IDXGIResource1))) return E_NOINTERFACE;
    if (FAILED(mFailures.resourceQuery)) return mFailures.resourceQuery;
    *out = static_cast<IDXGIResource1*>(new CFakeDXGIResource(mLedger, mFailures));
    return S_OK;
  }

 private:
  const CFakeVideoFailures& mFailures;
  D3D11_TEXTURE2D_DESC mDesc;
};

class CFakeDecoderOutputView : public TFakeDeviceChild<ID3D11VideoDecoderOutputView> {
 public:
  CFakeDecoderOutputView(CFakeVideoLedger& ledger, const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC& desc)
      : TFakeDeviceChild(ledger), mDesc(desc) {}
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override { *resource = nullptr; }
  void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC* desc) override { *desc = mDesc; }

 private:
  D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC mDesc;
};

class CFakeVideoDecoder : public TFakeDeviceChild<ID3D11VideoDecoder> {
 public:
  using TFakeDeviceChild::TFakeDeviceChild;
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3D11_VIDEO_DECODER_DESC*, D3D11_VIDEO_DECODER_CONFIG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDriverHandle(HANDLE* handle) override {
    *handle = nullptr;
    return E_NOTIMPL;
  }
};

// What the adapter offers.
struct CFakeVideoOffer {
  struct Profile {
    GUID guid{};
    HRESULT readResult = S_OK;  // of GetVideoDecoderProfile
  };
  struct FormatAnswer {
    HRESULT result = S_OK;
    BOOL supported = TRUE;
  };
  struct Config {
    D3D11_VIDEO_DECODER_CONFIG config{};
    HRESULT readResult = S_OK;  // of GetVideoDecoderConfig
  };
  std::vector<Profile> profiles;
  // A profile count other than the list's, when not negative.
  int64_t claimedProfileCount = -1;
  // By profile; a profile not listed is supported.
  std::map<uint32_t, FormatAnswer> formatAnswers;  // keyed by GUID Data1
  std::map<uint32_t, std::vector<Config>> configs;  // keyed by GUID Data1
  std::map<uint32_t, HRESULT> configCountResults;    // keyed by GUID Data1
  // A configuration count other than the list's, when not negative.
  int64_t claimedConfigCount = -1;
  std::map<uint32_t, HRESULT> createDecoderResults;  // keyed by GUID Data1
};

class CFakeVideoDevice : public TFakeVideoCom<ID3D11VideoDevice> {
 public:
  CFakeVideoDevice(CFakeVideoLedger& ledger, const CFakeVideoOffer& offer, const CFakeVideoFailures& failures)
      : TFakeVideoCom(ledger), mOffer(offer), mFailures(failures) {}

  HRESULT STDMETHODCALLTYPE CreateVideoDecoder(const D3D11_VIDEO_DECODER_DESC* desc,
                                               const D3D11_VIDEO_DECODER_CONFIG* config,
                                               ID3D11VideoDecoder** decoder) override {
    *decoder = nullptr;
    const auto found = mOffer.createDecoderResults.find(uint32_t(desc->Guid.Data1));
    if (found != mOffer.createDecoderResults.end() && FAILED(found->second)) return found->second;
    mLedger.decoders.push_back(*desc);
    mLedger.decoderConfigs.push_back(*config);
    *decoder = new CFakeVideoDecoder(mLedger);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator*, UINT,
                                                 ID3D11VideoProcessor**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateAuthenticatedChannel(D3D11_AUTHENTICATED_CHANNEL_TYPE,
                                                       ID3D11AuthenticatedChannel**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCryptoSession(const GUID*, const GUID*, const GUID*,
                                                ID3D11CryptoSession**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoDecoderOutputView(ID3D11Resource* resource,
                                                         const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC* desc,
                                                         ID3D11VideoDecoderOutputView** view) override {
    *view = nullptr;
    if (resource == nullptr) return E_INVALIDARG;
    if (mOutputViews++ == mFailures.failingOutputView) return E_OUTOFMEMORY;
    mLedger.outputViewSlices.push_back(desc->Texture2D.ArraySlice);
    *view = new CFakeDecoderOutputView(mLedger, *desc);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(ID3D11Resource*, ID3D11VideoProcessorEnumerator*,
                                                          const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC*,
                                                          ID3D11VideoProcessorInputView**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(ID3D11Resource*, ID3D11VideoProcessorEnumerator*,
                                                           const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC*,
                                                           ID3D11VideoProcessorOutputView**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC*,
                                                           ID3D11VideoProcessorEnumerator**) override {
    return E_NOTIMPL;
  }
  UINT STDMETHODCALLTYPE GetVideoDecoderProfileCount() override {
    return mOffer.claimedProfileCount >= 0 ? UINT(mOffer.claimedProfileCount) : UINT(mOffer.profiles.size());
  }
  HRESULT STDMETHODCALLTYPE GetVideoDecoderProfile(UINT index, GUID* profile) override {
    ++profileReads;
    if (index >= mOffer.profiles.size()) return E_INVALIDARG;
    const CFakeVideoOffer::Profile& entry = mOffer.profiles[index];
    if (entry.readResult != S_OK) {
      // A failed read may leave anything behind.
      *profile = entry.guid;
      return entry.readResult;
    }
    *profile = entry.guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckVideoDecoderFormat(const GUID* profile, DXGI_FORMAT format,
                                                    BOOL* supported) override {
    checkedFormats.push_back(format);
    const auto found = mOffer.formatAnswers.find(uint32_t(profile->Data1));
    if (found == mOffer.formatAnswers.end()) {
      *supported = TRUE;
      return S_OK;
    }
    *supported = found->second.supported;
    return found->second.result;
  }
  HRESULT STDMETHODCALLTYPE GetVideoDecoderConfigCount(const D3D11_VIDEO_DECODER_DESC* desc, UINT* count) override {
    const uint32_t key = uint32_t(desc->Guid.Data1);
    const auto result = mOffer.configCountResults.find(key);
    if (result != mOffer.configCountResults.end() && FAILED(result->second)) return result->second;
    const auto found = mOffer.configs.find(key);
    *count = mOffer.claimedConfigCount >= 0 ? UINT(mOffer.claimedConfigCount)
             : found == mOffer.configs.end() ? 0
                                             : UINT(found->second.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVideoDecoderConfig(const D3D11_VIDEO_DECODER_DESC* desc, UINT index,
                                                  D3D11_VIDEO_DECODER_CONFIG* config) override {
    ++configReads;
    const auto found = mOffer.configs.find(uint32_t(desc->Guid.Data1));
    if (found == mOffer.configs.end() || index >= found->second.size()) return E_INVALIDARG;
    *config = found->second[index].config;
    return found->second[index].readResult;
  }
  HRESULT STDMETHODCALLTYPE GetContentProtectionCaps(const GUID*, const GUID*,
                                                     D3D11_VIDEO_CONTENT_PROTECTION_CAPS*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CheckCryptoKeyExchange(const GUID*, const GUID*, UINT, GUID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }

  std::vector<DXGI_FORMAT> checkedFormats;
  int64_t profileReads = 0;
  int64_t configReads = 0;

 private:
  const CFakeVideoOffer& mOffer;
  const CFakeVideoFailures& mFailures;
  int32_t mOutputViews = 0;
};

// An object that answers IUnknown and hands out one other object for one
// other interface; any other call through its table is a fault of the code
// under test and ends the test program. It stands for the immediate context
// and its video context, whose tables are long and never called here (a
// test that drives the decoder hands the device a scripted video context).
class CBareCom {
 public:
  // other is called through its table: a CBareCom or any COM object.
  CBareCom(CFakeVideoLedger& ledger, const IID& own, const IID* otherIID = nullptr, IUnknown* other = nullptr,
           const HRESULT* otherResult = nullptr)
      : mTable(Table()), mLedger(ledger), mOwn(own), mOtherIID(otherIID), mOther(other), mOtherResult(otherResult) {
    ++mLedger.live;
  }
  template <class Interface>
  Interface* As() {
    return reinterpret_cast<Interface*>(this);
  }
  ULONG AddRef() { return ++mCount; }
  ULONG Release() {
    const ULONG left = --mCount;
    if (left == 0) {
      if (mOther != nullptr) mOther->Release();
      --mLedger.live;
      delete this;
    }
    return left;
  }

 private:
  static constexpr int kSlots = 256;
  static HRESULT STDMETHODCALLTYPE QueryInterfaceSlot(CBareCom* self, REFIID iid, void** out) {
    *out = nullptr;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, self->mOwn)) {
      self->AddRef();
      *out = self;
      return S_OK;
    }
    if (self->mOther != nullptr && self->mOtherIID != nullptr && IsEqualIID(iid, *self->mOtherIID)) {
      if (self->mOtherResult != nullptr && FAILED(*self->mOtherResult)) return *self->mOtherResult;
      self->mOther->AddRef();
      *out = self->mOther;
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE AddRefSlot(CBareCom* self) { return self->AddRef(); }
  static ULONG STDMETHODCALLTYPE ReleaseSlot(CBareCom* self) { return self->Release(); }
  static void TrapSlot() {
    std::fputs("a stand-in context was called beyond IUnknown\n", stderr);
    std::abort();
  }
  static void* const* Table() {
    static void* table[kSlots] = {};
    if (table[0] == nullptr) {
      for (void*& slot : table) slot = reinterpret_cast<void*>(&TrapSlot);
      table[0] = reinterpret_cast<void*>(&QueryInterfaceSlot);
      table[1] = reinterpret_cast<void*>(&AddRefSlot);
      table[2] = reinterpret_cast<void*>(&ReleaseSlot);
    }
    return table;
  }

  void* const* mTable;  // first, where a caller looks for the table
  CFakeVideoLedger& mLedger;
  IID mOwn;
  const IID* mOtherIID;
  IUnknown* mOther;
  const HRESULT* mOtherResult;
  std::atomic<ULONG> mCount{1};
};

class CFakeVideoD3D11Device : public TFakeVideoCom<ID3D11Device> {
 public:
  // videoContext, when given, is what the immediate context answers for
  // ID3D11VideoContext (the device takes over the reference passed in).
  CFakeVideoD3D11Device(CFakeVideoLedger& ledger, const CFakeVideoOffer& offer, const CFakeVideoFailures& failures,
                        IUnknown* videoContext = nullptr)
      : TFakeVideoCom(ledger), mOffer(offer), mFailures(failures) {
    static const IID kVideoContext = __uuidof(ID3D11VideoContext);
    if (videoContext == nullptr) {
      videoContext = reinterpret_cast<IUnknown*>(new CBareCom(ledger, __uuidof(ID3D11VideoContext)));
    }
    mContext = new CBareCom(ledger, __uuidof(ID3D11DeviceContext), &kVideoContext, videoContext,
                            &mFailures.videoContextQuery);
    mVideo = new CFakeVideoDevice(ledger, offer, failures);
  }
  ~CFakeVideoD3D11Device() override {
    mContext->Release();
    mVideo->Release();
  }
  CFakeVideoDevice& Video() { return *mVideo; }
  ID3D11DeviceContext* Context() { return mContext->As<ID3D11DeviceContext>(); }

  HRESULT QueryOther(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, __uuidof(ID3D11VideoDevice))) return E_NOINTERFACE;
    if (FAILED(mFailures.videoDeviceQuery)) return mFailures.videoDeviceQuery;
    mVideo->AddRef();
    *out = static_cast<ID3D11VideoDevice*>(mVideo);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA*,
                                            ID3D11Texture2D** texture) override {
    *texture = nullptr;
    mLedger.textures.push_back(*desc);
    if (FAILED(mFailures.createTexture)) return mFailures.createTexture;
    *texture = new CFakeTexture2D(mLedger, mFailures, *desc);
    return S_OK;
  }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override {
    mContext->AddRef();
    *context = mContext->As<ID3D11DeviceContext>();
  }
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return D3D_FEATURE_LEVEL_11_0; }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return 0; }
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT) override { return E_NOTIMPL; }
  UINT STDMETHODCALLTYPE GetExceptionMode() override { return 0; }

  // Nothing else is offered.
  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Buffer**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture1D**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture3D**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource*, const D3D11_SHADER_RESOURCE_VIEW_DESC*, ID3D11ShaderResourceView**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource*, const D3D11_UNORDERED_ACCESS_VIEW_DESC*, ID3D11UnorderedAccessView**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource*, const D3D11_RENDER_TARGET_VIEW_DESC*, ID3D11RenderTargetView**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource*, const D3D11_DEPTH_STENCIL_VIEW_DESC*, ID3D11DepthStencilView**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC*, UINT, const void*, SIZE_T, ID3D11InputLayout**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11VertexShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11GeometryShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void*, SIZE_T, const D3D11_SO_DECLARATION_ENTRY*, UINT, const UINT*, UINT, UINT, ID3D11ClassLinkage*, ID3D11GeometryShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11PixelShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateHullShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11HullShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateDomainShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11DomainShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateComputeShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11ComputeShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC*, ID3D11BlendState**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC*, ID3D11DepthStencilState**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC*, ID3D11RasterizerState**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC*, ID3D11SamplerState**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC*, ID3D11Query**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC*, ID3D11Predicate**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC*, ID3D11Counter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT, ID3D11DeviceContext**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT, UINT, UINT*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO*) override {}
  HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC*, D3D11_COUNTER_TYPE*, UINT*, LPSTR, UINT*, LPSTR, UINT*, LPSTR, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE, void*, UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }

 private:
  const CFakeVideoOffer& mOffer;
  const CFakeVideoFailures& mFailures;
  CBareCom* mContext;
  CFakeVideoDevice* mVideo;
};
