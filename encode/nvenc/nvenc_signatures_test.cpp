/*
 * Pins the back-end's signature table: the exact key texts, their order, and what start-up
 * registration leaves behind. Other modules find creators and casts by these strings, so a changed
 * parameter type or class name shows up here as a changed key.
 */
#include "encode/nvenc/nvenc_signatures.h"

#include <gtest/gtest.h>

#include "base/testing/recording_logger.h"
#include "base/testing/signature_table.h"

namespace {

constexpr bool S = true;  // made at start-up

// The keys spell types with "class" and "enum" and without spaces after commas, whatever compiler
// builds the test. Rows follow the order of kNVENCSignatures.
const SExpectedSignature kExpected[] = {
    {"@CT",
     "TSignatureIDString<class NVidiaVideoEncodingSession,class CCountedPtr<class NVidiaVideoEncoder> const &,"
     "class CImageTraits const &,enum NVidiaVideoEncoder::Preset,enum NVidiaVideoEncoder::Profile,"
     "enum _NV_ENC_LEVEL,enum _NV_ENC_PARAMS_RC_MODE,int,int>::Get",
     S},
    {"@CT", "TSignatureIDString<class NVidiaVideoEncoder,class CCountedPtr<class NVidiaDeviceLink> const &>::Get", S},
    {"@CT",
     "TSignatureIDString<class NVidiaCudaDeviceLink,class CCountedPtr<class CCudaFrameDevice> const &,"
     "class CCountedPtr<class NVidiaVideoLibrary> const &,class CCountedPtr<class UAbstractHub> const &>::Get",
     S},
    {"@CT", "TSignatureIDString<class NVidiaVideoLibrary,class CCountedPtr<class CRelayLogger> const &>::Get", S},
    {"@DC", "TSignatureIDString<class NVidiaVideoEncodingSession>::Get", S},
    {"@DC", "TSignatureIDString<class NVidiaVideoEncoder>::Get", S},
    {"@DC", "TSignatureIDString<class NVidiaCudaDeviceLink>::Get", S},
    {"@DC", "TSignatureIDString<class NVidiaVideoLibrary>::Get", S},
};

TEST(NVENCSignatures, KeysAreTheBackEndsTable) { ExpectSignatureKeys(GetNVENCSignatures(), kExpected); }

TEST(NVENCSignatures, RegistrationsAreFiledUnderTagAndKey) {
  ExpectSignatureRegistrations(GetNVENCSignatures());
}

// The 8 is the size of the back-end's table, all of it marked for start-up; a new start-up row
// raises it.
TEST(NVENCSignatures, StartUpMakesTheCastAndTheNames) {
  RegisterNVENCClasses();
  ExpectStartUpRegistrations(GetNVENCSignatures(), 8);
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF30012u)),
               "NV_ENC_ERR_ENCODER_BUSY (encoder still busy, must retry)");

  // The registered cast finds the library behind a frame library pointer.
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  NVidiaVideoLibraryPtr library;
  ASSERT_EQ(SafeNew(library, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME,
                    CRelayLoggerPtr(recorder.Get())),
            kResultSuccess);
  const CAbstractFrameLibraryPtr plain(library.Get());
  EXPECT_EQ(SignatureDynamicCast<NVidiaVideoLibrary>(plain).Get(), library.Get());
}

}  // namespace
