#include "frames/interop/interop_signatures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/system/app_var.h"
#include "base/testing/signature_table.h"
#include "base/testing/test_sync.h"

// A class of this test alone, so that its cast is registered by nobody else.
class CInteropSignatureProbe : public virtual CCountedObject {};

namespace {

// ---- The keys, byte for byte as every module of the process writes them,
// in the order the start-up step registers them.

constexpr bool S = true;   // made at start-up
constexpr bool F = false;  // made on first use

#define LOGGER "class CCountedPtr<class CRelayLogger> const &"

const SExpectedSignature kExpected[] = {
    {"@CT", "TSignatureIDString<class UInteropHub,class CCountedPtr<class CInteropSupportFactory> const &>::Get", S},
    {"@CT", "TSignatureIDString<class UInteropStatics," LOGGER ">::Get", S},
    {"@CT",
     "TSignatureIDString<class CInteropSpawningDeviceSet,"
     "class CCountedPtr<class CInteropSpawningDeviceSet> const &,bool>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropSpawningDeviceSet,"
     "class CCountedPtr<class CInteropSupportFactory> const &,"
     "class CCountedPtr<class CAbstractLibraryLoaderSet> const &,"
     "class CCountedPtr<class CAbstractFrameDeviceSet> const &,bool>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropSupportFactory," LOGGER
     ",class CCountedPtr<class CAbstractAdapterID> const &,"
     "class CCountedPtr<class CDirectXSupportWindow> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropSupportFactory," LOGGER
     ",class CCountedPtr<class CAbstractAdapterID> const &>::Get",
     S},
    {"@CT", "TSignatureIDString<class CInteropLibraryLoaderSet," LOGGER ">::Get", S},
    {"@CT",
     "TSignatureIDString<class CInteropCudaDirectXIntelAdapterID,"
     "enum CAbstractGPUManufacturer const &,char const *,class CCountedPtr<class CCudaLibrary> const &,"
     "struct DXGI_ADAPTER_DESC const &,int,int," LOGGER ">::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropDirectXCudaAdapterID,"
     "enum CAbstractGPUManufacturer const &,char const *,class CCountedPtr<class CCudaLibrary> const &,"
     "struct DXGI_ADAPTER_DESC const &,int," LOGGER ">::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropDirectXIntelAdapterID,"
     "enum CAbstractGPUManufacturer const &,char const *,struct DXGI_ADAPTER_DESC const &,int," LOGGER
     ">::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropDirectXATIAdapterID,"
     "enum CAbstractGPUManufacturer const &,char const *,struct DXGI_ADAPTER_DESC const &," LOGGER ">::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CIntelAdapterID,enum CAbstractGPUManufacturer const &,char const *,int," LOGGER
     ">::Get",
     S},
    {"@CT", "TSignatureIDString<class UInteropHub,class CInteropSupportFactory *>::Get", F},
    {"@CT",
     "TSignatureIDString<class CInteropSpawningDeviceSet,class CInteropSupportFactory *,"
     "class CCountedPtr<class CAbstractLibraryLoaderSet> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CInteropSpawningDeviceSet,class CCountedPtr<class CInteropSupportFactory>,"
     "class CCountedPtr<class CAbstractLibraryLoaderSet> const &,class CInteropSpawningDeviceSet *,bool &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CInteropCudaDirectXIntelAdapterID,"
     "enum CAbstractGPUManufacturer &,char (&)[1024],class CCountedPtr<class CCudaLibrary> &,"
     "struct DXGI_ADAPTER_DESC &,int &,int &," LOGGER ">::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CInteropDirectXCudaAdapterID,"
     "enum CAbstractGPUManufacturer &,char (&)[1024],class CCountedPtr<class CCudaLibrary> &,"
     "struct DXGI_ADAPTER_DESC &,int &," LOGGER ">::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CInteropDirectXIntelAdapterID,"
     "enum CAbstractGPUManufacturer &,char (&)[1024],struct DXGI_ADAPTER_DESC &,int &," LOGGER ">::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CInteropDirectXATIAdapterID,"
     "enum CAbstractGPUManufacturer &,char (&)[1024],struct DXGI_ADAPTER_DESC &," LOGGER ">::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CCudaAdapterID,enum CAbstractGPUManufacturer &,char const * &,"
     "class CCountedPtr<class CCudaLibrary> &,int &," LOGGER ">::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirectXAdapterID,"
     "enum CAbstractGPUManufacturer &,char (&)[1024],struct DXGI_ADAPTER_DESC &," LOGGER ">::Get",
     F},
    {"@DC", "TSignatureIDString<class UInteropHub>::Get", S},
    {"@DC", "TSignatureIDString<class UInteropStatics>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropSpawningDeviceSet>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropSupportFactory>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropLibraryLoaderSet>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropCudaDirectXIntelAdapterID>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropDirectXCudaAdapterID>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropDirectXIntelAdapterID>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropDirectXATIAdapterID>::Get", S},
    {"@DC", "TSignatureIDString<class CIntelAdapterID>::Get", S},
};

#undef LOGGER

TEST(InteropSignatures, KeysAreTheBackEndsTable) {
  ExpectSignatureKeys(GetInteropSignatures(), std::span<const SExpectedSignature>(kExpected));
}

TEST(InteropSignatures, RegistrationsAreFiledUnderTagAndKey) {
  ExpectSignatureRegistrations(GetInteropSignatures());
}

TEST(InteropSignatures, StartUpMakesTheCastsAndTheStartUpCreators) {
  RegisterInteropSignatureIDs();
  ExpectStartUpRegistrations(GetInteropSignatures(), 22);
}

// Threads that reach one getter first at the same time get one registration:
// one record is filed under the key, and every caller sees it filled.
TEST(InteropSignatures, ConcurrentFirstCallersShareOneRegistration) {
  using Probe = TInteropCast<CInteropSignatureProbe>;
  constexpr int kThreads = 8;
  CTestLatch start(kThreads);
  std::vector<CAppVarRegistration*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = &Probe::Get();
    });
  }
  for (auto& t : threads) t.join();
  for (CAppVarRegistration* registration : got) EXPECT_EQ(registration, got[0]);
  ASSERT_TRUE(got[0]->IsAttached());
  const CAppVariable probe(kDynamicCastEntryName, nullptr, nullptr, Probe::Text());
  EXPECT_EQ(probe.GetValue(), got[0]);  // one record heads the list
  CInteropSignatureProbe object;
  ASSERT_NE(Probe::FindMainCast(), nullptr);
  EXPECT_EQ(Probe::FindMainCast()(&object), &object);
}

}  // namespace
