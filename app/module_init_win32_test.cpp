#include "app/module_init.h"

#include <gtest/gtest.h>

#include <cstring>

#include "atoms/registry/counted_serialization.h"
#include "frames/directx/direct3d11_frame_atoms.h"
#include "frames/directx/directx_frame_statics.h"
#include "frames/interop/interop_statics.h"
#include "h264/socket/hardware_decoding_path.h"
#include "libhwcodec/h2_hardware_parameters_maker_win32.h"

namespace {

// The list's entry of that name; null when there is none.
const CModuleInitEntry* FindEntry(const char* name) {
  const CModuleInitList& list = ModuleInitList();
  for (int32_t i = 0; i < list.Count(); ++i)
    if (std::strcmp(list.Entries()[i].name, name) == 0) return &list.Entries()[i];
  return nullptr;
}

}  // namespace

// The DirectX unit's entry registers the Direct3D 11 frame atoms.
TEST(ModuleInitWin32, WiresTheDirectXUnit) {
  InitializeModules();
  const CModuleInitEntry* entry = FindEntry("InitDirectXFrameStatics");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->force, &InitDirectXFrameStatics);
  const CCountedSerialization* serialization = FindCountedSerializationByTypeName("CDirect3D11Frame");
  ASSERT_NE(serialization, nullptr);
  EXPECT_EQ(serialization->customCode, kDirect3D11FrameAtomCode);
}

// The DXVA unit's entry also installs the decoder socket's hardware maker:
// without it every socket decodes in software, whatever the device.
TEST(ModuleInitWin32, WiresTheDXVAUnitAndHardwareDecoding) {
  InitializeModules();
  const CModuleInitEntry* entry = FindEntry("InitDXVAStatics");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->force, nullptr);
  EXPECT_EQ(SetHardwareParametersMaker(nullptr), &MakeH2HardwareManagerParameters);
  // Running the entry again installs the maker again.
  entry->force();
  EXPECT_EQ(SetHardwareParametersMaker(&MakeH2HardwareManagerParameters), &MakeH2HardwareManagerParameters);
}

// The interop unit's entry registers its identities and makes the interop hub
// the process's hub.
TEST(ModuleInitWin32, WiresTheInteropUnit) {
  InitializeModules();
  const CModuleInitEntry* entry = FindEntry("InitInteropStatics");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->force, &InitInteropStatics);
}
