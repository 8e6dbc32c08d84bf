#include "app/module_init.h"

#include <gtest/gtest.h>

#include <cstring>

#include "atoms/registry/counted_serialization.h"
#include "frames/abstract_hub.h"

namespace {

// The list's entry of that name; null when there is none.
const CModuleInitEntry* FindEntry(const char* name) {
  const CModuleInitList& list = ModuleInitList();
  for (int32_t i = 0; i < list.Count(); ++i)
    if (std::strcmp(list.Entries()[i].name, name) == 0) return &list.Entries()[i];
  return nullptr;
}

}  // namespace

// This build has no DirectX unit: its entry does nothing, and no Direct3D 11
// frame can be read or written.
TEST(ModuleInitPosix, HasNoDirectXUnit) {
  InitializeModules();
  const CModuleInitList& list = ModuleInitList();
  bool found = false;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (std::strcmp(list.Entries()[i].name, "InitDirectXFrameStatics") != 0 &&
        std::strcmp(list.Entries()[i].name, "InitDXVAStatics") != 0) {
      continue;
    }
    found = true;
    EXPECT_EQ(list.Entries()[i].force, nullptr) << list.Entries()[i].name;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(FindCountedSerializationByTypeName("CDirect3D11Frame"), nullptr);
}

// Nor a GPU interop unit: its entry makes the process's hub one over system
// memory, whose converter makes memory frames (the decoder's pictures).
TEST(ModuleInitPosix, TheProcessHubIsASystemMemoryHub) {
  InitializeModules();
  const CModuleInitEntry* entry = FindEntry("InitInteropStatics");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->force, nullptr);
  const UAbstractHubPtr hub = GetProcessHub();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(GetProcessHub(), hub);  // one hub for the process
  EXPECT_NE(hub->GetConverter(), nullptr);
}
