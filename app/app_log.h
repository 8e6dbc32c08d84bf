#pragma once
// The application log: the process-wide "Tarnix" spdlog logger that every
// part of the application writes to with "{0}"-style placeholders. The
// engine makes it; until then (and in tests that set none) lines are
// dropped. Only spdlog's levels and fmt's checked format strings are seen
// here: the logger itself (and on Windows the system headers spdlog brings)
// stays in the files that build or feed it.
#include <spdlog/common.h>

#include <memory>
#include <string_view>
#include <utility>

namespace spdlog {
class logger;
}

std::shared_ptr<spdlog::logger> GetAppLogger();
void SetAppLogger(std::shared_ptr<spdlog::logger> logger);
// Whether a line at level would be written: a logger is set and takes it.
bool AppLogTakes(spdlog::level::level_enum level);
// Writes text as it stands, when a logger is set.
void AppLogLine(spdlog::level::level_enum level, std::string_view text);

template <typename... Args>
void AppLog(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
  if (AppLogTakes(level)) AppLogLine(level, fmt::format(format, std::forward<Args>(args)...));
}
