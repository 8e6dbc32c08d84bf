/*
 * Checks the shader blob, the shader modules and the constant buffer module on a real Direct3D 11
 * device, and skips where the machine has no compiler or device. Modules are taken from the
 * device, not constructed directly, so caching, sharing and exclusive use are tested along with
 * creation. A recording logger sits behind the device, and compilations are counted by the lines
 * the blob's constructor logs. One group of cases needs no device: it feeds recorded compiler
 * messages to the helper that decides whether a compile failure may excuse a test. The draw test
 * runs the render shaders and the constant buffer together and reads the pixels back.
 */
#include "frames/directx/direct3d11_shader_modules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_spec.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/testing/direct3d11_test_device.h"

namespace {

// Tag under which the blob's constructor logs. Lines compares it exactly, so a renamed tag would
// make the success counts read zero and the error lists empty.
constexpr const char* kBlobTag = "CDirect3D11ShaderBlob::CDirect3D11ShaderBlob";

using atom_test::ThrownCode;

// Fixture that gives each test its own device and recorder. Tests call Lines to count what was
// compiled since the last Clear of the recorder, so a compilation moved between two checks changes
// the expected counts.
class Direct3D11ShaderModulesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The compiler is looked for before a device is made, since every test of this fixture
    // compiles or looks up shaders. A skip in SetUp also keeps the test body from running, so the
    // bodies may use device_ without a null check.
    if (GetD3DCompile() == nullptr) GTEST_SKIP() << "no D3DCompile in d3dcompiler_47.dll here";
    std::string reason;
    device_ = MakeTestDirect3D11Device(logger_, reason);
    if (device_ == nullptr) GTEST_SKIP() << reason;
    // Drops whatever creating the device logged, so the recorder holds only lines caused by the
    // test itself.
    recorder_->Clear();
  }

  // The lines of level and tag.
  std::vector<std::string> Lines(LogLevel level, const char* tag) const {
    // Both the level and the tag must match. The texts come back in the order they were recorded,
    // as copies that stay valid after the recorder is cleared.
    std::vector<std::string> texts;
    for (const CRecordedLine& line : recorder_->Lines())
      if (line.level == level && line.function == tag) texts.push_back(line.text);
    return texts;
  }

  // The order of these members matters: logger_ is initialised from recorder_, so recorder_ must
  // be declared first. Destruction runs the other way, so the device's pointer goes before the
  // logger and recorder it was given.
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CDirect3D11DevicePtr device_;
};

