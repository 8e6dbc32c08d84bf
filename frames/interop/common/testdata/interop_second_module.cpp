// A module loaded at run time by the interop tests. It carries its own copy
// of the framework and of the Intel identity, and makes identities through
// the creator the process's registry holds for the main executable.
#include <cstdint>

#include "base/objects/signature_id.h"
#include "base/system/app_var.h"
#include "frames/interop/common/intel_adapter_id.h"
#include "frames/interop/common/testing/second_module_creators.h"

extern "C" {

uintptr_t InteropSecondModuleKey() { return GetModuleKey(); }

// An Intel identity made through the registry, holding the one reference
// the caller now owns; null on failure.
CIntelAdapterID* InteropSecondModuleMakeIntel(int32_t code) {
  CCountedPtr<CIntelAdapterID> made;
  if (CSecondModuleIntelAdapterIDCreator::New(made, kGPUManufacturerIntel, "second module", code,
                                              nullptr) != kResultSuccess) {
    return nullptr;
  }
  return made.Detach();
}

}  // extern "C"
