#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/system/app_var.h"
#include "base/system/library_loader.h"
#include "frames/interop/common/intel_adapter_id.h"
#include "frames/interop/common/testing/second_module_creators.h"

namespace {

// The first word of a polymorphic object: which module's class code built it.
const void* VirtualTableOf(const CIntelAdapterID* object) {
  return *reinterpret_cast<const void* const*>(object);
}

// A module loaded at run time, with its own copy of the identity's code,
// builds interop objects with the main executable's creator once the
// executable registered it, so every object of the process runs one code.
TEST(InteropSecondModule, MakesObjectsWithTheMainModulesCreator) {
  CSecondModuleIntelAdapterIDCreator::Get();  // the executable's registration

  std::string error;
  void* module = MxLoadLibraryAtPath(TARNIX_INTEROP_SECOND_MODULE, &error);
  ASSERT_NE(module, nullptr) << error;
  // The module stays loaded: unloading it is the process exit's business.
  auto moduleKey = reinterpret_cast<uintptr_t (*)()>(MxFindLibraryEntry(module, "InteropSecondModuleKey"));
  auto makeIntel = reinterpret_cast<CIntelAdapterID* (*)(int32_t)>(
      MxFindLibraryEntry(module, "InteropSecondModuleMakeIntel"));
  ASSERT_NE(moduleKey, nullptr);
  ASSERT_NE(makeIntel, nullptr);
  ASSERT_NE(moduleKey(), GetMainModuleKey());

  const CIntelAdapterIDPtr ours(new CIntelAdapterID(kGPUManufacturerIntel, "main", 2, nullptr));
  const CIntelAdapterIDPtr theirs = CIntelAdapterIDPtr::Adopt(makeIntel(5));
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(VirtualTableOf(theirs.Get()), VirtualTableOf(ours.Get()));
  EXPECT_EQ(theirs->GetImplementationCode(), 5);
}

}  // namespace
