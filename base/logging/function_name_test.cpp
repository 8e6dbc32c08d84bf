/*
 * Checks the compile-time trimming of function signatures in two ways. A table feeds printed
 * signatures to Trim as plain text, so the forms of both compilers are covered by either one.
 * Probe functions, members, templates and lambdas then use the macro itself, which tests what the
 * current compiler really prints. The last test pins the lifetime of the returned pointer.
 */
#include "base/logging/function_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

std::string TrimmedFromText(std::string_view pretty) {
  // Trim reads at most 511 characters here and leaves the last byte zero, so the text is always
  // terminated. The returned string copies it before the temporary buffer dies.
  return function_name_detail::Trim<512>(pretty).text;
}

// The signatures as GCC (native and MinGW) and clang print them, so every
// form is read on every build, whichever compiler made it.
TEST(FunctionNameTest, TrimsThePrintedSignaturesOfBothCompilers) {
  struct Case {
    const char* pretty;
    const char* name;
  };
  // Several rows guard one decision each. In "Cooperator" the word "operator" follows a name
  // character and is not taken as an operator, while the '<' of "operator<" must be kept and not
  // open a template list. In "(* CT<T>::Inner::Get())" the parenthesis before the star does not
  // end the name.
  const Case cases[] = {
      {"virtual int32_t CThing::Run(int, const char*)", "CThing::Run"},
      {"CThing::CThing(const CCountedPtr<CRelayLogger>&)", "CThing::CThing"},
      {"CThing::~CThing()", "CThing::~CThing"},
      {"void {anonymous}::Helper(int)", "Helper"},
      {"void (anonymous namespace)::Helper(int)", "Helper"},
      {"int UBitSource::Get(const char*)", "UBitSource::Get"},
      {"std::vector<T> CT<T>::Run(int (*)(int)) const [with T = std::vector<int>]", "CT::Run"},
      {"virtual std::vector<T> CT<std::vector<int>>::Run(int (*)(int)) const [T = std::vector<int>]",
       "CT::Run"},
      {"static void CT<T>::Tmpl() [with int N = 3; T = int]", "CT::Tmpl"},
      {"static void (* CT<T>::Inner::Get())(int) [with T = int]", "CT::Inner::Get"},
      {"static void (*CT<int>::Inner::Get() [T = int])(int)", "CT::Inner::Get"},
      {"bool CT<T>::operator<(const CT<T>&) const [with T = int]", "CT::operator<"},
      {"void CT<T>::operator()() [with T = int]", "CT::operator()"},
      {"C::operator bool() const", "C::operator bool"},
      {"Cooperator::Cooperator()", "Cooperator::Cooperator"},
      // Lambdas name the function they are written in.
      {"{anonymous}::Free(int)::<lambda()>", "Free"},
      {"CT<std::vector<int> >::Run(int (*)(int)) const::<lambda(auto:3)>::<lambda()>", "CT::Run"},
      {"auto (anonymous namespace)::Free(int)::(anonymous class)::operator()() const", "Free"},
      {"auto CT<std::vector<int>>::Run(int (*)(int))::(anonymous class)::operator()(int)::"
       "(anonymous class)::operator()() const [T = std::vector<int>]",
       "CT::Run"},
      {"auto C::C()::(lambda at a.cpp:3:10)::operator()() const", "C::C"},
      {"int main()", "main"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimmedFromText(c.pretty), c.name) << c.pretty;
}

// The real thing, in each kind of function a log line is written in.
std::string gFnProbeName;

namespace {
void FnProbeFree() { gFnProbeName = TARNIX_FUNCTION_NAME; }
}  // namespace

namespace fn_probe_space {
const char* Named() { return TARNIX_FUNCTION_NAME; }
}  // namespace fn_probe_space

class CFnProbe {
 public:
  // Constructors and destructors cannot return the name, so they leave it in the global string for
  // the test to read.
  CFnProbe() { gFnProbeName = TARNIX_FUNCTION_NAME; }
  ~CFnProbe() { gFnProbeName = TARNIX_FUNCTION_NAME; }
  const char* Member() const { return TARNIX_FUNCTION_NAME; }
  static const char* InLambda() {
    // The macro adds a lambda of its own inside these two. Cutting at the earliest lambda mark
    // removes all the levels at once.
    auto outer = [] { return [] { return TARNIX_FUNCTION_NAME; }(); };
    return outer();
  }
  const char* InGenericLambda() {
    // The auto parameter makes the call operator a template, which can change how the compiler
    // prints the signature.
    return [](auto) { return TARNIX_FUNCTION_NAME; }(1);
  }
  static const char* Static() { return TARNIX_FUNCTION_NAME; }
};

template <typename T>
class CFnProbeTemplate {
 public:
  const char* Member() { return TARNIX_FUNCTION_NAME; }
  template <int N>
  static const char* Nested() {
    return [] { return TARNIX_FUNCTION_NAME; }();
  }
};

template <typename T>
const char* FnProbeTemplateFree(T) {
  return TARNIX_FUNCTION_NAME;
}

TEST(FunctionNameTest, NamesTheFunctionItIsWrittenIn) {
  FnProbeFree();
  EXPECT_EQ(gFnProbeName, "FnProbeFree");
  EXPECT_STREQ(fn_probe_space::Named(), "fn_probe_space::Named");
  {
    // The inner scope ends the probe's life before the destructor's name is checked below.
    CFnProbe probe;
    EXPECT_EQ(gFnProbeName, "CFnProbe::CFnProbe");
    EXPECT_STREQ(probe.Member(), "CFnProbe::Member");
    EXPECT_STREQ(probe.InLambda(), "CFnProbe::InLambda");
    EXPECT_STREQ(probe.InGenericLambda(), "CFnProbe::InGenericLambda");
    EXPECT_STREQ(CFnProbe::Static(), "CFnProbe::Static");
  }
  EXPECT_EQ(gFnProbeName, "CFnProbe::~CFnProbe");
  CFnProbeTemplate<std::string> templated;
  EXPECT_STREQ(templated.Member(), "CFnProbeTemplate::Member");
  EXPECT_STREQ((CFnProbeTemplate<int>::Nested<3>()), "CFnProbeTemplate::Nested");
  EXPECT_STREQ(FnProbeTemplateFree(2.5), "FnProbeTemplateFree");
}

// A logger may keep the pointer: it stays valid and the same for a site.
TEST(FunctionNameTest, NameHasStaticStorage) {
  CFnProbe probe;
  const char* first = probe.Member();
  // On two const char* values EXPECT_EQ compares the addresses, not the text, so this proves that
  // both calls return the same storage.
  EXPECT_EQ(first, probe.Member());
  EXPECT_STREQ(first, "CFnProbe::Member");
}

}  // namespace
