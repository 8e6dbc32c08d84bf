#include "app/app_log.h"

#include <spdlog/logger.h>

#include <mutex>

namespace {

std::mutex& AppLoggerMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::shared_ptr<spdlog::logger>& AppLoggerSlot() {
  static auto* slot = new std::shared_ptr<spdlog::logger>();
  return *slot;
}

}  // namespace

std::shared_ptr<spdlog::logger> GetAppLogger() {
  std::lock_guard<std::mutex> lock(AppLoggerMutex());
  return AppLoggerSlot();
}

void SetAppLogger(std::shared_ptr<spdlog::logger> logger) {
  std::lock_guard<std::mutex> lock(AppLoggerMutex());
  AppLoggerSlot() = std::move(logger);
}

bool AppLogTakes(spdlog::level::level_enum level) {
  const std::shared_ptr<spdlog::logger> logger = GetAppLogger();
  return logger != nullptr && logger->should_log(level);
}

void AppLogLine(spdlog::level::level_enum level, std::string_view text) {
  if (const std::shared_ptr<spdlog::logger> logger = GetAppLogger()) {
    logger->log(level, spdlog::string_view_t(text.data(), text.size()));
  }
}
