/*
 * Checks the registrations through which the DirectX back-end's classes are constructed and cast
 * by textual type signature. A literal table fixes the expected tag, text and start-up flag of
 * each registration, and the first tests compare it and the process registry with what the
 * back-end reports. The remaining tests share a fixture that holds a recording logger, a DXGI
 * library and, where the machine has one, an adapter identity. They run creators and casts against
 * real system libraries and look at result codes, dynamic types, loggers, ownership and reference
 * counts. Tests that need an adapter skip themselves when none is enumerated.
 */
#include "frames/directx/directx_signatures.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/system/app_var.h"
#include "base/system/library_loader.h"
#include "base/testing/recording_logger.h"
#include "base/testing/signature_table.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d11_query.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/directx_adapter_id.h"
#include "frames/directx/directx_frame_statics.h"
#include "frames/directx/directx_library_loader_set.h"
#include "frames/directx/directx_spawning_device_set.h"
#include "frames/directx/directx_support_factory.h"
#include "frames/directx/directx_support_window.h"
#include "frames/directx/testing/first_adapter.h"

namespace {

// ---- The keys, byte for byte as every module of the process writes them.

constexpr bool S = true;   // made at start-up
// The flag divides the creators only. All 21 "@DC" rows are S, while the 51 "@CT" rows split into
// 25 S and 26 F.
constexpr bool F = false;  // made on first use

// Each row is a tag, a text and the start-up flag. A "@CT" text names the class to build followed
// by the argument types, a "@DC" text names the class alone. The spelling is part of the key, down
// to class, struct or enum, const, the reference sign and the space in "> >", so changing a
// constructor argument from a const reference to a plain one means a different row. Adjacent
// literals are joined without a separator, so a line break inside a text adds no character.
// CDirect3D11ShaderBlob and CDirect3D11VideoDecoder have a cast row but no creator row.
const SExpectedSignature kExpected[] = {
    {"@CT",
     "TSignatureIDString<class CDXGILibrary,class CCountedPtr<class CRelayLogger> const &,"
     "enum CDXGILibrary::_Dynamic>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDXGILibrary,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDXGILibrary,struct _OpaqueInstanceStruct *,bool,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Library,"
     "class CCountedPtr<class CRelayLogger> const &,"
     "enum CDirect3D11Library::_Dynamic>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Library,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Library,struct _OpaqueInstanceStruct *,bool,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Library,"
     "class CCountedPtr<class CRelayLogger> const &,enum CDirect3D9Library::_Dynamic>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Library,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Library,struct _OpaqueInstanceStruct *,bool,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirectXAdapterID,enum CAbstractGPUManufacturer const &,"
     "char const *,struct DXGI_ADAPTER_DESC const &,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirectXAdapterID,enum CAbstractGPUManufacturer,"
     "char const (&)[13],struct DXGI_ADAPTER_DESC &,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Adapter,"
     "class CCountedPtr<class CDirectXAdapterID> const &,"
     "class CCountedPtr<class CDirect3D9Library> const &,enum _D3DDEVTYPE>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Adapter,"
     "class CCountedPtr<class CDirectXAdapterID> &,"
     "class CCountedPtr<class CDirect3D9Library> &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Device,"
     "class CCountedPtr<class CDirect3D9Adapter> const &,"
     "class CCountedPtr<class CDirectXSupportWindow> const &,int,int,int,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Device,struct IDirect3DDevice9 *,"
     "class CCountedPtr<class CDirectXAdapterID> const &,"
     "class CCountedPtr<class CDirect3D9Adapter> const &,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Device,struct IDirect3DDevice9Ex *,"
     "class CCountedPtr<class CDirectXAdapterID> const &,"
     "class CCountedPtr<class CDirect3D9Adapter> const &,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Device,"
     "class CCountedPtr<class CDirect3D9Adapter> &,"
     "class CCountedPtr<class CDirectXSupportWindow> &,int,int,int>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Device,"
     "class CCountedPtr<class CDirect3D11Library> const &,"
     "class CCountedPtr<class CDirectXAdapterID> const &,"
     "class CCountedPtr<class CDXGILibrary> const &,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Device,struct ID3D11Device *,"
     "class CCountedPtr<class CDirectXAdapterID> const &,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Device,"
     "class CCountedPtr<class CDirect3D11Library> &,"
     "class CCountedPtr<class CDirectXAdapterID> &,"
     "class CCountedPtr<class CDXGILibrary> &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirectXSupportWindow,struct HWND__ *,bool>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirectXSupportWindow>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirectXLibraryLoaderSet,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirectXSpawningDeviceSet,"
     "class CCountedPtr<class CDirectXSupportFactory> const &,"
     "class CCountedPtr<class CAbstractLibraryLoaderSet> const &,"
     "class CCountedPtr<class CAbstractFrameDeviceSet> const &,bool>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirectXSpawningDeviceSet,"
     "class CCountedPtr<class CDirectXSupportFactory>,"
     "class CCountedPtr<class CAbstractLibraryLoaderSet> const &,"
     "class CDirectXSpawningDeviceSet *,bool &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Frame,"
     "class CCountedPtr<class CDirect3D11Device> const &,"
     "class CAbstractFrameSpec const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Frame,"
     "class CCountedPtr<class CDirect3D11Device> const &,struct ID3D11Texture2D *,"
     "class CAbstractFrameSpec const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Frame,"
     "class CCountedPtr<class CAbstractFrameStore> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Frame,class CDirect3D11Device *,"
     "class CAbstractFrameSpec const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Frame,"
     "class CCountedPtr<class CAbstractFrameStore> &,struct _GUID &,int &,"
     "struct ID3D11Texture2D * &,struct IDXGIResource1 * &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Frame,"
     "class CCountedPtr<class CAbstractFrameStore> &,struct _GUID &,int &,"
     "struct ID3D11Texture2D * &,struct IDXGIResource1 * &,void *,void * &,"
     "char const *>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Frame,"
     "class CCountedPtr<class CDirect3D11Device> &,struct ID3D11Texture2D * &,"
     "class TLockedPtr<class CCountedPtr<class CAbstractFrame>,"
     "struct CAbstractAliasingPars,0> >::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Frame,"
     "class CCountedPtr<class CDirect3D11Device> &,"
     "class TLockedPtr<class CCountedPtr<class CAbstractFrame>,"
     "struct CAbstractAliasingPars,0> >::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect2D1Context,class CCountedPtr<class CDirect3D11Device> const &,"
     "class std::function<long __cdecl(struct ID2D1Factory1 *)>,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect2D1Context,struct ID2D1DeviceContext *,"
     "class CCountedPtr<class CDirectXAdapterID> const &,"
     "class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT", "TSignatureIDString<class CDirect2D1Context,class CCountedPtr<class CDirect3D11Device> &>::Get", F},
    {"@CT",
     "TSignatureIDString<class CDirect2D1Frame,class CCountedPtr<class CDirect2D1Context> const &,"
     "class CAbstractFrameSpec const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect2D1Frame,class CCountedPtr<class CDirect2D1Context> const &,"
     "class CImageTraits const &,enum D2D1_BITMAP_OPTIONS,enum D2D1_ALPHA_MODE,float,float,"
     "void const *>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect2D1Frame,class CCountedPtr<class CDirect2D1Context> const &,"
     "struct ID2D1Bitmap1 *>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect2D1Frame,class CCountedPtr<class CAbstractFrameStore> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect2D1Frame,class CDirect2D1Context *,"
     "class CAbstractFrameSpec const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Frame,"
     "class CCountedPtr<class CDirect3D9Device> const &,"
     "class CAbstractFrameSpec const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Frame,"
     "class CCountedPtr<class CDirect3D9Device> const &,struct IDirect3DSurface9 *,void *,"
     "class CAbstractFrameSpec const &,enum _D3DFORMAT>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Frame,"
     "class CCountedPtr<class CAbstractFrameStore> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Frame,class CDirect3D9Device *,"
     "class CAbstractFrameSpec const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Frame,"
     "class CCountedPtr<class CDirect3D9Device> &,"
     "class TLockedPtr<class CCountedPtr<class CAbstractFrame>,"
     "struct CAbstractAliasingPars,0> >::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11CommonTransform,class CDirect3D11Device *,"
     "class CCountedPtr<class CAbstractFrameDeviceModulePars> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11ComputeShader,class CDirect3D11Device *,"
     "class CCountedPtr<class CDirect3D11ShaderModulePars> &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11RenderShaders,class CDirect3D11Device *,"
     "class CCountedPtr<class CDirect3D11ShaderModulePars> &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D11Query,class CDirect3D11Device *,"
     "class CCountedPtr<class CAbstractFrameDeviceModulePars> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CDirect3D9Query,class CDirect3D9Device *,"
     "class CCountedPtr<class CAbstractFrameDeviceModulePars> const &>::Get",
     F},
    {"@DC", "TSignatureIDString<class CDXGILibrary>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect2D1Context>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect2D1Frame>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D11CommonTransform>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D11ComputeShader>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D11Library>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D11Query>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D11RenderShaders>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D11ShaderBlob>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D11VideoDecoder>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D9Adapter>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D9Library>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D9Query>::Get", S},
    {"@DC", "TSignatureIDString<class CDirectXLibraryLoaderSet>::Get", S},
    {"@DC", "TSignatureIDString<class CDirectXSpawningDeviceSet>::Get", S},
    {"@DC", "TSignatureIDString<class CDirectXSupportWindow>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D11Device>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D11Frame>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D9Device>::Get", S},
    {"@DC", "TSignatureIDString<class CDirect3D9Frame>::Get", S},
    {"@DC", "TSignatureIDString<class CDirectXAdapterID>::Get", S},
};

TEST(DirectXSignatures, KeysAreTheBackEndsTable) {
  // This pins the texts themselves. A renamed class or an altered argument list on either side
  // shows up here, before the later tests exercise what the keys lead to.
  ExpectSignatureKeys(GetDirectXSignatures(), kExpected);
}

// The support window's one text is a creator and a cast that never answer
// each other's function.
TEST(DirectXSignatures, RegistrationsAreFiledUnderTagAndKey) {
  ExpectSignatureRegistrations(GetDirectXSignatures());
  // A creator without arguments has nothing to list after the class name, so its text shrinks to
  // the text of the cast: both are "TSignatureIDString<class CDirectXSupportWindow>::Get". It is
  // the only text in the table that occurs under both tags, which makes it the one case where the
  // tag alone keeps two registrations apart.
  EXPECT_STREQ(CDirectXSupportWindowDefaultCreator::Text(), TDirectXCast<CDirectXSupportWindow>::Text());
  EXPECT_NE(CDirectXSupportWindowDefaultCreator::Get().GetEntry(),
            TDirectXCast<CDirectXSupportWindow>::Get().GetEntry());
  // Equal texts must still lead to different functions. If lookup ignored the tag, one of these
  // two checks would receive the other kind of function, and calling it with the wrong signature
  // would be undefined behaviour.
  EXPECT_EQ(CDirectXSupportWindowDefaultCreator::FindMainCreator(),
            &CDirectXSupportWindowDefaultCreator::Create);
  EXPECT_EQ(TDirectXCast<CDirectXSupportWindow>::FindMainCast(),
            &TDirectXCast<CDirectXSupportWindow>::Cast);
}

// After the back-end's start-up step the process registry holds every
// start-up registration.
TEST(DirectXSignatures, StartUpMakesTheCastsAndTheOwnConstructorsCreators) {
  // The step has to run before the registry is examined, and the test calls it itself so that it
  // does not depend on another test having done so.
  InitDirectXFrameStatics();
  // The count is the number of S rows in kExpected: 25 creators plus 21 casts make 46. Adding or
  // removing a start-up row, or turning an F into an S, means changing this number as well.
  ExpectStartUpRegistrations(GetDirectXSignatures(), 46);
}

// ---- Creators: each builds its class from its argument list.

class DirectXCreatorsTest : public testing::Test {
 protected:
  // The library must exist before the adapter search, which dereferences dxgi_. A failed ASSERT
  // here returns from SetUp, and GoogleTest then does not run the test body. An adapter that
  // cannot be found is no failure: adapterID_ may be null afterwards, and a test that needs it has
  // to ask with REQUIRE_ADAPTER first.
  void SetUp() override {
    ASSERT_EQ(CDXGILibraryCreator::New(dxgi_, logger_, CDXGILibrary::kDynamic), kResultSuccess);
    adapterID_ = FindFirstDXGIAdapter(*dxgi_, "GPU", logger_);
  }

