/*
 * Checks how NVENC input is described and how device links are made, against fake CUDA driver and
 * NVENC runtime libraries whose paths come from macros. The first tests call free functions or
 * make links that must fail. The later ones share a fixture that builds one link from its device
 * and a loaded runtime, then ask that link for its encode device, raw frame spec, input
 * destination and resource description. Two small classes replace the hub's library loading, so a
 * test can count loads or offer a library of the wrong class.
 */
#include "encode/nvenc/nvenc_device_link.h"

#include <gtest/gtest.h>

#include "encode/video_encoder.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/abstract_frame_store.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/cuda/testing/cuda_blit_fixture.h"
#include "frames/testing/fake_adapter_id.h"
#include "frames/testing/memory_hub.h"

// The fixture's header declares this function and each test program supplies the path. The
// definition has to stay outside the unnamed namespace below, because it defines a member of
// cuda_blit_test.
const char* cuda_blit_test::FakeCudaFullDriverPath() { return TARNIX_FAKE_CUDA_FULL; }

namespace {

using cuda_blit_test::CudaSpec;
using cuda_blit_test::Picture;

// The pitch covers one row of plane 0, not the chroma planes. At a width of 1920, NV12 has one
// byte per luma sample (1920), P010 two (3840) and BGRA four per pixel (7680). The tiled NV12
// gives the same 1920 as the linear one.
TEST(NVENCInputPitchTest, RowBytesOfPlaneZero) {
  const struct {
    int32_t format;
    int64_t pitch;
  } cases[] = {{kFormatNV12, 1920}, {kFormatP010, 3840}, {kFormatBGRA, 7680}, {kFormatNV12Tiled64x16, 1920}};
  for (const auto& c : cases) {
    EXPECT_EQ(NVENCInputPitch(Picture(c.format, 1920, 1080), 1920), c.pitch) << "format " << c.format;
  }
}

// The wanted spec is 640 x 480 and the session 320 x 240, so a result that took its size from the
// wrong argument shows up at once. Four formats pass through with the normal plane order; UYVY and
// YUV420P are replaced by NV12 with plane order 0x123.
TEST(NVENCD3D11InputSpecTest, DirectFormatsKeptOthersBecomeNV12) {
  const CImageTraits session = Picture(kFormatYUV420P, 320, 240);
  const struct {
    int32_t wanted;
    int32_t format;
    uint32_t order;
  } cases[] = {
      {kFormatBGRA, kFormatBGRA, kNormalPlaneOrder}, {kFormatNV12, kFormatNV12, kNormalPlaneOrder},
      {kFormatP010, kFormatP010, kNormalPlaneOrder}, {kFormatRGBA64, kFormatRGBA64, kNormalPlaneOrder},
      {kFormatUYVY, kFormatNV12, 0x123u},            {kFormatYUV420P, kFormatNV12, 0x123u},
  };
  for (const auto& c : cases) {
    const CAbstractFrameSpec wanted(kFrameTypeDirect3D11, nullptr, Picture(c.wanted, 640, 480), kMapModeReadWrite);
    const CAbstractFrameSpec spec = MakeD3D11InputSpec(wanted, session, nullptr);
    EXPECT_EQ(spec.GetTraits().GetFormatId(), c.format) << c.wanted;
    EXPECT_EQ(spec.GetTraits().GetPlaneOrder(), c.order) << c.wanted;
    // The session's size, not the wanted one's.
    EXPECT_EQ(spec.GetTraits().mWidth, 320) << c.wanted;
    EXPECT_EQ(spec.GetMapMode(), kMapModeReadWrite);
    EXPECT_EQ(spec.GetFrameType(), kFrameTypeDirect3D11);
    EXPECT_EQ(spec.GetSubtype(), kFrameSubtypeDefault);
  }
}

// With neither a library nor a hub there is nowhere to get the runtime from, which counts as an
// invalid argument. With a hub that cannot load it, the failure has its own result code, so
// callers can tell the two apart.
TEST(NVENCDeviceLinkTest, WithoutLibraryTheHubMustYieldOne) {
  NVidiaCudaDeviceLinkPtr link;
  EXPECT_EQ(SafeNew(link, CCudaFrameDevicePtr(), NVidiaVideoLibraryPtr(), UAbstractHubPtr()), kResultInvalidArg);
  // A hub whose statics have no loader set cannot load the runtime.
  memory_hub_test::CMemoryHub memory;
  EXPECT_EQ(SafeNew(link, CCudaFrameDevicePtr(), NVidiaVideoLibraryPtr(), memory.hub),
            static_cast<UlqResult>(0x8BF5000Eu));
  // Neither failed creation may leave an object behind in the pointer.
  EXPECT_EQ(link, nullptr);
}

// An adapter class the look-up is asked for, beside plain fakes it skips.
class CWantedAdapterID : public CFakeAdapterID {
 public:
  using CFakeAdapterID::CFakeAdapterID;
};

// The index counts matching adapters, not positions in the set. With NVIDIA as maker, index 0
// skips "other class" and "cpu" and finds "first", index 1 skips "amd" and finds "second", and
// index 2 finds nothing. The unknown maker accepts every maker but still requires the class, so
// "cpu" is 0 and "second" is 3.
TEST(NVENCAdapterLookupTest, CountsOnlyAdaptersOfTheClassAndMaker) {
  memory_hub_test::CNoAdapterStatics statics;
  CAbstractAdapterIDSetPtr set(new CAbstractAdapterIDSet);
  CCountedPtr<CAbstractAdapterID> entries[] = {
      new CFakeAdapterID(kGPUManufacturerNVIDIA, "other class", 1),
      new CWantedAdapterID(kGPUManufacturerCPU, "cpu", 2, true),
      new CWantedAdapterID(kGPUManufacturerNVIDIA, "first", 3),
      new CWantedAdapterID(kGPUManufacturerAMD, "amd", 4),
      new CWantedAdapterID(kGPUManufacturerNVIDIA, "second", 5),
  };
  // The order of adding matters, since the indexes in the table below count in it.
  for (auto& entry : entries) ASSERT_TRUE(set->AddAdapterID(entry.Get()));
  statics.SetAdapterIDSet(set);

  const struct {
    int32_t index;
    CAbstractGPUManufacturer maker;
    const char* found;  // null: none
  } cases[] = {
      {0, kGPUManufacturerNVIDIA, "first"}, {1, kGPUManufacturerNVIDIA, "second"},
      {2, kGPUManufacturerNVIDIA, nullptr}, {0, kGPUManufacturerUnknown, "cpu"},
      {3, kGPUManufacturerUnknown, "second"}, {4, kGPUManufacturerUnknown, nullptr},
      {-1, kGPUManufacturerUnknown, nullptr},
  };
  for (const auto& c : cases) {
    CCountedPtr<CWantedAdapterID> out;
    const bool found = FindAdapterIDOfClass(out, statics, c.index, c.maker);
    EXPECT_EQ(found, c.found != nullptr) << c.index << " " << c.maker;
    // EXPECT does not stop the test, so both conditions are checked again before out is
    // dereferenced and the name compared.
    if (found && c.found != nullptr) {
      EXPECT_STREQ(out->GetName(), c.found) << c.index;
    }
  }
}

class NVENCCudaLinkTest : public cuda_blit_test::CudaBlitTest {
 protected:
  // The base runs first because it provides the logger and the device used here. The link gets its
  // library directly, which is why a null hub is enough.
  void SetUp() override {
    CudaBlitTest::SetUp();
    ASSERT_EQ(SafeNew(nvenc_, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME, logger_),
              kResultSuccess);
    ASSERT_EQ(SafeNew(link_, device_, nvenc_, UAbstractHubPtr()), kResultSuccess);
  }
  // The link refers to the fixture's device, so it is let go before the base takes its own state
  // down.
  void TearDown() override {
    link_ = nullptr;
    CudaBlitTest::TearDown();
  }
  NVidiaVideoLibraryPtr nvenc_;
  NVidiaCudaDeviceLinkPtr link_;
};

// Loads the stand-in runtime for the NVENC kind, or offers a library of
// another class under that kind.
class CNVENCLoaderSet : public CAbstractLibraryLoaderSet {
 public:
  CNVENCLoaderSet(const CRelayLoggerPtr& logger, bool wrongClass)
      : CAbstractLibraryLoaderSet(logger), mWrongClass(wrongClass) {}
  // Counts requests for the NVENC kind only; other kinds go to the base class uncounted.
  int32_t loads = 0;
  // Keeps the library of the wrong class, so a test can prove that one was really offered and that
  // the failure did not come from an empty result.
  CAbstractFrameLibraryPtr offeredOther;

