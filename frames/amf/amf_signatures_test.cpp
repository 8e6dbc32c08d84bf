#include "frames/amf/amf_signatures.h"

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
     "TSignatureIDString<class CAMFConversionSession,class CCountedPtr<class CAMFContext> const &,"
     "enum amf::AMF_MEMORY_TYPE,class CImageTraits const &,class CImageTraits const &,"
     "enum AMF_VIDEO_CONVERTER_COLOR_PROFILE_ENUM>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CAMFEncodingSessionH265,class CCountedPtr<class CAMFContext> const &,"
     "class CImageTraits const &,enum AMF_VIDEO_ENCODER_HEVC_TIER_ENUM,enum AMF_VIDEO_ENCODER_LEVEL_ENUM,"
     "enum AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_ENUM,int>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CAMFEncodingSessionH264,class CCountedPtr<class CAMFContext> const &,"
     "class CImageTraits const &,enum AMF_VIDEO_ENCODER_PROFILE_ENUM,int,enum AMF_VIDEO_ENCODER_SCANTYPE_ENUM,"
     "enum AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD_ENUM,int,int>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CATISpawningDeviceSet,class CCountedPtr<class CAbstractSupportFactory> const &,"
     "class CCountedPtr<class CAbstractLibraryLoaderSet> const &,"
     "class CCountedPtr<class CAbstractFrameDeviceSet> const &,bool>::Get",
     S},
    {"@CT", "TSignatureIDString<class CATILibraryLoaderSet,class CCountedPtr<class CRelayLogger> const &>::Get", S},
    {"@CT", "TSignatureIDString<class CAMFFrame,class CAMFContext *,class CAbstractFrameSpec const &>::Get", S},
    {"@CT", "TSignatureIDString<class CAMFLibrary,class CCountedPtr<class CRelayLogger> const &>::Get", S},
    {"@CT",
     "TSignatureIDString<class CAMFFrame,class CCountedPtr<class CAMFContext> const &,"
     "class CAbstractFrameSpec const &>::Get",
     F},
    {"@CT", "TSignatureIDString<class CAMFFrame,class CCountedPtr<class CAbstractFrameStore> const &>::Get", F},
    {"@CT",
     "TSignatureIDString<class CAMFFrame,class CCountedPtr<class CAMFContext> const &,class CAbstractFrameSpec &,"
     "class amf::AMFSurface * &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CAMFFrame,class CCountedPtr<class CAMFContext>,class CAbstractFrameSpec &,"
     "class amf::AMFSurface * &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CATISpawningDeviceSet,class CCountedPtr<class CAbstractSupportFactory> const &,"
     "class CCountedPtr<class CAbstractLibraryLoaderSet> const &,class CATISpawningDeviceSet *,bool &>::Get",
     F},
    {"@DC", "TSignatureIDString<class CATISpawningDeviceSet>::Get", S},
    {"@DC", "TSignatureIDString<class CATILibraryLoaderSet>::Get", S},
    {"@DC", "TSignatureIDString<class CAMFConversionSession>::Get", S},
    {"@DC", "TSignatureIDString<class CAMFEncodingSessionH265>::Get", S},
    {"@DC", "TSignatureIDString<class CAMFEncodingSessionH264>::Get", S},
    {"@DC", "TSignatureIDString<class CAMFEncodingSession>::Get", S},
    {"@DC", "TSignatureIDString<class CAMFFrame>::Get", S},
    {"@DC", "TSignatureIDString<class CAMFLibrary>::Get", S},
};

TEST(AMFSignatures, KeysAreTheBackEndsTable) { ExpectSignatureKeys(GetAMFSignatures(), kExpected); }

TEST(AMFSignatures, RegistrationsAreFiledUnderTagAndKey) { ExpectSignatureRegistrations(GetAMFSignatures()); }

TEST(AMFSignatures, StartUpMakesTheCastsAndTheStartUpCreators) {
  RegisterAMFClasses();
  ExpectStartUpRegistrations(GetAMFSignatures(), 15);
  // The result names are part of the start-up step.
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF60019u)),
               "AMF_INPUT_FULL (by SubmitInput if input queue is full)");
}

}  // namespace
