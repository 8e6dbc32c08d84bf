/*
 * Tests the Direct3D 11 frame class on a real hardware device, with Direct3D's own descriptions,
 * reference counts and copies as the measure. SetUp creates the device with a recording logger
 * behind it. The tests build frames through Make, which turns a failed construction into a result
 * code and a null pointer, and then match that code with the logged line. They cover texture
 * creation, mapping, plane views, wrapping, sharing, printing and pooling. What a driver may lack,
 * such as planar formats or shared handles, leads to a skip with a reason.
 */
#include "frames/directx/direct3d11_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/direct3d11_device.h"
// The creators' keys spell the alias lock as the back-end does: every
// source that makes a frame from a lock sees that spelling.
#include "frames/directx/directx_signatures.h"
#include "frames/testing/fake_frame.h"
#include "media/graphics_format_map.h"

namespace {

// The default 64 x 32 matters: the round-trip test asserts a texture height of 34, which is these
// 32 rows and the two that the allocation adds.
CAbstractFrameSpec D3D11Spec(int32_t format, CAbstractFrameMapMode mode, int32_t width = 64,
                             int32_t height = 32) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  return CAbstractFrameSpec(kFrameTypeDirect3D11, nullptr, traits, mode, kFrameSubtypeDefault);
}

D3D11_TEXTURE2D_DESC DescOf(ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  return desc;
}

// Release returns the count left after it, so the pair reads the count without changing it.
// Compare the value with an earlier reading, not with a fixed number, since Direct3D may hold
// references of its own.
ULONG RefCountOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

class Direct3D11FrameTest : public testing::Test {
 protected:
  void SetUp() override {
    library_ = new CDirect3D11Library(CDirect3D11Library::kDynamic, logger_);
    ID3D11Device* d3d = nullptr;
    ID3D11DeviceContext* context = nullptr;
    // A null adapter with the HARDWARE driver type asks for the default graphics card, without
    // falling back to a software device. Machines without one take the skip below.
    const HRESULT hr =
        library_->CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                               D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                               &d3d, nullptr, &context);
    if (FAILED(hr))
      GTEST_SKIP() << "no Direct3D 11 device here: D3D11CreateDevice answered 0x" << std::hex
                   << uint32_t(hr);
    // device_ must hold its own references once constructed, because SetUp gives up the two that
    // CreateDevice handed out.
    device_ = new CDirect3D11Device(d3d, CAbstractAdapterIDPtr(), logger_);
    d3d->Release();
    context->Release();
  }

  // A frame through the fallible constructor, its result into *code.
  template <class... Args>
  CDirect3D11FramePtr Make(UlqResult* code, Args&&... args) {
    CDirect3D11FramePtr frame;
    // The forwarded arguments choose the frame's constructor: a device with a spec, a texture, a
    // share record or an alias lock, or a store with a texture.
    const UlqResult r = SafeNew(frame, std::forward<Args>(args)...);
    // code may be null where a caller looks at the frame alone.
    if (code != nullptr) *code = r;
    return frame;
  }

  // The frame of spec, or a skip with the reason when Wine cannot make it.
  CDirect3D11FramePtr MakeOrSkipReason(const CAbstractFrameSpec& spec, std::string& reason) {
    // Returns the reason instead of skipping, because GTEST_SKIP returns from the function it
    // stands in and does not compile in one that returns a value. On success reason stays
    // untouched.
    UlqResult code = 0;
    CDirect3D11FramePtr frame = Make(&code, device_, spec);
    if (!frame)
      reason = std::string("Direct3D 11 here cannot make a ") +
               GetImageFormatName(spec.GetTraits().GetFormatId()) + " texture of map mode " +
               std::to_string(int32_t(spec.GetMapMode())) + " (" + ResultName(code) + ")";
    return frame;
  }

  std::string Lines() const { return recorder_->Joined(); }

  // The function name must match exactly and the level must be an error, while text may be a part
  // of the line. Lines are not consumed, so an earlier line of the same test can match too.
  bool Logged(const std::string& function, const std::string& text) const {
    for (const CRecordedLine& line : recorder_->Lines())
      if (line.function == function && line.level == kLogError &&
          line.text.find(text) != std::string::npos)
        return true;
    return false;
  }

  ID3D11DeviceContext* Context() const { return device_->GetImmediateContext(); }

  // Must stay declared before logger_, which is built from it.
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CDirect3D11LibraryPtr library_;
  CDirect3D11DevicePtr device_;
};

