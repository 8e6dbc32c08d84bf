#pragma once
// What the engine needs of the platform: COM and GDI+ for the calling
// thread, and the sink of the log's debugger output.
#include <memory>

namespace spdlog::sinks {
class sink;
}

// Initialises COM for the calling thread as a single-threaded apartment and
// starts GDI+ (never shut down); answers whether GDI+ started. Elsewhere
// there is nothing to start: true.
bool StartComAndGdiPlus();

// The debugger output (OutputDebugString on Windows; standard error
// elsewhere), thread-safe.
std::shared_ptr<spdlog::sinks::sink> MakeDebuggerOutputSink();
