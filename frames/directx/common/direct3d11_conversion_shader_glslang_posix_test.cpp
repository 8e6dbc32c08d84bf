// Every conversion shader text the generator can give, compiled by an HLSL
// front end of its own (glslang's, Debian's glslang-dev): a syntax or type
// error in any variant fails here on Linux, where no Direct3D compiler runs.
// The front end runs in the test's process: as a program it spends most of
// each call building its built-in symbol tables, which the library builds
// once. The library's classes carry no run-time type information, so the
// sanitizer builds compile this file without their vptr checks.
#include "frames/directx/common/direct3d11_conversion_shader_pars.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "media/image_conversion_pars.h"
#include "media/image_format.h"

namespace {

// The entry point the device compiles every stage with.
constexpr char kEntryPoint[] = "main";

// Both compilers ignore the sampler-state block ("{ MinFilter = LINEAR;
// MagFilter = LINEAR; }", the conversion binds a sampler object of its own
// at s0), but glslang parses only the state names of the newer Filter
// family and stops at MinFilter/MagFilter. The macros turn those two
// assignments into MinLOD/MaxLOD ones, which it parses and ignores alike.
// The test checks that no other line uses these names.
constexpr char kPreamble[] = "#define MinFilter MinLOD\n#define MagFilter MaxLOD\n#define LINEAR 0\n";

// The only warning the texts may draw: glslang does not implement sampler
// state initialisers (see above). Any other warning fails, above all
// "Entry point not found", which glslang reports only as a warning.
constexpr char kIgnoredWarning[] = "'immediate sampler state' : unimplemented";

// True when the names the options redefine appear nowhere but in the
// sampler-state line.
bool MacrosTouchOnlyTheSamplerState(std::string text) {
  const size_t sampler = text.find("SamplerState sSampler {");
  if (sampler != std::string::npos) text.erase(sampler, text.find('\n', sampler) - sampler);
  for (const char* name : {"MinFilter", "MagFilter", "LINEAR"})
    if (text.find(name) != std::string::npos) return false;
  return true;
}

struct Variant {
  EShLanguage stage;
  std::string name;  // the identity, for the failure message
};


// The front end's verdict on text compiled as a shader of stage, as
// glslangValidator -D -V gives it (HLSL in, SPIR-V for Vulkan out, the
// stage linked and translated): empty when it accepts the text with no
// warning but the ignored one, else its messages.
std::string Validate(const std::string& text, EShLanguage stage) {
  const auto messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
  glslang::TShader shader(stage);
  const char* source = text.c_str();
  shader.setStrings(&source, 1);
  shader.setPreamble(kPreamble);
  shader.setEntryPoint(kEntryPoint);
  shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  bool clean = shader.parse(GetDefaultResources(), 100, false, messages);
  std::string log = shader.getInfoLog();
  glslang::TProgram program;
  if (clean) {
    program.addShader(&shader);
    clean = program.link(messages);
    log += program.getInfoLog();
  }
  if (clean) {
    std::vector<unsigned int> spirv;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &logger);
    log += logger.getAllMessages();
    clean = !spirv.empty();
  }
  for (size_t pos = 0; clean && (pos = log.find("WARNING:", pos)) != std::string::npos; ++pos) {
    const size_t end = log.find('\n', pos);
    clean = log.substr(pos, end - pos).find(kIgnoredWarning) != std::string::npos;
  }
  if (log.find("ERROR:") != std::string::npos) clean = false;
  return clean ? std::string() : log;
}

// The output component count and component types a conversion can be asked
// for: those the identity takes from any output plane and input format.
std::vector<std::tuple<int32_t, uint32_t, uint32_t>> FormatSignatures() {
  std::vector<std::tuple<int32_t, uint32_t, uint32_t>> found;
  for (int32_t output = 0; output < kImageFormatTableSize; ++output)
    for (int32_t plane = 0; plane < 4; ++plane)
      for (int32_t input = 0; input < kImageFormatTableSize; ++input) {
        try {
          const CDirect3D11ConversionShaderPars p(true, CImageFormat(output), plane, 1,
                                                  CImageFormat(input), false, false, kBlendNone);
          const auto signature = std::make_tuple(p.mOutputComponents, p.mOutputType, p.mInputType);
          bool known = false;
          for (const auto& s : found) known = known || s == signature;
          if (!known) found.push_back(signature);
        } catch (...) {
          // No shader for this plane and format.
        }
      }
  return found;
}

// The component type codes a plane can have: 1 and 5 unsigned normalised,
// 2 and 6 unsigned integer, 3 signed normalised, 4 float.
constexpr uint32_t kComponentTypes[] = {1, 2, 3, 4, 5, 6};

void AddVariant(std::map<std::string, Variant>& variants, const CDirect3D11ConversionShaderPars& p) {
  const std::string name =
      "layout " + std::to_string(p.mInputLayout) + ", " + std::to_string(p.mOutputComponents) +
      " output components, types " + std::to_string(p.mOutputType) + "/" +
      std::to_string(p.mInputType) + (p.mCompute ? ", compute" : ", render") +
      (p.mSampling ? ", sampling" : "") + (p.mApplyColorTransform ? ", colour transform" : "") +
      ", blend " + std::to_string(p.mWriteMode);
  variants.emplace(p.GetSource(true).GetText(), Variant{p.mCompute ? EShLangCompute : EShLangFragment, name});
  if (!p.mCompute) variants.emplace(p.GetSource(false).GetText(), Variant{EShLangVertex, "vertex shader"});
}

