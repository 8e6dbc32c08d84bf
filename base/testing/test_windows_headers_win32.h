#pragma once
// The Windows headers as the Windows build's test files that reach them see
// them in their batches (the precompiled header of tarnix_test_windows_pch):
// the same as the libraries' batches see them, the macros that rename names
// our headers declare dropped.
#include "base/system/windows_headers_win32.h"
