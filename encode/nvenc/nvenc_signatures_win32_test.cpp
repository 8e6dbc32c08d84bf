/*
 * Pins the Direct3D links' keys and their start-up registration, the Windows counterpart of the
 * back-end's table test. The entries are reached through GetNVENCPlatformSignatures, the same way
 * RegisterNVENCClasses reaches them.
 */
#include "encode/nvenc/nvenc_signatures_win32.h"

#include <gtest/gtest.h>

#include "base/testing/signature_table.h"
#include "encode/nvenc/nvenc_signatures.h"

namespace {

constexpr bool kAtStartUp = true;

// Same order as kNVENCDirectXSignatures: the D3D11 creator, the D3D9 creator, then the D3D9 cast.
const SExpectedSignature kExpectedWindows[] = {
    {"@CT",
     "TSignatureIDString<class NVidiaD3D11DeviceLink,class CCountedPtr<class CDirect3D11Device> const &,"
     "class CCountedPtr<class NVidiaVideoLibrary> const &,class CCountedPtr<class UAbstractHub> const &>::Get",
     kAtStartUp},
    {"@CT",
     "TSignatureIDString<class NVidiaD3D9DeviceLink,class CCountedPtr<class CDirect3D9Device> const &,"
     "class CCountedPtr<class NVidiaVideoLibrary> const &,class CCountedPtr<class UAbstractHub> const &>::Get",
     kAtStartUp},
    {"@DC", "TSignatureIDString<class NVidiaD3D9DeviceLink>::Get", kAtStartUp},
};

TEST(NVENCDirectXSignatures, KeysAreTheLinksTable) {
  ExpectSignatureKeys(GetNVENCPlatformSignatures(), kExpectedWindows);
  ExpectSignatureRegistrations(GetNVENCPlatformSignatures());
}

TEST(NVENCDirectXSignatures, StartUpMakesThem) {
  RegisterNVENCClasses();
  // The 3 counts the platform's start-up rows alone; the back-end's eight are checked apart.
  ExpectStartUpRegistrations(GetNVENCPlatformSignatures(), 3);
}

}  // namespace
