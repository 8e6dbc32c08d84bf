/*
 * Exercises AMF contexts and frames against a fake runtime that records its calls, fails on
 * request and counts its live objects. Each test gets a context through MakeContext and, but for
 * the first, asks it for frames, then compares results, recorded calls and log lines. SetUp loads
 * the library before emptying both records, so expectations start after the loading. TearDown
 * requires that no runtime object is left, which makes each test a leak check too.
 */
#include "frames/amf/amf_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "base/text/string_builder.h"
#include "frames/amf/amf_results.h"
#include "frames/amf/testing/fake_amf_runtime.h"
#include "frames/testing/fake_adapter_id.h"
#include "frames/testing/fake_frame.h"
#include "media/graphics_format_map.h"

namespace {

using amf_test::CFakeAMFRuntime;
using amf_test::CSpawningDevice;


// Uses the same %p conversion as CAMFFrame::Print, so expected texts match whatever form the
// platform gives a pointer.
std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

class AMFFrameTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_AMF_RUNTIME, logger_),
              kResultSuccess);
    runtime_.Reset();
    // Loading logs the module, the versions and the success; left in, those lines would lead every
    // text that Lines returns.
    recorder_->Clear();
  }
  void TearDown() override {
    library_.Clear();
    // The test body's contexts and frames are destroyed before TearDown runs, so an object still
    // counted here was leaked.
    EXPECT_EQ(runtime_.LiveObjects(), 0);
  }
  // The adapter reaches the context inside a spawning device, so a test chooses the vendor the
  // context sees by choosing the adapter.
  UlqResult MakeContext(CAMFContextPtr& out, const CAbstractAdapterIDPtr& adapter, int32_t memoryType) {
    amf::AMFContext* context = nullptr;
    EXPECT_EQ(library_->CreateContext(&context), kAMFOk);
    const CAbstractFrameDevicePtr device(new CSpawningDevice(adapter));
    const UlqResult r = SafeNew(out, library_, context, device, memoryType, logger_);
    if (r != kResultSuccess) context->Release();  // a refused context stays ours
    return r;
  }
  static CAbstractFrameSpec Spec(int32_t format, CAbstractFrameSubtype subtype = kFrameSubtypeDefault) {
    return CAbstractFrameSpec(kFrameTypeAMF, nullptr, FakePictureTraits(64, 32, format), kMapModeAny, subtype);
  }
  std::string Lines() const { return recorder_->Joined(); }

  CFakeAMFRuntime runtime_;
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CAMFLibraryPtr library_;
  CATIAdapterIDPtr ati_{new CATIAdapterID(kGPUManufacturerAMD, "Radeon", nullptr)};
};

TEST_F(AMFFrameTest, ContextNeedsAnAMDAdapter) {
  CAMFContextPtr context;
  const CAbstractAdapterIDPtr nvidia(new CFakeAdapterID(kGPUManufacturerNVIDIA, "GeForce", 1, false));
  EXPECT_EQ(MakeContext(context, nvidia, kAMFMemoryDX11), static_cast<UlqResult>(0x8BF60001u));
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(Lines(), "Cannot construct an AMF context for a non-ATI adapter.\n");

  ASSERT_EQ(MakeContext(context, CAbstractAdapterIDPtr(ati_.Get()), kAMFMemoryDX11), kResultSuccess);
  EXPECT_EQ(context->GetFrameType(), kFrameTypeAMF);
  EXPECT_EQ(context->GetAdapterID().Get(), static_cast<CAbstractAdapterID*>(ati_.Get()));
  EXPECT_EQ(context->GetAPISpecificID(), static_cast<const void*>(context->GetAMFContext()));
  CStringBuilder fields;
  context->PrintAMFFields(fields);
  // The printed address is that of the context's smart pointer, not of the device it points to, so
  // GetSpawningDevice has to return a reference for the texts to agree.
  EXPECT_EQ(std::string(fields.GetText()), "NativeMemory:AMF_MEMORY_DX11 SpawningDevice:CAbstractFrameDevicePtr @ " +
                                               Hex(&context->GetSpawningDevice()));
}