// The last constructor argument decides about the sampler: with false GetSampler is null, with
// true the same source also gets one. The success line must carry the whole source text, not just
// a name.
TEST_F(Direct3D11ShaderModulesTest, ABlobCompilesAndLogsItsSource) {
  const CDirect3D11ShaderBlobPtr blob(
      new CDirect3D11ShaderBlob(device_.Get(), kConversionVertexShaderSource, "vs_5_0", false));
  ASSERT_NE(blob->GetBlob(), nullptr);
  EXPECT_GT(blob->GetByteCodeSize(), 0u);
  EXPECT_EQ(blob->GetSampler(), nullptr);
  EXPECT_EQ(Lines(kLogInfo, kBlobTag),
            std::vector<std::string>{std::string("Successfully compiled D3D shader: ") +
                                     kConversionVertexShaderSource});

  const CDirect3D11ShaderBlobPtr sampled(
      new CDirect3D11ShaderBlob(device_.Get(), kConversionVertexShaderSource, "vs_5_0", true));
  ASSERT_NE(sampled->GetSampler(), nullptr);
  D3D11_SAMPLER_DESC description{};
  sampled->GetSampler()->GetDesc(&description);
  EXPECT_EQ(description.Filter, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT);
  EXPECT_EQ(description.AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
  EXPECT_EQ(description.AddressV, D3D11_TEXTURE_ADDRESS_CLAMP);
  EXPECT_EQ(description.AddressW, D3D11_TEXTURE_ADDRESS_CLAMP);
  // With MaxLOD at 0 sampling stays on the most detailed mip level, whatever mip levels a texture
  // has.
  EXPECT_EQ(description.MaxLOD, 0.0f);
}

TEST_F(Direct3D11ShaderModulesTest, ACompileErrorIsOneLineWithTheMessageAndTheSource) {
  // The undeclared name makes the compiler itself fail, unlike the null arguments further down,
  // for which fixed codes are expected.
  const char* source = "float4 main() : SV_Target { return undeclaredValue; }\n";
  const int code = ThrownCode([&] { CDirect3D11ShaderBlob(device_.Get(), source, "ps_5_0", true); });
  EXPECT_TRUE(FAILED(code)) << code;
  // Exactly one entry is expected although the message and the source each contain line breaks:
  // the whole failure is logged as a single record.
  const std::vector<std::string> errors = Lines(kLogError, kBlobTag);
  ASSERT_EQ(errors.size(), 1u) << recorder_->Joined();
  const std::string& line = errors[0];
  const std::string tail = std::string("\" compiling D3D shader: ") + source;
  ASSERT_EQ(line.rfind("Error \"", 0), 0u) << line;
  // The opening, the word Error, a space and a quote, takes 7 characters. Opening and tail alone
  // would give tail.size() + 7, so at least 8 more than the tail proves that one character of
  // compiler message or more lies between them.
  ASSERT_GE(line.size(), tail.size() + 8) << line;  // the compiler said something
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  EXPECT_TRUE(Lines(kLogInfo, kBlobTag).empty());

  // The two bad arguments are told apart by code: a missing source gives E_FAIL, a missing device
  // E_POINTER even though the source is present.
  EXPECT_EQ(ThrownCode([&] { CDirect3D11ShaderBlob(device_.Get(), nullptr, "ps_5_0", false); }),
            static_cast<int>(E_FAIL));
  EXPECT_EQ(ThrownCode([&] { CDirect3D11ShaderBlob(nullptr, source, "ps_5_0", false); }),
            static_cast<int>(E_POINTER));
}

// A render-form identity of float textures without sampling: a plain
// offset copy, which every HLSL compiler at hand takes (Wine's included).
CDirect3D11ConversionShaderPars FloatCopyPars(int32_t writeMode = 0) {
  // Fields not set here keep their defaults. Both type fields are needed: the same layout and
  // component count without them gives no module, as the test of identities without a shader
  // shows.
  CDirect3D11ConversionShaderPars p;
  p.mInputLayout = 4;
  p.mOutputComponents = 4;
  p.mInputType = 4;
  p.mOutputType = 4;
  p.mWriteMode = writeMode;
  return p;
}

TEST_F(Direct3D11ShaderModulesTest, ShadersAreCompiledOncePerIdentityAndShared) {
  const CDirect3D11RenderShadersPtr render = device_->GetRenderShaders(FloatCopyPars(), 0);
  ASSERT_NE(render, nullptr) << recorder_->Joined();
  EXPECT_STREQ(render->GetPars()->GetName(), "@SR");
  // The identity with write mode 0 leaves the lower 56 bits zero, so the key is just 3 in its top
  // byte, that is 3 shifted left by 56. The compute module below has 2 in the same place.
  EXPECT_EQ(render->GetPars()->GetKey(), 0x0300000000000000ull);
  EXPECT_NE(render->GetVertexShader(), nullptr);
  EXPECT_NE(render->GetPixelShader(), nullptr);
  EXPECT_NE(render->GetInputLayout(), nullptr);
  // The vertex shader is compiled without a sampler, so the module's GetSampler answers with the
  // one that belongs to the pixel blob.
  EXPECT_EQ(render->GetVertexBlob()->GetSampler(), nullptr);
  EXPECT_NE(render->GetSampler(), nullptr);
  ASSERT_NE(render->GetVertexBuffer(), nullptr);
  D3D11_BUFFER_DESC vertices{};
  render->GetVertexBuffer()->GetDesc(&vertices);
  // A vertex is one float3 position of 12 bytes, so 72 bytes hold six vertices: two triangles of a
  // triangle list.
  EXPECT_EQ(vertices.ByteWidth, 72u);
  EXPECT_EQ(vertices.BindFlags, static_cast<UINT>(D3D11_BIND_VERTEX_BUFFER));
  EXPECT_EQ(Lines(kLogInfo, kBlobTag).size(), 2u);  // vertex and pixel shader

  // Shared: the same identity finds the compiled module, even while held.
  EXPECT_EQ(device_->GetRenderShaders(FloatCopyPars(), 0).Get(), render.Get());
  // The count stays at 2, which shows that the second request compiled nothing. Comparing the
  // pointers alone would not reveal a wasted compilation.
  EXPECT_EQ(Lines(kLogInfo, kBlobTag).size(), 2u);
  // Only the write mode differs: a module of its own.
  const CDirect3D11RenderShadersPtr other = device_->GetRenderShaders(FloatCopyPars(3), 0);
  ASSERT_NE(other, nullptr) << recorder_->Joined();
  EXPECT_NE(other.Get(), render.Get());
  // The count rises by two, not one: a new module compiles its own copy of the fixed vertex shader
  // as well as the pixel shader that differs.
  EXPECT_EQ(Lines(kLogInfo, kBlobTag).size(), 4u);
}

// The shaders of real picture formats (unsigned normalised views, compute
// form, linear sampling) need the full HLSL language; Wine's compiler lacks
// parts of it, which the skip names.
TEST_F(Direct3D11ShaderModulesTest, ShadersOfPictureFormatsCompileInBothForms) {
  const CImageFormat bgra(kFormatBGRA);
  const CDirect3D11ComputeShaderPtr compute =
      device_->GetComputeShader(bgra, 0, 4, bgra, true, true, 3, 0);
  // Read right after the compute request, so it judges the errors of that compilation. A missing
  // module skips the test only if the gap is named; with an empty gap the assertion below fails
  // it.
  const std::string gap = KnownShaderCompilerGap(*recorder_);
  if (compute == nullptr && !gap.empty()) GTEST_SKIP() << gap;
  ASSERT_NE(compute, nullptr) << recorder_->Joined();
  EXPECT_NE(compute->GetShader(), nullptr);
  EXPECT_NE(compute->GetSampler(), nullptr);
  EXPECT_STREQ(compute->GetPars()->GetName(), "@SC");
  EXPECT_EQ(compute->GetPars()->GetKey(), 0x0200000000000000ull);
  EXPECT_EQ(device_->GetComputeShader(bgra, 0, 4, bgra, true, true, 3, 0).Get(), compute.Get());
  const CDirect3D11RenderShadersPtr render =
      device_->GetRenderShaders(bgra, 0, 4, bgra, true, true, 0, 0);
  ASSERT_NE(render, nullptr) << recorder_->Joined();
}

// A generated shader compiles or fails only for a known gap of the
// compiler; the same text with an error of ours before any of the gaps (a
// semicolon dropped from the constant buffer on line 1) is never excused.
TEST_F(Direct3D11ShaderModulesTest, OnlyKnownCompilerGapsExcuseAConversionShader) {
  const CImageFormat bgra(kFormatBGRA);
  // The text is copied into a std::string within this one expression, so it does not depend on how
  // long the temporaries that produced it live.
  const std::string text = CDirect3D11ConversionShaderPars(true, bgra, 0, 4, bgra, true, true, 3)
                               .GetSource(true)
                               .GetText();
  // Gives the code thrown for a source, compiled in the compute form with a sampler. The blob is a
  // temporary, so only the code and the logged lines remain for the checks.
  const auto compile = [&](const std::string& source) {
    return ThrownCode([&] { CDirect3D11ShaderBlob(device_.Get(), source.c_str(), "cs_5_0", true); });
  };
  const int code = compile(text);
  // Success is accepted without more checks, so a complete compiler passes here. A failure must be
  // explained by a known gap.
  if (FAILED(code)) {
    EXPECT_NE(KnownShaderCompilerGap(*recorder_), "") << recorder_->Joined();
  }

  // Without this, errors of the first compilation would still be recorded and could decide the
  // verdict on the broken text.
  recorder_->Clear();
  std::string broken = text;
  const size_t at = broken.find("float4 mClampMin;");
  ASSERT_NE(at, std::string::npos) << text;
  // The searched text has 6 characters for the type, a space at offset 6 and the 9 letters of the
  // name at offsets 7 to 15, so the semicolon stands at offset 16. The assertion above matters,
  // since adding 16 to npos would wrap around to a wrong position.
  broken.erase(at + 16, 1);
  EXPECT_TRUE(FAILED(compile(broken)));
  ASSERT_FALSE(Lines(kLogError, kBlobTag).empty());
  EXPECT_EQ(KnownShaderCompilerGap(*recorder_), "") << recorder_->Joined();
}

// Which compile errors excuse a test, on recorded lines: only known
// messages, pointing at a line that holds their construct, and nothing
// else but warnings beside them.
TEST(KnownShaderCompilerGapTest, ExcusesOnlyKnownMessagesAtTheirConstructs) {
  const std::string source =
      "cbuffer B : register(b0) { uint2 mDestSize; };\n"
      "Texture2D<unorm float> inTex0 : register(t0);\n"
      "void main(uint2 dtid : SV_DispatchThreadID) {\n";
  const std::string unorm = "<anonymous>:2:13: E5000: syntax error, unexpected NEW_IDENTIFIER\n";
  // One row of the table: a label for failure output, the compiler message to wrap, and whether it
  // must be excused.
  struct Case {
    const char* name;
    std::string message;
    bool excused;
  };
  const Case cases[] = {
      {"unorm at its line", unorm, true},
      {"with a warning", "<anonymous>:1:1: W5300: some warning\n" + unorm, true},
      {"semantic at its line",
       "<anonymous>:3:11: E5013: Invalid semantic 'SV_DispatchThreadID'.\n", true},
      {"known text on another line",
       "<anonymous>:1:30: E5000: syntax error, unexpected NEW_IDENTIFIER\n", false},
      {"line past the end", "<anonymous>:9:1: E5000: syntax error, unexpected NEW_IDENTIFIER\n",
       false},
      {"another error beside",
       unorm + "<anonymous>:3:5: E5005: Identifier \"x\" is not declared.\n", false},
      {"another syntax error", "<anonymous>:2:13: E5000: syntax error, unexpected ';'\n", false},
      {"no message", "", false},
      {"unparsed message", "error X3000: syntax error\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each row, so a message of one case cannot influence the next.
    const CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
    // Rebuilds the shape of the blob's own error line, with the message in quotes followed by the
    // source. The source has to be included because the verdict depends on the line a message
    // points at.
    const std::string line = "Error \"" + c.message + "\" compiling D3D shader: " + source;
    recorder->Log(kBlobTag, kLogError, line.c_str(), static_cast<int32_t>(line.size()));
    EXPECT_EQ(!KnownShaderCompilerGap(*recorder).empty(), c.excused);
  }
  // No compile error at all: nothing to excuse.
  EXPECT_EQ(KnownShaderCompilerGap(*CCountedPtr<CRecordingLogger>(new CRecordingLogger)), "");
}

// The render pipeline end to end: the quad covers the target, and the
// constant buffer reaches the pixel shader (the copy is offset by
// mDestOffset).
TEST_F(Direct3D11ShaderModulesTest, TheRenderShadersDrawTheWholeTarget) {
  constexpr UINT kSize = 8;
  const CDirect3D11RenderShadersPtr render = device_->GetRenderShaders(FloatCopyPars(), 0);
  const CDirect3D11CommonTransformPtr transform = device_->GetCommonTransform(0);
  ASSERT_NE(render, nullptr) << recorder_->Joined();
  ASSERT_NE(transform, nullptr);
  ID3D11Device* d3d = device_->GetDevice();

  uint32_t pixels[kSize * kSize];
  // Each pixel gets its own colour with alpha 0xFF: pixel 1 is 0xFF010305 and the last, 63, is
  // 0xFF3FBE3B. The product stays below 24 bits, so it never reaches the alpha byte, and a pixel
  // copied from a wrong position is noticed.
  for (uint32_t i = 0; i < kSize * kSize; ++i) pixels[i] = 0xFF000000u | (i * 0x010305u);
  D3D11_TEXTURE2D_DESC description{};
  description.Width = description.Height = kSize;
  description.MipLevels = description.ArraySize = 1;
  description.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  description.SampleDesc.Count = 1;
  description.Usage = D3D11_USAGE_DEFAULT;
  description.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  // The pitch is the byte length of a source row, 8 pixels of 4 bytes, so 32.
  const D3D11_SUBRESOURCE_DATA initial{pixels, kSize * 4, 0};
  ID3D11Texture2D* source = nullptr;
  ID3D11Texture2D* target = nullptr;
  ID3D11Texture2D* staging = nullptr;
  ID3D11ShaderResourceView* view = nullptr;
  ID3D11RenderTargetView* targetView = nullptr;
  ASSERT_EQ(d3d->CreateTexture2D(&description, &initial, &source), S_OK);
  // The same description is reused for three textures, changing only what differs, so size and
  // format agree as CopyResource needs. The staging texture must have no bind flags, which is why
  // they are reset before its usage is changed.
  description.BindFlags = D3D11_BIND_RENDER_TARGET;
  ASSERT_EQ(d3d->CreateTexture2D(&description, nullptr, &target), S_OK);
  description.BindFlags = 0;
  description.Usage = D3D11_USAGE_STAGING;
  description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ASSERT_EQ(d3d->CreateTexture2D(&description, nullptr, &staging), S_OK);
  ASSERT_EQ(d3d->CreateShaderResourceView(source, nullptr, &view), S_OK);
  ASSERT_EQ(d3d->CreateRenderTargetView(target, nullptr, &targetView), S_OK);

  // Everything except the destination offset and size stays zero, which is enough for the plain
  // copy of FloatCopyPars.
  uint8_t constants[kTransformParsSize] = {};
  const uint32_t offset[2] = {1, 2};
  const uint32_t size[2] = {kSize, kSize};
  std::memcpy(constants + kTransformParsDestOffset, offset, sizeof(offset));
  std::memcpy(constants + kTransformParsDestSize, size, sizeof(size));
  std::vector<uint32_t> drawn(kSize * kSize);
  {
    // Held for the whole block, because Update and the calls after it use the immediate context.
    // The results are copied to drawn, so the comparison runs after the lock is given up.
    CDeviceContextGuard guard{CAbstractFrameDevicePtr(device_)};
    ID3D11DeviceContext* context = device_->GetImmediateContext();
    ID3D11Buffer* buffer = transform->Update(guard, constants);
    // Blue with alpha 0 reads back as 0x00FF0000. Source pixels have alpha 0xFF, so a pixel the
    // quad missed cannot pass for a copied one.
    const float sentinel[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    context->ClearRenderTargetView(targetView, sentinel);
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, float(kSize), float(kSize), 0.0f, 1.0f};
    const UINT stride = kFullTargetQuadVertexStride, zero = 0;
    ID3D11Buffer* vertexBuffer = render->GetVertexBuffer();
    context->RSSetViewports(1, &viewport);
    context->OMSetRenderTargets(1, &targetView, nullptr);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &zero);
    context->IASetInputLayout(render->GetInputLayout());
    context->VSSetShader(render->GetVertexShader(), nullptr, 0);
    // The constants go to slot 0 of the pixel stage only, and the source view to slot 0 of its
    // resources. No sampler is bound, since this copy does not sample.
    context->PSSetConstantBuffers(0, 1, &buffer);
    context->PSSetShader(render->GetPixelShader(), nullptr, 0);
    context->PSSetShaderResources(0, 1, &view);
    context->Draw(kFullTargetQuadVertexCount, 0);
    // Unbinds the target, the source view and the shaders, so the context no longer holds on to
    // objects of this test when they are released below.
    context->ClearState();
    context->CopyResource(staging, target);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // Rows are copied one at a time because the driver chooses RowPitch, which may exceed the 32
    // bytes of a row. The gaps are left out of drawn.
    for (UINT y = 0; y < kSize; ++y)
      std::memcpy(&drawn[y * kSize], static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch, kSize * 4);
    context->Unmap(staging, 0);
  }
  targetView->Release();
  view->Release();
  staging->Release();
  target->Release();
  source->Release();

  // Every pixel with a source pixel is that pixel (the rest read outside
  // the source, which Direct3D answers with 0 but not every driver does).
  for (UINT y = offset[1]; y < kSize; ++y)
    for (UINT x = offset[0]; x < kSize; ++x)
      ASSERT_EQ(drawn[y * kSize + x], pixels[(y - offset[1]) * kSize + (x - offset[0])])
          << "at " << x << ", " << y;
}

TEST_F(Direct3D11ShaderModulesTest, IdentitiesThatGiveNoShaderGiveNoModule) {
  const CImageFormat bgra(kFormatBGRA);
  EXPECT_EQ(device_->GetComputeShader(bgra, 0, 99, bgra, false, false, 0, 0), nullptr);  // no layout
  EXPECT_EQ(device_->GetRenderShaders(bgra, 7, 4, bgra, false, false, 0, 0), nullptr);  // no plane
  // Has the layout and component count of FloatCopyPars but leaves the input and output types at
  // their defaults, so the missing types are what denies the module.
  CDirect3D11ConversionShaderPars untyped;
  untyped.mInputLayout = 4;
  untyped.mOutputComponents = 4;
  EXPECT_EQ(device_->GetComputeShader(untyped, 0), nullptr);
  // Shader kinds need shader parameters.
  const CAbstractFrameDeviceModuleParsPtr plain(
      new CAbstractFrameDeviceModulePars("@SC", kD3D11ModuleComputeShader));
  EXPECT_EQ(device_->GetDeviceModule(plain, 0), nullptr);
  // The kind sits in the top byte of the key, and 5 is one for which the device makes no module.
  const CAbstractFrameDeviceModuleParsPtr unknown(new CAbstractFrameDeviceModulePars("@XX", 5ull << 56));
  EXPECT_EQ(device_->GetDeviceModule(unknown, 0), nullptr);
}

TEST_F(Direct3D11ShaderModulesTest, TheCommonTransformIsExclusiveAndUploadsItsData) {
  CDirect3D11CommonTransformPtr transform = device_->GetCommonTransform(0);
  ASSERT_NE(transform, nullptr);
  EXPECT_STREQ(transform->GetPars()->GetName(), "@CT");
  // Asked for while transform is still held, so the device has to hand out another module. Shader
  // modules behave the opposite way and are shared while held.
  const CDirect3D11CommonTransformPtr second = device_->GetCommonTransform(0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second.Get(), transform.Get());

  D3D11_BUFFER_DESC description{};
  transform->GetBuffer()->GetDesc(&description);
  EXPECT_EQ(description.ByteWidth, kTransformParsSize);
  EXPECT_EQ(description.Usage, D3D11_USAGE_DEFAULT);
  EXPECT_EQ(description.BindFlags, static_cast<UINT>(D3D11_BIND_CONSTANT_BUFFER));
  EXPECT_EQ(description.CPUAccessFlags, 0u);

  uint8_t data[kTransformParsSize];
  // Neighbouring bytes differ by 7 modulo 256, starting 1, 8, 15, with index 36 giving 253 and
  // index 37 giving 4. Shifted or partly uploaded data would therefore not compare equal.
  for (uint32_t i = 0; i < kTransformParsSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  // The module's buffer has no CPU access, so its contents are read through a staging copy of the
  // same size. The bind flags stay zero, as staging usage requires.
  D3D11_BUFFER_DESC stagingDescription{};
  stagingDescription.ByteWidth = kTransformParsSize;
  stagingDescription.Usage = D3D11_USAGE_STAGING;
  stagingDescription.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Buffer* staging = nullptr;
  ASSERT_EQ(device_->GetDevice()->CreateBuffer(&stagingDescription, nullptr, &staging), S_OK);
  {
    CDeviceContextGuard guard{CAbstractFrameDevicePtr(device_)};
    ID3D11Buffer* buffer = transform->Update(guard, data);
    EXPECT_EQ(buffer, transform->GetBuffer());
    ID3D11DeviceContext* context = device_->GetImmediateContext();
    context->CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    EXPECT_EQ(std::memcmp(mapped.pData, data, sizeof(data)), 0);
    context->Unmap(staging, 0);
  }
  staging->Release();

  // Given back, the module is taken again rather than made anew.
  CDirect3D11CommonTransform* const raw = transform.Get();
  // The raw pointer holds no reference and is used only to compare addresses. As second is still
  // held, the module given back here is the free one that the next request should return.
  transform.Clear();
  EXPECT_EQ(device_->GetCommonTransform(0).Get(), raw);
}

}  // namespace
