#pragma once
// The Windows side of the crash-dump filter, for its tests.
#include <windows.h>

#include <cstdint>

// "<folder of the executable>\crash<tick count>.dmp".
bool CrashDumpPath(char* path, uint32_t size);
LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception);
