// The registry's publication slot on Linux: one exported variable that every
// module of the process binds to through the dynamic linker. The executable
// exports it (linked with --export-dynamic-symbol, see base/CMakeLists.txt),
// so a module's own definition is interposed by the executable's; no named
// object exists outside the process, so no other process can plant an address.
#include <dlfcn.h>
#include <link.h>

#include "base/system/app_var.h"

extern "C" {
// Named for the registry it publishes; the exported symbol is its only trace.
// Weak: every module's copy but the executable's is replaced by the dynamic
// linker, and a weak definition says so (AddressSanitizer reports two strong
// definitions of one name as a violation of the one-definition rule).
__attribute__((visibility("default"), weak)) uint64_t CalderAppVarRegistrySlot = 0;
}

uint64_t* OpenAppVarPublicationSlot() { return &CalderAppVarRegistrySlot; }

void CloseAppVarPublicationSlot() {}

// Only modules of this process can write the slot, so every published
// address is one of their registries.
bool IsAppVarMemoryUsable(uintptr_t address, size_t size) { return address != 0; }

bool IsAddressInMainModule(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return false;
  }
  // The main program's handle is its link map; asking for it changes no
  // reference count that matters (the main program is never unloaded).
  void* main = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (main == nullptr) return false;
  const bool inMain = main == static_cast<void*>(map);
  dlclose(main);
  return inMain;
}
