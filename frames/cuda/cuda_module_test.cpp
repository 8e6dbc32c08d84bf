#include "frames/cuda/cuda_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/cuda/cuda_kernel_programs.h"
#include "frames/cuda/testing/fake_cuda_driver.h"
#include "media/testing/picture_traits.h"

namespace {

constexpr UlqResult kCudaNotFound = static_cast<UlqResult>(0x8BF401F4u);

CAbstractFrameDeviceModuleParsPtr ModulePars(const char* name) {
  return CAbstractFrameDeviceModuleParsPtr(new CAbstractFrameDeviceModulePars(name, 0));
}

class CudaModuleTest : public testing::Test {
 protected:
  CudaModuleTest() : driver_(TARNIX_FAKE_CUDA_FULL) {}

  void SetUp() override {
    driver_.SetCapableDevices(1);
    driver_.UseHostMemory(true, 512);
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, driver_.Path(), logger_),
              kResultSuccess);
    ASSERT_EQ(SafeNew(adapterID_, kGPUManufacturerNVIDIA, "GPU", library_, int32_t{0}, logger_),
              kResultSuccess);
    ASSERT_EQ(SafeNew(device_, adapterID_), kResultSuccess);
    recorder_->Clear();
    driver_.ClearEvents();
  }
  void TearDown() override {
    device_ = nullptr;
    // The device's modules were unloaded in its own context, before it went.
    EXPECT_EQ(driver_.LiveModules(), 0);
    EXPECT_EQ(driver_.UnloadsOutsideContext(), 0);
    EXPECT_EQ(driver_.LiveContexts(), 0);
    EXPECT_EQ(driver_.StackDepth(), 0);
    EXPECT_EQ(driver_.LiveAllocations(), 0);
  }

  CCudaModulePtr Module() {
    CAbstractFrameDeviceModulePtr found = device_->GetDeviceModule(ModulePars("BGRAToNV12"), 0);
    return CCudaModulePtr(dynamic_cast<CCudaModule*>(found.Get()));
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& line : recorder_->Lines()) lines.push_back(line.text);
    return lines;
  }
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    const std::string text = driver_.Events();
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      events.push_back(text.substr(start, end - start));
    }
    return events;
  }

  CFakeCudaDriver driver_;
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CCudaLibraryPtr library_;
  CCudaAdapterIDPtr adapterID_;
  CCudaFrameDevicePtr device_;
};

TEST_F(CudaModuleTest, CompilesTheModuleOncePerDevice) {
  const CCudaModulePtr first = Module();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Module(), first);
  size_t bytes = 0;
  for (const char* const* piece = GetCudaKernelModulePieces(); *piece != nullptr; ++piece) {
    bytes += std::char_traits<char>::length(*piece);
  }
  EXPECT_EQ(Events(), std::vector<std::string>{"load " + std::to_string(bytes) + " bytes"});
  EXPECT_EQ(driver_.LastMaxRegisters(), 32u);
  EXPECT_EQ(driver_.StackDepth(), 0);
  // The compiler's information log, at level 3.
  ASSERT_EQ(recorder_->Lines().size(), 1u);
  EXPECT_EQ(recorder_->Lines()[0].level, kLogInfo);
  EXPECT_EQ(recorder_->Lines()[0].text,
            "Info message from Cuda compiler for BGRAToNV12: ptxas info    : compiled for sm_30");

  // Any other name is no module of this back-end, and says nothing.
  recorder_->Clear();
  EXPECT_EQ(device_->GetDeviceModule(ModulePars("NV12ToBGRA"), 0), nullptr);
  EXPECT_TRUE(recorder_->Lines().empty());
}