 protected:
  CAbstractFrameLibraryPtr AttemptToLoadNewLibrary(CAbstractFrameType type, CAbstractFrameSubtype subtype) override {
    if (type != kFrameTypeAbstract || subtype != kFrameSubtypeNVENC) {
      return CAbstractLibraryLoaderSet::AttemptToLoadNewLibrary(type, subtype);
    }
    ++loads;
    if (mWrongClass) {
      offeredOther = CAbstractLibraryLoaderSet::AttemptToLoadNewLibrary(kFrameTypeMemoryBuffer, kFrameSubtypeDefault);
      return offeredOther;
    }
    NVidiaVideoLibraryPtr library;
    SafeNew(library, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME, GetLogger());
    return library;
  }

 private:
  bool mWrongClass;
};

// Statics that carry the given loader set and leave the adapter set alone when asked to update it.
class CLoaderStatics : public UAbstractStatics {
 public:
  explicit CLoaderStatics(const CCountedPtr<CAbstractLibraryLoaderSet>& loaders) : UAbstractStatics(nullptr, loaders) {}
  void UpdateAdapterIDSet() override {}
};

// Both links are made without a library, so each has to ask the hub. The same library pointer in
// both and a load count of 1 show that the hub keeps what it loaded first.
TEST_F(NVENCCudaLinkTest, LinksWithoutALibraryShareTheOneTheHubLoads) {
  CCountedPtr<CNVENCLoaderSet> loaders(new CNVENCLoaderSet(logger_, false));
  UAbstractHubPtr hub(new UAbstractHub(new CLoaderStatics(loaders.Get()), nullptr));
  NVidiaCudaDeviceLinkPtr first, second;
  ASSERT_EQ(SafeNew(first, device_, NVidiaVideoLibraryPtr(), hub), kResultSuccess);
  ASSERT_EQ(SafeNew(second, device_, NVidiaVideoLibraryPtr(), hub), kResultSuccess);
  ASSERT_NE(first->GetLibrary(), nullptr);
  EXPECT_EQ(first->GetLibrary().Get(), second->GetLibrary().Get());
  EXPECT_EQ(loaders->loads, 1);

  // What the kind yields must be an NVENC library.
  CCountedPtr<CNVENCLoaderSet> wrong(new CNVENCLoaderSet(logger_, true));
  UAbstractHubPtr wrongHub(new UAbstractHub(new CLoaderStatics(wrong.Get()), nullptr));
  // A library of another class gives the same result code as a runtime that cannot be loaded.
  EXPECT_EQ(SafeNew(first, device_, NVidiaVideoLibraryPtr(), wrongHub), static_cast<UlqResult>(0x8BF5000Eu));
  EXPECT_NE(wrong->offeredOther, nullptr);
}

TEST_F(NVENCCudaLinkTest, EncodeDeviceIsTheContextOnlyWithADevice) {
  // Starts at a value other than the expected one, so the check below proves that the call wrote
  // it.
  uint32_t type = 99;
  void* context = nullptr;
  ASSERT_TRUE(link_->GetEncodeDevice(type, context));
  EXPECT_EQ(type, kNVENCDeviceTypeCuda);
  EXPECT_EQ(context, device_->GetContext());
  EXPECT_EQ(link_->GetFrameDevice().Get(), device_.Get());

  // A link may exist without a device as long as it has a library. It then refuses to name an
  // encode device, which is what makes opening an encoder on it fail.
  NVidiaCudaDeviceLinkPtr empty;
  ASSERT_EQ(SafeNew(empty, CCudaFrameDevicePtr(), nvenc_, UAbstractHubPtr()), kResultSuccess);
  EXPECT_FALSE(empty->GetEncodeDevice(type, context));
}

// The session is BGRA, yet the raw spec is NV12: only the size is taken over from the session's
// traits, not the format.
TEST_F(NVENCCudaLinkTest, RawSpecIsNV12TargetOnTheDevicesAdapter) {
  CAbstractFrameSpec spec;
  ASSERT_EQ(link_->MakeRawFrameSpec(spec, Picture(kFormatBGRA, 640, 360)), kResultSuccess);
  EXPECT_EQ(spec.GetFrameType(), kFrameTypeCuda);
  EXPECT_EQ(spec.GetMapMode(), kMapModeTarget);
  EXPECT_EQ(spec.GetSubtype(), kFrameSubtypeDefault);
  EXPECT_EQ(spec.GetTraits().GetFormatId(), kFormatNV12);
  EXPECT_EQ(spec.GetTraits().GetPlaneOrder(), 0x123u);
  EXPECT_EQ(spec.GetTraits().mWidth, 640);
  EXPECT_TRUE(spec.GetAdapterID()->IsSameAdapter(adapterID_.Get()));
}

// An input that already has the raw spec is queued as it is, in the store passed in. Any
// difference in format asks for a conversion instead and leaves the store empty.
TEST_F(NVENCCudaLinkTest, InputDestIsTheRawSpecAndTakesTheStoreOnlyWhenItMatches) {
  const CImageTraits session = Picture(kFormatBGRA, 64, 32);
  CAbstractFrameSpec raw;
  ASSERT_EQ(link_->MakeRawFrameSpec(raw, session), kResultSuccess);
  CAbstractFrameStorePtr held(new CAbstractFrameStore(device_, raw, "Encoder"));
  CAbstractFrameStore* store = held.Get();

  CAbstractFrameConversion conversion;
  EXPECT_EQ(link_->MakeInputDest(conversion, raw, store, session), kEncoderQueueAsIs);
  EXPECT_EQ(conversion.mDest.mStore.Get(), store);
  EXPECT_EQ(conversion.mDest.mSpec.GetTraits().GetFormatId(), kFormatNV12);

  // A BGRA device frame must be converted into a fresh NV12 one.
  EXPECT_EQ(link_->MakeInputDest(conversion, CudaSpec(session), store, session), kResultSuccess);
  // The same conversion object held the store after the first call, so a null here also shows that
  // the old destination was replaced.
  EXPECT_EQ(conversion.mDest.mStore, nullptr);
  EXPECT_EQ(conversion.mDest.mSpec.GetFrameType(), kFrameTypeCuda);
  EXPECT_EQ(conversion.mDest.mSpec.GetTraits().GetFormatId(), kFormatNV12);
}

// Being a CUDA frame is not enough: YUV420P and BGRA frames are refused although they live on the
// right device.
TEST_F(NVENCCudaLinkTest, OnlyNV12DeviceFramesAreDescribed) {
  const struct {
    int32_t format;
    bool usable;
  } cases[] = {{kFormatNV12, true}, {kFormatNV12Tiled64x16, true}, {kFormatYUV420P, false}, {kFormatBGRA, false}};
  for (const auto& c : cases) {
    const CImageTraits traits = Picture(c.format, 64, 32);
    CCudaFramePtr frame = Frame(CudaSpec(traits));
    ASSERT_NE(frame, nullptr);
    NVENCInputResource described;
    ASSERT_EQ(link_->DescribeInputResource(described, *frame), c.usable) << "format " << c.format;
    if (!c.usable) continue;
    EXPECT_EQ(described.type, kNVENCResourceTypeCudaDevicePtr);
    // The resource is the device address of plane 0 carried in a pointer type; it is not memory
    // the host can read.
    EXPECT_EQ(described.resource,
              reinterpret_cast<void*>(static_cast<uintptr_t>(frame->GetOnDeviceSpec()->GetPlane(0))));
    // Width and height are those of the plane's allocation, which may exceed the picture, and the
    // pitch is worked out from that same width.
    EXPECT_EQ(described.width, traits.GetPlaneAllocationWidth(0));
    EXPECT_EQ(described.height, traits.GetPlaneAllocationHeight(0));
    EXPECT_EQ(described.pitch, NVENCInputPitch(traits, described.width));
  }
  // A frame of another device class is not NVENC input here.
  CCountedPtr<CAbstractFrame> host = HostFrame(Picture(kFormatNV12, 64, 32));
  // The description takes a reference, so a missing frame has to end the test before it is
  // dereferenced.
  ASSERT_NE(host, nullptr);
  NVENCInputResource described;
  EXPECT_FALSE(link_->DescribeInputResource(described, *host));
}

}  // namespace
