#include <spdlog/sinks/stdout_sinks.h>

#include "app/engine_platform.h"

bool StartComAndGdiPlus() { return true; }

std::shared_ptr<spdlog::sinks::sink> MakeDebuggerOutputSink() {
  return std::make_shared<spdlog::sinks::stderr_sink_mt>();
}
