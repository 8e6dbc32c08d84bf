#include "base/objects/signature_id.h"

#include "base/logging/relay_logger.h"

std::string_view ExtractPrettyTypeName(std::string_view text) {
  const size_t marker = text.find("T = ");
  if (marker == std::string_view::npos) return text;
  const size_t start = marker + 4;
  int32_t depth = 0;  // brackets of the type itself ("int [4]", templates)
  size_t end = start;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '[' || c == '<' || c == '(') ++depth;
    if (c == ']' || c == '>' || c == ')') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ';' && depth == 0) break;
  }
  return text.substr(start, end - start);
}

UlqResult LogSafeNewResult(CRelayLogger* logger, const char* function, UlqResult code,
                           const char* expression, int32_t line) {
  if (code != kResultSuccess) {
    LogPrintf(logger, function, kLogWarning, "Error %d (%s) evaluating SafeNew(%s) at line %d.",
              code, ResultName(code), expression, line);
  }
  return code;
}
