// A module loaded at run time by the interop tests. It carries its own copy
// of the framework and of the Intel identity, and makes identities through
// the creator the process's registry holds for the main executable.
#include <cstdint>

#include "base/objects/signature_id.h"
#include "base/system/app_var.h"
#include "frames/frame_kinds.h"
#include "frames/interop/common/intel_adapter_id.h"

class CRelayLogger;

// The Intel identity's start-up creator, spelled from the same argument list
// as the test's (testing/second_module_creators.h, which a module of the
// library itself may not include): if the two spellings part, the key differs
// and the test fails to find the main executable's creator.
using CSecondModuleIntelAdapterIDCreator =
    TSignatureIDString<CCreatorEntry, CIntelAdapterID, const CAbstractGPUManufacturer&, const char*,
                       int32_t, const CCountedPtr<CRelayLogger>&>;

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
