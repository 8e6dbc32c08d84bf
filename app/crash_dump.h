#pragma once
// The service's crash dumps: a top-level exception filter that writes a
// minidump "crash<tick count>.dmp" beside the executable, then hands the
// exception to the filter it replaced. Windows only; elsewhere installing
// does nothing.

// Installs the filter, remembering the one it replaces.
void InstallCrashDumpFilter();
