#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/app_settings.h"

namespace {

std::string TrimIniText(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

bool SameIniName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

// As the private profile reading does: section and key names without
// regard to case, the value's leading decimal digits (with a sign) as the
// number, 0 for a value without any.
int32_t ReadIniInt(const char* path, const char* section, const char* key, int32_t fallback) {
  std::ifstream in(path);
  if (!in) return fallback;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    const std::string text = TrimIniText(line);
    if (text.empty() || text[0] == ';') continue;
    if (text[0] == '[') {
      const size_t close = text.find(']');
      inSection = close != std::string::npos && SameIniName(TrimIniText(text.substr(1, close - 1)), section);
      continue;
    }
    const size_t equals = text.find('=');
    if (!inSection || equals == std::string::npos) continue;
    if (!SameIniName(TrimIniText(text.substr(0, equals)), key)) continue;
    const std::string value = TrimIniText(text.substr(equals + 1));
    return int32_t(std::strtol(value.c_str(), nullptr, 10));
  }
  return fallback;
}