// The surface's format follows the picture format, its memory the subtype
// (the context's own for Default), its size the first plane's allocation.
TEST_F(AMFFrameTest, FramesAllocateTheirSurfaces) {
  CAMFContextPtr context;
  ASSERT_EQ(MakeContext(context, CAbstractAdapterIDPtr(ati_.Get()), kAMFMemoryDX11), kResultSuccess);
  char uyvy[16];
  // The UYVY number is taken from the format map, so this case checks that the mapped value is
  // passed on and not what the value is.
  std::snprintf(uyvy, sizeof uyvy, "%u", AMFSurfaceFormatFromImageFormat(CImageFormat(kFormatUYVY), true));
  // The expected calls list memory type, format, width and height. The specs ask for a 64 by 32
  // picture, but the height passed is 34: the plane's allocation counts, not the picture. The
  // Aliased rows override the context's DX11 memory or restate it.
  const struct {
    int32_t format;
    CAbstractFrameSubtype subtype;
    std::string alloc;
  } kCases[] = {
      {kFormatNV12, kFrameSubtypeDefault, "Context.AllocSurface(3, 1, 64, 34)"},
      {kFormatYUYV, kFrameSubtypeDefault, "Context.AllocSurface(3, 9, 64, 34)"},
      {kFormatUYVY, kFrameSubtypeDefault, "Context.AllocSurface(3, " + std::string(uyvy) + ", 64, 34)"},
      {kFormatBGRA, kFrameSubtypeAMFD3D9Aliased, "Context.AllocSurface(2, 3, 64, 34)"},
      {kFormatRGBA, kFrameSubtypeAMFD3D11Aliased, "Context.AllocSurface(3, 5, 64, 34)"},
  };
  for (const auto& c : kCases) {
    runtime_.Reset();
    CCountedPtr<CAbstractFrame> frame = context->MakeFrame(Spec(c.format, c.subtype));
    ASSERT_NE(frame, nullptr) << Lines();
    EXPECT_EQ(runtime_.Calls(), c.alloc + "\n");
    auto* amfFrame = dynamic_cast<CAMFFrame*>(frame.Get());
    ASSERT_NE(amfFrame, nullptr);
    ASSERT_NE(amfFrame->GetSurface(), nullptr);
    CImageBufferSpec mapping;
    EXPECT_EQ(amfFrame->DoMap(mapping, kMapModeRead), static_cast<UlqResult>(0x8BF5000Cu));
    EXPECT_EQ(amfFrame->DoUnmap(0), static_cast<UlqResult>(0x8BF5000Cu));
  }
  EXPECT_EQ(Lines(), "");
}

TEST_F(AMFFrameTest, FailedSurfacesGiveNoFrame) {
  CAMFContextPtr context;
  ASSERT_EQ(MakeContext(context, CAbstractAdapterIDPtr(ati_.Get()), kAMFMemoryDX9), kResultSuccess);
  runtime_.Reset();
  // RGB24 has no AMF surface format.
  EXPECT_EQ(context->MakeFrame(Spec(kFormatRGB24)), nullptr);
  // An unsupported format is refused before the runtime is asked for anything.
  EXPECT_EQ(runtime_.Calls(), "");
  // -1946812415 is 0x8BF60001 read as a signed number, the converted form of AMF result 1.
  EXPECT_EQ(Lines(), "Unsupported format 5 for an AMF frame.\n"
                     "Error -1946812415 (AMF_FAIL) evaluating SafeNew(CAMFFramePtr, this, spec) at line 852.\n");
  recorder_->Clear();
  runtime_.Fail("Context.AllocSurface", 6);
  EXPECT_EQ(context->MakeFrame(Spec(kFormatNV12)), nullptr);
  EXPECT_EQ(Lines(), "AMF error 6 (AMF_OUT_OF_MEMORY) creating native frame.\n"
                     "Error -1946812410 (AMF_OUT_OF_MEMORY) evaluating SafeNew(CAMFFramePtr, this, spec) at line "
                     "852.\n");
  // MakeSurface logs the cause as an error; the context then logs the failed construction as a
  // warning and answers null.
  EXPECT_EQ(recorder_->Lines().at(0).level, kLogError);
  EXPECT_EQ(recorder_->Lines().at(1).level, kLogWarning);
}

TEST_F(AMFFrameTest, PrintAndDuplicate) {
  CAMFContextPtr context;
  ASSERT_EQ(MakeContext(context, CAbstractAdapterIDPtr(ati_.Get()), kAMFMemoryDX11), kResultSuccess);
  // The frame is shared before the temporary pointer from MakeFrame goes away at the end of the
  // statement.
  CAMFFramePtr frame(dynamic_cast<CAMFFrame*>(context->MakeFrame(Spec(kFormatNV12)).Get()));
  ASSERT_NE(frame, nullptr);
  CStringBuilder text, fields;
  frame->Print(text);
  frame->PrintFields(fields);
  EXPECT_EQ(std::string(text.GetText()), "[CAMFFrame:" + Hex(frame.Get()) + " " + fields.GetText() +
                                             " Surface:" + Hex(frame->GetSurface()) + "]");

  // Type 0 keeps the source's DX11 memory, so even a copy of this Default frame takes the aliased
  // subtype.
  const struct {
    int32_t memoryType;
    CAbstractFrameSubtype subtype;
  } kCopies[] = {{0, kFrameSubtypeAMFD3D11Aliased}, {kAMFMemoryDX9, kFrameSubtypeAMFD3D9Aliased},
                 {kAMFMemoryHost, kFrameSubtypeDefault}};
  for (const auto& c : kCopies) {
    CAMFFramePtr copy;
    ASSERT_EQ(frame->Duplicate(copy, c.memoryType), kResultSuccess);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->GetSurface(), frame->GetSurface());
    EXPECT_EQ(copy->GetSpec().GetSubtype(), c.subtype);
    EXPECT_EQ(copy->GetSpec().GetFrameType(), kFrameTypeAMF);
    EXPECT_EQ(copy->GetDevice().Get(), static_cast<CAbstractFrameDevice*>(context.Get()));
  }
  runtime_.Fail("Surface.Duplicate", 10);
  // Starts out pointing at a frame, to show that a failed Duplicate empties out and does not leave
  // the old value.
  CAMFFramePtr none(frame);
  EXPECT_EQ(frame->Duplicate(none, 0), MakeAMFResult(10));
  EXPECT_EQ(none, nullptr);
}

}  // namespace
