#include "frames/frame_kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  const char* (*name)(int32_t);
  int32_t value;
  const char* expected;
};

// Every row of the tables, the gaps and the values just outside them.
TEST(FrameKinds, NamesOfEveryEnumeration) {
  const NameCase cases[] = {
      {GetFrameTypeName, 0, "<AnyType>"},
      {GetFrameTypeName, 1, "Abstract"},
      {GetFrameTypeName, 2, "MemoryBuffer"},
      {GetFrameTypeName, 3, "Direct2D1"},
      {GetFrameTypeName, 4, "Direct3D9"},
      {GetFrameTypeName, 5, "Direct3D11"},
      {GetFrameTypeName, 6, "Cuda"},
      {GetFrameTypeName, 7, "AMF"},
      {GetFrameTypeName, 8, "CoreVideo"},
      {GetFrameTypeName, 9, "Metal"},
      {GetFrameTypeName, 10, "QXAV"},
      {GetFrameTypeName, 11, "Invalid"},
      {GetFrameTypeName, 12, "<Unknown>"},
      {GetFrameTypeName, -1, "<Unknown>"},
      {GetFrameTypeName, INT32_MIN, "<Unknown>"},

      {GetFrameSubtypeName, 0, "<AnySubtype>"},
      {GetFrameSubtypeName, 1, "Default"},
      {GetFrameSubtypeName, 2, "<Unknown>"},
      {GetFrameSubtypeName, 3, "D3D9VideoProcessor"},
      {GetFrameSubtypeName, 4, "D3D9VideoDecoder"},
      {GetFrameSubtypeName, 5, "D3D9Software"},
      {GetFrameSubtypeName, 6, "D3D9UnsharedTexture"},
      {GetFrameSubtypeName, 7, "CudaD3D9Aliased"},
      {GetFrameSubtypeName, 8, "CudaD3D11Aliased"},
      {GetFrameSubtypeName, 9, "CudaHostMapAliased"},
      {GetFrameSubtypeName, 10, "AMFD3D9Aliased"},
      {GetFrameSubtypeName, 11, "AMFD3D11Aliased"},
      {GetFrameSubtypeName, 12, "CVOpenGLBuffer"},
      {GetFrameSubtypeName, 13, "CVOpenGLTexture"},
      {GetFrameSubtypeName, 14, "CVIOSurface"},
      {GetFrameSubtypeName, 15, "QXAVD2D1"},
      {GetFrameSubtypeName, 16, "QXAVD3D11"},
      {GetFrameSubtypeName, 17, "QXAVCV"},
      {GetFrameSubtypeName, 18, "MetalIOSurface"},
      {GetFrameSubtypeName, 19, "MetalCoreVideo"},
      {GetFrameSubtypeName, 20, "MetalShared"},
      {GetFrameSubtypeName, 21, "DXGIPseudoSubtype"},
      {GetFrameSubtypeName, 22, "<Unknown>"},
      {GetFrameSubtypeName, 23, "D3D11VideoDecoder"},
      {GetFrameSubtypeName, 24, "Invalid"},
      {GetFrameSubtypeName, 25, "<Unknown>"},
      {GetFrameSubtypeName, -1, "<Unknown>"},

      {GetMapModeName, 0, "<AnyMode>"},
      {GetMapModeName, 1, "Read"},
      {GetMapModeName, 2, "Write"},
      {GetMapModeName, 3, "ReadWrite"},
      {GetMapModeName, 4, "Discard"},
      {GetMapModeName, 5, "ReadDiscard"},
      {GetMapModeName, 6, "WriteDiscard"},
      {GetMapModeName, 7, "ReadWriteDiscard"},
      {GetMapModeName, 8, "Target"},
      {GetMapModeName, 9, "<Unknown>"},
      {GetMapModeName, 15, "<Unknown>"},
      {GetMapModeName, -1, "<Unknown>"},

      {GetAliasSyncName, 0, "<NoAliasSync>"},
      {GetAliasSyncName, 1, "Read"},
      {GetAliasSyncName, 2, "Write"},
      {GetAliasSyncName, 3, "ReadUnsynced"},
      {GetAliasSyncName, 4, "WriteUnsynced"},
      {GetAliasSyncName, 5, "<Unknown>"},
      {GetAliasSyncName, -1, "<Unknown>"},

      {GetGPUManufacturerName, 0, "Unknown"},
      {GetGPUManufacturerName, 1, "CPU"},
      {GetGPUManufacturerName, 2, "NVIDIA"},
      {GetGPUManufacturerName, 3, "AMD"},
      {GetGPUManufacturerName, 4, "Intel"},
      {GetGPUManufacturerName, 5, "Microsoft"},
      {GetGPUManufacturerName, 6, "Apple"},
      {GetGPUManufacturerName, 7, "<Unknown>"},
      {GetGPUManufacturerName, -1, "<Unknown>"},

      {GetGPUManufacturerTag, 0, "???"},
      {GetGPUManufacturerTag, 1, "CPU"},
      {GetGPUManufacturerTag, 2, "NVi"},
      {GetGPUManufacturerTag, 3, "AMD"},
      {GetGPUManufacturerTag, 4, "Int"},
      {GetGPUManufacturerTag, 5, "Mft"},
      {GetGPUManufacturerTag, 6, "Apl"},
      {GetGPUManufacturerTag, 7, "???"},
      {GetGPUManufacturerTag, -1, "???"},

      {GetGPUManufacturerProvisionalTag, 0, "???"},
      {GetGPUManufacturerProvisionalTag, 1, "CPU"},
      {GetGPUManufacturerProvisionalTag, 2, "TBD"},
      {GetGPUManufacturerProvisionalTag, 3, "TBD"},
      {GetGPUManufacturerProvisionalTag, 4, "TBD"},
      {GetGPUManufacturerProvisionalTag, 5, "Mft"},
      {GetGPUManufacturerProvisionalTag, 6, "Apl"},
      {GetGPUManufacturerProvisionalTag, 7, "TBD"},
      {GetGPUManufacturerProvisionalTag, -1, "TBD"},
  };
  for (const NameCase& c : cases) {
    const char* name = c.name(c.value);
    ASSERT_NE(name, nullptr) << c.value;
    EXPECT_STREQ(name, c.expected) << "value " << c.value;
  }
}