TEST_F(Direct3D11FrameTest, TexturesFollowTheMapMode) {
  // The table below expects the plain SHARED flag on default textures, which goes with NT handle
  // sharing being off. Checking it first makes a changed default show here.
  EXPECT_FALSE(GetUseNTHandleSharing());
  struct Case {
    CAbstractFrameMapMode mode;
    D3D11_USAGE usage;
    UINT bind, cpu, misc;
  };
  const UINT gpuBind = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET |
                       D3D11_BIND_UNORDERED_ACCESS;
  // Any is treated like Target. The table keeps Direct3D's rules: a staging texture takes no bind
  // flags, a dynamic one needs a bind flag and write access for the CPU, and the shared flag
  // appears on default usage alone.
  for (const Case& c :
       {Case{kMapModeAny, D3D11_USAGE_DEFAULT, gpuBind, 0, D3D11_RESOURCE_MISC_SHARED},
        Case{kMapModeTarget, D3D11_USAGE_DEFAULT, gpuBind, 0, D3D11_RESOURCE_MISC_SHARED},
        Case{kMapModeRead, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0},
        Case{kMapModeReadWrite, D3D11_USAGE_STAGING, 0,
             D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, 0},
        Case{kMapModeWrite, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE,
             D3D11_CPU_ACCESS_WRITE, 0}}) {
    SCOPED_TRACE(int32_t(c.mode));
    UlqResult code = 0;
    const CDirect3D11FramePtr frame = Make(&code, device_, D3D11Spec(kFormatRGBA, c.mode));
    ASSERT_TRUE(frame) << ResultName(code) << "\n" << Lines();
    const D3D11_TEXTURE2D_DESC desc = DescOf(frame->GetTexture());
    EXPECT_EQ(desc.Usage, c.usage);
    EXPECT_EQ(desc.BindFlags, c.bind);
    EXPECT_EQ(desc.CPUAccessFlags, c.cpu);
    EXPECT_EQ(desc.MiscFlags, c.misc);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(desc.MipLevels, 1u);
    EXPECT_EQ(desc.ArraySize, 1u);
    EXPECT_EQ(desc.SampleDesc.Count, 1u);
    // -1 says that the frame is not a slice of a texture array; its subresource is then 0.
    EXPECT_EQ(frame->GetArraySlice(), -1);
    EXPECT_EQ(frame->GetSubresource(), 0u);
  }
}

TEST_F(Direct3D11FrameTest, TextureSizeIsThePlaneAllocationSize) {
  // 1280 x 720 allocates two rows more unless the plane sizes say otherwise.
  CAbstractFrameSpec spec = D3D11Spec(kFormatRGBA, kMapModeRead, 1280, 720);
  const CDirect3D11FramePtr padded = Make(nullptr, device_, spec);
  ASSERT_TRUE(padded) << Lines();
  EXPECT_EQ(DescOf(padded->GetTexture()).Width, 1280u);
  // The two extra rows come from the allocation size in the traits, not from the picture height:
  // 720 becomes 722, while the width stays 1280.
  EXPECT_EQ(DescOf(padded->GetTexture()).Height, 722u);

  CImageTraits traits = spec.GetTraits();
  // Fixes the allocation size for four planes, though RGBA uses one. With explicit sizes no rows
  // are added, and the texture is 720 high.
  for (int32_t plane = 0; plane < 4; ++plane) traits.SetPlaneAllocSize(plane, 1280, 720);
  const CDirect3D11FramePtr exact =
      Make(nullptr, device_,
           CAbstractFrameSpec(kFrameTypeDirect3D11, nullptr, traits, kMapModeRead,
                              kFrameSubtypeDefault));
  ASSERT_TRUE(exact) << Lines();
  EXPECT_EQ(DescOf(exact->GetTexture()).Height, 720u);
}

