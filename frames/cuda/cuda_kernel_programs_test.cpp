/*
 * Checks the kernel module's text with string searches and regular expressions, without assembling
 * or running it. The pieces are joined into one string, which is then cut into a map from entry
 * name to parameter list and body. The tests compare those parts with hand-written expectations or
 * with each other. Each test builds its own copy, so they share no state and can run in any order.
 * The patterns also fix spacing, tabs and line breaks, so a change of layout alone can fail a
 * test.
 */
#include "frames/cuda/cuda_kernel_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

// No CUDA toolkit builds here, so the module text is checked as text: the
// declarations the driver and the blits rely on, and what a PTX assembler
// would refuse (undeclared registers, unbalanced blocks).

namespace {

std::string ModuleText() {
  std::string text;
  // The null entry ends the walk, so a further piece placed before it would be picked up with no
  // change here.
  for (const char* const* piece = GetCudaKernelModulePieces(); *piece != nullptr; ++piece) {
    text += *piece;
  }
  return text;
}

// One kernel cut out of the module text. The body starts just after the opening brace and keeps
// the closing one, which the check for a final return relies on.
struct Entry {
  std::string parameters;  // ".param" declarations, normalised
  std::string body;
};

// Entry name -> its parameter declarations and body.
std::map<std::string, Entry> Entries(const std::string& text) {
  std::map<std::string, Entry> entries;
  // The parameter list is taken up to the first closing parenthesis, and the match ends on the
  // body's opening brace.
  const std::regex head(R"(\.visible \.entry (\w+)\(([^)]*)\)\s*\{)");
  for (std::sregex_iterator it(text.begin(), text.end(), head), end; it != end; ++it) {
    const size_t open = static_cast<size_t>(it->position(0) + it->length(0));
    // The opening brace is already consumed, so counting starts at one. Braces nest inside a body,
    // so the first closing brace need not be the last. The loop leaves the index one past the
    // matching brace.
    int depth = 1;
    size_t at = open;
    for (; at < text.size() && depth > 0; ++at) {
      if (text[at] == '{') ++depth;
      if (text[at] == '}') --depth;
    }
    std::string parameters = (*it)[2].str();
    // Line breaks and indentation shrink to single spaces, so lists can be compared as plain
    // strings.
    parameters = std::regex_replace(parameters, std::regex(R"(\s+)"), " ");
    entries[(*it)[1].str()] = {parameters, text.substr(open, at - open)};
  }
  return entries;
}

// Builds a list in the form that whitespace folding leaves behind: ".u64 dst" and ".s32 width"
// give " .param .u64 dst, .param .s32 width ". The leading and trailing spaces stand for the line
// breaks inside the parentheses.
std::string Params(const std::vector<std::string>& declarations) {
  std::string text;
  for (size_t i = 0; i < declarations.size(); ++i) {
    text += " .param " + declarations[i] + (i + 1 < declarations.size() ? "," : " ");
  }
  return text;
}

TEST(CudaKernelProgramsTest, DeclaresTheTargetAndTheTextureReferences) {
  const std::string text = ModuleText();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind(".version 5.0\n.target sm_30\n.address_size 64\n", 0), 0u);
  const size_t t0 = text.find(".global .texref GlobalTex0;");
  const size_t t1 = text.find(".global .texref GlobalTex1;");
  const size_t t2 = text.find(".global .texref GlobalTex2;");
  // Testing the last position is enough. A failed find gives npos, the largest size_t, so a
  // missing earlier reference fails one of the two order checks below.
  ASSERT_NE(t2, std::string::npos);
  EXPECT_LT(t0, t1);
  EXPECT_LT(t1, t2);
  // Nothing but the entries and the references: no shared, constant or
  // global data and no device functions.
  EXPECT_EQ(text.find(".shared"), std::string::npos);
  EXPECT_EQ(text.find(".const"), std::string::npos);
  EXPECT_EQ(text.find(".func"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::count(text.begin(), text.end(), '}'));
}

TEST(CudaKernelProgramsTest, EntriesHaveTheParametersTheBlitsPass) {
  const std::string v4 = ".align 16 .b8 ";
  const auto vec = [&](const char* name) { return v4 + name + "[16]"; };
  const auto ptr = [](const char* name) { return std::string(".u64 ") + name; };
  const auto i32 = [](const char* name) { return std::string(".s32 ") + name; };
  const auto f32 = [](const char* name) { return std::string(".f32 ") + name; };
  // Whole lists are compared, so a changed name, type, alignment or order fails.
  std::map<std::string, std::string> expected = {
      {"Interleaved32To8",
       Params({vec("row"), ptr("dst"), ptr("src"), i32("width"), i32("height"), i32("dstPitch"),
               i32("srcPitch"), f32("minValue"), f32("maxValue")})},
      {"Interleaved32ToInterleaved16SubsampleXY",
       Params({vec("row0"), vec("row1"), ptr("dst"), ptr("src"), i32("width"), i32("height"),
               i32("dstPitch"), i32("srcPitch"), f32("minValue"), f32("maxValue")})},
      {"SemiPlanar420ToInterleaved32",
       Params({vec("row0"), vec("row1"), vec("row2"), vec("row3"), ptr("dst"), ptr("lumaSrc"),
               ptr("chromaSrc"), i32("width"), i32("height"), i32("dstPitch"), i32("lumaPitch"),
               i32("chromaPitch"), f32("minValue"), f32("maxValue")})},
      {"BGRAToNV12Luma", Params({ptr("dst"), ptr("src"), i32("width"), i32("height"),
                                 i32("dstPitch"), i32("srcPitch")})},
      {"BGRAToNV12Chroma", Params({ptr("dst"), ptr("src"), i32("width"), i32("height"),
                                   i32("dstPitch"), i32("srcPitch")})},
  };
  // Four texture families over three slots add twelve entries to the five fixed ones, seventeen in
  // all.
  for (int n = 0; n < 3; ++n) {
    const std::string slot = std::to_string(n);
    expected["Interleaved32Texture_" + slot] = Params(
        {vec("coordTransform"), ptr("dst"), i32("width"), i32("height"), i32("dstPitch")});
    expected["Interleaved32TextureTo32_" + slot] =
        Params({vec("coordTransform"), vec("row0"), vec("row1"), vec("row2"), vec("row3"),
                ptr("dst"), i32("width"), i32("height"), i32("dstPitch"), f32("minValue"),
                f32("maxValue")});
    expected["Interleaved32TextureTo8_" + slot] =
        Params({vec("coordTransform"), vec("row"), ptr("dst"), i32("width"), i32("height"),
                i32("dstPitch"), f32("minValue"), f32("maxValue")});
    expected["Interleaved32TextureToInterleaved16SubsampleXY_" + slot] =
        Params({vec("coordTransform"), vec("row0"), vec("row1"), ptr("dst"), i32("width"),
                i32("height"), i32("dstPitch"), f32("minValue"), f32("maxValue")});
  }
  const auto entries = Entries(ModuleText());
  // Equal counts, together with finding every expected name below, rule out an unexpected extra
  // entry.
  ASSERT_EQ(entries.size(), expected.size());
  for (const auto& [name, parameters] : expected) {
    SCOPED_TRACE(name);
    const auto found = entries.find(name);
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->second.parameters, parameters);
    // A texture family reads its own slot's reference, and only that one.
    const size_t underscore = name.rfind('_');
    // The digit after the last underscore picks the reference: "Interleaved32TextureTo8_2" must
    // sample GlobalTex2.
    if (name.find("Texture") != std::string::npos) {
      const std::string own = "GlobalTex" + name.substr(underscore + 1);
      EXPECT_NE(found->second.body.find("[" + own + ","), std::string::npos);
      for (int n = 0; n < 3; ++n) {
        const std::string other = "GlobalTex" + std::to_string(n);
        if (other != own) {
          EXPECT_EQ(found->second.body.find(other), std::string::npos);
        }
      }
    } else {
      EXPECT_EQ(found->second.body.find("tex."), std::string::npos);
    }
    EXPECT_NE(found->second.body.find("\tret;\n}"), std::string::npos);
  }
}

