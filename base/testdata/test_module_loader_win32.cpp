/*
 * Wraps LoadLibraryA, GetProcAddress and FreeLibrary, carrying the HMODULE as a void pointer.
 */
#include <windows.h>

#include "base/testdata/test_module_loader.h"

void* LoadTestModule(const char* path, std::string* error) {
  HMODULE module = LoadLibraryA(path);
  // The text ends in the bare system code, such as 126 for a module not found.
  if (module == nullptr && error != nullptr) {
    *error = "LoadLibrary failed with " + std::to_string(GetLastError());
  }
  return reinterpret_cast<void*>(module);
}

void* FindTestModuleEntry(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadTestModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