  // Members are initialised in the order of declaration, and logger_ is built from
  // recorder_.Get(), so recorder_ has to stay in front of it. The recorder is kept as a separate
  // pointer so that failure messages can print what was logged.
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CDXGILibraryPtr dxgi_;
  CDirectXAdapterIDPtr adapterID_;
};

#undef REQUIRE_ADAPTER
// This is a macro and not a helper function because GTEST_SKIP returns from the function it stands
// in. Inside a helper it would leave only the helper, and the test body would go on with a null
// adapterID_.
#define REQUIRE_ADAPTER() \
  if (adapterID_ == nullptr) GTEST_SKIP() << "DXGI enumerates no adapter here"

// The keys without a tag make the same library as those with one; the
// module creators wrap a module that is loaded already.
TEST_F(DirectXCreatorsTest, LibrariesWithAndWithoutTagAndOverAModule) {
  // One row per library. The members are plain function pointers, which lambdas without captures
  // convert to, and all three return the common base pointer so that a single loop can check
  // libraries of different classes.
  struct Case {
    const char* file;
    CAbstractFrameLibraryPtr (*withTag)(const CRelayLoggerPtr&);
    CAbstractFrameLibraryPtr (*loading)(const CRelayLoggerPtr&);
    CAbstractFrameLibraryPtr (*overModule)(CSystemInstanceHandle*, const CRelayLoggerPtr&);
  };
  // The lambdas drop the result code of New. A failed construction leaves the local pointer empty,
  // so it reaches the loop as a null library and is caught by the ASSERT_NE checks there.
  const Case cases[] = {
      {"dxgi.dll",
       [](const CRelayLoggerPtr& logger) {
         CDXGILibraryPtr made;
         CDXGILibraryCreator::New(made, logger, CDXGILibrary::kDynamic);
         // The base pointer takes a reference of its own, so the library survives when the local
         // pointer goes out of scope on return.
         return CAbstractFrameLibraryPtr(made.Get());
       },
       [](const CRelayLoggerPtr& logger) {
         CDXGILibraryPtr made;
         CDXGILibraryLoadingCreator::New(made, logger);
         return CAbstractFrameLibraryPtr(made.Get());
       },
       [](CSystemInstanceHandle* module, const CRelayLoggerPtr& logger) {
         CDXGILibraryPtr made;
         // The false says that the new object does not own the module, which the loop later
         // confirms through IsOwned().
         CDXGILibraryOverModuleCreator::New(made, module, false, logger);
         return CAbstractFrameLibraryPtr(made.Get());
       }},
      {"d3d9.dll",
       [](const CRelayLoggerPtr& logger) {
         CDirect3D9LibraryPtr made;
         CDirect3D9LibraryCreator::New(made, logger, CDirect3D9Library::kDynamic);
         return CAbstractFrameLibraryPtr(made.Get());
       },
       [](const CRelayLoggerPtr& logger) {
         CDirect3D9LibraryPtr made;
         CDirect3D9LibraryLoadingCreator::New(made, logger);
         return CAbstractFrameLibraryPtr(made.Get());
       },
       [](CSystemInstanceHandle* module, const CRelayLoggerPtr& logger) {
         CDirect3D9LibraryPtr made;
         CDirect3D9LibraryOverModuleCreator::New(made, module, false, logger);
         return CAbstractFrameLibraryPtr(made.Get());
       }},
      {"d3d11.dll",
       [](const CRelayLoggerPtr& logger) {
         CDirect3D11LibraryPtr made;
         CDirect3D11LibraryCreator::New(made, logger, CDirect3D11Library::kDynamic);
         return CAbstractFrameLibraryPtr(made.Get());
       },
       [](const CRelayLoggerPtr& logger) {
         CDirect3D11LibraryPtr made;
         CDirect3D11LibraryLoadingCreator::New(made, logger);
         return CAbstractFrameLibraryPtr(made.Get());
       },
       [](CSystemInstanceHandle* module, const CRelayLoggerPtr& logger) {
         CDirect3D11LibraryPtr made;
         CDirect3D11LibraryOverModuleCreator::New(made, module, false, logger);
         return CAbstractFrameLibraryPtr(made.Get());
       }},
  };
  for (const Case& c : cases) {
    // Adds the file name to every failure message of this round, since the checks below are the
    // same lines for all three libraries.
    SCOPED_TRACE(c.file);
    const CAbstractFrameLibraryPtr withTag = c.withTag(logger_);
    const CAbstractFrameLibraryPtr loading = c.loading(logger_);
    ASSERT_NE(withTag, nullptr) << recorder_->Joined();
    ASSERT_NE(loading, nullptr) << recorder_->Joined();
    // Dereferencing matters here. Both variables have the same static type, and only typeid on the
    // object itself gives the class that was really built. The null checks above must come first,
    // because typeid on a dereferenced null pointer to a polymorphic class throws std::bad_typeid.
    EXPECT_EQ(typeid(*withTag.Get()), typeid(*loading.Get()));
    EXPECT_STREQ(withTag->GetName(), c.file);
    EXPECT_STREQ(loading->GetName(), c.file);
    // A library that loaded its module owns it. This is the counterpart of the check on the
    // wrapper below, where the same module is held without ownership.
    EXPECT_TRUE(loading->IsOwned());
    EXPECT_EQ(loading->GetLogger(), logger_);

    // The module is borrowed from the loading library, which is declared earlier in the same scope
    // and is therefore destroyed after the wrapper. The wrapper never outlives the object its
    // module came from.
    const MxLibraryHandle module = loading->GetModule();
    const CAbstractFrameLibraryPtr wrapped =
        c.overModule(static_cast<CSystemInstanceHandle*>(module), logger_);
    ASSERT_NE(wrapped, nullptr) << recorder_->Joined();
    EXPECT_EQ(typeid(*wrapped.Get()), typeid(*loading.Get()));
    // Same module handle, same class, different ownership: the wrapper has to refer to the module
    // it was given and must not report it as its own.
    EXPECT_EQ(wrapped->GetModule(), module);
    EXPECT_FALSE(wrapped->IsOwned());
  }
}

TEST_F(DirectXCreatorsTest, AdapterIdentitiesKeepTheirDescription) {
  // Braces zero the whole structure, so the fields that are not set below hold defined values. The
  // variable stays non-const because the key of the unnamed creator lists DXGI_ADAPTER_DESC & and
  // not a const reference.
  DXGI_ADAPTER_DESC description{};
  description.VendorId = 0x10DE;
  description.AdapterLuid.LowPart = 0x1234;
  CDirectXAdapterIDPtr unnamed;
  // The key of this creator lists the name as char const (&)[13], the exact type of this literal:
  // twelve characters and the terminating null. A literal of another length has another array type
  // and would not match that key.
  ASSERT_EQ(CDirectXAdapterIDUnnamedCreator::New(unnamed, kGPUManufacturerUnknown, "<UnnamedGPU>",
                                                 description, logger_),
            kResultSuccess);
  EXPECT_STREQ(unnamed->GetName(), "<UnnamedGPU>");
  EXPECT_EQ(unnamed->GetLUID().LowPart, 0x1234u);

  // The general creator's key lists a const reference to the manufacturer and a plain char const *
  // name, hence the named constant and the pointer variable instead of the value and the literal
  // used above.
  const CAbstractGPUManufacturer maker = kGPUManufacturerNVIDIA;
  const char* name = "Named";
  CDirectXAdapterIDPtr named;
  ASSERT_EQ(CDirectXAdapterIDCreator::New(named, maker, name, description, logger_), kResultSuccess);
  EXPECT_STREQ(named->GetName(), "Named");
  EXPECT_EQ(named->GetManufacturer(), kGPUManufacturerNVIDIA);
  // The two identities differ in name and manufacturer but were made from the same description.
  // They still count as the same adapter, so neither the name nor the manufacturer may enter the
  // comparison.
  EXPECT_TRUE(named->IsSameAdapter(unnamed.Get()));
}

// The spawning set's creators add what their keys leave out: the hardware
// device type, an empty logger (a device then logs on its library's).
TEST_F(DirectXCreatorsTest, SpawningCreatorsAddTheDeviceTypeAndNoLogger) {
  // Must stand before the first use of adapterID_, which both spawn creators below receive.
  REQUIRE_ADAPTER();
  CDirect3D11LibraryPtr d3d11;
  ASSERT_EQ(CDirect3D11LibraryLoadingCreator::New(d3d11, logger_), kResultSuccess);
  CDirect3D11DevicePtr device;
  // Three arguments go in, while the start-up creator's key for the same class has a fourth, the
  // logger. The spawn creator supplies an empty one, and the next check shows the effect: the
  // device reports the logger of d3d11, which was made with logger_.
  ASSERT_EQ(CDirect3D11DeviceSpawnCreator::New(device, d3d11, adapterID_, dxgi_), kResultSuccess)
      << recorder_->Joined();
  EXPECT_EQ(device->GetLogger(), d3d11->GetLogger());
  // Compares adapters by identity and not by pointer, so the device is free to hold a
  // CDirectXAdapterID object other than the one passed in.
  EXPECT_TRUE(adapterID_->IsSameAdapter(device->GetAdapterID().Get()));

  CDirect3D9LibraryPtr d3d9;
  ASSERT_EQ(CDirect3D9LibraryLoadingCreator::New(d3d9, logger_), kResultSuccess);
  CDirect3D9AdapterPtr adapter;
  // The code is kept in a variable because two outcomes are acceptable. Success goes on to the
  // device type check, kResultFail is taken as an adapter Direct3D 9 does not list and skips the
  // rest, and any other code fails the test. The Direct3D 11 checks above have run by then, and a
  // failure among them still counts despite the skip.
  const UlqResult code = CDirect3D9AdapterHardwareCreator::New(adapter, adapterID_, d3d9);
  if (code == kResultFail) {
    GTEST_SKIP() << "the Direct3D 9 runtime does not list the DXGI adapter's LUID here";
  }
  ASSERT_EQ(code, kResultSuccess) << recorder_->Joined();
  // No device type was passed to the creator, so the hardware type found here can only have come
  // from the creator itself.
  EXPECT_EQ(adapter->GetDeviceType(), D3DDEVTYPE_HAL);
}

// A failed construction reports its code and leaves the target as it was.
TEST_F(DirectXCreatorsTest, AFailedConstructionLeavesTheTargetAlone) {
  // Two pointers share this window object from the next line on, so its count can later tell
  // whether the replaced target let go of its reference.
  const CDirectXSupportWindowPtr before(new CDirectXSupportWindow(nullptr, false));
  CDirectXSupportWindowPtr window = before;
  CDirect3D11LibraryPtr noLibrary;
  CDirectXAdapterIDPtr noAdapter;
  CDXGILibraryPtr noDXGI;
  CDirect3D11DevicePtr device;
  // All three inputs are empty, so there is nothing to build a device from. The failure has to
  // arrive as a result code, with the target still null.
  EXPECT_EQ(CDirect3D11DeviceSpawnCreator::New(device, noLibrary, noAdapter, noDXGI), kResultFail);
  EXPECT_EQ(device, nullptr);

  // Success replaces the old object, which is released after the new one is
  // referenced.
  ASSERT_EQ(CDirectXSupportWindowDefaultCreator::New(window), kResultSuccess);
  // Since before keeps the old object alive, the new one cannot be allocated at the same address,
  // and unequal pointers prove that a new object was made.
  EXPECT_NE(window, before);
  EXPECT_EQ(window->GetReferenceCount(), 1);
  // The old object went from two references to one: window gave up its share and before still
  // holds the other. A count of 2 here would mean a leaked reference, and the new object's count
  // of 1 above shows that the creator kept none for itself.
  EXPECT_EQ(before->GetReferenceCount(), 1);
  EXPECT_FALSE(window->IsOwned());
}

// ---- Casts: each accepts its class (and its subclasses) only.

TEST_F(DirectXCreatorsTest, CastsAcceptTheirClassOnly) {
  CDirect3D11LibraryPtr d3d11;
  ASSERT_EQ(CDirect3D11LibraryLoadingCreator::New(d3d11, logger_), kResultSuccess);
  // The count is taken as a baseline and compared relatively, so the test does not depend on how
  // many references a new library starts with.
  const int32_t before = d3d11->GetReferenceCount();
  const CAbstractFrameLibraryPtr asLibrary(d3d11.Get());
  // The static type is the base library pointer, so only the dynamic class can decide. The same
  // pointer is refused as a DXGI library and accepted as a Direct3D 11 library on the next line.
  EXPECT_EQ(SignatureDynamicCast<CDXGILibrary>(asLibrary), nullptr);
  EXPECT_EQ(SignatureDynamicCast<CDirect3D11Library>(asLibrary), d3d11);
  EXPECT_EQ(SignatureDynamicCast<CDXGILibrary>(CAbstractFrameLibraryPtr(dxgi_.Get())), dxgi_);
  // Each cast result is a temporary that dies at the end of its statement. A cast that added a
  // reference without giving it back would raise the count above before + 1, a cast that released
  // too much would lower it.
  EXPECT_EQ(d3d11->GetReferenceCount(), before + 1);  // asLibrary's; the casts' are gone

  // The cast function itself, and an empty pointer.
  CCountedObject* object = d3d11.Get();
  // Called directly, the cast function takes and returns raw pointers. A wrong class gives null,
  // the right class gives the object, and a null input gives null, so callers need no check before
  // calling it.
  EXPECT_EQ(TDirectXCast<CDXGILibrary>::FindMainCast()(object), nullptr);
  EXPECT_EQ(TDirectXCast<CDirect3D11Library>::FindMainCast()(object), d3d11.Get());
  EXPECT_EQ(TDirectXCast<CDirect3D11Library>::FindMainCast()(nullptr), nullptr);
  EXPECT_EQ(SignatureDynamicCast<CDirect3D11Device>(CAbstractFrameDevicePtr()), nullptr);

  // A spawning set is a device set and a device, but no Direct3D device.
  const CDirectXSpawningDeviceSetPtr set(new CDirectXSpawningDeviceSet(nullptr, nullptr, nullptr, false));
  const CAbstractFrameDevicePtr asDevice(set.Get());
  EXPECT_EQ(SignatureDynamicCast<CDirect3D11Device>(asDevice), nullptr);
  EXPECT_EQ(SignatureDynamicCast<CDirect3D9Device>(asDevice), nullptr);
  // The same pointer that both Direct3D casts refused is accepted for its real class, so those
  // refusals came from the class and not from an unusable pointer.
  EXPECT_EQ(SignatureDynamicCast<CDirectXSpawningDeviceSet>(asDevice), set);
}

}  // namespace
