#include "frames/cuda/cuda_signatures.h"

#include <gtest/gtest.h>

#include "base/system/app_var.h"
#include "base/testing/signature_table.h"

namespace {

// ---- The keys, byte for byte as every module of the process writes them,
// in the order the start-up step registers them.

constexpr bool S = true;   // made at start-up
constexpr bool F = false;  // made on first use

const SExpectedSignature kExpected[] = {
    {"@CT",
     "TSignatureIDString<class CCudaSpawningDeviceSet,"
     "class CCountedPtr<class CAbstractSupportFactory> const &,"
     "class CCountedPtr<class CAbstractLibraryLoaderSet> const &,"
     "class CCountedPtr<class CAbstractFrameDeviceSet> const &,bool>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CCudaLibraryLoaderSet,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CCudaModule,"
     "class CCountedPtr<class CAbstractFrameDeviceModulePars> const &,class CCudaFrameDevice *,"
     "char const * const *,int>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CHostMappedCudaFrame,"
     "class CCountedPtr<class CCudaFrameDevice> const &,"
     "class CCountedPtr<class CAbstractFrame> const &,enum CAbstractFrameMapMode const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CCudaFrame,class CCountedPtr<class CCudaFrameDevice> const &,"
     "class CAbstractFrameSpec const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CCudaFrameDevice,class CCountedPtr<class CCudaAdapterID> const &,"
     "struct CUctx_st *>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CCudaFrameDevice,"
     "class CCountedPtr<class CCudaAdapterID> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CCudaAdapterID,enum CAbstractGPUManufacturer const &,"
     "char const *,class CCountedPtr<class CCudaLibrary> const &,int,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CCudaLibrary,class CCountedPtr<class CRelayLogger> const &,"
     "unsigned int,int>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CCudaFrame,class CCountedPtr<class CAbstractFrameStore> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CCudaFrame,class CCudaFrameDevice *,"
     "class CAbstractFrameSpec const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CCudaFrameDevice,class CCountedPtr<class CCudaAdapterID> &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CCudaLibrary,class CCountedPtr<class CRelayLogger> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CCudaModule,"
     "class CCountedPtr<class CAbstractFrameDeviceModulePars> const &,class CCudaFrameDevice *,"
     "char const * (&)[3]>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CCudaSpawningDeviceSet,"
     "class CCountedPtr<class CAbstractSupportFactory> const &,"
     "class CCountedPtr<class CAbstractLibraryLoaderSet> const &,"
     "class CCudaSpawningDeviceSet *,bool &>::Get",
     F},
    {"@DC", "TSignatureIDString<class CCudaSpawningDeviceSet>::Get", S},
    {"@DC", "TSignatureIDString<class CCudaLibraryLoaderSet>::Get", S},
    {"@DC", "TSignatureIDString<class CCudaModule>::Get", S},
    {"@DC", "TSignatureIDString<class CCudaFrame>::Get", S},
    {"@DC", "TSignatureIDString<class CCudaFrameDevice>::Get", S},
    {"@DC", "TSignatureIDString<class CCudaAdapterID>::Get", S},
    {"@DC", "TSignatureIDString<class CCudaLibrary>::Get", S},
};

TEST(CudaSignatures, KeysAreTheBackEndsTable) {
  ExpectSignatureKeys(GetCudaSignatures(), kExpected);
}

TEST(CudaSignatures, RegistrationsAreFiledUnderTagAndKey) {
  ExpectSignatureRegistrations(GetCudaSignatures());
}

// After the start-up step the process registry holds the nine start-up
// creators and the seven casts.
TEST(CudaSignatures, StartUpMakesTheCastsAndTheStartUpCreators) {
  RegisterCudaClasses();
  ExpectStartUpRegistrations(GetCudaSignatures(), 16);
}

}  // namespace