// Every distinct text, keyed by the text: each format signature with every
// input layout of the table, both forms, sampling or not, colour transform
// or not and every blend mode; plus the render form's vertex shader. The
// table's formats all have component type 1, but the generator writes every
// type code its own way (element and value types, the value of a missing
// fourth component, which blends apply), so every other pair of output and
// input codes is compiled too, with every layout and component count, both
// forms, and the option sets at either end (nothing, and sampling with the
// colour transform; the blends apply to code 1 alone).
std::map<std::string, Variant> AllVariants() {
  std::map<std::string, Variant> variants;
  std::vector<int32_t> counts;
  for (const auto& [outputs, outputType, inputType] : FormatSignatures()) {
    if (std::find(counts.begin(), counts.end(), outputs) == counts.end()) counts.push_back(outputs);
    for (int32_t layout = 1; layout <= 9999; ++layout) {
      if (FindConversionInputLayout(layout) == nullptr) continue;
      for (const bool compute : {true, false})
        for (const bool sampling : {false, true})
          for (const bool transform : {false, true})
            for (int32_t mode = kBlendNone; mode <= kBlendAlphaLast; ++mode) {
              CDirect3D11ConversionShaderPars p;
              p.mInputLayout = layout;
              p.mOutputComponents = outputs;
              p.mOutputType = outputType;
              p.mInputType = inputType;
              p.mCompute = compute;
              p.mSampling = sampling;
              p.mApplyColorTransform = transform;
              p.mWriteMode = mode;
              AddVariant(variants, p);
            }
    }
  }
  for (const int32_t outputs : counts)
    for (const uint32_t outputType : kComponentTypes)
      for (const uint32_t inputType : kComponentTypes)
        for (int32_t layout = 1; layout <= 9999; ++layout) {
          if (FindConversionInputLayout(layout) == nullptr) continue;
          for (const bool compute : {true, false})
            for (const bool options : {false, true}) {
              CDirect3D11ConversionShaderPars p;
              p.mInputLayout = layout;
              p.mOutputComponents = outputs;
              p.mOutputType = outputType;
              p.mInputType = inputType;
              p.mCompute = compute;
              p.mSampling = options;
              p.mApplyColorTransform = options;
              p.mWriteMode = kBlendNone;
              AddVariant(variants, p);
            }
        }
  return variants;
}

const char* StageName(EShLanguage stage) {
  return stage == EShLangCompute ? "compute" : stage == EShLangFragment ? "pixel" : "vertex";
}

class ConversionShaderGlslangTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(glslang::InitializeProcess()); }
  void TearDown() override { glslang::FinalizeProcess(); }

  // The verdicts on the texts, each compiled as a shader of its stage, a
  // few at a time.
  static std::vector<std::string> Check(const std::vector<std::pair<std::string, EShLanguage>>& texts) {
    std::vector<std::string> verdicts(texts.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next++) < texts.size();) verdicts[i] = Validate(texts[i].first, texts[i].second);
    };
    std::vector<std::thread> workers;
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned k = 0; k < count; ++k) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    return verdicts;
  }
  static std::string Check(const std::string& text, EShLanguage stage) { return Check({{text, stage}})[0]; }
};

TEST_F(ConversionShaderGlslangTest, EveryGeneratedVariantCompiles) {
  const std::map<std::string, Variant> variants = AllVariants();
  std::vector<std::pair<std::string, EShLanguage>> texts;
  std::vector<const Variant*> order;
  std::map<EShLanguage, int> perStage;
  for (const auto& [text, variant] : variants) {
    texts.emplace_back(text, variant.stage);
    order.push_back(&variant);
    ++perStage[variant.stage];
  }
  const std::vector<std::string> verdicts = Check(texts);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(MacrosTouchOnlyTheSamplerState(texts[i].first)) << texts[i].first;
    EXPECT_EQ(verdicts[i], "") << order[i]->name << " (" << StageName(order[i]->stage) << ")\n"
                               << texts[i].first;
  }
  // An enumeration that lost a stage would pass without checking it.
  for (const EShLanguage stage : {EShLangCompute, EShLangFragment, EShLangVertex})
    EXPECT_GT(perStage[stage], 0) << StageName(stage);
}

// The check itself: a variant with one semicolon dropped, and a good one
// compiled for an entry point it lacks, are refused.
TEST_F(ConversionShaderGlslangTest, RefusesABrokenVariant) {
  CDirect3D11ConversionShaderPars p;
  p.mInputLayout = 12;
  p.mOutputComponents = 4;
  p.mInputType = p.mOutputType = 1;
  p.mCompute = true;
  p.mSampling = true;
  p.mApplyColorTransform = true;
  p.mWriteMode = kBlendAlphaLast;
  const std::string text = p.GetSource(true).GetText();
  ASSERT_EQ(Check(text, EShLangCompute), "");

  const std::string statement = "uint2 destPos = dtid + mDestOffset;";
  const size_t at = text.find(statement);
  ASSERT_NE(at, std::string::npos) << text;
  std::string broken = text;
  broken.erase(at + statement.size() - 1, 1);
  EXPECT_NE(Check(broken, EShLangCompute).find("';' : Expected"), std::string::npos);

  std::string renamed = text;
  renamed.replace(renamed.find("void main("), 10, "void other(");
  EXPECT_NE(Check(renamed, EShLangCompute).find("Entry point not found"), std::string::npos);
}

}  // namespace