TEST(FrameKinds, ManufacturerFromVendorIdUsesTheLow16Bits) {
  const struct {
    uint32_t vendor;
    CAbstractGPUManufacturer expected;
  } cases[] = {
      {0x1002, kGPUManufacturerAMD},       {0x10DE, kGPUManufacturerNVIDIA},
      {0x1414, kGPUManufacturerMicrosoft}, {0x8086, kGPUManufacturerIntel},
      {0x0000, kGPUManufacturerUnknown},   {0x106B, kGPUManufacturerUnknown},
      {0xFFFF, kGPUManufacturerUnknown},   {0x12341002, kGPUManufacturerAMD},
      {0xFFFF8086, kGPUManufacturerIntel}, {0x10010000, kGPUManufacturerUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(GPUManufacturerFromVendorID(c.vendor), c.expected) << std::hex << c.vendor;
}

TEST(FrameKinds, ManufacturerFromNameTakesTheFirstRuleThatMatches) {
  const struct {
    const char* name;
    CAbstractGPUManufacturer fallback;
    CAbstractGPUManufacturer expected;
  } cases[] = {
      {"Intel(R) UHD Graphics 630", kGPUManufacturerUnknown, kGPUManufacturerIntel},
      {"AMD Radeon RX 6800", kGPUManufacturerUnknown, kGPUManufacturerAMD},
      {"ATI Radeon HD 5770", kGPUManufacturerUnknown, kGPUManufacturerAMD},
      {"Radeon by ATI", kGPUManufacturerUnknown, kGPUManufacturerAMD},
      {"NVIDIA GeForce RTX 3080", kGPUManufacturerUnknown, kGPUManufacturerNVIDIA},
      {"nVidia Quadro", kGPUManufacturerUnknown, kGPUManufacturerNVIDIA},
      {"Microsoft Basic Render Driver", kGPUManufacturerUnknown, kGPUManufacturerMicrosoft},
      // Several makers' words: the earlier rule wins.
      {"Intel NVIDIA Optimus", kGPUManufacturerUnknown, kGPUManufacturerIntel},
      // "ATI" inside a word written in capitals is no maker.
      {"NVIDIA CORPORATION", kGPUManufacturerUnknown, kGPUManufacturerNVIDIA},
      {"NVIDIA DGX STATION", kGPUManufacturerUnknown, kGPUManufacturerNVIDIA},
      {"MATISSE GRAPHICS", kGPUManufacturerUnknown, kGPUManufacturerUnknown},
      {"Radeon (ATI)", kGPUManufacturerUnknown, kGPUManufacturerAMD},
      {"ATI", kGPUManufacturerUnknown, kGPUManufacturerAMD},
      {"CORPORATION ATI", kGPUManufacturerUnknown, kGPUManufacturerAMD},
      {"Microsoft NVIDIA", kGPUManufacturerUnknown, kGPUManufacturerNVIDIA},
      // The words are case-sensitive; a product line alone is no maker.
      {"intel uhd graphics", kGPUManufacturerNVIDIA, kGPUManufacturerNVIDIA},
      {"nvidia geforce", kGPUManufacturerUnknown, kGPUManufacturerUnknown},
      {"GeForce RTX 4090", kGPUManufacturerNVIDIA, kGPUManufacturerNVIDIA},
      {"Radeon Pro", kGPUManufacturerUnknown, kGPUManufacturerUnknown},
      {"", kGPUManufacturerApple, kGPUManufacturerApple},
      {nullptr, kGPUManufacturerNVIDIA, kGPUManufacturerNVIDIA},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GPUManufacturerFromName(c.name, c.fallback), c.expected) << (c.name ? c.name : "(null)");
}

}  // namespace
