#include "frames/directx/direct3d9_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/testing/direct3d9_test_device.h"
// The creators' keys spell the alias lock as the back-end does: every
// source that makes a frame from a lock sees that spelling.
#include "frames/directx/directx_signatures.h"
#include "frames/testing/fake_frame.h"
#include "media/graphics_format_map.h"

namespace {

constexpr D3DFORMAT kNV12 = D3DFORMAT(MAKEFOURCC('N', 'V', '1', '2'));
constexpr D3DFORMAT kTiledNV12 = D3DFORMAT(MAKEFOURCC('n', 'V', '1', '2'));

CAbstractFrameSpec D3D9FrameSpec(int32_t format, int32_t width = 64, int32_t height = 32,
                            CAbstractFrameSubtype subtype = kFrameSubtypeDefault) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  return CAbstractFrameSpec(kFrameTypeDirect3D9, nullptr, traits, kMapModeReadWrite, subtype);
}

D3DSURFACE_DESC D3D9DescOf(IDirect3DSurface9* surface) {
  D3DSURFACE_DESC desc{};
  surface->GetDesc(&desc);
  return desc;
}

// A surface that answers from a heap block and records how it is locked:
// lets the tests see the lock flags and the layout of a surface that is
// taller than its frame's spec, and make each call fail.
class CFakeSurface : public IDirect3DSurface9 {
 public:
  CFakeSurface(UINT width, UINT height, D3DFORMAT format, INT pitch)
      : mWidth(width), mHeight(height), mFormat(format), mPitch(pitch),
        mBits(size_t(pitch) * height * 2) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return --mRefs; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return E_NOTIMPL; }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD) override { return 0; }
  DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override {
    if (mDescResult != S_OK) return mDescResult;
    *desc = D3DSURFACE_DESC{};
    desc->Format = mFormat;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Pool = D3DPOOL_DEFAULT;
    desc->Width = mWidth;
    desc->Height = mHeight;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect,
                                     DWORD flags) override {
    mLockFlags.push_back(flags);
    mWholeSurface = rect == nullptr;
    if (mLockResult != S_OK) return mLockResult;
    locked->pBits = mBits.data();
    locked->Pitch = mPitch;
    ++mLocks;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockRect() override {
    --mLocks;
    return mUnlockResult;
  }
  HRESULT STDMETHODCALLTYPE GetDC(HDC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return E_NOTIMPL; }

  uint8_t* Bits() { return mBits.data(); }

  ULONG mRefs = 1;
  UINT mWidth, mHeight;
  D3DFORMAT mFormat;
  INT mPitch;
  std::vector<uint8_t> mBits;
  std::vector<DWORD> mLockFlags;
  bool mWholeSurface = false;
  int32_t mLocks = 0;
  HRESULT mDescResult = S_OK;
  HRESULT mLockResult = S_OK;
  HRESULT mUnlockResult = S_OK;
};

// A 9Ex device and, when the runtime makes one, a plain device, both on the
// default adapter, wrapped in CDirect3D9Device.
class Direct3D9FrameTest : public testing::Test {
 protected:
  void SetUp() override {
    library_ = new CDirect3D9Library(CDirect3D9Library::kDynamic, logger_);
    window_ = CreateWindowExA(0, "STATIC", "Direct3D 9 frame test", WS_OVERLAPPEDWINDOW, 0, 0, 64,
                              64, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    D3DPRESENT_PARAMETERS present = PresentParameters();
    IDirect3D9Ex* d3d9ex = nullptr;
    HRESULT hr = library_->CreateD3D9Ex(D3D_SDK_VERSION, &d3d9ex);
    IDirect3DDevice9Ex* ex = nullptr;
    if (SUCCEEDED(hr))
      hr = d3d9ex->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, kBehaviour,
                                  &present, nullptr, &ex);
    if (d3d9ex != nullptr) d3d9ex->Release();
    if (FAILED(hr))
      GTEST_SKIP() << "no Direct3D 9Ex device here: 0x" << std::hex << uint32_t(hr);
    device_ = new CDirect3D9Device(ex, CDirectXAdapterIDPtr(), CDirect3D9AdapterPtr(), logger_);
    ex->Release();
    recorder_->Clear();
  }

  void TearDown() override {
    device_.Clear();
    if (window_ != nullptr) DestroyWindow(window_);
  }