// Every register an entry uses is declared there, within its count; every
// parameter it loads is one of its own; every branch target exists.
TEST(CudaKernelProgramsTest, EntriesUseOnlyWhatTheyDeclare) {
  const auto entries = Entries(ModuleText());
  // A declaration such as "%f<25>" creates %f0 to %f24, so the count is an exclusive upper bound.
  const std::regex declaration(R"(\.reg \.\w+ \t?(%\w+?)<(\d+)>;)");
  // Splits "%rd12" into the kind "%rd" and the index 12. Special registers such as "%tid.x" have
  // no number and are passed over, as are the declarations themselves.
  const std::regex use(R"((%[a-z]+)(\d+)\b)");
  const std::regex load(R"(ld\.param\.[\w.]+ \t?[^,]+, \[(\w+)\])");
  const std::regex branch(R"(bra \t?(\w+);)");
  for (const auto& [name, entry] : entries) {
    SCOPED_TRACE(name);
    std::map<std::string, int> declared;
    for (std::sregex_iterator it(entry.body.begin(), entry.body.end(), declaration), end;
         it != end; ++it) {
      declared[(*it)[1].str()] = std::stoi((*it)[2].str());
    }
    // A failure here ends the whole test, so later entries go unchecked in that run.
    ASSERT_FALSE(declared.empty());
    for (std::sregex_iterator it(entry.body.begin(), entry.body.end(), use), end; it != end;
         ++it) {
      const std::string kind = (*it)[1].str();
      const int index = std::stoi((*it)[2].str());
      const auto found = declared.find(kind);
      ASSERT_NE(found, declared.end()) << kind << index;
      EXPECT_LT(index, found->second) << kind << index;
    }
    for (std::sregex_iterator it(entry.body.begin(), entry.body.end(), load), end; it != end;
         ++it) {
      const std::string parameter = (*it)[1].str();
      // A name may be followed by a comma, by the byte-array size, or by a space when it comes
      // last. Matching both ends keeps "row" from being accepted because of "row0".
      const bool own = entry.parameters.find(" " + parameter + ",") != std::string::npos ||
                       entry.parameters.find(" " + parameter + "[16]") != std::string::npos ||
                       entry.parameters.find(" " + parameter + " ") != std::string::npos;
      EXPECT_TRUE(own) << parameter;
    }
    for (std::sregex_iterator it(entry.body.begin(), entry.body.end(), branch), end; it != end;
         ++it) {
      // A label must stand alone on its line within the same body.
      EXPECT_NE(entry.body.find("\n" + (*it)[1].str() + ":\n"), std::string::npos)
          << (*it)[1].str();
    }
  }
}