TEST_F(CudaModuleTest, ACompileFailureLogsTheCompilersMessage) {
  const char* const pieces[] = {"garbage ", "text", nullptr};
  CCudaModulePtr module;
  EXPECT_EQ(SafeNew(module, ModulePars("Broken"), device_.Get(),
                    static_cast<const char* const*>(pieces), int32_t{20}),
            static_cast<UlqResult>(0x8BF400C8u));
  EXPECT_EQ(driver_.LastMaxRegisters(), 20u);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Cuda error CUDA_ERROR_INVALID_IMAGE", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" while compiling Broken"), std::string::npos);
  EXPECT_EQ(lines[1], "Error message from Cuda compiler for Broken: ptxas fatal   : Unexpected "
                      "token at line 1");
  EXPECT_EQ(driver_.StackDepth(), 0);

  // Through the device: no module, and the device's own line.
  recorder_->Clear();
  driver_.SetModuleResults(2, 0, 0, 0);
  EXPECT_EQ(Module(), nullptr);
  const auto deviceLines = Lines();
  ASSERT_FALSE(deviceLines.empty());
  EXPECT_EQ(deviceLines.back().rfind("Error -1946943486 (", 0), 0u) << deviceLines.back();
  EXPECT_NE(deviceLines.back().find(") making Cuda module BGRAToNV12"), std::string::npos);
}

TEST_F(CudaModuleTest, PacksArgumentsAtTheirAlignment) {
  CCudaKernelParams arguments;
  const int32_t width = 1920;
  const uint64_t pointer = 0x1234;
  const float row[4] = {1, 2, 3, 4};
  arguments.Add(&width, sizeof width);
  arguments.Add(&pointer, sizeof pointer);
  arguments.Add(row, sizeof row);
  EXPECT_EQ(arguments.GetCount(), 3);
  EXPECT_EQ(arguments.GetOffset(0), 0);
  EXPECT_EQ(arguments.GetOffset(1), 8);
  EXPECT_EQ(arguments.GetOffset(2), 16);
  // 14 more vectors fill the block up to 256 bytes; the next is dropped.
  for (int i = 0; i < 14; ++i) arguments.Add(row, sizeof row);
  EXPECT_EQ(arguments.GetCount(), 17);
  EXPECT_EQ(arguments.GetOffset(16), 240);
  arguments.Add(row, sizeof row);
  EXPECT_EQ(arguments.GetCount(), 17);
  arguments.Add(&width, -1);
  EXPECT_EQ(arguments.GetCount(), 17);

  // A 33rd argument is dropped.
  CCudaKernelParams many;
  const uint8_t byte = 7;
  for (int i = 0; i < 40; ++i) many.Add(&byte, 1);
  EXPECT_EQ(many.GetCount(), 32);
}

TEST_F(CudaModuleTest, LaunchesOverWholeBlocksWithTheDeclaredParameters) {
  const CCudaModulePtr module = Module();
  ASSERT_NE(module, nullptr);
  // Made-up plane addresses: the launches are recorded, not run.
  driver_.UseHostMemory(false, 512);
  struct Case {
    int32_t width, height, block;
    const char* grid;
  };
  const Case cases[] = {{1920, 1080, 16, "grid=120x68x1 block=16x16x1"},
                        {960, 540, 8, "grid=120x68x1 block=8x8x1"},
                        {1, 1, 16, "grid=1x1x1 block=16x16x1"}};
  for (const Case& c : cases) {
    driver_.ClearEvents();
    CCudaKernelParams arguments;
    const uint64_t dst = 0xD000;
    const uint64_t src = 0x5000;
    const int32_t dstPitch = 2048;
    const int32_t srcPitch = 8192;
    arguments.Add(&dst, sizeof dst);
    arguments.Add(&src, sizeof src);
    arguments.Add(&c.width, sizeof c.width);
    arguments.Add(&c.height, sizeof c.height);
    arguments.Add(&dstPitch, sizeof dstPitch);
    arguments.Add(&srcPitch, sizeof srcPitch);
    ASSERT_EQ(module->Launch2DKernel("BGRAToNV12Luma", c.width, c.height, c.block, c.block,
                                     arguments, nullptr, false, 0),
              kResultSuccess);
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind(std::string("launch BGRAToNV12Luma ") + c.grid + " shared=0", 0), 0u)
        << events[0];
    EXPECT_NE(events[0].find(" dst=D000 src=5000 width=" + std::to_string(c.width) +
                             " height=" + std::to_string(c.height) +
                             " dstPitch=2048 srcPitch=8192"),
              std::string::npos)
        << events[0];
  }
  EXPECT_EQ(driver_.StackDepth(), 0);
}

