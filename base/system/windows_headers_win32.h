#pragma once
// The Windows headers as the Windows build's sources that reach them see
// them in their batches (the precompiled headers of each library's
// <name>_windows part and of the test files' batches), from the first line
// of every file. Three of their old macros rename names that our headers
// declare: GetCurrentTime() (made GetTickCount()), GetFreeSpace(w) (made a
// constant) and GetClassName (made GetClassNameW, which would turn the
// counted objects' overrides into new functions). No source of ours calls
// those Win32 forms, so they are dropped here; the Windows headers' include
// guards keep them dropped for the rest of a batch, whichever later file
// includes <windows.h> again.
#include <windows.h>

#undef GetCurrentTime
#undef GetFreeSpace
#undef GetClassName