  static constexpr DWORD kBehaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                      D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;

  D3DPRESENT_PARAMETERS PresentParameters() const { return TestDirect3D9PresentParameters(window_); }

  // A device without 9Ex, or empty when the runtime makes none.
  CDirect3D9DevicePtr MakePlainDevice() {
    IDirect3D9* d3d9 = library_->CreateD3D9(D3D_SDK_VERSION);
    if (d3d9 == nullptr) return nullptr;
    D3DPRESENT_PARAMETERS present = PresentParameters();
    IDirect3DDevice9* plain = nullptr;
    const HRESULT hr = d3d9->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, kBehaviour,
                                          &present, &plain);
    d3d9->Release();
    if (FAILED(hr)) return nullptr;
    CDirect3D9DevicePtr device(
        new CDirect3D9Device(plain, CDirectXAdapterIDPtr(), CDirect3D9AdapterPtr(), logger_));
    plain->Release();
    return device;
  }

  // A frame through the fallible constructor, its result into *code.
  template <class... Args>
  CDirect3D9FramePtr Make(UlqResult* code, Args&&... args) {
    CDirect3D9FramePtr frame;
    const UlqResult r = SafeNew(frame, std::forward<Args>(args)...);
    if (code != nullptr) *code = r;
    return frame;
  }

  std::string Lines() const { return recorder_->Joined(); }

  // The texts of the lines logged under function.
  std::vector<std::string> Logged(const std::string& function, LogLevel level = kLogError) const {
    std::vector<std::string> texts;
    for (const CRecordedLine& line : recorder_->Lines())
      if (line.function == function && line.level == level) texts.push_back(line.text);
    return texts;
  }

  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CDirect3D9LibraryPtr library_;
  HWND window_ = nullptr;
  CDirect3D9DevicePtr device_;
};

