// A module loaded at run time by the application-variable tests. It carries
// its own copy of the framework (its own statics, its own module key) and
// reaches the process's registry on its own.
#include <cstdint>

#include "base/system/app_var.h"
#include "base/system/module_origin.h"
#include "base/objects/signature_id.h"
#include "base/testdata/app_var_probe.h"

namespace {

int32_t sFactoryRuns = 0;
int32_t sDestroyerRuns = 0;
CAppVariable* sVariable = nullptr;

void ModuleFactory(void** value) {
  ++sFactoryRuns;
  *value = new int32_t(2000);
}

void ModuleDestroyer(void** value) {
  ++sDestroyerRuns;
  delete static_cast<int32_t*>(*value);
}

}  // namespace

extern "C" {

// Attaches the module's variable of that name; returns its value.
void* AppVarModuleAttach(const char* name) {
  delete sVariable;
  sVariable = new CAppVariable(name, &ModuleFactory, &ModuleDestroyer);
  return sVariable->GetValue();
}

void AppVarModuleRelease() {
  delete sVariable;
  sVariable = nullptr;
}

int32_t AppVarModuleFactoryRuns() { return sFactoryRuns; }
int32_t AppVarModuleDestroyerRuns() { return sDestroyerRuns; }
uintptr_t AppVarModuleKey() { return GetModuleKey(); }
void* AppVarModuleRegistry() { return GetAppVarRegistry(); }

// Makes a probe through the call-site creation; answers the key of the module
// whose creator made it (0 on failure).
uintptr_t AppVarModuleMakeProbe(int32_t value) {
  CCountedPtr<CAppVarProbe> probe;
  if (SafeNew(probe, value) != kResultSuccess || probe->value != value) return 0;
  return probe->madeBy;
}

// Casts through the main executable's "@DC" entry: 1 for a probe, 0 for
// another counted object, -1 when the cast went wrong.
int32_t AppVarModuleCastProbe(int32_t makeProbe) {
  CCountedObjectPtr object;
  if (makeProbe != 0) {
    object = new CAppVarProbe(7);
  } else {
    object = new CAppVarOtherProbe();
  }
  CCountedPtr<CAppVarProbe> probe = SignatureDynamicCast<CAppVarProbe>(object);
  if (makeProbe != 0) return probe != nullptr && probe->value == 7 ? 1 : -1;
  return probe == nullptr ? 0 : -1;
}

// This module's own origin: boot, process and module id, two words each.
void AppVarModuleOrigin(uint64_t ids[6]) {
  const CModuleOrigin& origin = GetLocalModuleOrigin();
  const uint64_t* parts[3] = {origin.bootId, origin.processId, origin.moduleId};
  for (int32_t i = 0; i < 3; ++i) {
    ids[2 * i] = parts[i][0];
    ids[2 * i + 1] = parts[i][1];
  }
}

// The hops (boot, process, module) of the record this module makes of ids
// given as AppVarModuleOrigin hands them out.
void AppVarModuleHops(const uint64_t ids[6], int32_t hops[3]) {
  const CModuleOrigin origin = MakeModuleOrigin(ids, ids + 2, ids + 4);
  hops[0] = origin.bootHops;
  hops[1] = origin.processHops;
  hops[2] = origin.moduleHops;
}

}  // extern "C"