TEST_F(CudaModuleTest, ReportsEachWayALaunchFails) {
  const CCudaModulePtr module = Module();
  ASSERT_NE(module, nullptr);
  // Made-up plane addresses: the launches are recorded, not run.
  driver_.UseHostMemory(false, 512);
  struct Case {
    const char* kernel;
    int32_t launchResult, notReady, queryResult;
    bool noWait;
    UlqResult result;
    const char* line;
  };
  const Case cases[] = {
      {"Nope", 0, 0, 0, false, kCudaNotFound, "Cuda error 500 while looking up function Nope."},
      {"BGRAToNV12Luma", 701, 0, 0, false, static_cast<UlqResult>(0x8BF402BDu),
       "Cuda upfront error 701 running function BGRAToNV12Luma."},
      {"BGRAToNV12Luma", 0, 0, 719, false, static_cast<UlqResult>(0x8BF402CFu),
       "Cuda completion error 719 running function BGRAToNV12Luma."},
      // Still running after two polls, then done; or left running.
      {"BGRAToNV12Luma", 0, 2, 0, false, kResultSuccess, nullptr},
      {"BGRAToNV12Luma", 0, 5, 0, true, kResultSuccess, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line != nullptr ? c.line : "success");
    recorder_->Clear();
    driver_.SetModuleResults(0, c.launchResult, c.notReady, c.queryResult);
    CCudaKernelParams arguments;
    const uint64_t plane = 0;
    const int32_t value = 16;
    arguments.Add(&plane, sizeof plane);
    arguments.Add(&plane, sizeof plane);
    for (int i = 0; i < 4; ++i) arguments.Add(&value, sizeof value);
    EXPECT_EQ(module->Launch2DKernel(c.kernel, 16, 16, 16, 16, arguments, nullptr, c.noWait, 0),
              c.result);
    const auto lines = Lines();
    if (c.line != nullptr) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.line);
    } else {
      EXPECT_TRUE(lines.empty());
    }
    EXPECT_EQ(driver_.StackDepth(), 0);
  }
}

TEST_F(CudaModuleTest, BindsPlanesToTheModulesTextureReferences) {
  const CCudaModulePtr module = Module();
  ASSERT_NE(module, nullptr);
  CImageTraits bgra = PictureTraits(kFormatBGRA, 100, 30);
  bgra.SetAlignBits(4, 4);
  CImageTraits nv12 = PictureTraits(kFormatNV12, 64, 32);
  nv12.SetAlignBits(4, 4);
  CCountedPtr<CAbstractFrame> bgraFrame = device_->MakeFrame(
      CAbstractFrameSpec(kFrameTypeCuda, nullptr, bgra, kMapModeAny, kFrameSubtypeDefault));
  CCountedPtr<CAbstractFrame> nv12Frame = device_->MakeFrame(
      CAbstractFrameSpec(kFrameTypeCuda, nullptr, nv12, kMapModeAny, kFrameSubtypeDefault));
  ASSERT_NE(bgraFrame, nullptr);
  ASSERT_NE(nv12Frame, nullptr);
  const CCudaOnDeviceSpec& bgraPlanes = *dynamic_cast<CCudaFrame*>(bgraFrame.Get())->GetOnDeviceSpec();
  const CCudaOnDeviceSpec& nv12Planes = *dynamic_cast<CCudaFrame*>(nv12Frame.Get())->GetOnDeviceSpec();

  CCudaTextureRef texture(module, "GlobalTex1");
  driver_.ClearEvents();
  ASSERT_EQ(texture.BindToPlane(bgraPlanes, -1, true), 0);
  // Allocation size in pixels, four 8-bit channels, the device pitch.
  char expected[128];
  std::snprintf(expected, sizeof(expected),
                "cuTexRefSetAddress2D_v2 128x34 format=1 channels=4 address=%X pitch=512",
                static_cast<uint32_t>(bgraPlanes.GetPlane(0)));
  EXPECT_EQ(driver_.LastCall(), expected);
  EXPECT_EQ(Events(), (std::vector<std::string>{"texref GlobalTex1 filter=1",
                                                "texref GlobalTex1 flags=1"}));

  // The semi-planar block goes through plane 0 as one plane of twice the
  // luma rows; plane 1 and absent planes are refused.
  ASSERT_EQ(texture.BindToPlane(nv12Planes, 0, true), 0);
  std::snprintf(expected, sizeof(expected),
                "cuTexRefSetAddress2D_v2 512x64 format=1 channels=1 address=%X pitch=512",
                static_cast<uint32_t>(nv12Planes.GetPlane(0)));
  EXPECT_EQ(driver_.LastCall(), expected);
  EXPECT_EQ(texture.BindToPlane(nv12Planes, 1, true), 213);
  const CUdeviceptr none[4] = {0, 0, 0, 0};
  EXPECT_EQ(texture.BindToPlane(CCudaOnDeviceSpec(bgra, none), 0, true), 213);

  driver_.ClearEvents();
  ASSERT_EQ(texture.BindToPlane(bgraPlanes, 0, false), 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{"texref GlobalTex1 address bytes=17408",
                                                "texref GlobalTex1 format=1 channels=4",
                                                "texref GlobalTex1 filter=1",
                                                "texref GlobalTex1 flags=1"}));

  // A reference the module lacks is thrown as its CUDA result.
  UlqResult thrown = kResultSuccess;
  try {
    CCudaTextureRef missing(module, "GlobalTex3");
  } catch (int code) {
    thrown = static_cast<UlqResult>(code);
  }
  EXPECT_EQ(thrown, kCudaNotFound);
}