TEST_F(Direct3D11FrameTest, TextureCreationFailures) {
  UlqResult code = 0;
  // NV21 has no DXGI equivalent, so the failure is the frame's own kResultFail and not a code from
  // Direct3D.
  EXPECT_FALSE(Make(&code, device_, D3D11Spec(kFormatNV21, kMapModeRead)));
  EXPECT_EQ(code, kResultFail);
  EXPECT_TRUE(Logged("CDirect3D11Frame::CreateTexture",
                     "Cannot create D3D11 texture since a DXGI_FORMAT equivalent cannot be "
                     "determined for YUV 4:2:0 Semi-planar VU."))
      << Lines();

  // No device: the process logger takes the line, which names the null device.
  CCountedPtr<CRecordingLogger> global(new CRecordingLogger);
  CRelayLoggerPtr previous;
  // Replaces the logger of the whole process. The previous one has to be put back after the loop,
  // before the first ASSERT that could leave the test.
  SwapGlobalLogger(&previous, CRelayLoggerPtr(global.Get()));
  // With 1 slice the device is null and the line goes to the process logger. With 0 slices the
  // device is real and its own logger takes the line. Both throw the same code.
  for (int32_t slices : {1, 0}) {
    code = 0;
    try {
      CDirect3D11Frame::CreateTexture(slices == 0 ? device_ : CDirect3D11DevicePtr(),
                                      D3D11Spec(kFormatRGBA, kMapModeRead), slices, false);
    } catch (int thrown) {
      // CreateTexture reports failure by throwing the result as an int, unlike the constructors
      // called through Make, which hand back a code.
      code = thrown;
    }
    EXPECT_EQ(code, kResultPointer);
  }
  SwapGlobalLogger(nullptr, previous);
  // Lines()[0] is read next, so an empty log has to stop the test here.
  ASSERT_FALSE(global->Lines().empty());
  EXPECT_EQ(global->Lines()[0].text, "Cannot create a D3D11 texture with a null device.");
  EXPECT_EQ(global->Lines()[0].function, "CDirect3D11Frame::CreateTexture");
  EXPECT_TRUE(Logged("CDirect3D11Frame::CreateTexture",
                     "Cannot create a D3D11 texture with a null device."))
      << "the device's own logger takes the slice-count failure\n" << Lines();

  // A texture the API refuses: the creation's code, after its line and the
  // debug layer's report. A dynamic texture cannot be an array.
  struct Refused {
    int32_t format;
    CAbstractFrameMapMode mode;
    int32_t slices;
  };
  code = 0;
  // Which textures are refused depends on the driver, so the candidates are tried in turn until
  // one throws.
  for (const Refused& r : {Refused{kFormatRGBA, kMapModeWrite, 2},
                           Refused{kFormatUYVY, kMapModeReadWrite, 1},
                           Refused{kFormatNV12, kMapModeTarget, 1}}) {
    try {
      ID3D11Texture2D* made =
          CDirect3D11Frame::CreateTexture(device_, D3D11Spec(r.format, r.mode), r.slices, false);
      // CreateTexture hands out a reference that the caller must release.
      made->Release();
    } catch (int thrown) {
      code = thrown;
      break;
    }
  }
  if (code == 0) GTEST_SKIP() << "Direct3D 11 here refuses none of the candidate textures";
  char expected[64];
  // The cast to unsigned makes a negative result print as eight hex digits; E_INVALIDARG, for
  // example, gives "Error 80070057 creating D3D11 texture."
  std::snprintf(expected, sizeof(expected), "Error %08X creating D3D11 texture.", uint32_t(code));
  EXPECT_TRUE(Logged("CDirect3D11Frame::CreateTexture", expected)) << Lines();
}

