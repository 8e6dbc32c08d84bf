#include "app/module_init.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/atoms/atom_over_socket_factory.h"
#include "atoms/registry/counted_serialization.h"
#include "base/tasks/command_runner.h"
#include "base/objects/result.h"
#include "base/logging/stack_trace.h"
#include "base/tasks/task.h"
#include "frames/abstract_hub.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "h264/blitter/blitter_results.h"
#include "streaming/session/communicator.h"
#include "net/system_sockets/posix_socket_factory.h"

TEST(ModuleInit, ListsEveryUnitInItsFixedOrder) {
  // The order is the order in which statics not yet made get made.
  const char* const expected[] = {
      "InitResultNameStatics", "(empty entry)", "InitAppVarStatics", "InitModuleExchangeStatics",
      "InitStackTraceStatics", "InitSerializationListStatics", "InitSerializationResultNames",
      "InitAtomHandshakeResultNames", "InitEncoderResultNames", "InitFrameOpsStatics",
      "InitSocketResultNames", "InitNetworkSocketStatics", "InitPOSIXSocketStatics",
      "InitAtomOverSocketStatics", "InitUsbmuxdSocketStatics", "InitFrameLibraryStatics",
      "InitDirectXFrameStatics", "InitDXVAStatics", "InitAMFStatics", "InitNVENCStatics",
      "InitCudaStatics", "InitInteropStatics", "InitTaskResultNames", "InitCommandResultNames",
      "InitBlitterResultNames", "InitLogBufferSerialization", "InitBitstreamTagSerialization",
      "InitSyntheticBrowserStatics", "InitBonjourBrowserStatics", "InitDirectBrowserStatics",
      "InitStreamInfoSerialization", "InitMessageStatics", "InitEndpointMessageSerialization",
      "InitTagSerialization"};
  const CModuleInitList& list = ModuleInitList();
  ASSERT_EQ(list.Count(), static_cast<int32_t>(std::size(expected)));
  std::vector<std::string> wired;
  for (int32_t i = 0; i < list.Count(); ++i) {
    EXPECT_STREQ(list.Entries()[i].name, expected[i]) << i;
    // The platform's own units are checked by the platform's tests.
    if (list.Entries()[i].force != nullptr && std::strcmp(expected[i], "InitDirectXFrameStatics") != 0 &&
        std::strcmp(expected[i], "InitDXVAStatics") != 0 && std::strcmp(expected[i], "InitInteropStatics") != 0)
      wired.push_back(list.Entries()[i].name);
  }
  // The units that are part of the program so far.
  EXPECT_EQ(wired, (std::vector<std::string>{"InitResultNameStatics", "InitAppVarStatics",
                                             "InitModuleExchangeStatics", "InitStackTraceStatics",
                                             "InitSerializationListStatics",
                                             "InitSerializationResultNames",
                                             "InitAtomHandshakeResultNames", "InitFrameOpsStatics",
                                             "InitSocketResultNames",
                                             "InitNetworkSocketStatics",
                                             "InitPOSIXSocketStatics",
                                             "InitAtomOverSocketStatics",
                                             "InitUsbmuxdSocketStatics",
                                             "InitFrameLibraryStatics", "InitCudaStatics",
                                             "InitTaskResultNames", "InitCommandResultNames",
                                             "InitBlitterResultNames",
                                             "InitLogBufferSerialization",
                                             "InitBitstreamTagSerialization",
                                             "InitSyntheticBrowserStatics",
                                             "InitBonjourBrowserStatics",
                                             "InitDirectBrowserStatics",
                                             "InitStreamInfoSerialization", "InitMessageStatics",
                                             "InitEndpointMessageSerialization",
                                             "InitTagSerialization"}));
}

TEST(ModuleInit, RunsOnceForEveryCallerAndLeavesTheRegistrationsInPlace) {
  std::vector<std::thread> callers;
  std::vector<int> sawRun(4, 0);
  for (size_t i = 0; i < sawRun.size(); ++i) {
    callers.emplace_back([&, i] {
      InitializeModules();
      sawRun[i] = ModuleInitList().HasRun() ? 1 : 0;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(sawRun, (std::vector<int>{1, 1, 1, 1}));
  InitializeModules();  // again: returns at once

  for (UlqResult code : {UlqResult(0x80004005u), UlqResult(0x8007000Eu), kTaskResultTimeout,
                         kCommandResultInvalid, UlqResult(0x8BF50001u), kD2TooManySlices,
                         kZephrinFeatureDenied}) {
    EXPECT_STRNE(ResultName(code), "UnknownError") << std::hex << code;
  }
  EXPECT_STREQ(DemangleSymbolNameCached("_Z17InitializeModulesv"), "InitializeModules()");
  for (const char* serializable :
       {"CLogBuffer", "CBitstreamTag", "CTSPlayerComputedPTS", "CBitstreamTagPTS", "CFrameTag",
        "ZPStreamInfoTable", "ZPEndpointTimeBase", "ZPMessage", "ZPFeatureRequestMessage",
        "ZPStreamTableMessage", "ZPTag", "ZPNotificationTag"}) {
    EXPECT_NE(FindCountedSerializationByTypeName(serializable), nullptr) << serializable;
  }
  bool posixFactoryListed = false;
  bool atomFactoryListed = false;
  for (CNetworkSocketFactory* f = GetNetworkSocketFactoryList(); f != nullptr; f = f->GetNext()) {
    posixFactoryListed |= f == &GetPOSIXSocketFactory();
    atomFactoryListed |= f == &GetAtomOverSocketFactory();
  }
  EXPECT_TRUE(posixFactoryListed);
  EXPECT_TRUE(atomFactoryListed);
}

// Without the CUDA driver (none here, nor an nvcuda.dll under Wine) the
// process's hub registers no CUDA step: searches between CUDA frames find
// none of them, and memory steps are found as before.
TEST(ModuleInit, WithoutTheCudaDriverNoCudaStepTakesPart) {
  InitializeModules();
  ASSERT_NE(GetProcessHub(), nullptr);
  CImageTraits bgra;
  bgra.SetFormat(CImageFormat(kFormatBGRA));
  bgra.SetSize(64, 32);
  const auto step = [&](CAbstractFrameType from, CAbstractFrameType to) {
    const auto spec = [&](CAbstractFrameType type) {
      return CAbstractFrameSpec(type, type == kFrameTypeMemoryBuffer ? GetMemoryBufferAdapterID().Get() : nullptr,
                                bgra, type == kFrameTypeCuda ? kMapModeTarget : kMapModeReadWrite,
                                kFrameSubtypeDefault);
    };
    return CAbstractFrameConversion(CAbstractFrameConversionSource(kAliasKindBlit, spec(from)), kOpKindAssign,
                                    spec(to), nullptr, CImageConversionPars());
  };
  for (const auto& [from, to] : {std::pair{kFrameTypeCuda, kFrameTypeCuda}, std::pair{kFrameTypeMemoryBuffer, kFrameTypeCuda},
                                 std::pair{kFrameTypeCuda, kFrameTypeMemoryBuffer}}) {
    const CAbstractFrameConversionNodeFactory* found = FindBestFactory(step(from, to), nullptr);
    EXPECT_TRUE(found == nullptr || std::string(found->GetName()).find("Cuda") == std::string::npos)
        << found->GetName();
  }
  const CAbstractFrameConversionNodeFactory* memory =
      FindBestFactory(step(kFrameTypeMemoryBuffer, kFrameTypeMemoryBuffer), nullptr);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(std::string(memory->GetName()).rfind("MemoryToMemory", 0), 0u) << memory->GetName();
}
