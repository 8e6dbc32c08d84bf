#include <windows.h>
#include <objbase.h>
#include <spdlog/sinks/msvc_sink.h>

#include "app/engine_platform.h"

// GDI+'s flat start-up entry and its input record (gdiplus.dll).
namespace {
struct TarnGdiplusStartupInput {
  UINT32 GdiplusVersion;
  void* DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
};
}  // namespace
extern "C" int WINAPI GdiplusStartup(ULONG_PTR* token, const TarnGdiplusStartupInput* input, void* output);

bool StartComAndGdiPlus() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const TarnGdiplusStartupInput input = {1, nullptr, FALSE, FALSE};
  ULONG_PTR token = 0;
  return GdiplusStartup(&token, &input, nullptr) == 0;
}

std::shared_ptr<spdlog::sinks::sink> MakeDebuggerOutputSink() {
  return std::make_shared<spdlog::sinks::msvc_sink_mt>();
}
