// The content of a client setting file: whatever the bytes, the parse stays
// inside the first 1023 of them and answers -1, or a value with the text it
// came from: 1 for blanks only or an "on" keyword, 0 for an "off" keyword,
// else the plain decimal number it reads; the text form is the same bytes
// without the blanks at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "streaming/client/client_settings.h"

namespace {

bool FuzzIsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  const int32_t length = static_cast<int32_t>(size);

  CStringBuilder text("previous");
  const int32_t textValue = ParseClientSettingText(bytes, length, &text);
  const int32_t value = ParseClientSettingText(bytes, length, nullptr);

  // The text form: the counted bytes without their blank ends.
  std::string counted(bytes, size > 1023 ? 1023 : size);
  while (!counted.empty() && FuzzIsBlank(counted.back())) counted.pop_back();
  size_t start = 0;
  while (start < counted.size() && FuzzIsBlank(counted[start])) ++start;
  const std::string trimmed = counted.substr(start);
  if (text.GetLength() != static_cast<int32_t>(trimmed.size()) ||
      std::memcmp(text.GetText(), trimmed.data(), trimmed.size()) != 0) {
    std::abort();
  }
  if (textValue != (trimmed.empty() ? 0 : 1)) std::abort();

  if (value < -1) std::abort();
  if (trimmed.empty() && value != 1) std::abort();
  // A number above 1 is the text's digits, read back exactly.
  if (value > 1) {
    if (trimmed.find_first_not_of("0123456789") != std::string::npos) std::abort();
    if (std::strtoll(trimmed.c_str(), nullptr, 10) != value) std::abort();
  }
  // Digits only, within int32: never refused.
  if (!trimmed.empty() && trimmed.find_first_not_of("0123456789") == std::string::npos &&
      std::strtoll(trimmed.substr(0, 19).c_str(), nullptr, 10) <= INT32_MAX && trimmed.size() <= 10 &&
      value < 0) {
    std::abort();
  }
  return 0;
}
