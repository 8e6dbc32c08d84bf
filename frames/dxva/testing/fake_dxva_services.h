/*
 * Stands in for the whole chain from DXVA library to video service, so decoder and processor code
 * can run without a driver that offers them. CFakeDXVALibrary makes a CFakeDeviceManager, whose
 * GetVideoService picks a service by interface ID; the service then creates the decoder or
 * processor object. A test steers the answers through public vectors, read at each call, and reads
 * the recorded arguments back from public fields. Lifetimes run on COM reference counts, but the
 * library borrows its services and the services borrow their device, so DXVAFakeServicesTest
 * builds from the Direct3D 9 device upwards.
 */
#pragma once
// Test doubles for the DXVA2 decoder path that Wine lacks: a device manager
// whose decoder service offers the devices, formats and configurations a test
// sets, records what it is asked, and makes its "decoder surfaces" as plain
// A8R8G8B8 surfaces of a real Direct3D 9 device; and a DXVA library that
// hands out that manager.
#include <atomic>
#include <cstring>
#include <vector>

#include "frames/convert/abstract_frame_converter.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/dxva/dxva_guids.h"
#include "frames/dxva/dxva_library.h"
#include "frames/dxva/testing/dxva_fixture.h"

#include <dxva2api.h>

#undef GetClassName

// IUnknown for the doubles: a plain count, deleted at 0.
template <class Interface>
class TFakeCom : public Interface {
 public:
  // Release deletes through this class and the COM interfaces declare no virtual destructor, so
  // without this one the derived destructors, which release what they hold, would not run.
  virtual ~TFakeCom() = default;
  // Refuses every interface, IUnknown included, so callers have to work with the pointer they were
  // handed.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because mCount is gone once the object is deleted.
    const ULONG left = --mCount;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1, the reference of whoever called new. Returning a fresh double through an out
  // parameter passes that reference on without an AddRef.
  std::atomic<ULONG> mCount{1};
};