// The fixed BT.601 passes carry their coefficients as exact literals.
TEST(CudaKernelProgramsTest, FixedPassesCarryTheirCoefficients) {
  const auto entries = Entries(ModuleText());
  // In PTX, "0f" precedes the eight hex digits of a single's bits and "0d" the sixteen of a
  // double's, so matching the text compares values bit for bit, with no rounding.
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"BGRAToNV12Luma",
       {"0f3E83913F", "0f3F012335", "0d3FB905755FD37A3B", "0d402FFD9B00000000", "0f41800000",
        "0f43600000", "fma.rn.f64"}},
      {"BGRAToNV12Chroma",
       {"0f3DE0DBF4", "0fBD94F8C7", "0fBD17C65B", "0f430002EC", "0fBDBC5CD3", "0fBC91FC86",
        "0f43000130", "0f41800000", "0f43600000"}},
      {"SemiPlanar420ToInterleaved32", {"0f437F0000"}},
  };
  for (const auto& [name, literals] : cases) {
    SCOPED_TRACE(name);
    // A missing entry makes at() throw, which fails the test.
    const std::string& body = entries.at(name).body;
    for (const char* literal : literals) EXPECT_NE(body.find(literal), std::string::npos) << literal;
  }
  // Only the luma pass needs double precision.
  for (const auto& [name, entry] : entries) {
    if (std::string(name) != "BGRAToNV12Luma") {
      EXPECT_EQ(entry.body.find(".f64"), std::string::npos) << name;
    }
  }
}

}  // namespace
