#pragma once
// The one way the service loads a library at run time: the interfaces it uses
// only where the machine has them (DNS-SD, the DirectX libraries, CUDA, AMF,
// NVENC). A library named by its bare file name is looked up among the
// system's own libraries only (Windows: the System32 folder; Linux: the
// dynamic linker's system search), never beside the program or in the current
// folder, so a file dropped there cannot stand in for a system library.
//
// An absent library or entry point is an ordinary answer (null) that callers
// handle; nothing here logs or throws.
#include <cstdint>
#include <string>

#include "base/objects/result.h"

// A loaded library; null stands for none.
using MxLibraryHandle = void*;

// Loads a system library by its file name ("dxgi.dll", "libdns_sd.so.1").
// A name that holds a path separator is refused (null): names never choose a
// folder.
MxLibraryHandle MxLoadSystemLibrary(const char* fileName);

// Loads the library at an absolute path that the caller owns: a library the
// program or a test built itself. Never pass a path that came from outside
// the program (a setting, a peer, a file). Relative paths are refused (null).
// On failure error (when given) receives the system's reason.
MxLibraryHandle MxLoadLibraryAtPath(const char* absolutePath, std::string* error = nullptr);

// The address of an exported entry point, or null when the library has none
// (or library is null).
void* MxFindLibraryEntry(MxLibraryHandle library, const char* entryName);

// Drops one load of the library; nothing for null.
void MxFreeLibrary(MxLibraryHandle library);

// The four 16-bit parts of the version resource of the library's file (of the
// running program's file when library is null), most significant first. All
// four are 0 and the answer kResultFail when the file has no version resource
// (always so on Linux, whose libraries carry none).
UlqResult MxGetLibraryFileVersion(MxLibraryHandle library, uint16_t version[4]);
