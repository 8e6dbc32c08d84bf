#include "app/module_init.h"

#include <gtest/gtest.h>

#include <cstring>

#include "atoms/registry/counted_serialization.h"
#include "frames/directx/direct3d11_frame_atoms.h"
#include "frames/directx/directx_frame_statics.h"
#include "frames/dxva/dxva_conversion.h"
#include "frames/interop/interop_statics.h"

// The DirectX unit's entry registers the Direct3D 11 frame atoms.
TEST(ModuleInitWin32, WiresTheDirectXUnit) {
  InitializeModules();
  const CModuleInitList& list = ModuleInitList();
  bool found = false;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (std::strcmp(list.Entries()[i].name, "InitDirectXFrameStatics") != 0) continue;
    found = true;
    EXPECT_EQ(list.Entries()[i].force, &InitDirectXFrameStatics);
  }
  EXPECT_TRUE(found);
  const CCountedSerialization* entry = FindCountedSerializationByTypeName("CDirect3D11Frame");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->customCode, kDirect3D11FrameAtomCode);
}

TEST(ModuleInitWin32, WiresTheDXVAUnit) {
  const CModuleInitList& list = ModuleInitList();
  bool found = false;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (std::strcmp(list.Entries()[i].name, "InitDXVAStatics") != 0) continue;
    found = true;
    EXPECT_EQ(list.Entries()[i].force, &RegisterDXVAEntries);
  }
  EXPECT_TRUE(found);
}

// The interop unit's entry registers its identities and makes the interop hub
// the process's hub.
TEST(ModuleInitWin32, WiresTheInteropUnit) {
  InitializeModules();
  const CModuleInitList& list = ModuleInitList();
  bool found = false;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (std::strcmp(list.Entries()[i].name, "InitInteropStatics") != 0) continue;
    found = true;
    EXPECT_EQ(list.Entries()[i].force, &InitInteropStatics);
  }
  EXPECT_TRUE(found);
}
