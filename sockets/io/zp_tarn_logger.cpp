#include "sockets/io/zp_tarn_logger.h"

#include <spdlog/spdlog.h>

#include <cstring>
#include <utility>

namespace {

spdlog::level::level_enum LevelOf(LogLevel level) {
  switch (level) {
    case kLogVerbose: return spdlog::level::debug;
    case kLogInfo: return spdlog::level::info;
    case kLogWarning: return spdlog::level::warn;
    default: return spdlog::level::err;
  }
}

}  // namespace

ZPTarnLogger::ZPTarnLogger(std::shared_ptr<spdlog::logger> logger) : mLogger(std::move(logger)) {}

ZPTarnLogger::~ZPTarnLogger() = default;

int32_t ZPTarnLogger::Log(const char*, LogLevel level, const char* text, int32_t length) {
  if (mLogger == nullptr || level == kLogRaw || text == nullptr) return length;
  // Lines need not be NUL-terminated: nothing past length is read.
  size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  if (const void* nul = std::memchr(text, 0, size)) size = static_cast<const char*>(nul) - text;
  // The line goes to the sinks as it is: through a format string ("{0}")
  // this file would compile fmt's whole formatting engine (floating point
  // included) again, the costliest part of its build, for the same text.
  mLogger->log(spdlog::source_loc{}, LevelOf(level), spdlog::string_view_t(text, size));
  return length;
}
