#include "frames/dxva/dxva_signatures.h"

#include <gtest/gtest.h>

#include "base/system/app_var.h"
#include "base/testing/signature_table.h"
#include "frames/dxva/dxva_conversion.h"

namespace {

// ---- The keys, byte for byte as every module of the process writes them,
// in the order the start-up step registers them.

constexpr bool S = true;   // made at start-up
constexpr bool F = false;  // made on first use

const SExpectedSignature kExpected[] = {
    {"@CT",
     "TSignatureIDString<class CDXVASpawningDeviceSet,"
     "class CCountedPtr<class CDirectXSupportFactory> const &,"
     "class CCountedPtr<class CAbstractLibraryLoaderSet> const &,"
     "class CCountedPtr<class CAbstractFrameDeviceSet> const &,bool>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDXVALibraryLoaderSet,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDXVAVideoProcessor,"
     "class CCountedPtr<class CDXVADeviceManager> const &,class CImageTraits const &,"
     "class CImageTraits const &,int,int,int>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDXVADecoder,class CCountedPtr<class CDXVADeviceManager> const &,"
     "class CImageTraits const &,int,int,int>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDXVABackBuffersFrameStore,"
     "class CCountedPtr<class CDXVADeviceManager> const &,class CAbstractFrameSpec const &,int,"
     "class CCountedPtr<class CRelayLogger> const &,enum _D3DPOOL>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDXVADeviceManager,class CCountedPtr<class CDXVALibrary> const &,"
     "class CCountedPtr<class CDirect3D9Device> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDXVALowLevelDeviceManager,struct IDirect3DDeviceManager9 *>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDXVALibrary,struct _OpaqueInstanceStruct *,bool,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDXVALibrary,class CCountedPtr<class CRelayLogger> const &,"
     "enum CDXVALibrary::_Dynamic>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDXVALibrary,class CCountedPtr<class CRelayLogger> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDXVALowLevelDeviceManager,struct IDirect3DDeviceManager9 * &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDXVABackBuffersFrameStore,"
     "class CCountedPtr<class CDXVADeviceManager> const &,class CAbstractFrameSpec &,int &,"
     "class CCountedPtr<class CRelayLogger> const &,enum _D3DPOOL &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDXVASpawningDeviceSet,"
     "class CCountedPtr<class CDirectXSupportFactory>,"
     "class CCountedPtr<class CAbstractLibraryLoaderSet> const &,"
     "class CDXVASpawningDeviceSet *,bool &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Frame,struct IDirect3DSurface9 * &,void * &,"
     "enum _D3DFORMAT &,class CCountedPtr<class CAbstractFrameStore> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Frame,class CCountedPtr<class CDirect3D9Device> &,"
     "struct IDirect3DSurface9 * &,void * &,class CAbstractFrameSpec const &,"
     "enum _D3DFORMAT &>::Get",
     F},
    {"@DC", "TSignatureIDString<class CDXVASpawningDeviceSet>::Get", S},
    {"@DC", "TSignatureIDString<class CDXVALibraryLoaderSet>::Get", S},
    {"@DC", "TSignatureIDString<class CDXVAVideoProcessor>::Get", S},
    {"@DC", "TSignatureIDString<class CDXVADecoder>::Get", S},
    {"@DC", "TSignatureIDString<class CDXVABackBuffersFrameStore>::Get", S},
    {"@DC", "TSignatureIDString<class CDXVADeviceManager>::Get", S},
    {"@DC", "TSignatureIDString<class CDXVALowLevelDeviceManager>::Get", S},
    {"@DC", "TSignatureIDString<class CDXVALibrary>::Get", S},
};

TEST(DXVASignatures, KeysAreTheBackEndsTable) {
  ExpectSignatureKeys(GetDXVASignatures(), kExpected);
}

TEST(DXVASignatures, RegistrationsAreFiledUnderTagAndKey) {
  ExpectSignatureRegistrations(GetDXVASignatures());
}

// After the back-end's start-up step the process registry holds its nine
// start-up creators and its eight casts.
TEST(DXVASignatures, StartUpMakesTheCastsAndTheStartUpCreators) {
  RegisterDXVAEntries();
  ExpectStartUpRegistrations(GetDXVASignatures(), 17);
}

}  // namespace
