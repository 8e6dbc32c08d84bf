#include <dlfcn.h>

#include <cstring>

#include "base/system/library_loader.h"

MxLibraryHandle MxLoadSystemLibrary(const char* fileName) {
  // dlopen reads a name with a slash as a path; a bare name goes through the
  // dynamic linker's search of the system library folders.
  if (fileName == nullptr || *fileName == '\0' || std::strchr(fileName, '/') != nullptr) {
    return nullptr;
  }
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

MxLibraryHandle MxLoadLibraryAtPath(const char* absolutePath, std::string* error) {
  if (absolutePath == nullptr || absolutePath[0] != '/') {
    if (error != nullptr) *error = "not an absolute path";
    return nullptr;
  }
  void* library = dlopen(absolutePath, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "dlopen failed";
  }
  return library;
}

void* MxFindLibraryEntry(MxLibraryHandle library, const char* entryName) {
  if (library == nullptr || entryName == nullptr) return nullptr;
  return dlsym(library, entryName);
}

void MxFreeLibrary(MxLibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

UlqResult MxGetLibraryFileVersion(MxLibraryHandle, uint16_t version[4]) {
  for (int32_t i = 0; i < 4; ++i) version[i] = 0;
  return kResultFail;
}
