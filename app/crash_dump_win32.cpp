#include <windows.h>
#include <dbghelp.h>

#include <cstdio>
#include <cstring>

#include "app/crash_dump.h"
#include "app/crash_dump_win32.h"

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER gPreviousCrashFilter = nullptr;

}  // namespace

bool CrashDumpPath(char* path, uint32_t size) {
  char module[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  char* slash = strrchr(module, '\\');
  if (slash != nullptr) *slash = '\0';
  const int written = snprintf(path, size, "%s\\crash%lu.dmp", module, static_cast<unsigned long>(GetTickCount()));
  return written > 0 && uint32_t(written) < size;
}

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception) {
  char path[MAX_PATH + 32] = {};
  if (!CrashDumpPath(path, sizeof(path))) return EXCEPTION_CONTINUE_SEARCH;
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return EXCEPTION_CONTINUE_SEARCH;
  MINIDUMP_EXCEPTION_INFORMATION info;
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = exception;
  info.ClientPointers = TRUE;
  if (!MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                         MINIDUMP_TYPE(MiniDumpWithProcessThreadData | MiniDumpScanMemory),
                         exception != nullptr ? &info : nullptr, nullptr, nullptr)) {
    printf("Failed to capture minidump hr=%x", static_cast<unsigned>(GetLastError()));
  }
  CloseHandle(file);
  if (gPreviousCrashFilter != nullptr) return gPreviousCrashFilter(exception);
  return 0;
}

void InstallCrashDumpFilter() { gPreviousCrashFilter = SetUnhandledExceptionFilter(CrashDumpFilter); }
