#pragma once
// A Direct3D 11 device for the tests: the default adapter's hardware device
// (Mesa's under Wine), wrapped in a CDirect3D11Device.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_spec.h"
#include "frames/directx/direct3d11_device.h"
#include "media/image_traits.h"

// The device, or empty with the reason why this machine has none.
inline CDirect3D11DevicePtr MakeTestDirect3D11Device(const CRelayLoggerPtr& logger, std::string& reason) {
  const CDirect3D11LibraryPtr library(new CDirect3D11Library(CDirect3D11Library::kDynamic, logger));
  ID3D11Device* d3d = nullptr;
  ID3D11DeviceContext* context = nullptr;
  const HRESULT hr = library->CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                           D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                           D3D11_SDK_VERSION, &d3d, nullptr, &context);
  if (FAILED(hr)) {
    std::ostringstream text;
    text << "no Direct3D 11 device here: D3D11CreateDevice answered 0x" << std::hex << uint32_t(hr);
    reason = text.str();
    return nullptr;
  }
  CDirect3D11DevicePtr device(new CDirect3D11Device(d3d, CAbstractAdapterIDPtr(), logger));
  d3d->Release();
  context->Release();
  return device;
}

// A spec of a Direct3D 11 frame of format, mode and size.
inline CAbstractFrameSpec TestDirect3D11Spec(int32_t format, CAbstractFrameMapMode mode,
                                             int32_t width = 64, int32_t height = 32) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  return CAbstractFrameSpec(kFrameTypeDirect3D11, nullptr, traits, mode, kFrameSubtypeDefault);
}

// Wine's HLSL compiler (vkd3d-shader) lacks three constructs the conversion
// shaders use: "unorm" in a texture's element type (it takes the word for a
// new identifier and stops with a syntax error), the SV_DispatchThreadID
// semantic of the compute form, and SampleLevel of the sampling variants.
// These are its messages for them, each with the text that the line it
// points at must hold; any other compile error is a fault of ours.
struct CKnownShaderCompilerGap {
  const char* message;    // the message after "<file>:<line>:<column>: "
  const char* construct;  // the text of the construct on that line
  const char* name;       // what the compiler lacks, for the skip
};
inline constexpr CKnownShaderCompilerGap kKnownShaderCompilerGaps[] = {
    {"E5000: syntax error, unexpected NEW_IDENTIFIER", "<unorm ", "unorm texture element types"},
    {"E5013: Invalid semantic 'SV_DispatchThreadID'.", "SV_DispatchThreadID",
     "the SV_DispatchThreadID semantic"},
    {"E5017: Aborting due to not yet implemented feature: SM4 sample-LOD expression.",
     ".SampleLevel(", "SampleLevel"},
};

// The reason to skip a test whose conversion shaders did not compile: set
// when the recorder holds at least one shader compile error and every error
// line of every one of them is a known gap above; empty otherwise, so the
// test goes on and fails on any other error.
inline std::string KnownShaderCompilerGap(const CRecordingLogger& recorder) {
  static constexpr char kOpen[] = "Error \"";
  static constexpr char kSeparator[] = "\" compiling D3D shader: ";
  std::string reason;
  for (const CRecordedLine& line : recorder.Lines()) {
    if (line.level != kLogError || line.function != "CDirect3D11ShaderBlob::CDirect3D11ShaderBlob")
      continue;
    const size_t separator = line.text.find(kSeparator);
    if (line.text.rfind(kOpen, 0) != 0 || separator == std::string::npos) return std::string();
    const std::string message = line.text.substr(sizeof kOpen - 1, separator - (sizeof kOpen - 1));
    const std::string source = line.text.substr(separator + sizeof kSeparator - 1);
    bool sawError = false;
    std::istringstream messageLines(message);
    for (std::string error; std::getline(messageLines, error);) {
      if (!error.empty() && error.back() == '\r') error.pop_back();
      if (error.empty()) continue;
      // "<file>:<line>:<column>: <code>: <text>"; warnings (W codes) pass.
      const size_t lineAt = error.find(':');
      const size_t columnAt = lineAt == std::string::npos ? lineAt : error.find(':', lineAt + 1);
      const size_t textAt =
          columnAt == std::string::npos ? columnAt : error.find(": ", columnAt + 1);
      if (textAt == std::string::npos) return std::string();
      const std::string text = error.substr(textAt + 2);
      if (text.size() > 1 && text[0] == 'W' && isdigit(static_cast<unsigned char>(text[1])))
        continue;
      const int32_t number = atoi(error.c_str() + lineAt + 1);
      std::istringstream sourceLines(source);
      std::string pointed;
      int32_t read = 0;
      while (read < number && std::getline(sourceLines, pointed)) ++read;
      if (read != number) pointed.clear();
      const CKnownShaderCompilerGap* known = nullptr;
      for (const CKnownShaderCompilerGap& gap : kKnownShaderCompilerGaps)
        if (text == gap.message && pointed.find(gap.construct) != std::string::npos) known = &gap;
      if (known == nullptr) return std::string();
      sawError = true;
      if (reason.empty())
        reason = std::string("this HLSL compiler lacks ") + known->name +
                 " of the conversion shaders: " + error;
    }
    if (!sawError) return std::string();
  }
  return reason;
}
