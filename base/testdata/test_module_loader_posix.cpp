/*
 * Wraps dlopen, dlsym and dlclose; the handle passes through unchanged.
 */
#include <dlfcn.h>

#include "base/testdata/test_module_loader.h"

void* LoadTestModule(const char* path, std::string* error) {
  // RTLD_NOW makes unresolved functions fail here, not at first call.
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr && error != nullptr) *error = dlerror();
  return module;
}

void* FindTestModuleEntry(void* module, const char* name) { return dlsym(module, name); }

void UnloadTestModule(void* module) { dlclose(module); }
