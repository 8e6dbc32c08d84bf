// Memory frames copied into Direct3D 11 textures and back through the
// converter: the memory blit steps map the texture (for writing, then for
// reading) and every visible byte must survive the round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/testing/recording_logger.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/directx/common/directx_node_factories.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/memory/memory_conversion_nodes.h"
#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"

namespace {

using memory_hub_test::CMemoryHub;
using memory_hub_test::MemorySpec;

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 48;

CAbstractFrameConversion Blit(const CAbstractFrameSpec& from, const CAbstractFrameSpec& to) {
  CImageConversionPars pars;
  // Neither direction scales, which holds because every spec passed in carries the same 96 by 48
  // picture traits.
  pars.mScaling = kScalingNone;
  return CAbstractFrameConversion(CAbstractFrameConversionSource(kAliasKindBlit, from), kOpKindAssign, to, nullptr,
                                  pars);
}

// Rows and row bytes of each visible plane of traits (NV12: the luma plane
// and the half-height chroma plane; BGRA: one plane).
int32_t Planes(int32_t format) { return format == kFormatNV12 ? 2 : 1; }
int32_t Rows(int32_t format, int32_t plane) { return plane == 0 ? kHeight : kHeight / 2; }
// An NV12 chroma row is as long as a luma row, 96 bytes, because it holds 48 U and V pairs of two
// bytes. A BGRA row is 96 * 4 = 384 bytes.
int32_t RowBytes(int32_t format) { return format == kFormatNV12 ? kWidth : kWidth * 4; }
// The sum wraps modulo 256: plane 1, row 2, byte 10 gives 30 + 34 + 101 = 165, while plane 0, row
// 0, byte 90 gives 270, stored as 14. Neighbouring rows differ by 17 at the same byte and the
// planes by 101, so a repeated row or a mixed-up plane shows as a mismatch.
uint8_t BlitPattern(int32_t plane, int32_t y, int32_t x) { return uint8_t(x * 3 + y * 17 + plane * 101); }

// How many visible rows of picture differ from the pattern.
int32_t WrongRows(const CImageBufferSpec& picture, int32_t format) {
  int32_t wrong = 0;
  for (int32_t plane = 0; plane < Planes(format); ++plane)
    for (int32_t y = 0; y < Rows(format, plane); ++y) {
      // Rows are stepped by the plane's own pitch, since a mapped texture may pad them; the
      // padding is not compared.
      const uint8_t* row = picture.GetPlane(plane) + y * picture.GetPlanePitch(plane);
      for (int32_t x = 0; x < RowBytes(format); ++x)
        if (row[x] != BlitPattern(plane, y, x)) {
          // A row counts once however many of its bytes are wrong, so the result is at most 48 for
          // BGRA and 48 + 24 = 72 for NV12.
          ++wrong;
          break;
        }
    }
  return wrong;
}

class Direct3D11MemoryBlitTest : public testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    RegisterMemoryConversionNodes();
    RegisterDirectXMappableFrameKinds();
    library_ = new CDirect3D11Library(CDirect3D11Library::kDynamic, memory_.logger);
    ID3D11Device* d3d = nullptr;
    ID3D11DeviceContext* context = nullptr;
    const HRESULT hr = library_->CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                              D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION, &d3d,
                                              nullptr, &context);
    // A skip raised in SetUp also keeps the test body from running, so the body can rely on
    // device_ being set.
    if (FAILED(hr))
      GTEST_SKIP() << "no Direct3D 11 device here: D3D11CreateDevice answered 0x" << std::hex << uint32_t(hr);
    device_ = new CDirect3D11Device(d3d, CAbstractAdapterIDPtr(), memory_.logger);
    // CreateDevice handed out one reference to the device and one to the context. They are given
    // back only after the wrapper is built, which from here on must live on references of its own.
    d3d->Release();
    context->Release();
  }

  std::string Lines() const { return memory_.logger->Joined(); }

  // Declared first because converter_ is initialised from its devices and logger. Destruction runs
  // in reverse, so the Direct3D members go before the logger they were given.
  CMemoryHub memory_;
  CAbstractFrameConverterPtr converter_{new CAbstractFrameConverter(memory_.devices, CRelayLoggerPtr(memory_.logger.Get()))};
  CDirect3D11LibraryPtr library_;
  CDirect3D11DevicePtr device_;
};

