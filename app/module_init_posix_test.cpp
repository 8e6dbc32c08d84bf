#include "app/module_init.h"

#include <gtest/gtest.h>

#include <cstring>

#include "atoms/registry/counted_serialization.h"
#include "frames/abstract_hub.h"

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

// Nor a GPU interop unit: nothing makes the process's hub.
TEST(ModuleInitPosix, HasNoInteropUnit) {
  InitializeModules();
  const CModuleInitList& list = ModuleInitList();
  bool found = false;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (std::strcmp(list.Entries()[i].name, "InitInteropStatics") != 0) continue;
    found = true;
    EXPECT_EQ(list.Entries()[i].force, nullptr);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(GetProcessHub(), nullptr);
}
