#pragma once
// A CUDA device over the stand-in driver (device memory in host memory,
// kernels emulated) with helpers to make frames, fill and read their planes
// and run one conversion step through the factory the search picks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/cuda/cuda_conversion_nodes.h"
#include "frames/cuda/cuda_frame.h"
#include "frames/cuda/testing/fake_cuda_driver.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_device.h"
#include "frames/memory/memory_buffer_frame.h"
#include "media/testing/picture_traits.h"

namespace cuda_blit_test {

inline CImageTraits Picture(int32_t format, int32_t width, int32_t height, uint32_t colorSpec = kDefaultColorSpec) {
  CImageTraits traits = PictureTraits(format, width, height);
  traits.SetAlignBits(0, 0);
  traits.mColorSpec.mSpec = colorSpec;
  return traits;
}

inline CAbstractFrameSpec CudaSpec(const CImageTraits& traits, CAbstractFrameSubtype subtype = kFrameSubtypeDefault) {
  return CAbstractFrameSpec(kFrameTypeCuda, nullptr, traits, kMapModeTarget, subtype);
}

inline CAbstractFrameSpec MemorySpec(const CImageTraits& traits) {
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), traits, kMapModeReadWrite,
                            kFrameSubtypeDefault);
}

inline CAbstractFrameConversion Step(const CAbstractFrameSpec& from, const CAbstractFrameSpec& to,
                                     const CImageConversionPars& pars = CImageConversionPars()) {
  return CAbstractFrameConversion(CAbstractFrameConversionSource(kAliasKindBlit, from), kOpKindAssign, to, nullptr,
                                  pars);
}

// Where the test program's build put the full stand-in driver (defined by
// the test program, which knows the path).
const char* FakeCudaFullDriverPath();

class CudaBlitTest : public testing::Test {
 protected:
  CudaBlitTest() : driver_(FakeCudaFullDriverPath()) {}

  static void SetUpTestSuite() { RegisterCudaNodeFactories(); }

  void SetUp() override {
    driver_.SetCapableDevices(2);
    driver_.UseHostMemory(true, 64);
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, driver_.Path(), logger_), kResultSuccess);
    ASSERT_EQ(SafeNew(adapterID_, kGPUManufacturerNVIDIA, "GPU", library_, int32_t{0}, logger_), kResultSuccess);
    ASSERT_EQ(SafeNew(device_, adapterID_), kResultSuccess);
    recorder_->Clear();
    driver_.ClearEvents();
  }
  void TearDown() override {
    frames_.clear();
    device_ = nullptr;
    EXPECT_EQ(driver_.LiveModules(), 0);
    EXPECT_EQ(driver_.LiveContexts(), 0);
    EXPECT_EQ(driver_.StackDepth(), 0);
    EXPECT_EQ(driver_.LiveAllocations(), 0);
  }

  CCudaFramePtr Frame(const CAbstractFrameSpec& spec, const CCudaFrameDevicePtr& device = nullptr) {
    CCountedPtr<CAbstractFrame> made = (device ? device : device_)->MakeFrame(spec);
    CCudaFramePtr frame(dynamic_cast<CCudaFrame*>(made.Get()));
    EXPECT_NE(frame, nullptr);
    if (frame) frames_.push_back(made);
    return frame;
  }

  CMemoryBufferFramePtr HostFrame(const CImageTraits& traits) {
    CCountedPtr<CAbstractFrame> made = memory_->MakeFrame(MemorySpec(traits));
    return made.DynamicCast<CMemoryBufferFrame>();
  }

  // Plane p of a device frame, rows of rowBytes bytes, read tightly.
  std::vector<uint8_t> ReadPlane(const CCudaFrame& frame, int32_t plane, int64_t rowBytes, int64_t rows) {
    const CCudaOnDeviceSpec& spec = *frame.GetOnDeviceSpec();
    const int64_t pitch = CudaPlaneRowBytes(spec.GetTraits(), plane);
    const auto* base = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(spec.GetPlane(plane)));
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < rows; ++y) out.insert(out.end(), base + y * pitch, base + y * pitch + rowBytes);
    return out;
  }
  void WritePlane(const CCudaFrame& frame, int32_t plane, int64_t rowBytes, const std::vector<uint8_t>& tight) {
    const CCudaOnDeviceSpec& spec = *frame.GetOnDeviceSpec();
    const int64_t pitch = CudaPlaneRowBytes(spec.GetTraits(), plane);
    auto* base = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(spec.GetPlane(plane)));
    for (size_t y = 0; y * rowBytes < tight.size(); ++y)
      std::copy(tight.begin() + y * rowBytes, tight.begin() + (y + 1) * rowBytes, base + y * pitch);
  }

  // The node of the cheapest factory for step (null name when none applies).
  CAbstractFrameConversionNodePtr Node(const CAbstractFrameConversion& step, std::string* name = nullptr) {
    int32_t cost = 0;
    CAbstractFrameConversionNodeFactory* factory = FindBestFactory(step, nullptr, &cost);
    if (name != nullptr) *name = factory != nullptr ? factory->GetName() : "";
    CAbstractFrameConversionNodePtr node, none1, none2;
    if (factory != nullptr) factory->MakeNode(node, {step, cost, none1, none2});
    return node;
  }

  UlqResult Run(const CAbstractFrameConversion& step, CCountedPtr<CAbstractFrame> source,
                CCountedPtr<CAbstractFrame> dest, std::string* name = nullptr) {
    CAbstractFrameConversionNodePtr node = Node(step, name);
    if (!node) return kResultNotImpl;
    CAbstractFrameConversionExecContext context{step, converter_, "Test step", nullptr};
    return node->Perform(context, source, dest, 0);
  }

  // Launch lines of the driver's event log, without the stream pointer.
  std::vector<std::string> Launches() {
    std::vector<std::string> out;
    const std::string text = driver_.Events();
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (line.rfind("launch ", 0) != 0) continue;
      const size_t stream = line.find(" shared=");
      const size_t after = line.find(' ', line.find("stream=", stream));
      line.erase(stream, after - stream);
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> StepLines() const {
    std::vector<std::string> out;
    for (const auto& line : recorder_->Lines()) out.push_back(line.function + ": " + line.text);
    return out;
  }

  CFakeCudaDriver driver_;
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CAbstractFrameConverterPtr converter_{new CAbstractFrameConverter(nullptr, logger_)};
  CMemoryBufferDevicePtr memory_{new CMemoryBufferDevice(GetMemoryBufferAdapterID(), logger_)};
  CCudaLibraryPtr library_;
  CCudaAdapterIDPtr adapterID_;
  CCudaFrameDevicePtr device_;
  std::vector<CCountedPtr<CAbstractFrame>> frames_;
};

}  // namespace cuda_blit_test
