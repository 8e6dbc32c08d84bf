#include "encode/nvenc/nvenc_signatures_win32.h"

#include <gtest/gtest.h>

#include "base/testing/signature_table.h"
#include "encode/nvenc/nvenc_signatures.h"

namespace {

constexpr bool S = true;  // made at start-up

const SExpectedSignature kExpected[] = {
    {"@CT",
     "TSignatureIDString<class NVidiaD3D11DeviceLink,class CCountedPtr<class CDirect3D11Device> const &,"
     "class CCountedPtr<class NVidiaVideoLibrary> const &,class CCountedPtr<class UAbstractHub> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class NVidiaD3D9DeviceLink,class CCountedPtr<class CDirect3D9Device> const &,"
     "class CCountedPtr<class NVidiaVideoLibrary> const &,class CCountedPtr<class UAbstractHub> const &>::Get",
     S},
    {"@DC", "TSignatureIDString<class NVidiaD3D9DeviceLink>::Get", S},
};

TEST(NVENCDirectXSignatures, KeysAreTheLinksTable) {
  ExpectSignatureKeys(GetNVENCPlatformSignatures(), kExpected);
  ExpectSignatureRegistrations(GetNVENCPlatformSignatures());
}

TEST(NVENCDirectXSignatures, StartUpMakesThem) {
  RegisterNVENCClasses();
  ExpectStartUpRegistrations(GetNVENCPlatformSignatures(), 3);
}

}  // namespace
