#pragma once
// The application log: the process-wide "Tarnix" spdlog logger that every
// part of the application writes to with "{0}"-style placeholders. The
// engine makes it; until then (and in tests that set none) lines are
// dropped.
#include <spdlog/spdlog.h>

#include <memory>
#include <utility>

std::shared_ptr<spdlog::logger> GetAppLogger();
void SetAppLogger(std::shared_ptr<spdlog::logger> logger);

template <typename... Args>
void AppLog(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
  const std::shared_ptr<spdlog::logger> logger = GetAppLogger();
  if (logger) logger->log(level, format, std::forward<Args>(args)...);
}