// The formats whose plane bytes round-trip through a mapping: bytes per
// pixel of plane 0, and whether a half-height chroma plane with rows of the
// same length follows (the semi-planar formats).
struct CRoundTripFormat {
  int32_t format;
  UINT bytesPerPixel;
  // Chroma rows are as long as luma rows because half as many columns hold two samples each: 64
  // bytes for NV12 at width 64, 128 for P010.
  bool chromaPlane;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// CRoundTripFormat. Without it a failing parameter is printed as raw bytes.
void PrintTo(const CRoundTripFormat& format, std::ostream* out) {
  *out << GetImageFormatName(format.format);
}

class Direct3D11FrameRoundTripTest : public Direct3D11FrameTest,
                                     public testing::WithParamInterface<CRoundTripFormat> {};

// Direct3D's own layout is the oracle: a picture uploaded with
// UpdateSubresource (chroma rows after all of the texture's rows) must appear
// at the mapped planes' addresses, and bytes written through a mapping must
// come back through a GPU copy.
TEST_P(Direct3D11FrameRoundTripTest, PlaneBytesRoundTrip) {
  const CRoundTripFormat param = GetParam();
  std::string reason;
  const CDirect3D11FramePtr writer =
      MakeOrSkipReason(D3D11Spec(param.format, kMapModeReadWrite), reason);
  if (!writer) GTEST_SKIP() << reason;
  const CDirect3D11FramePtr reader = MakeOrSkipReason(D3D11Spec(param.format, kMapModeRead), reason);
  if (!reader) GTEST_SKIP() << reason;
  const D3D11_TEXTURE2D_DESC desc = DescOf(writer->GetTexture());
  ASSERT_EQ(desc.Height, 34u);  // 32 rows and the allocation's two more

  const UINT rowBytes = desc.Width * param.bytesPerPixel;
  // For a height of 34 this gives 17 chroma rows: the texture's allocated rows are halved, not the
  // 32 rows of the picture.
  const UINT chromaRows = param.chromaPlane ? desc.Height / 2 : 0;
  const int32_t planes = param.chromaPlane ? 2 : 1;
  // The planes as Direct3D lays them out in memory: each plane's rows one
  // row pitch apart, the chroma rows after all of the texture's rows.
  auto planeRows = [&](int32_t plane) { return plane == 0 ? desc.Height : chromaRows; };
  // Offsets into the tightly packed test bytes, not into a mapping. For NV12 at width 64 plane 1
  // starts at 64 * 34 = 2176.
  auto planeStart = [&](int32_t plane) { return plane == 0 ? size_t(0) : size_t(rowBytes) * desc.Height; };
  // Compares row by row because the mapped pitch may be larger than rowBytes; the padding behind a
  // row is not looked at. A failing ASSERT in here leaves this lambda and not the test.
  auto expectPlanes = [&](const CImageBufferSpec& mapping, const std::vector<uint8_t>& bytes) {
    const int64_t pitch = mapping.GetPlanePitch(0);
    ASSERT_GE(pitch, int64_t(rowBytes));
    for (int32_t plane = 0; plane < planes; ++plane) {
      // Plane 1 must begin a full texture height below plane 0, at pitch * 34, even where the
      // pitch is larger than the row.
      ASSERT_EQ(mapping.GetPlane(plane), mapping.GetPlane(0) + pitch * desc.Height * plane) << plane;
      ASSERT_EQ(mapping.GetPlanePitch(plane), pitch) << plane;
      for (UINT y = 0; y < planeRows(plane); ++y)
        ASSERT_EQ(std::memcmp(mapping.GetPlane(plane) + y * pitch,
                              bytes.data() + planeStart(plane) + size_t(y) * rowBytes, rowBytes),
                  0)
            << "plane " << plane << " row " << y;
    }
  };
  std::vector<uint8_t> picture(size_t(rowBytes) * (desc.Height + chromaRows));
  // The row number is added so that rows differ. With 256-byte rows i * 7 alone repeats from row
  // to row, since 256 * 7 is a multiple of 256; with the term, row 0 starts with 0 and row 1 with
  // 1.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + i / rowBytes);

  // Written through the planes of a staging texture mapped for Write
  // (D3D11_MAP_WRITE keeps the contents), read back through a mapping.
  {
    // The block ends the lock before the texture is mapped again or copied; Direct3D does not
    // allow a copy from a resource that is still mapped.
    CFrameMapLock map;
    UlqResult r = 0;
    // The frame was made for ReadWrite and is mapped for Write alone here, so a mapping may ask
    // for less than the frame allows.
    writer->Map(map, kMapModeWrite, -1, &r);
    ASSERT_EQ(r, kResultSuccess) << Lines();
    const CImageBufferSpec& mapping = map.GetMapping();
    for (int32_t plane = 0; plane < planes; ++plane)
      for (UINT y = 0; y < planeRows(plane); ++y)
        std::memcpy(mapping.GetPlane(plane) + y * mapping.GetPlanePitch(plane),
                    picture.data() + planeStart(plane) + size_t(y) * rowBytes, rowBytes);
  }
  {
    CFrameMapLock map;
    UlqResult r = 0;
    writer->Map(map, kMapModeReadWrite, -1, &r);
    ASSERT_EQ(r, kResultSuccess) << Lines();
    SCOPED_TRACE("written");
    expectPlanes(map.GetMapping(), picture);
  }

  // Through the GPU: a copy into the reader, and a picture uploaded with
  // Direct3D's own layout (UpdateSubresource) into a default texture and
  // copied.
  D3D11_TEXTURE2D_DESC uploadDesc = desc;
  // Becomes a texture of the same size and format that the GPU can write. Default usage permits no
  // CPU access, so that flag has to go as well; the bind flags are already 0 from the staging
  // texture.
  uploadDesc.Usage = D3D11_USAGE_DEFAULT;
  uploadDesc.CPUAccessFlags = 0;
  ID3D11Texture2D* upload = nullptr;
  if (FAILED(device_->GetDevice()->CreateTexture2D(&uploadDesc, nullptr, &upload)))
    GTEST_SKIP() << "Direct3D 11 here cannot make a default-usage texture of DXGI format "
                 << desc.Format;
  std::vector<uint8_t> second(picture.size());
  // Starts 255, 252, 249 where the first picture starts 0, 7, 14, so what pass 0 left in the
  // reader cannot be taken for the result of pass 1.
  for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t(255 - i * 3);
  // Pass 0 checks what the frame's own mapping wrote, pass 1 what Direct3D laid out itself. An
  // error made alike in writing and reading through mappings would show in pass 1.
  for (int32_t pass = 0; pass < 2; ++pass) {
    const std::vector<uint8_t>& expected = pass == 0 ? picture : second;
    {
      // The immediate context is shared by users of the device, so the guard encloses the direct
      // calls on it. Its block ends before the frame maps the reader.
      CDeviceContextGuard guard(device_);
      if (pass == 0) {
        Context()->CopyResource(reader->GetTexture(), writer->GetTexture());
      } else {
        // No box means the whole subresource. The source rows lie rowBytes apart, and for planar
        // formats the chroma rows follow the luma rows in the same buffer, as in second.
        Context()->UpdateSubresource(upload, 0, nullptr, second.data(), rowBytes, 0);
        Context()->CopyResource(reader->GetTexture(), upload);
      }
    }
    CFrameMapLock map;
    UlqResult r = 0;
    reader->Map(map, kMapModeRead, -1, &r);
    ASSERT_EQ(r, kResultSuccess) << Lines();
    const CImageBufferSpec& mapping = map.GetMapping();
    // The first row lies at the start of the mapping whatever the layout: a
    // difference there is the GPU copy's, not the frame's.
    if (param.chromaPlane &&
        std::memcmp(mapping.GetPlane(0), expected.data(), rowBytes) != 0) {
      // Released before the skip, because GTEST_SKIP returns from the test and upload is a raw
      // reference.
      upload->Release();
      GTEST_SKIP() << "Direct3D 11 here does not copy " << GetImageFormatName(param.format)
                   << " textures on the GPU faithfully";
    }
    SCOPED_TRACE(pass == 0 ? "copied" : "uploaded");
    expectPlanes(mapping, expected);
  }
  upload->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Direct3D11FrameRoundTripTest,
    testing::Values(CRoundTripFormat{kFormatBGRA, 4, false}, CRoundTripFormat{kFormatRGBA, 4, false},
                    CRoundTripFormat{kFormatRGB565, 2, false},
                    CRoundTripFormat{kFormatRGBA64, 8, false},
                    CRoundTripFormat{kFormatY800, 1, false}, CRoundTripFormat{kFormatYUYV, 2, false},
                    CRoundTripFormat{kFormatUYVY, 2, false}, CRoundTripFormat{kFormatNV12, 1, true},
                    CRoundTripFormat{kFormatP010, 2, true}),
    [](const testing::TestParamInfo<CRoundTripFormat>& info) {
      // gtest permits letters, digits and underscores in a test name, so the format number is used
      // and not its printed name. The names must differ, so a format may be listed once.
      return std::to_string(info.param.format);
    });

TEST_F(Direct3D11FrameTest, MappingFailuresAreLogged) {
  // A dynamic texture maps for Write with discard; it cannot be read.
  const CDirect3D11FramePtr dynamic = Make(nullptr, device_, D3D11Spec(kFormatRGBA, kMapModeWrite));
  ASSERT_TRUE(dynamic) << Lines();
  {
    CFrameMapLock map;
    UlqResult r = 0;
    // This mapping has to succeed first; it shows that the failure below is due to the mode and
    // not to a broken frame.
    dynamic->Map(map, kMapModeWrite, -1, &r);
    EXPECT_EQ(r, kResultSuccess) << Lines();
    EXPECT_NE(map.GetMapping().GetPlane(0), nullptr);
  }
  // A default-usage texture cannot be mapped at all.
  const CDirect3D11FramePtr target = Make(nullptr, device_, D3D11Spec(kFormatRGBA, kMapModeTarget));
  ASSERT_TRUE(target) << Lines();
  // The dynamic texture has CPU access for writing but not for reading, and the target has none at
  // all, so Direct3D refuses Read for both.
  for (const CDirect3D11FramePtr& frame : {dynamic, target}) {
    CFrameMapLock map;
    UlqResult r = 0;
    frame->Map(map, kMapModeRead, -1, &r);
    EXPECT_LT(r, 0);
    // After a failed Map the lock tests false, and the code in the logged line must equal the one
    // handed to the caller.
    EXPECT_FALSE(map);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "Error %08X mapping a D3D11 frame.", uint32_t(r));
    EXPECT_TRUE(Logged("CDirect3D11Frame::DoMap", expected)) << Lines();
  }
}

