#include "frames/dxva/dxva_library.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "frames/directx/directx_libraries.h"
#include "frames/dxva/dxva_back_buffers_frame_store.h"
#include "frames/dxva/testing/dxva_fixture.h"
#include "frames/frame_results.h"

namespace {

using DXVALibraryTest = DXVATest;

TEST_F(DXVALibraryTest, ServesTheDXVASurfaceKindsOnly) {
  const CDXVALibraryPtr library(new CDXVALibrary(logger_));
  ASSERT_NE(library->GetModule(), nullptr);
  struct Case {
    CAbstractFrameType type;
    CAbstractFrameSubtype subtype;
    bool served;
  };
  const Case cases[] = {
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoProcessor, true},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoDecoder, true},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9Software, true},
      {kFrameTypeDirect3D9, kFrameSubtypeAny, false},
      {kFrameTypeDirect3D9, kFrameSubtypeDefault, false},
      {kFrameTypeDirect3D11, kFrameSubtypeD3D9VideoDecoder, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(library->IsKind(c.type, c.subtype), c.served) << c.type << "/" << c.subtype;
  }
}

TEST_F(DXVALibraryTest, AHardLinkedLibraryCannotResolveItsEntry) {
  CDXVALibraryPtr library;
  EXPECT_EQ(CDXVALibraryOverModuleCreator::New(library, nullptr, false, logger_),
            kAFNoLookupInHardLinked);
  EXPECT_EQ(library, nullptr);
}

TEST_F(DXVALibraryTest, ALibraryWithoutTheEntryIsRefused) {
  // A system library that lacks DXVA2CreateDirect3DDeviceManager9.
  const MxLibraryHandle module = MxLoadSystemLibrary("version.dll");
  ASSERT_NE(module, nullptr);
  CDXVALibraryPtr library;
  EXPECT_EQ(CDXVALibraryOverModuleCreator::New(
                library, static_cast<CSystemInstanceHandle*>(module), false, logger_),
            kResultCallNotImplemented);
  EXPECT_EQ(library, nullptr);
  MxFreeLibrary(module);
}

TEST_F(DXVALibraryTest, BothLoadingCreatorsMakeALibrary) {
  CDXVALibraryPtr byLogger;
  CDXVALibraryPtr byTag;
  ASSERT_EQ(CDXVALibraryByLoggerCreator::New(byLogger, logger_), kResultSuccess);
  ASSERT_EQ(CDXVALibraryCreator::New(byTag, logger_, CDXVALibrary::kDynamic), kResultSuccess);
  EXPECT_EQ(typeid(*byLogger.Get()), typeid(*byTag.Get()));
  EXPECT_EQ(std::string(byLogger->GetName()), "dxva2.dll");
  EXPECT_EQ(std::string(byTag->GetName()), "dxva2.dll");
}

TEST_F(DXVALibraryTest, LoaderSetLoadsDXVAForItsKindsAndLeavesTheRestToDirectX) {
  const CAbstractFrameLibraryPtr decoder =
      loaders_->FindOrLoadLibrary(kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoDecoder);
  ASSERT_NE(SignatureDynamicCast<CDXVALibrary>(decoder), nullptr) << recorder_->Joined();
  // One library serves all three kinds.
  EXPECT_EQ(loaders_->FindOrLoadLibrary(kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoProcessor), decoder);
  EXPECT_EQ(loaders_->FindOrLoadLibrary(kFrameTypeDirect3D9, kFrameSubtypeD3D9Software), decoder);
  const CAbstractFrameLibraryPtr d3d9 =
      loaders_->FindOrLoadLibrary(kFrameTypeDirect3D9, kFrameSubtypeDefault);
  EXPECT_NE(SignatureDynamicCast<CDirect3D9Library>(d3d9), nullptr);
  EXPECT_EQ(SignatureDynamicCast<CDXVALibrary>(d3d9), nullptr);
}