TEST(Direct3D9LockFlagsTest, FollowTheMapMode) {
  const struct {
    CAbstractFrameMapMode mode;
    uint32_t flags;
  } kCases[] = {
      {kMapModeAny, 0},
      {kMapModeRead, D3DLOCK_READONLY},
      {kMapModeWrite, 0},
      {kMapModeReadWrite, 0},
      {kMapModeDiscard, D3DLOCK_DISCARD},
      {kMapModeReadDiscard, D3DLOCK_DISCARD},
      {kMapModeWriteDiscard, D3DLOCK_DISCARD},
      {kMapModeReadWriteDiscard, D3DLOCK_DISCARD},
      {kMapModeTarget, 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(Direct3D9LockFlags(c.mode), c.flags) << int32_t(c.mode);
  static_assert(D3DLOCK_READONLY == 0x10 && D3DLOCK_DISCARD == 0x2000);
}

TEST_F(Direct3D9FrameTest, AFrameForASpecHasASurfaceOfItsOwnThatMapsBothWays) {
  UlqResult code = 0;
  const CDirect3D9FramePtr frame = Make(&code, device_, D3D9FrameSpec(kFormatBGRA, 48, 20));
  ASSERT_TRUE(frame) << ResultName(code) << "\n" << Lines();
  ASSERT_NE(frame->GetSurface(), nullptr);
  EXPECT_EQ(frame->GetTexture(), nullptr);
  EXPECT_EQ(frame->GetFormat(), D3DFMT_A8R8G8B8);
  const D3DSURFACE_DESC desc = D3D9DescOf(frame->GetSurface());
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  // The traits' allocation size: the picture's, rounded up to the traits'
  // alignment.
  const CImageTraits& traits = frame->GetSpec().GetTraits();
  EXPECT_EQ(desc.Width, uint32_t(traits.GetAllocationWidth()));
  EXPECT_EQ(desc.Height, uint32_t(traits.GetAllocationHeight()));
  EXPECT_GE(desc.Height, 20u);
  EXPECT_EQ(frame->GetDevice().Get(), static_cast<CAbstractFrameDevice*>(device_.Get()));

  // Written through one mapping, read back through the next.
  {
    CFrameMapLock map;
    frame->Map(map, kMapModeWrite, -1, &code);
    ASSERT_EQ(code, kResultSuccess) << Lines();
    const CImageBufferSpec& picture = map.GetMapping();
    ASSERT_NE(picture.GetPlane(0), nullptr);
    const int64_t pitch = picture.GetPlanePitch(0);
    ASSERT_GE(pitch, 48 * 4);
    for (int32_t row = 0; row < 20; ++row)
      std::memset(picture.GetPlane(0) + row * pitch, 0x10 + row, 48 * 4);
  }
  CFrameMapLock map;
  frame->Map(map, kMapModeRead, -1, &code);
  ASSERT_EQ(code, kResultSuccess) << Lines();
  const CImageBufferSpec& picture = map.GetMapping();
  const int64_t pitch = picture.GetPlanePitch(0);
  for (int32_t row = 0; row < 20; ++row) {
    const uint8_t* line = picture.GetPlane(0) + row * pitch;
    EXPECT_EQ(line[0], 0x10 + row);
    EXPECT_EQ(line[48 * 4 - 1], 0x10 + row);
  }
  EXPECT_EQ(recorder_->Count(), 0u) << Lines();

  const uint32_t bytes = frame->GetSpec().GetTraits().GetAdjacentAllocationSize(0, 0, 0);
  EXPECT_EQ(frame->GetResourceUsage(kResourceVideoMemoryBytes, nullptr), int64_t(bytes));
}

TEST_F(Direct3D9FrameTest, FormatsWithoutASurfaceFormatMakeNoSurface) {
  for (const int32_t format : {int32_t(kFormatP010), int32_t(kFormatRGB24)}) {
    recorder_->Clear();
    UlqResult code = 0;
    EXPECT_FALSE(Make(&code, device_, D3D9FrameSpec(format)));
    EXPECT_EQ(code, kResultFail);
    EXPECT_EQ(Logged("CDirect3D9Frame::MakeSurface"),
              std::vector<std::string>{
                  "Error creating D3D9 surface, format has no D3DFORMAT mapping."})
        << Lines();
  }
}

TEST_F(Direct3D9FrameTest, TheTiledNV12PictureIsMadeAsNV12AndRecordedAsTiled) {
  UlqResult code = 0;
  const CDirect3D9FramePtr frame = Make(&code, device_, D3D9FrameSpec(kFormatNV12Tiled64x16));
  if (!frame)
    GTEST_SKIP() << "Direct3D 9 here makes no NV12 surface (" << ResultName(code)
                 << "): " << Lines();
  EXPECT_EQ(D3D9DescOf(frame->GetSurface()).Format, kNV12);
  EXPECT_EQ(frame->GetFormat(), kTiledNV12);
}

TEST_F(Direct3D9FrameTest, MakeSurfaceNeedsADeviceAndATextureOutputForTextures) {
  HANDLE handle = nullptr;
  D3DFORMAT format = D3DFMT_A8R8G8B8;
  IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(&handle);  // must be cleared
  try {
    CDirect3D9Frame::MakeSurface(D3D9FrameSpec(kFormatBGRA), CDirect3D9DevicePtr(), &handle, &format,
                                 &texture, logger_);
    ADD_FAILURE() << "no throw without a device";
  } catch (int thrown) {
    EXPECT_EQ(thrown, kResultFail);
  }
  EXPECT_EQ(format, D3DFMT_UNKNOWN);
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(Logged("CDirect3D9Frame::MakeSurface"),
            std::vector<std::string>{"Error creating D3D9 surface, device is null."});

  recorder_->Clear();
  const CAbstractFrameSpec textureSpec =
      D3D9FrameSpec(kFormatBGRA, 64, 32, kFrameSubtypeD3D9UnsharedTexture);
  try {
    CDirect3D9Frame::MakeSurface(textureSpec, device_, &handle, &format, nullptr, logger_);
    ADD_FAILURE() << "no throw without a texture output";
  } catch (int thrown) {
    EXPECT_EQ(thrown, kResultFail);
  }
  EXPECT_EQ(Logged("CDirect3D9Frame::MakeSurface"),
            std::vector<std::string>{"Error 80004005 creating a D3D9 surface."});
  EXPECT_EQ(handle, nullptr);
}

TEST_F(Direct3D9FrameTest, AnUnsharedTextureFrameIsLevelZeroOfItsTexture) {
  UlqResult code = 0;
  const CDirect3D9FramePtr frame =
      Make(&code, device_, D3D9FrameSpec(kFormatBGRA, 64, 32, kFrameSubtypeD3D9UnsharedTexture));
  ASSERT_TRUE(frame) << ResultName(code) << "\n" << Lines();
  ASSERT_NE(frame->GetTexture(), nullptr);
  EXPECT_EQ(frame->GetSharedHandle(), nullptr);  // an unshared texture gets no handle
  IDirect3DSurface9* level0 = nullptr;
  ASSERT_EQ(frame->GetTexture()->GetSurfaceLevel(0, &level0), S_OK);
  EXPECT_EQ(level0, frame->GetSurface());
  level0->Release();
  EXPECT_EQ(frame->GetTexture()->GetLevelCount(), 1u);
  EXPECT_EQ(D3D9DescOf(frame->GetSurface()).Width, 64u);
}

TEST_F(Direct3D9FrameTest, APlainDeviceMakesUnsharedSurfaces) {
  const CDirect3D9DevicePtr plain = MakePlainDevice();
  if (!plain) GTEST_SKIP() << "no plain Direct3D 9 device here";
  ASSERT_EQ(plain->GetDevice9Ex(), nullptr);
  recorder_->Clear();
  UlqResult code = 0;
  const CDirect3D9FramePtr frame = Make(&code, plain, D3D9FrameSpec(kFormatBGRA));
  ASSERT_TRUE(frame) << ResultName(code) << "\n" << Lines();
  EXPECT_NE(frame->GetSurface(), nullptr);
  EXPECT_EQ(frame->GetSharedHandle(), nullptr);
  EXPECT_EQ(recorder_->Count(), 0u) << Lines();
}

TEST_F(Direct3D9FrameTest, OpeningAnotherFramesSurfaceNeedsASharedDirect3D9Source) {
  UlqResult code = 0;
  EXPECT_FALSE(Make(&code, device_, CFrameAliasLock()));
  EXPECT_EQ(code, kResultPointer);

  // Not a Direct3D 9 frame.
  CAbstractFrameDevicePtr fakeDevice(new CFakeFrameDevice);
  CAbstractFramePtr fake(new CFakeFrame(FakeFrameSpec(), fakeDevice));
  CFrameAliasLock lock;
  fake->LockForAlias(lock, kAliasSyncRead, -1, CAbstractFrameDevicePtr(device_.Get()), false);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(Make(&code, device_, lock));
  EXPECT_EQ(code, kResultFail);
  EXPECT_FALSE(Make(&code, CDirect3D9DevicePtr(), lock));
  EXPECT_EQ(code, kResultPointer);
  lock.Reset();

  // A Direct3D 9 frame without a shared handle.
  CFakeSurface surface(64, 32, D3DFMT_A8R8G8B8, 256);
  const CDirect3D9FramePtr unshared =
      Make(&code, device_, static_cast<IDirect3DSurface9*>(&surface), HANDLE(nullptr),
           D3D9FrameSpec(kFormatBGRA), D3DFMT_A8R8G8B8);
  ASSERT_TRUE(unshared) << ResultName(code);
  unshared->LockForAlias(lock, kAliasSyncRead, -1, CAbstractFrameDevicePtr(device_.Get()), false);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(Make(&code, device_, lock));
  EXPECT_EQ(code, kResultFail);
}

TEST_F(Direct3D9FrameTest, ASharedSurfaceOpensOnAnotherDevice) {
  UlqResult code = 0;
  const CDirect3D9FramePtr source = Make(&code, device_, D3D9FrameSpec(kFormatBGRA));
  ASSERT_TRUE(source) << ResultName(code) << "\n" << Lines();
  if (source->GetSharedHandle() == nullptr)
    GTEST_SKIP() << "Direct3D 9Ex here returns no shared surface handles";

  IDirect3D9Ex* d3d9ex = nullptr;
  ASSERT_EQ(library_->CreateD3D9Ex(D3D_SDK_VERSION, &d3d9ex), S_OK);
  D3DPRESENT_PARAMETERS present = PresentParameters();
  IDirect3DDevice9Ex* ex = nullptr;
  ASSERT_EQ(d3d9ex->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, kBehaviour,
                                   &present, nullptr, &ex),
            S_OK);
  d3d9ex->Release();
  const CDirect3D9DevicePtr other(
      new CDirect3D9Device(ex, CDirectXAdapterIDPtr(), CDirect3D9AdapterPtr(), logger_));
  ex->Release();

  // A pattern written on the first device reads back on the second.
  {
    CFrameMapLock map;
    source->Map(map, kMapModeWrite, -1, &code);
    ASSERT_EQ(code, kResultSuccess) << Lines();
    std::memset(map.GetMapping().GetPlane(0), 0x5A, 64 * 4);
  }
  CFrameAliasLock lock;
  source->LockForAlias(lock, kAliasSyncRead, -1, CAbstractFrameDevicePtr(other.Get()), false);
  ASSERT_TRUE(lock);
  const CDirect3D9FramePtr opened = Make(&code, other, lock);
  ASSERT_TRUE(opened) << ResultName(code) << "\n" << Lines();
  EXPECT_EQ(opened->GetSharedHandle(), source->GetSharedHandle());
  EXPECT_EQ(opened->GetFormat(), source->GetFormat());
  EXPECT_NE(opened->GetSurface(), source->GetSurface());
  EXPECT_EQ(opened->GetAliasedFrame().Get(), static_cast<CAbstractFrame*>(source.Get()));
  CFrameMapLock map;
  opened->Map(map, kMapModeRead, -1, &code);
  ASSERT_EQ(code, kResultSuccess) << Lines();
  EXPECT_EQ(map.GetMapping().GetPlane(0)[0], 0x5A);
}

TEST_F(Direct3D9FrameTest, MappingLocksTheWholeSurfaceWithTheModesFlags) {
  CFakeSurface surface(64, 32, D3DFMT_A8R8G8B8, 320);
  UlqResult code = 0;
  const CDirect3D9FramePtr frame =
      Make(&code, device_, static_cast<IDirect3DSurface9*>(&surface), HANDLE(nullptr),
           D3D9FrameSpec(kFormatBGRA), D3DFMT_A8R8G8B8);
  ASSERT_TRUE(frame) << ResultName(code);
  EXPECT_EQ(surface.mRefs, 2u);
  for (const CAbstractFrameMapMode mode : {kMapModeRead, kMapModeWriteDiscard, kMapModeReadWrite}) {
    CImageBufferSpec picture;
    ASSERT_EQ(frame->DoMap(picture, mode), kResultSuccess);
    EXPECT_TRUE(surface.mWholeSurface);
    EXPECT_EQ(picture.GetPlane(0), surface.Bits());
    EXPECT_EQ(picture.GetPlanePitch(0), 320);
    EXPECT_EQ(surface.mLocks, 1);
    EXPECT_EQ(frame->DoUnmap(-1), kResultSuccess);
    EXPECT_EQ(surface.mLocks, 0);
  }
  EXPECT_EQ(surface.mLockFlags, (std::vector<DWORD>{D3DLOCK_READONLY, D3DLOCK_DISCARD, 0}));
  EXPECT_EQ(recorder_->Count(), 0u) << Lines();
}

TEST_F(Direct3D9FrameTest, TheSecondPlaneFollowsAllOfTheSurfacesRows) {
  // A decoder surface is often taller than the picture it carries: the
  // chroma plane starts after the surface's rows, not the picture's.
  CFakeSurface surface(64, 48, kNV12, 128);
  UlqResult code = 0;
  const CDirect3D9FramePtr frame =
      Make(&code, device_, static_cast<IDirect3DSurface9*>(&surface), HANDLE(nullptr),
           D3D9FrameSpec(kFormatNV12, 64, 36), kNV12);
  ASSERT_TRUE(frame) << ResultName(code);
  CImageBufferSpec picture;
  ASSERT_EQ(frame->DoMap(picture, kMapModeRead), kResultSuccess) << Lines();
  EXPECT_EQ(picture.GetPlane(0), surface.Bits());
  EXPECT_EQ(picture.GetPlane(1), surface.Bits() + 128 * 48);
  EXPECT_EQ(picture.GetPlanePitch(1), 128);
  EXPECT_EQ(frame->DoUnmap(1), kResultSuccess);
}

TEST_F(Direct3D9FrameTest, MappingFailuresAreLoggedAndLeaveTheSurfaceUnlocked) {
  CFakeSurface surface(64, 32, D3DFMT_A8R8G8B8, 256);
  UlqResult code = 0;
  const CDirect3D9FramePtr frame =
      Make(&code, device_, static_cast<IDirect3DSurface9*>(&surface), HANDLE(nullptr),
           D3D9FrameSpec(kFormatBGRA), D3DFMT_A8R8G8B8);
  ASSERT_TRUE(frame) << ResultName(code);
  CImageBufferSpec picture;

  surface.mLockResult = D3DERR_WASSTILLDRAWING;
  EXPECT_EQ(frame->DoMap(picture, kMapModeRead), UlqResult(D3DERR_WASSTILLDRAWING));
  EXPECT_EQ(Logged("CDirect3D9Frame::DoMap"),
            std::vector<std::string>{"Error 8876021C mapping a D3D9 frame."});
  surface.mLockResult = S_OK;

  // A pitch too narrow for the picture's row cannot be laid out.
  recorder_->Clear();
  surface.mPitch = 0;
  EXPECT_EQ(frame->DoMap(picture, kMapModeRead), kResultFail);
  EXPECT_EQ(Logged("CDirect3D9Frame::DoMap"),
            std::vector<std::string>{"Error 80004005 setting spec for a D3D9 frame."});
  EXPECT_EQ(surface.mLocks, 0);
  surface.mPitch = 256;

  recorder_->Clear();
  ASSERT_EQ(frame->DoMap(picture, kMapModeRead), kResultSuccess);
  surface.mUnlockResult = D3DERR_INVALIDCALL;
  EXPECT_EQ(frame->DoUnmap(1), UlqResult(D3DERR_INVALIDCALL));
  EXPECT_EQ(Logged("CDirect3D9Frame::DoUnmap"),
            std::vector<std::string>{"Error 8876086C unmapping a D3D9 frame."});
}

TEST_F(Direct3D9FrameTest, DetermineFrameSpecDescribesASurface) {
  CFakeSurface surface(1920, 1080, D3DFMT_A8R8G8B8, 1920 * 4);
  IDirect3DSurface9* s = &surface;
  const CAbstractFrameSpec spec = CDirect3D9Frame::DetermineFrameSpec(device_, s, 320, 240,
                                                                      D3DFMT_UNKNOWN);
  EXPECT_EQ(spec.GetFrameType(), kFrameTypeDirect3D9);
  EXPECT_EQ(spec.GetSubtype(), kFrameSubtypeDefault);
  EXPECT_EQ(spec.GetMapMode(), kMapModeReadWrite);
  ASSERT_TRUE(spec.HasTraits());
  const CImageTraits& traits = spec.GetTraits();
  EXPECT_EQ(traits.GetImageFormat(), CImageFormat(kFormatBGRA));
  EXPECT_EQ(traits.GetWidth(), 320);
  EXPECT_EQ(traits.GetHeight(), 240);
  for (int32_t plane = 0; plane < 4; ++plane) {
    EXPECT_EQ(traits.GetPlaneAllocationWidth(plane), 320);
    EXPECT_EQ(traits.GetPlaneAllocationHeight(plane), 240);
  }
  EXPECT_EQ(spec.GetAdapterID().Get(), device_->GetAdapterID().Get());

  // The surface's own size and an overriding format.
  const CAbstractFrameSpec own = CDirect3D9Frame::DetermineFrameSpec(device_, s, -1, -1, kNV12);
  EXPECT_EQ(own.GetTraits().GetImageFormat(), CImageFormat(kFormatNV12));
  EXPECT_EQ(own.GetTraits().GetWidth(), 1920);
  EXPECT_EQ(own.GetTraits().GetHeight(), 1080);
  EXPECT_EQ(recorder_->Count(), 0u) << Lines();
}

TEST_F(Direct3D9FrameTest, DetermineFrameSpecFallsBackToABareSpec) {
  CFakeSurface surface(64, 32, D3DFMT_A8R8G8B8, 256);
  IDirect3DSurface9* s = &surface;
  const auto bare = [](const CAbstractFrameSpec& spec) {
    return spec.GetFrameType() == kFrameTypeDirect3D9 && !spec.HasTraits() &&
           spec.GetAdapterID() == nullptr && spec.GetMapMode() == kMapModeReadWrite &&
           spec.GetSubtype() == kFrameSubtypeDefault;
  };
  EXPECT_TRUE(bare(CDirect3D9Frame::DetermineFrameSpec(device_, nullptr, -1, -1, D3DFMT_UNKNOWN)));
  EXPECT_TRUE(bare(CDirect3D9Frame::DetermineFrameSpec(nullptr, s, -1, -1, D3DFMT_UNKNOWN)));
  EXPECT_EQ(recorder_->Count(), 0u) << Lines();

  EXPECT_TRUE(bare(CDirect3D9Frame::DetermineFrameSpec(device_, s, -1, -1, D3DFMT_D16)));
  surface.mDescResult = D3DERR_INVALIDCALL;
  EXPECT_TRUE(bare(CDirect3D9Frame::DetermineFrameSpec(device_, s, -1, -1, D3DFMT_UNKNOWN)));
  EXPECT_EQ(Logged("CDirect3D9Frame::DetermineFrameSpec"),
            (std::vector<std::string>{
                "Cannot convert format 00000050 to a natively-handled format.",
                "Error 8876086C getting a D3D9 surface description."}));
}

TEST_F(Direct3D9FrameTest, StoresMakeAndWrapFramesAndReturnThem) {
  const CAbstractFrameSpec spec = D3D9FrameSpec(kFormatBGRA);
  const CAbstractFrameStorePtr store(
      new CAbstractFrameStore(CAbstractFrameDevicePtr(device_.Get()), spec, "D3D9Frames"));
  CCountedPtr<CAbstractFrame> taken = device_->MakeFrameForStore(store);
  const CDirect3D9FramePtr frame = SignatureDynamicCast<CDirect3D9Frame>(taken);
  ASSERT_TRUE(frame) << Lines();
  EXPECT_NE(frame->GetSurface(), nullptr);
  EXPECT_EQ(frame->GetDevice().Get(), static_cast<CAbstractFrameDevice*>(device_.Get()));

  // A surface made elsewhere, as a frame of the store.
  CFakeSurface surface(64, 32, D3DFMT_A8R8G8B8, 256);
  HANDLE handle = HANDLE(uintptr_t(0x1234));
  UlqResult code = 0;
  {
    const CDirect3D9FramePtr wrapped =
        Make(&code, static_cast<IDirect3DSurface9*>(&surface), handle, D3DFMT_A8R8G8B8, store);
    ASSERT_TRUE(wrapped) << ResultName(code);
    EXPECT_EQ(wrapped->GetSurface(), static_cast<IDirect3DSurface9*>(&surface));
    EXPECT_EQ(wrapped->GetSharedHandle(), handle);
    EXPECT_EQ(wrapped->GetSpec().GetTraits().GetWidth(), 64);
    EXPECT_EQ(surface.mRefs, 2u);
  }
  // Back in the pool it keeps its surface; emptying the pool releases it.
  EXPECT_EQ(surface.mRefs, 2u);
  store->EmptyPool();
  EXPECT_EQ(surface.mRefs, 1u);

  // A store whose device is no Direct3D 9 device.
  const CAbstractFrameStorePtr fakeStore(
      new CAbstractFrameStore(CAbstractFrameDevicePtr(new CFakeFrameDevice), spec, "Fake"));
  EXPECT_FALSE(Make(&code, fakeStore));
  EXPECT_EQ(code, kResultPointer);
}

TEST_F(Direct3D9FrameTest, TheDeviceLogsFramesItCannotMake) {
  EXPECT_TRUE(device_->MakeFrame(D3D9FrameSpec(kFormatBGRA)));
  recorder_->Clear();
  EXPECT_FALSE(device_->MakeFrame(D3D9FrameSpec(kFormatP010)));
  EXPECT_EQ(Logged("CDirect3D9Device::MakeFrame", kLogWarning),
            std::vector<std::string>{"Error -2147467259 (" + std::string(ResultName(kResultFail)) +
                                     ") evaluating SafeNew(CDirect3D9FramePtr, this, spec) at "
                                     "line 976."})
      << Lines();

  const CAbstractFrameStorePtr store(new CAbstractFrameStore(
      CAbstractFrameDevicePtr(device_.Get()), D3D9FrameSpec(kFormatP010), "P010"));
  recorder_->Clear();
  EXPECT_FALSE(device_->MakeFrameForStore(store));
  EXPECT_EQ(Logged("CDirect3D9Device::MakeFrameForStore", kLogWarning),
            std::vector<std::string>{"Error -2147467259 (" + std::string(ResultName(kResultFail)) +
                                     ") evaluating SafeNew(CDirect3D9FramePtr, store) at line "
                                     "981."})
      << Lines();
}

}  // namespace