TEST_F(Direct3D11FrameTest, PlaneViewsAreMadeOnceAndKept) {
  const CDirect3D11FramePtr frame = Make(nullptr, device_, D3D11Spec(kFormatRGBA, kMapModeTarget));
  ASSERT_TRUE(frame) << Lines();
  ID3D11ShaderResourceView* views[1] = {};
  // A null plane list means planes 0 to count - 1, so this asks for the same view as the explicit
  // list with plane 0 below. The equal pointers show that the view was kept and not made again.
  ASSERT_EQ(frame->GetShaderResourceViews(views, 1, nullptr), S_OK);
  ASSERT_NE(views[0], nullptr);
  ID3D11ShaderResourceView* again[1] = {};
  const int planeZero[] = {0};
  ASSERT_EQ(frame->GetShaderResourceViews(again, 1, planeZero), S_OK);
  EXPECT_EQ(again[0], views[0]);
  D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
  views[0]->GetDesc(&srv);
  EXPECT_EQ(srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(srv.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);

  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11RenderTargetView* rtvAgain = nullptr;
  ASSERT_EQ(frame->GetRenderTargetView(&rtv, 0), S_OK) << Lines();
  ASSERT_EQ(frame->GetRenderTargetView(&rtvAgain, 0), S_OK);
  EXPECT_EQ(rtv, rtvAgain);
  ID3D11UnorderedAccessView* uav = nullptr;
  // A refusal is accepted here; on success a view must have been handed out.
  const HRESULT uavResult = frame->GetUnorderedAccessView(&uav, 0);
  if (SUCCEEDED(uavResult)) {
    EXPECT_NE(uav, nullptr);
  }

  // Planes the format lacks.
  const int planeOne[] = {1};
  EXPECT_EQ(frame->GetShaderResourceViews(views, 1, planeOne), E_FAIL);
  // Two planes from a null list are planes 0 and 1, and RGBA lacks plane 1, so the whole call
  // fails.
  EXPECT_EQ(frame->GetShaderResourceViews(views, 2, nullptr), E_FAIL);
  EXPECT_EQ(frame->GetRenderTargetView(&rtv, -1), E_FAIL);
  EXPECT_EQ(frame->GetUnorderedAccessView(&uav, 1), E_FAIL);
  // Asking for no views succeeds, even though there is nothing to return.
  EXPECT_EQ(frame->GetShaderResourceViews(views, 0, nullptr), S_OK);

  // The views of an NV12 frame: R8 for luma, R8G8 for chroma.
  std::string reason;
  const CDirect3D11FramePtr nv12 = MakeOrSkipReason(D3D11Spec(kFormatNV12, kMapModeTarget), reason);
  if (!nv12) GTEST_SKIP() << reason;
  ID3D11ShaderResourceView* planes[2] = {};
  const HRESULT hr = nv12->GetShaderResourceViews(planes, 2, nullptr);
  if (FAILED(hr)) GTEST_SKIP() << "Direct3D 11 here makes no NV12 plane views (" << ResultName(hr) << ")";
  D3D11_SHADER_RESOURCE_VIEW_DESC luma{}, chroma{};
  planes[0]->GetDesc(&luma);
  planes[1]->GetDesc(&chroma);
  EXPECT_EQ(luma.Format, DXGI_FORMAT_R8_UNORM);
  EXPECT_EQ(chroma.Format, DXGI_FORMAT_R8G8_UNORM);
  const int planeTwo[] = {2};
  // NV12 has planes 0 and 1, so index 2 is the first one refused.
  EXPECT_EQ(nv12->GetShaderResourceViews(planes, 1, planeTwo), E_FAIL);
}

TEST_F(Direct3D11FrameTest, WrappedTextureIsReferencedAndDescribed) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = 48;
  desc.Height = 16;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc = {1, 0};
  // Staging with read access for the CPU is what makes the derived spec say map mode Read further
  // down.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* texture = nullptr;
  ASSERT_EQ(device_->GetDevice()->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  const ULONG before = RefCountOf(texture);

  // -1 for width and height takes the size from the texture's description, here 48 x 16.
  const CAbstractFrameSpec spec = CDirect3D11Frame::MakeSpecFromTexture(device_, texture, -1, -1);
  EXPECT_EQ(spec.GetFrameType(), kFrameTypeDirect3D11);
  EXPECT_EQ(spec.GetSubtype(), kFrameSubtypeDefault);
  EXPECT_EQ(spec.GetMapMode(), kMapModeRead);
  ASSERT_TRUE(spec.HasTraits());
  EXPECT_EQ(spec.GetTraits().GetFormatId(), kFormatBGRA);
  EXPECT_EQ(spec.GetTraits().GetWidth(), 48);
  EXPECT_EQ(spec.GetTraits().GetHeight(), 16);
  // The allocation height is the texture's own 16 rows, with none added, and it is recorded for
  // plane 1 as well although BGRA has a single plane.
  EXPECT_EQ(spec.GetTraits().GetPlaneAllocationHeight(1), 16);
  // An explicit size replaces the texture's in both the picture size and the allocation size: 40
  // and not 48.
  const CAbstractFrameSpec sized = CDirect3D11Frame::MakeSpecFromTexture(device_, texture, 40, 10);
  EXPECT_EQ(sized.GetTraits().GetWidth(), 40);
  EXPECT_EQ(sized.GetTraits().GetPlaneAllocationWidth(0), 40);
  // A null texture is no error here: type and subtype are still filled in, but there are no traits
  // to read a format or size from.
  const CAbstractFrameSpec none = CDirect3D11Frame::MakeSpecFromTexture(device_, nullptr, -1, -1);
  EXPECT_FALSE(none.HasTraits());
  EXPECT_EQ(none.GetFrameType(), kFrameTypeDirect3D11);
  EXPECT_EQ(none.GetSubtype(), kFrameSubtypeDefault);

  {
    const CDirect3D11FramePtr frame = Make(nullptr, device_, texture, spec);
    ASSERT_TRUE(frame) << Lines();
    EXPECT_EQ(frame->GetTexture(), texture);
    // The frame takes exactly one reference of its own and gives it back when it goes at the end
    // of the block; the caller's reference stays the caller's.
    EXPECT_EQ(RefCountOf(texture), before + 1);
  }
  EXPECT_EQ(RefCountOf(texture), before);
  UlqResult code = 0;
  // The cast picks the constructor that takes a texture; a bare nullptr would be forwarded through
  // Make as std::nullptr_t.
  EXPECT_FALSE(Make(&code, device_, static_cast<ID3D11Texture2D*>(nullptr), spec));
  EXPECT_EQ(code, kResultPointer);
  texture->Release();
}

TEST_F(Direct3D11FrameTest, ShareDescriptionOfAnUnsharedTexture) {
  const CDirect3D11FramePtr frame = Make(nullptr, device_, D3D11Spec(kFormatRGBA, kMapModeRead));
  ASSERT_TRUE(frame) << Lines();
  CDirect3D11ShareInfo share;
  // Both fields are preset so that either outcome can be recognised: a failure must leave 7 and
  // "untouched", a success must replace them with -1 and an empty name.
  share.mArraySlice = 7;
  share.mName.Assign("untouched", -1);
  const int32_t hr = frame->GetShareInfo(share, GetUseNTHandleSharing());
  if (FAILED(hr)) {
    // No DXGI resource or no handle: the record stays as it was.
    EXPECT_EQ(share.mArraySlice, 7);
    EXPECT_STREQ(share.mName.GetText(), "untouched");
    // A failure that leaves the record alone is a valid outcome, so the test ends here without
    // being marked as skipped.
    return;
  }
  EXPECT_TRUE(share.mName.IsEmpty());
  EXPECT_EQ(share.mSharedHandle, nullptr);  // a staging texture has no shared handle
  EXPECT_EQ(share.mNTHandle, nullptr);
  EXPECT_EQ(share.mSourceProcess, GetCurrentProcess());
  const GUID zero{};
  EXPECT_EQ(std::memcmp(&share.mDecoderProfile, &zero, sizeof(GUID)), 0);
  EXPECT_EQ(share.mArraySlice, -1);
}

TEST_F(Direct3D11FrameTest, OpeningFromAShareRecord) {
  const CAbstractFrameSpec spec = D3D11Spec(kFormatRGBA, kMapModeTarget);
  // Nothing to open by.
  UlqResult code = 0;
  // A description without either handle is refused with the frame's own kResultFail.
  EXPECT_FALSE(Make(&code, device_, spec, CDirect3D11FrameShareDescription()));
  EXPECT_EQ(code, kResultFail);
  // An NT handle that cannot be duplicated from its process.
  CDirect3D11FrameShareDescription bogus;
  bogus.mNTHandle = reinterpret_cast<HANDLE>(uintptr_t(0x7FFFFFF0));
  bogus.mSourceProcess = GetCurrentProcess();
  EXPECT_FALSE(Make(&code, device_, spec, bogus));
  EXPECT_EQ(code, kResultFail);
  // A handle that is no shared texture: the opening's own failure, and the
  // duplicate is closed again.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // An event is a real handle, so duplicating it succeeds and the failure comes later, when
  // Direct3D tries to open it as a texture.
  ASSERT_NE(event, nullptr);
  CDirect3D11FrameShareDescription notATexture;
  notATexture.mNTHandle = event;
  notATexture.mSourceProcess = GetCurrentProcess();
  DWORD handlesBefore = 0;
  DWORD handlesAfter = 0;
  // Counted after the event was created, so the event is in both counts. The count covers the
  // whole process, and the comparison is made only if both queries worked.
  const bool counted = GetProcessHandleCount(GetCurrentProcess(), &handlesBefore) != 0;
  EXPECT_FALSE(Make(&code, device_, spec, notATexture));
  EXPECT_LT(code, 0);
  if (counted && GetProcessHandleCount(GetCurrentProcess(), &handlesAfter) != 0) {
    EXPECT_EQ(handlesAfter, handlesBefore);
  }
  CloseHandle(event);

  // The caller's line for a failed construction.
  const CDirect3D11FrameShareDescription empty;
  CDirect3D11FramePtr none;
  // The macro logs its arguments as they are spelled here, so renaming none, device_, spec or
  // empty also changes the text expected below.
  EXPECT_EQ(SAFE_NEW_LOGGED(logger_, "Test", none, device_, spec, empty), kResultFail);
  EXPECT_TRUE(Lines().find("evaluating SafeNew(none, device_, spec, empty)") !=
              std::string::npos)
      << Lines();

  // The success path needs a texture that Direct3D 11 here can share.
  const CDirect3D11FramePtr source = Make(nullptr, device_, spec);
  ASSERT_TRUE(source) << Lines();
  CDirect3D11FrameShareDescription share;
  const HRESULT shared = source->GetShareDescription(share, false);
  // Success with a null handle also counts as unable to share, since there would be nothing to
  // open by.
  if (FAILED(shared) || share.mSharedHandle == nullptr)
    GTEST_SKIP() << "Direct3D 11 here has no shared texture handles (GetSharedHandle answered "
                 << ResultName(shared) << ")";
  const CDirect3D11FramePtr opened = Make(&code, device_, spec, share);
  ASSERT_TRUE(opened) << ResultName(code);
  EXPECT_NE(opened->GetTexture(), nullptr);
  EXPECT_EQ(opened->GetArraySlice(), -1);
}

TEST_F(Direct3D11FrameTest, OpeningAnotherFramesTextureNeedsADirect3D11Source) {
  UlqResult code = 0;
  // An empty lock has no source frame and gives the pointer code. A held lock on a frame of
  // another kind gives kResultFail below.
  EXPECT_FALSE(Make(&code, device_, CFrameAliasLock(), false));
  EXPECT_EQ(code, kResultPointer);

  CAbstractFrameDevicePtr fakeDevice(new CFakeFrameDevice);
  CAbstractFramePtr fake(new CFakeFrame(FakeFrameSpec(), fakeDevice));
  // Declared after fake, so it is destroyed first and the frame is still there when the lock lets
  // go.
  CFrameAliasLock lock;
  fake->LockForAlias(lock, kAliasSyncRead, -1, CAbstractFrameDevicePtr(device_.Get()), false);
  // Without a held lock the next call would only repeat the empty-lock case.
  ASSERT_TRUE(lock);
  EXPECT_FALSE(Make(&code, device_, lock, false));
  EXPECT_EQ(code, kResultFail);
}

TEST_F(Direct3D11FrameTest, PrintsItsSpecAndDevice) {
  const CDirect3D11FramePtr frame = Make(nullptr, device_, D3D11Spec(kFormatRGBA, kMapModeRead));
  ASSERT_TRUE(frame) << Lines();
  CStringBuilder text;
  frame->Print(text);
  const std::string printed = text.GetText();
  // rfind with position 0 tests for a prefix. What follows the prefix is not compared as a whole;
  // the parts that do not vary are searched for one by one.
  EXPECT_EQ(printed.rfind("[Frame:(CAbstractFrame const *) ", 0), 0u) << printed;
  EXPECT_NE(printed.find("Spec:[Type:Direct3D11 Subtype:Default"), std::string::npos) << printed;
  EXPECT_NE(printed.find("MapMode:Read]"), std::string::npos) << printed;
  EXPECT_NE(printed.find(" Device:[Type:Direct3D11"), std::string::npos) << printed;
  EXPECT_EQ(printed.back(), ']');

  // The expected usage is computed from a spec equal to the frame's, so it follows the allocation
  // rules, added rows included, without a fixed number here.
  const uint32_t bytes = D3D11Spec(kFormatRGBA, kMapModeRead).GetTraits().GetAdjacentAllocationSize(0, 0, 0);
  EXPECT_EQ(frame->GetResourceUsage(kResourceVideoMemoryBytes, nullptr), int64_t(bytes));
}

TEST_F(Direct3D11FrameTest, FramesReturnToTheirStore) {
  const CAbstractFrameStorePtr store(new CAbstractFrameStore(
      CAbstractFrameDevicePtr(device_.Get()), D3D11Spec(kFormatRGBA, kMapModeRead), "D3D11Frames"));
  UlqResult code = 0;
  // With a store a null texture is accepted and the frame makes its own from the store's spec; the
  // constructor that takes a device refuses null. The Read mode of the spec explains the staging
  // usage checked below.
  CDirect3D11FramePtr frame = Make(&code, store, static_cast<ID3D11Texture2D*>(nullptr));
  ASSERT_TRUE(frame) << ResultName(code) << "\n" << Lines();
  EXPECT_EQ(frame->GetDevice().Get(), static_cast<CAbstractFrameDevice*>(device_.Get()));
  // Plain pointers, so they do not keep the frame out of the pool when the last counted pointer is
  // cleared.
  CDirect3D11Frame* const first = frame.Get();
  ID3D11Texture2D* const texture = frame->GetTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(DescOf(texture).Usage, D3D11_USAGE_STAGING);

  frame.Clear();  // back into the pool, texture kept
  // The same object with the same texture must come back, so nothing was created anew.
  const CAbstractFramePtr again = store->TakeFrame(false);
  ASSERT_EQ(again.Get(), static_cast<CAbstractFrame*>(first));
  EXPECT_EQ(first->GetTexture(), texture);
}

}  // namespace