// Every module spells these keys the same way; they are compared byte for
// byte.
TEST_F(DXVALibraryTest, SignatureKeysAreTheFixedTexts) {
  const struct {
    const char* actual;
    const char* expected;
  } cases[] = {
      {CDXVALibraryCreator::Text(),
       "TSignatureIDString<class CDXVALibrary,class CCountedPtr<class CRelayLogger> const &,enum "
       "CDXVALibrary::_Dynamic>::Get"},
      {CDXVALibraryOverModuleCreator::Text(),
       "TSignatureIDString<class CDXVALibrary,struct _OpaqueInstanceStruct *,bool,class "
       "CCountedPtr<class CRelayLogger> const &>::Get"},
      {CDXVALibraryByLoggerCreator::Text(),
       "TSignatureIDString<class CDXVALibrary,class CCountedPtr<class CRelayLogger> const &>::Get"},
      {CDXVALowLevelDeviceManagerCreator::Text(),
       "TSignatureIDString<class CDXVALowLevelDeviceManager,struct IDirect3DDeviceManager9 *>::Get"},
      {CDXVALowLevelDeviceManagerByRefCreator::Text(),
       "TSignatureIDString<class CDXVALowLevelDeviceManager,struct IDirect3DDeviceManager9 * "
       "&>::Get"},
      {CDXVADeviceManagerCreator::Text(),
       "TSignatureIDString<class CDXVADeviceManager,class CCountedPtr<class CDXVALibrary> const "
       "&,class CCountedPtr<class CDirect3D9Device> const &>::Get"},
      {CDXVABackBuffersFrameStoreCreator::Text(),
       "TSignatureIDString<class CDXVABackBuffersFrameStore,class CCountedPtr<class "
       "CDXVADeviceManager> const &,class CAbstractFrameSpec const &,int,class CCountedPtr<class "
       "CRelayLogger> const &,enum _D3DPOOL>::Get"},
      {CDXVABackBuffersFrameStoreByRefCreator::Text(),
       "TSignatureIDString<class CDXVABackBuffersFrameStore,class CCountedPtr<class "
       "CDXVADeviceManager> const &,class CAbstractFrameSpec &,int &,class CCountedPtr<class "
       "CRelayLogger> const &,enum _D3DPOOL &>::Get"},
      {CDXVADecoderCreator::Text(),
       "TSignatureIDString<class CDXVADecoder,class CCountedPtr<class CDXVADeviceManager> const "
       "&,class CImageTraits const &,int,int,int>::Get"},
      {CDXVAVideoProcessorCreator::Text(),
       "TSignatureIDString<class CDXVAVideoProcessor,class CCountedPtr<class CDXVADeviceManager> "
       "const &,class CImageTraits const &,class CImageTraits const &,int,int,int>::Get"},
      {CDXVALibraryLoaderSetCreator::Text(),
       "TSignatureIDString<class CDXVALibraryLoaderSet,class CCountedPtr<class CRelayLogger> const "
       "&>::Get"},
      {CDXVASpawningDeviceSetCreator::Text(),
       "TSignatureIDString<class CDXVASpawningDeviceSet,class CCountedPtr<class "
       "CDirectXSupportFactory> const &,class CCountedPtr<class CAbstractLibraryLoaderSet> const "
       "&,class CCountedPtr<class CAbstractFrameDeviceSet> const &,bool>::Get"},
      {CDXVASpawningDeviceSetChildCreator::Text(),
       "TSignatureIDString<class CDXVASpawningDeviceSet,class CCountedPtr<class "
       "CDirectXSupportFactory>,class CCountedPtr<class CAbstractLibraryLoaderSet> const &,class "
       "CDXVASpawningDeviceSet *,bool &>::Get"},
      {CDirect3D9FrameOfStoreCreator::Text(),
       "TSignatureIDString<class CDirect3D9Frame,struct IDirect3DSurface9 * &,void * &,enum "
       "_D3DFORMAT &,class CCountedPtr<class CAbstractFrameStore> const &>::Get"},
      {CDirect3D9FrameOverSurfaceByRefCreator::Text(),
       "TSignatureIDString<class CDirect3D9Frame,class CCountedPtr<class CDirect3D9Device> &,struct "
       "IDirect3DSurface9 * &,void * &,class CAbstractFrameSpec const &,enum _D3DFORMAT &>::Get"},
      {CDXVABackBuffersFrameStoreCast::Text(), "TSignatureIDString<class CDXVABackBuffersFrameStore>::Get"},
      {CDXVADeviceManagerCast::Text(), "TSignatureIDString<class CDXVADeviceManager>::Get"},
      {CDXVADecoderCast::Text(), "TSignatureIDString<class CDXVADecoder>::Get"},
      {CDXVAVideoProcessorCast::Text(), "TSignatureIDString<class CDXVAVideoProcessor>::Get"},
      {CDXVALibraryCast::Text(), "TSignatureIDString<class CDXVALibrary>::Get"},
      {CDXVALibraryLoaderSetCast::Text(), "TSignatureIDString<class CDXVALibraryLoaderSet>::Get"},
      {CDXVALowLevelDeviceManagerCast::Text(),
       "TSignatureIDString<class CDXVALowLevelDeviceManager>::Get"},
      {CDXVASpawningDeviceSetCast::Text(), "TSignatureIDString<class CDXVASpawningDeviceSet>::Get"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.actual, c.expected);
}

}  // namespace
