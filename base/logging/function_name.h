#pragma once
// The name of the function a log line comes from, derived by the compiler so
// that it cannot drift from the code it names:
//
//   CLogLine(mLogger, kLogVerbose, TARNIX_FUNCTION_NAME) << "started.";
//
// TARNIX_FUNCTION_NAME is a const char* with static storage, "Class::Method"
// for members, constructors ("CThing::CThing") and destructors
// ("CThing::~CThing"), the plain name of a free function, with named
// namespaces kept, anonymous namespaces and template arguments left out.
// Inside a lambda it names the function the lambda is written in.
//
// The name is trimmed from __PRETTY_FUNCTION__ at compile time; the trimming
// reads the forms GCC (native and MinGW) and clang print.
#include <cstddef>
#include <string_view>

namespace function_name_detail {

// A trimmed name in a buffer as large as the text it was cut from.
template <std::size_t N>
struct TrimmedName {
  char text[N] = {};
};

constexpr bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '~';
}

// Cuts a lambda's own part off: GCC prints "Outer(int)::<lambda()>", clang
// "auto Outer(int)::(anonymous class)::operator()() const" or
// "Outer(int)::(lambda at file:1:2)::operator()". What stays is the enclosing
// function's signature.
constexpr std::string_view CutLambda(std::string_view s) {
  constexpr std::string_view kMarks[] = {"::<lambda", "::(anonymous class)", "::(lambda at "};
  std::size_t cut = std::string_view::npos;
  for (std::string_view mark : kMarks) {
    std::size_t at = s.find(mark);
    if (at < cut) cut = at;
  }
  return cut == std::string_view::npos ? s : s.substr(0, cut);
}

inline constexpr std::string_view kAnonymousNamespace = "(anonymous namespace)";

// Whether the word "operator" stands at s[at].
constexpr bool IsOperatorAt(std::string_view s, std::size_t at) {
  constexpr std::string_view kOperator = "operator";
  if (s.substr(at, kOperator.size()) != kOperator) return false;
  if (at > 0 && IsNameChar(s[at - 1])) return false;
  const std::size_t after = at + kOperator.size();
  return after >= s.size() || !IsNameChar(s[after]);
}

// Length of an operator's symbol at s[at], where "operator" ends: "()" and
// "[]" are symbols of their own, other symbols run to the parameter list.
constexpr std::size_t OperatorSymbolLength(std::string_view s, std::size_t at) {
  if (s.substr(at, 2) == "()" || s.substr(at, 2) == "[]") return 2;
  std::size_t end = at;
  while (end < s.size() && s[end] != '(') ++end;
  return end - at;
}

// The qualified name of the function whose signature is s: the name before
// the parameter list, without return type, parameters, qualifiers or the
// "[with T = ...]" note. Template argument lists are skipped; the caller
// leaves them out of the result.
struct NameSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

constexpr NameSpan FindName(std::string_view s) {
  NameSpan span;
  int angle = 0;
  bool inToken = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (angle == 0 && IsOperatorAt(s, i)) {
      if (!inToken) span.begin = i;
      std::size_t symbol = i + 8;
      while (symbol < s.size() && s[symbol] == ' ') ++symbol;
      span.end = symbol + OperatorSymbolLength(s, symbol);
      return span;
    }
    if (c == '<') {
      ++angle;
    } else if (c == '>') {
      if (angle > 0) --angle;
    } else if (angle > 0) {
      continue;
    } else if (c == '(' && s.substr(i, kAnonymousNamespace.size()) == kAnonymousNamespace) {
      // clang's "(anonymous namespace)::" is part of the name.
      if (!inToken) span.begin = i;
      inToken = true;
      i += kAnonymousNamespace.size() - 1;
      continue;
    } else if (c == '(') {
      // A declarator's parenthesis of a function-pointer return type,
      // "void (*Name(int))(char)": the name is inside it.
      std::size_t next = i + 1;
      while (next < s.size() && s[next] == ' ') ++next;
      if (next < s.size() && (s[next] == '*' || s[next] == '&')) {
        i = next;
        inToken = false;
        continue;
      }
      span.end = i;
      return span;
    } else if (c == ' ' || c == '*' || c == '&') {
      inToken = false;
      continue;
    }
    if (!inToken) {
      span.begin = i;
      inToken = true;
    }
  }
  span.end = s.size();
  return span;
}

template <std::size_t N>
constexpr TrimmedName<N> Trim(std::string_view pretty) {
  TrimmedName<N> result;
  std::string_view s = CutLambda(pretty.substr(0, N - 1));
  const NameSpan span = FindName(s);
  std::string_view name = s.substr(span.begin, span.end - span.begin);
  constexpr std::string_view kAnonymous[] = {"{anonymous}::", "(anonymous namespace)::"};
  std::size_t out = 0;
  int angle = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    bool skipped = false;
    for (std::string_view anonymous : kAnonymous) {
      if (angle == 0 && name.substr(i, anonymous.size()) == anonymous) {
        i += anonymous.size() - 1;
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    if (angle == 0 && IsOperatorAt(name, i)) {
      // The operator's symbol may hold '<' or '>': copy the rest as it is.
      for (; i < name.size(); ++i) result.text[out++] = name[i];
      break;
    }
    if (name[i] == '<') {
      ++angle;
    } else if (name[i] == '>') {
      if (angle > 0) --angle;
    } else if (angle == 0) {
      result.text[out++] = name[i];
    }
  }
  return result;
}

}  // namespace function_name_detail

// A lambda of its own gives every use one static copy of the trimmed name;
// the lambda's __PRETTY_FUNCTION__ names the function around it, which is
// what the lambda part is cut back to.
#define TARNIX_FUNCTION_NAME                                                                     \
  ([]() -> const char* {                                                                         \
    static constexpr std::string_view kPrettyFunction = __PRETTY_FUNCTION__;                    \
    static constexpr auto kTrimmedFunctionName =                                                 \
        ::function_name_detail::Trim<kPrettyFunction.size() + 1>(kPrettyFunction);              \
    return kTrimmedFunctionName.text;                                                            \
  }())
