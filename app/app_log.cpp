#include "app/app_log.h"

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