// The stand-in runs the fixed BT.601 passes as the module states them; the
// colours and values below are the module's own reference points.
TEST_F(CudaModuleTest, FixedPassesGiveTheReferenceColours) {
  const CCudaModulePtr module = Module();
  ASSERT_NE(module, nullptr);
  struct Colour {
    uint8_t b, g, r;
    uint8_t y, cb, cr;
  };
  const Colour colours[] = {{0, 0, 0, 16, 128, 128},       {255, 255, 255, 224, 128, 128},
                            {128, 128, 128, 125, 128, 128}, {0, 0, 255, 81, 90, 224},
                            {0, 255, 0, 144, 53, 34},       {255, 0, 0, 40, 224, 109}};
  constexpr int32_t kBlocks = 6;
  const int32_t width = 2 * kBlocks, height = 2;
  CImageTraits bgraTraits = PictureTraits(kFormatBGRA, width, height);
  CImageTraits nv12Traits = PictureTraits(kFormatNV12, width, height);
  const auto cudaSpec = [](const CImageTraits& traits) {
    return CAbstractFrameSpec(kFrameTypeCuda, nullptr, traits, kMapModeAny, kFrameSubtypeDefault);
  };
  const CCountedPtr<CAbstractFrame> source = device_->MakeFrame(cudaSpec(bgraTraits));
  const CCountedPtr<CAbstractFrame> target = device_->MakeFrame(cudaSpec(nv12Traits));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  const CCudaOnDeviceSpec& src = *dynamic_cast<CCudaFrame*>(source.Get())->GetOnDeviceSpec();
  const CCudaOnDeviceSpec& dst = *dynamic_cast<CCudaFrame*>(target.Get())->GetOnDeviceSpec();

  // Each colour fills one 2 x 2 block; alpha varies and must not matter.
  const int64_t hostPitch = CudaPlaneRowBytes(bgraTraits, 0);
  std::vector<uint8_t> pixels(static_cast<size_t>(CudaPlaneRows(bgraTraits, 0) * hostPitch));
  CImageBufferSpec host(bgraTraits);
  ASSERT_TRUE(host.AssignAdjacentPlanes(pixels.data(), 0, 0, 0));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Colour& c = colours[x / 2];
      uint8_t* p = host.GetPlane(0) + y * hostPitch + 4 * x;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = static_cast<uint8_t>(x * 40 + y);
    }
  }
  {
    CDeviceContextGuard guard(CAbstractFrameDevicePtr(device_.Get()));
    ASSERT_EQ(device_->Memcpy2D(MakeHostCopySide(host, 0), src.GetCopySide(0)), 0);
  }
  const auto launch = [&](const char* name, CUdeviceptr out, int32_t w, int32_t h, int32_t block,
                          int64_t outPitch) {
    CCudaKernelParams arguments;
    const CUdeviceptr in = src.GetPlane(0);
    const auto dstPitch = static_cast<int32_t>(outPitch);
    const auto srcPitch = static_cast<int32_t>(CudaPlaneRowBytes(src.GetTraits(), 0));
    arguments.Add(&out, sizeof out);
    arguments.Add(&in, sizeof in);
    arguments.Add(&w, sizeof w);
    arguments.Add(&h, sizeof h);
    arguments.Add(&dstPitch, sizeof dstPitch);
    arguments.Add(&srcPitch, sizeof srcPitch);
    return module->Launch2DKernel(name, w, h, block, block, arguments, nullptr, false, 0);
  };
  const int64_t lumaPitch = CudaPlaneRowBytes(dst.GetTraits(), 0);
  const int64_t chromaPitch = CudaPlaneRowBytes(dst.GetTraits(), 1);
  ASSERT_EQ(launch("BGRAToNV12Luma", dst.GetPlane(0), width, height, 16, lumaPitch), 0);
  ASSERT_EQ(launch("BGRAToNV12Chroma", dst.GetPlane(1), width / 2, height / 2, 8, chromaPitch), 0);

  std::vector<uint8_t> out(static_cast<size_t>(lumaPitch * 4), 0xEE);
  CCudaMemcpySide luma = dst.GetCopySide(0);
  luma.rows = 2;
  CCudaMemcpySide chroma = dst.GetCopySide(1);
  chroma.rows = 1;
  CCudaMemcpySide into;
  into.memoryType = kCudaMemoryTypeHost;
  into.host = out.data();
  into.pitch = static_cast<uint64_t>(lumaPitch);
  {
    CDeviceContextGuard guard(CAbstractFrameDevicePtr(device_.Get()));
    ASSERT_EQ(device_->Memcpy2D(luma, into), 0);
    into.host = out.data() + 2 * lumaPitch;
    ASSERT_EQ(device_->Memcpy2D(chroma, into), 0);
  }
  for (int32_t block = 0; block < kBlocks; ++block) {
    SCOPED_TRACE(block);
    const Colour& c = colours[block];
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 2 * block; x < 2 * block + 2; ++x) EXPECT_EQ(out[y * lumaPitch + x], c.y);
    }
    EXPECT_EQ(out[2 * lumaPitch + 2 * block], c.cb);
    EXPECT_EQ(out[2 * lumaPitch + 2 * block + 1], c.cr);
  }
  // Threads beyond the picture wrote nothing: the rows' padding stays as
  // the allocation left it.
  EXPECT_EQ(out[width], 0);
  EXPECT_EQ(out[2 * lumaPitch + width], 0);
}

TEST(CudaKernelAddressingTest, RefusesPlanesBeyondThirtyTwoBitOffsets) {
  struct Case {
    int32_t format, width, height;
    bool fits;
  };
  const Case cases[] = {
      {kFormatBGRA, 1920, 1080, true},
      // The last row of 65536 bytes starts at 2^31 - 65536, or at 2^31.
      {kFormatBGRA, 16384, 32768, true},
      {kFormatBGRA, 16384, 32769, false},
      // The semi-planar block is addressed through plane 0 over both planes.
      {kFormatNV12, 32768, 32768, true},
      {kFormatNV12, 32768, 32784, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const CImageTraits traits = PictureTraits(c.format, c.width, c.height);
    EXPECT_EQ(FitsKernelAddressing(CCudaOnDeviceSpec(traits, CUdeviceptr{0x1000}, 0)), c.fits);
  }
}

}  // namespace
