/*
 * Runs the Direct2D conversion nodes on test devices and compares the pixels with a fixed pattern.
 * The tests build frames over the fixture's one Direct3D 11 device and Direct2D context, then Run
 * makes a node through its factory and performs it. Where the destination is made as a target, a
 * second conversion copies it into a frame that ExpectPattern can read. The refusal tests check
 * result codes only. SetUp skips a test when no device can be made, so a skipped run proves
 * nothing about the nodes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/directx/direct2d1_context.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/directx_node_factories.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/testing/direct3d11_test_device.h"
#include "frames/directx/testing/direct3d9_test_device.h"
#include "frames/directx/testing/test_pixels.h"
#include "frames/frame_results.h"
#include "frames/memory/memory_buffer_frame.h"

namespace {

using FramePtr = CCountedPtr<CAbstractFrame>;

constexpr int32_t kBitmapWidth = 8, kBitmapHeight = 4;

class Direct2D1ConversionNodeTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    d3d11_ = MakeTestDirect3D11Device(logger_, reason);
    if (!d3d11_) GTEST_SKIP() << reason;
    // The Direct2D context is made over d3d11_, so bitmaps from it and textures from Texture share
    // one device.
    ASSERT_EQ(CDirect2D1ContextCreator::New(context_, d3d11_, CDirect2D1Context::FactoryHook(), logger_),
              kResultSuccess);
  }

  CImageTraits Traits() const {
    CImageTraits traits;
    traits.SetFormat(CImageFormat(kFormatBGRA));
    traits.SetSize(kBitmapWidth, kBitmapHeight);
    traits.SetAlignBits(0, 0);
    for (int32_t plane = 0; plane < 4; ++plane) traits.SetPlaneAllocSize(plane, kBitmapWidth, kBitmapHeight);
    return traits;
  }

  // A drawable bitmap holding the test pattern.
  FramePtr Source() {
    // Filled row by row without gaps, so pixel (x, y) is at index y * 8 + x, and pixel (3, 2) at
    // 19.
    std::vector<Pixel> pixels;
    for (int32_t y = 0; y < kBitmapHeight; ++y)
      for (int32_t x = 0; x < kBitmapWidth; ++x) pixels.push_back(TestPattern(x, y));
    CDirect2D1FramePtr frame;
    EXPECT_EQ(CDirect2D1FrameOverTraitsCreator::New(frame, context_, Traits(), D2D1_BITMAP_OPTIONS_NONE,
                                                    D2D1_ALPHA_MODE_PREMULTIPLIED, 96.0f, 96.0f, pixels.data()),
              kResultSuccess)
        << Lines();
    return FramePtr(frame.Get());
  }
  FramePtr Bitmap(CAbstractFrameMapMode mode) {
    CDirect2D1FramePtr frame;
    EXPECT_EQ(CDirect2D1FrameCreator::New(
                  frame, context_,
                  CAbstractFrameSpec(kFrameTypeDirect2D1, context_->GetAdapterID().Get(), Traits(), mode,
                                     kFrameSubtypeDefault)),
              kResultSuccess)
        << Lines();
    return FramePtr(frame.Get());
  }
  FramePtr Texture(CAbstractFrameMapMode mode) {
    CDirect3D11FramePtr frame;
    EXPECT_EQ(SafeNew(frame, d3d11_,
                      CAbstractFrameSpec(kFrameTypeDirect3D11, d3d11_->GetAdapterID().Get(), Traits(), mode,
                                         kFrameSubtypeDefault)),
              kResultSuccess);
    return FramePtr(frame.Get());
  }

  // Factory and Record choose the node under test, and the record also supplies its cost. One step
  // from source's spec to dest's spec is built and performed directly, with no other nodes linked
  // to it. If the factory makes no node the result is kResultFail and Perform does not run.
  template <class Factory, const CDirectXNodeFactoryRecord& Record>
  UlqResult Run(FramePtr source, FramePtr& dest) {
    const CAbstractFrameConversion step(CAbstractFrameConversionSource(kAliasKindBlit, source->GetSpec()),
                                        kOpKindAssign, dest->GetSpec(), nullptr, CImageConversionPars());
    CAbstractFrameConversionNodePtr none, node;
    RegisterDirectXNodeFactory<Factory, Record>().MakeNode(node, {step, Record.mCost, none, none});
    if (!node) return kResultFail;
    CAbstractFrameConversionExecContext context{step, converter_, nullptr, nullptr, 0};
    return node->Perform(context, source, dest, 0);
  }

  // Compares the bytes of each whole pixel, so alpha counts as much as colour. EXPECT lets the
  // loop go on and list every wrong pixel.
  void ExpectPattern(const FramePtr& frame) {
    for (int32_t y = 0; y < kBitmapHeight; ++y)
      for (int32_t x = 0; x < kBitmapWidth; ++x) {
        const Pixel got = ReadFramePixel(frame, x, y), want = TestPattern(x, y);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "pixel " << x << ", " << y;
      }
  }
  std::string Lines() const {
    std::string all;
    for (const CRecordedLine& line : recorder_->Lines()) all += line.function + ": " + line.text + "\n";
    return all;
  }

  // The order of these members matters: logger_ is built from recorder_ and converter_ from
  // logger_, and members are initialized in the order they are declared.
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CAbstractFrameConverterPtr converter_{new CAbstractFrameConverter(nullptr, logger_)};
  CDirect3D11DevicePtr d3d11_;
  CDirect2D1ContextPtr context_;
};

TEST_F(Direct2D1ConversionNodeTest, BitmapIntoAReadableBitmap) {
  FramePtr readable = Bitmap(kMapModeReadWrite);
  ASSERT_EQ((Run<D2D1ToD2D1BlitFactory, kD2D1ToD2D1ReadWriteBlitRecord>(Source(), readable)), kResultSuccess)
      << Lines();
  ExpectPattern(readable);
}

TEST_F(Direct2D1ConversionNodeTest, BitmapIntoATextureOfTheContextsDevice) {
  FramePtr target = Texture(kMapModeTarget);
  ASSERT_EQ((Run<D2D1ToD3D11BlitFactory, kD2D1ToD3D11BlitRecord>(Source(), target)), kResultSuccess) << Lines();
  // The second copy goes through D3D11ToD3D11Blit, so a wrong pixel in this test can come from
  // either node.
  FramePtr staging = Texture(kMapModeRead);
  ASSERT_EQ((Run<D3D11ToD3D11BlitFactory, kD3D11ToD3D11BlitRecord>(target, staging)), kResultSuccess) << Lines();
  ExpectPattern(staging);
}

TEST_F(Direct2D1ConversionNodeTest, MemoryPictureIntoABitmap) {
  CMemoryBufferFramePtr memory(new CMemoryBufferFrame(
      CMemoryBufferDevicePtr(), CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, Traits(), kMapModeReadWrite,
                                                   kFrameSubtypeDefault)));
  const CImageBufferSpec& buffer = memory->GetBufferSpec();
  ASSERT_NE(buffer.GetPlane(0), nullptr);
  for (int32_t y = 0; y < kBitmapHeight; ++y)
    for (int32_t x = 0; x < kBitmapWidth; ++x) {
      const Pixel pixel = TestPattern(x, y);
      // Rows are placed by the buffer's pitch, which can be more than the 32 bytes that 8 pixels
      // take.
      std::memcpy(buffer.GetPlane(0) + y * buffer.GetPlanePitch(0) + 4 * x, &pixel, 4);
    }
  FramePtr target = Bitmap(kMapModeTarget);
  ASSERT_EQ((Run<MemoryBGRA32ToD2D1BlitFactory, kMemoryBGRA32ToD2D1BlitRecord>(FramePtr(memory.Get()), target)),
            kResultSuccess)
      << Lines();
  // The node under test writes target, which is then copied to a readable bitmap, so this test
  // leans on the bitmap blit as well.
  FramePtr readable = Bitmap(kMapModeReadWrite);
  ASSERT_EQ((Run<D2D1ToD2D1BlitFactory, kD2D1ToD2D1ReadWriteBlitRecord>(target, readable)), kResultSuccess)
      << Lines();
  ExpectPattern(readable);
}

// A Direct3D 9 surface reaches Direct2D only by its shared handle.
TEST_F(Direct2D1ConversionNodeTest, AnUnsharedDirect3D9SurfaceIsRefused) {
  CDirect3D9TestDevices devices(logger_);
  std::string reason;
  const CDirect3D9DevicePtr d3d9 = devices.Make(reason);
  if (!d3d9) GTEST_SKIP() << reason;
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(d3d9->GetDevice()->CreateOffscreenPlainSurface(kBitmapWidth, kBitmapHeight, D3DFMT_A8R8G8B8,
                                                           D3DPOOL_DEFAULT, &surface, nullptr),
            D3D_OK);
  CDirect3D9FramePtr unshared;
  const CAbstractFrameSpec spec(kFrameTypeDirect3D9, nullptr, Traits(), kMapModeAny, kFrameSubtypeDefault);
  ASSERT_EQ(SafeNew(unshared, d3d9, surface, static_cast<void*>(nullptr), spec, D3DFMT_A8R8G8B8), kResultSuccess);
  // The test drops its own reference here, while the frame goes on being used below.
  surface->Release();
  FramePtr bitmap = Bitmap(kMapModeTarget);
  // Both directions pass their frame checks with valid bitmaps and stop at the null shared handle,
  // which gives E_FAIL; a wrong frame type would give E_POINTER.
  EXPECT_EQ((Run<D3D9ToD2D1Factory, kD3D9ToD2D1Record>(FramePtr(unshared.Get()), bitmap)), UlqResult(E_FAIL));
  FramePtr into(unshared.Get());
  EXPECT_EQ((Run<D2D1ToD3D9Factory, kD2D1ToD3D9Record>(Source(), into)), UlqResult(E_FAIL));
}

TEST_F(Direct2D1ConversionNodeTest, WrongFramesAreRefused) {
  // E_POINTER comes from the failed signature casts, before a transform is built or a lock is
  // taken.
  FramePtr texture = Texture(kMapModeTarget);
  FramePtr bitmap = Bitmap(kMapModeTarget);
  // A texture is no bitmap, and a bitmap no texture.
  EXPECT_EQ((Run<D2D1ToD2D1BlitFactory, kD2D1ToD2D1BlitRecord>(texture, bitmap)), UlqResult(E_POINTER));
  EXPECT_EQ((Run<D2D1ToD3D11BlitFactory, kD2D1ToD3D11BlitRecord>(Source(), bitmap)), UlqResult(E_POINTER));
}

}  // namespace