// Only the reference count works here, which is enough for code that creates, holds and releases a
// decoder. A test that needs answers sets scriptedDecoder on the service.
class CFakeDXVAVideoDecoder : public TFakeCom<IDirectXVideoDecoder> {
 public:
  HRESULT STDMETHODCALLTYPE GetVideoDecoderService(IDirectXVideoDecoderService**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCreationParameters(GUID*, DXVA2_VideoDesc*, DXVA2_ConfigPictureDecode*,
                                                  IDirect3DSurface9***, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT, void**, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BeginFrame(IDirect3DSurface9*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndFrame(HANDLE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Execute(const DXVA2_DecodeExecuteParams*) override { return E_NOTIMPL; }
};

// Returns the items in a block from the COM task allocator, because DXVA2 callers free these
// arrays with CoTaskMemFree. The bytes are copied raw, so T must be trivially copyable. An empty
// list gives null, to go with a count of 0.
template <class T>
T* TaskMemCopy(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  T* copy = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * items.size()));
  std::memcpy(copy, items.data(), sizeof(T) * items.size());
  return copy;
}

class CFakeDecoderService : public TFakeCom<IDirectXVideoDecoderService> {
 public:
  // One decoder device and the render target formats reported for it. A failing
  // renderTargetsResult leaves the device in the GUID list but makes its format query fail.
  struct Offer {
    GUID device;
    std::vector<D3DFORMAT> formats;
    HRESULT renderTargetsResult = S_OK;
  };

  explicit CFakeDecoderService(IDirect3DDevice9* device) : mDevice(device) {}

  // What the driver offers.
  std::vector<Offer> offers;
  // Each element becomes one reported configuration with that ConfigBitstreamRaw; an empty list
  // reports none.
  std::vector<uint32_t> bitstreamRaw{1};
  // The decoder CreateVideoDecoder hands out (a reference each time); a
  // decoder that answers nothing when null.
  IDirectXVideoDecoder* scriptedDecoder = nullptr;
  // What it was asked.
  UINT surfaceWidth = 0, surfaceHeight = 0, backBuffers = 0;
  D3DFORMAT surfaceFormat = D3DFMT_UNKNOWN;
  // DXVA2_VideoDecoderRenderTarget is 0, so a start value of 0 would look like a recorded request.
  DWORD surfaceType = 99;
  GUID decoderDevice{};
  DXVA2_ConfigPictureDecode decoderConfig{};
  UINT decoderSurfaces = 0;

  // The surfaces are A8R8G8B8 whatever format is asked for, so surfaceFormat is where a test finds
  // the format of the request.
  HRESULT STDMETHODCALLTYPE CreateSurface(UINT width, UINT height, UINT backBufferCount, D3DFORMAT format,
                                          D3DPOOL pool, DWORD, DWORD type, IDirect3DSurface9** surfaces,
                                          HANDLE*) override {
    surfaceWidth = width;
    surfaceHeight = height;
    backBuffers = backBufferCount;
    surfaceFormat = format;
    surfaceType = type;
    // backBufferCount counts the surfaces beyond the first, hence the inclusive bound: 3 makes 4
    // surfaces, and the caller's array needs 4 slots.
    for (UINT i = 0; i <= backBufferCount; ++i) {
      const HRESULT result = mDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, pool,
                                                                  &surfaces[i], nullptr);
      if (FAILED(result)) return result;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDecoderDeviceGuids(UINT* count, GUID** guids) override {
    std::vector<GUID> list;
    for (const Offer& offer : offers) list.push_back(offer.device);
    *count = UINT(list.size());
    *guids = TaskMemCopy(list);
    return S_OK;
  }
  // The first offer with this GUID decides, so a second offer for the same device is not reached
  // here. A GUID that no offer has gives E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE GetDecoderRenderTargets(REFGUID guid, UINT* count, D3DFORMAT** formats) override {
    for (const Offer& offer : offers) {
      if (!IsEqualGUID(offer.device, guid)) continue;
      // The count and the array stay unwritten on this path.
      if (FAILED(offer.renderTargetsResult)) return offer.renderTargetsResult;
      *count = UINT(offer.formats.size());
      *formats = TaskMemCopy(offer.formats);
      return S_OK;
    }
    return E_INVALIDARG;
  }
  // The device GUID is ignored: all devices report the same configurations. With bitstreamRaw {2,
  // 1} the caller gets two, with ConfigBitstreamRaw 2 and 1 and ConfigMinRenderTargetBuffCount 0
  // and 1; the other fields are zero.
  HRESULT STDMETHODCALLTYPE GetDecoderConfigurations(REFGUID, const DXVA2_VideoDesc*, IUnknown*, UINT* count,
                                                     DXVA2_ConfigPictureDecode** configs) override {
    std::vector<DXVA2_ConfigPictureDecode> list(bitstreamRaw.size());
    for (size_t i = 0; i < list.size(); ++i) {
      list[i].ConfigBitstreamRaw = bitstreamRaw[i];
      list[i].ConfigMinRenderTargetBuffCount = USHORT(i);  // tells the configurations apart
    }
    *count = UINT(list.size());
    *configs = TaskMemCopy(list);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoDecoder(REFGUID guid, const DXVA2_VideoDesc*,
                                               DXVA2_ConfigPictureDecode* config, IDirect3DSurface9**,
                                               UINT count, IDirectXVideoDecoder** decoder) override {
    decoderDevice = guid;
    // Copied by value, so a test can check which configuration was chosen after the caller has
    // freed its array.
    decoderConfig = *config;
    decoderSurfaces = count;
    if (scriptedDecoder != nullptr) {
      // The caller will release what it gets, so it needs a reference of its own; the one the test
      // holds stays with the test.
      scriptedDecoder->AddRef();
      *decoder = scriptedDecoder;
      return S_OK;
    }
    *decoder = new CFakeDXVAVideoDecoder;
    return S_OK;
  }

 private:
  // Borrowed without a reference: the device must still be alive whenever CreateSurface is called.
  IDirect3DDevice9* mDevice;
};

// Records a blit but draws nothing. The target and the surface pointers inside sample are kept
// without a reference, so they are good for comparing, and for use only while somebody else holds
// the surfaces.
class CFakeVideoProcessor : public TFakeCom<IDirectXVideoProcessor> {
 public:
  // What the last blit was given.
  IDirect3DSurface9* target = nullptr;
  DXVA2_VideoProcessBltParams params{};
  DXVA2_VideoSample sample{};
  UINT samples = 0;
  int32_t blits = 0;

  HRESULT STDMETHODCALLTYPE GetVideoProcessorService(IDirectXVideoProcessorService**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCreationParameters(GUID*, DXVA2_VideoDesc*, D3DFORMAT*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(DXVA2_VideoProcessorCaps*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProcAmpRange(UINT cap, DXVA2_ValueRange* range) override {
    *range = DXVA2_ValueRange{};
    // The value is 16.16 fixed point, so the shift puts cap in the whole part: cap 4 gives a
    // default of 4.0. Minimum, maximum and step stay 0.
    range->DefaultValue.ll = LONG(cap) << 16;  // tells the four ranges apart
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFilterPropertyRange(UINT, DXVA2_ValueRange*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE VideoProcessBlt(IDirect3DSurface9* renderTarget, const DXVA2_VideoProcessBltParams* bltParams,
                                            const DXVA2_VideoSample* sampleList, UINT count, HANDLE*) override {
    target = renderTarget;
    params = *bltParams;
    // Only the first sample is kept, so the list must have at least one; samples tells how many
    // there were.
    sample = sampleList[0];
    samples = count;
    ++blits;
    return S_OK;
  }
};

class CFakeProcessorService : public TFakeCom<IDirectXVideoProcessorService> {
 public:
  explicit CFakeProcessorService(IDirect3DDevice9* device) : mDevice(device) {}
  ~CFakeProcessorService() override {
    // Gives up the reference kept by CreateVideoProcessor; a processor that a caller still holds
    // lives on.
    if (processor != nullptr) processor->Release();
  }

  // What the driver offers.
  std::vector<GUID> devices{kDXVA2VideoProcProgressiveDevice};
  std::vector<D3DFORMAT> renderTargets{D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
  std::vector<D3DFORMAT> subStreams{D3DFMT_A8R8G8B8};
  // What it was asked; the processor it made (one reference kept here).
  D3DFORMAT processorFormat = D3DFMT_UNKNOWN;
  UINT processorSubStreams = 0;
  CFakeVideoProcessor* processor = nullptr;
  int32_t processorsMade = 0;

  // Like the decoder service's CreateSurface, but the request is not recorded.
  HRESULT STDMETHODCALLTYPE CreateSurface(UINT width, UINT height, UINT backBufferCount, D3DFORMAT,
                                          D3DPOOL pool, DWORD, DWORD, IDirect3DSurface9** surfaces,
                                          HANDLE*) override {
    for (UINT i = 0; i <= backBufferCount; ++i) {
      const HRESULT result = mDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, pool,
                                                                  &surfaces[i], nullptr);
      if (FAILED(result)) return result;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterVideoProcessorSoftwareDevice(void*) override { return E_NOTIMPL; }
  // Clearing devices plays a driver without processors: the call still succeeds, with count 0 and
  // a null array.
  HRESULT STDMETHODCALLTYPE GetVideoProcessorDeviceGuids(const DXVA2_VideoDesc*, UINT* count, GUID** guids) override {
    *count = UINT(devices.size());
    *guids = TaskMemCopy(devices);
    return S_OK;
  }
  // The same formats are reported for each device and video description.
  HRESULT STDMETHODCALLTYPE GetVideoProcessorRenderTargets(REFGUID, const DXVA2_VideoDesc*, UINT* count,
                                                           D3DFORMAT** formats) override {
    *count = UINT(renderTargets.size());
    *formats = TaskMemCopy(renderTargets);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVideoProcessorSubStreamFormats(REFGUID, const DXVA2_VideoDesc*, D3DFORMAT,
                                                              UINT* count, D3DFORMAT** formats) override {
    *count = UINT(subStreams.size());
    *formats = TaskMemCopy(subStreams);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(REFGUID, const DXVA2_VideoDesc*, D3DFORMAT,
                                                  DXVA2_VideoProcessorCaps* caps) override {
    *caps = DXVA2_VideoProcessorCaps{};
    return S_OK;
  }
  // Ranges are not available from the service; the created processor's own GetProcAmpRange
  // supplies them.
  HRESULT STDMETHODCALLTYPE GetProcAmpRange(REFGUID, const DXVA2_VideoDesc*, D3DFORMAT, UINT,
                                            DXVA2_ValueRange*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetFilterPropertyRange(REFGUID, const DXVA2_VideoDesc*, D3DFORMAT, UINT,
                                                   DXVA2_ValueRange*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoProcessor(REFGUID, const DXVA2_VideoDesc*, D3DFORMAT format,
                                                 UINT subStreamCount, IDirectXVideoProcessor** out) override {
    processorFormat = format;
    processorSubStreams = subStreamCount;
    // Drops only the service's reference to the previous processor, so processor points to the
    // latest one while processorsMade counts them all.
    if (processor != nullptr) processor->Release();
    processor = new CFakeVideoProcessor;
    // new gave the reference kept here; this second one goes to the caller. A test can therefore
    // still read the recorded blit after the caller has released the processor.
    processor->AddRef();
    ++processorsMade;
    *out = processor;
    return S_OK;
  }

 private:
  IDirect3DDevice9* mDevice;
};

class CFakeDeviceManager : public TFakeCom<IDirect3DDeviceManager9> {
 public:
  CFakeDeviceManager(CFakeDecoderService* service, CFakeProcessorService* processorService)
      : mService(service), mProcessorService(processorService) {
    // The manager holds its own reference to each service until it is destroyed, whatever its
    // creator does with its own.
    mService->AddRef();
    if (mProcessorService != nullptr) mProcessorService->AddRef();
  }
  ~CFakeDeviceManager() override {
    mService->Release();
    if (mProcessorService != nullptr) mProcessorService->Release();
  }

  HRESULT STDMETHODCALLTYPE ResetDevice(IDirect3DDevice9*, UINT) override { return S_OK; }
  // The handle is just a non-null value; the methods that take one do not look at it.
  HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* handle) override {
    *handle = reinterpret_cast<HANDLE>(1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE) override { return S_OK; }
  // The device is reported as unchanged each time, so a caller gets no cue from here to reopen its
  // handle.
  HRESULT STDMETHODCALLTYPE TestDevice(HANDLE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockDevice(HANDLE, IDirect3DDevice9**, WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE, WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE, REFIID iid, void** service) override {
    *service = nullptr;
    // Without a processor service this falls through to the decoder check, which answers
    // E_NOINTERFACE for the processor's ID.
    if (IsEqualGUID(iid, kIIDDirectXVideoProcessorService) && mProcessorService != nullptr) {
      mProcessorService->AddRef();
      *service = static_cast<IDirectXVideoProcessorService*>(mProcessorService);
      return S_OK;
    }
    if (!IsEqualGUID(iid, kIIDDirectXVideoDecoderService)) return E_NOINTERFACE;
    mService->AddRef();
    *service = static_cast<IDirectXVideoDecoderService*>(mService);
    return S_OK;
  }

 private:
  CFakeDecoderService* mService;
  CFakeProcessorService* mProcessorService;
};

// The machine's "dxva2.dll", whose device manager is the fake one.
class CFakeDXVALibrary : public CDXVALibrary {
 public:
  CFakeDXVALibrary(MxLibraryHandle module, const CRelayLoggerPtr& logger, CFakeDecoderService* service,
                   CFakeProcessorService* processorService = nullptr)
      : CDXVALibrary(module, false, logger), mService(service), mProcessorService(processorService) {}

  // Each call makes a new manager over the same two services, and its first reference goes to the
  // caller. The token's value is free, as ResetDevice accepts any.
  HRESULT CreateDirect3DDeviceManager9(UINT* resetToken, IDirect3DDeviceManager9** manager) const override {
    *resetToken = 7;
    *manager = new CFakeDeviceManager(mService, mProcessorService);
    return S_OK;
  }

 private:
  // Borrowed: the services must be alive when a manager is created, which then takes its own
  // references.
  CFakeDecoderService* mService;
  CFakeProcessorService* mProcessorService;
};

// A device manager over the stand-in decoder and processor services, on the
// set's Direct3D 9 device, and a converter over the set.
class DXVAFakeServicesTest : public DXVATest {
 protected:
  void SetUp() override {
    DXVATest::SetUp();
    // Also covers a failed assertion in the base SetUp: that returns only from the base method,
    // before adapterID_ is set.
    if (adapterID_ == nullptr) GTEST_SKIP() << "DXGI enumerates no adapter here";
    d3d9_ = SignatureDynamicCast<CDirect3D9Device>(
        set_->FindOrMakeDeviceForSpec(Spec(kFrameSubtypeDefault), true, true));
    if (d3d9_ == nullptr) GTEST_SKIP() << "no Direct3D 9 device here: " << recorder_->Joined();
    module_ = MxLoadSystemLibrary("dxva2.dll");
    ASSERT_NE(module_, nullptr);
    // The services keep this raw device pointer; d3d9_ holds the device until the fixture itself
    // is destroyed, after TearDown.
    decoderService_ = new CFakeDecoderService(d3d9_->GetDevice());
    processorService_ = new CFakeProcessorService(d3d9_->GetDevice());
    const CDXVALibraryPtr library(
        new CFakeDXVALibrary(module_, logger_, decoderService_, processorService_));
    ASSERT_EQ(CDXVADeviceManagerCreator::New(manager_, library, d3d9_), kResultSuccess)
        << recorder_->Joined();
    converter_ = new CAbstractFrameConverter(CCountedPtr<CAbstractFrameDeviceSet>(set_.Get()), logger_);
    // Drops the lines logged during setup, so a test sees only its own.
    recorder_->Clear();
  }

  // Runs after a skipped or failed SetUp too, hence the null checks. The users go before what they
  // use: converter, manager, services, and last the module whose handle the library was built on.
  void TearDown() override {
    converter_.Clear();
    manager_.Clear();
    // Gives up the reference from new in SetUp; the fake manager had its own.
    if (processorService_ != nullptr) processorService_->Release();
    if (decoderService_ != nullptr) decoderService_->Release();
    if (module_ != nullptr) MxFreeLibrary(module_);
  }

  CDirect3D9DevicePtr d3d9_;
  MxLibraryHandle module_ = nullptr;
  CFakeDecoderService* decoderService_ = nullptr;
  CFakeProcessorService* processorService_ = nullptr;
  CDXVADeviceManagerPtr manager_;
  CAbstractFrameConverterPtr converter_;
};
