#include "app/crash_dump.h"

// No minidumps here: a crash is left to the system's own core dump.
void InstallCrashDumpFilter() {}
