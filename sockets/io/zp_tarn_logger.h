#pragma once
// ZPTarnLogger: the last link of the streaming library's logger chain. It
// writes each line into the application's spdlog logger (named "Tarnix",
// pattern "[%H:%M:%S:%e] %v"), mapping the framework's levels onto spdlog's:
//
//   2 verbose -> debug, 3 information -> info, 4 warning -> warn,
//   1 raw output -> dropped, anything else -> error
//
// The text is passed as the one argument of "{0}", so braces in it print as
// they are. The logger takes no lock of its own: the application logger's
// sinks are thread-safe.
#include <cstdint>
#include <memory>

#include "base/logging/relay_logger.h"

namespace spdlog {
class logger;
}

// The application logger's name and line pattern.
inline constexpr char kApplicationLoggerName[] = "Tarnix";
inline constexpr char kApplicationLogPattern[] = "[%H:%M:%S:%e] %v";

class ZPTarnLogger : public CRelayLogger {
 public:
  // logger may be empty: lines are then only measured.
  explicit ZPTarnLogger(std::shared_ptr<spdlog::logger> logger);
  ~ZPTarnLogger() override;

  // Logs the text up to length bytes (or up to a NUL before that) and
  // answers length; nothing is logged without a logger, a text, or at
  // level 1.
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;

  const std::shared_ptr<spdlog::logger>& GetApplicationLogger() const { return mLogger; }

 private:
  std::shared_ptr<spdlog::logger> mLogger;
};