TEST_P(Direct3D11MemoryBlitTest, PicturesRoundTripThroughATexture) {
  const int32_t format = GetParam();
  const CImageTraits traits = PictureTraits(format, kWidth, kHeight);
  const CMemoryBufferDevicePtr memoryDevice = memory_.devices->GetMemoryBufferDevice();
  CCountedPtr<CAbstractFrame> source = memoryDevice->MakeFrame(MemorySpec(traits));
  CCountedPtr<CAbstractFrame> back = memoryDevice->MakeFrame(MemorySpec(traits));
  ASSERT_TRUE(source && back);
  const CImageBufferSpec& picture = dynamic_cast<CMemoryBufferFrame&>(*source).GetBufferSpec();
  for (int32_t plane = 0; plane < Planes(format); ++plane)
    for (int32_t y = 0; y < Rows(format, plane); ++y)
      for (int32_t x = 0; x < RowBytes(format); ++x)
        picture.GetPlane(plane)[y * picture.GetPlanePitch(plane) + x] = BlitPattern(plane, y, x);

  // The texture needs CPU access both ways: the upload maps it for writing, the check and the
  // download for reading.
  const CAbstractFrameSpec textureSpec(kFrameTypeDirect3D11, nullptr, traits, kMapModeReadWrite, kFrameSubtypeDefault);
  CDirect3D11FramePtr texture;
  const UlqResult made = SafeNew(texture, device_, textureSpec);
  // A driver that refuses such a texture skips the test instead of failing it; made carries the
  // reason into the message.
  if (!texture)
    GTEST_SKIP() << "Direct3D 11 here cannot make a CPU-mappable " << GetImageFormatName(format) << " texture ("
                 << ResultName(made) << ")";

  UlqResult up = converter_->Convert(source, texture, Blit(source->GetSpec(), texture->GetSpec()), nullptr, "Up",
                                     nullptr, nullptr);
  // Both the pointer result and this log mark are needed for the skip; a pointer error from
  // elsewhere still fails at the assertion below.
  if (up == kResultPointer && Lines().find("(Line:5909)") != std::string::npos)
    GTEST_SKIP() << "Direct3D 11 here maps textures off a 16-byte boundary";
  ASSERT_EQ(up, kResultSuccess) << Lines();
  {
    // The scope ends the read mapping before the texture is converted back. Checking the texture
    // directly here tells a bad upload from a bad download, which the final comparison alone could
    // not.
    CFrameMapLock map;
    UlqResult r = kResultFail;
    texture->Map(map, kMapModeRead, -1, &r);
    ASSERT_EQ(r, kResultSuccess) << Lines();
    EXPECT_EQ(WrongRows(map.GetMapping(), format), 0);
  }
  ASSERT_EQ(converter_->Convert(texture, back, Blit(texture->GetSpec(), back->GetSpec()), nullptr, "Down", nullptr,
                                nullptr),
            kResultSuccess)
      << Lines();
  EXPECT_EQ(WrongRows(dynamic_cast<CMemoryBufferFrame&>(*back).GetBufferSpec(), format), 0);
  // The log must name both memory blit steps, so a correct picture that arrived by some other
  // route does not pass.
  EXPECT_NE(Lines().find("shorthand=MemoryToAbstractBlit(input)"), std::string::npos) << Lines();
  EXPECT_NE(Lines().find("shorthand=AbstractToMemoryBlit(input)"), std::string::npos) << Lines();
  // Both words must be back at zero once the conversions and the mapping above are done.
  EXPECT_EQ(texture->GetAliasWord(), 0);
  EXPECT_EQ(texture->GetMapWord(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, Direct3D11MemoryBlitTest, testing::Values(kFormatNV12, kFormatBGRA),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           // gtest needs a unique name for each parameter, so a further format
                           // needs its own branch here as well as in the plane helpers.
                           return std::string(info.param == kFormatNV12 ? "NV12" : "BGRA");
                         });

}  // namespace
