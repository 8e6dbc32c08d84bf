/*
 * Checks the interop signature registrations against a written-out list of keys, then exercises
 * the cast and creator templates behind such keys with two probe classes of its own. Each row of
 * the list pairs a tag and a key with a flag that says whether the start-up step makes the
 * registration or the first use does. The table tests hand GetInteropSignatures to shared helpers,
 * and the start-up test runs the registration step before it looks. The last two tests cover
 * behaviour rather than names: threads racing for one cast registration, and a constructor failing
 * in known ways through New, the raw dispatch and SafeNew.
 */
#include "frames/interop/interop_signatures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "base/system/app_var.h"
#include "base/testing/signature_table.h"
#include "base/testing/test_sync.h"

// A class of this test alone, so that its cast is registered by nobody else.
class CInteropSignatureProbe : public virtual CCountedObject {};

// Made through a creator of this test alone; its constructor fails as told:
// 0 succeeds, 1 throws int 0, 2 std::bad_alloc, 3 a std::exception, other
// values are thrown as they are.
class CInteropCreatorProbe : public virtual CCountedObject {
 public:
  // The member is set before the switch runs, so a throw leaves with the base and mValue already
  // built and the language destroys both on the way out. Case 1 throws a plain int zero on
  // purpose: passed on as a code it would read as success, so the creators have to turn it into a
  // failure.
  explicit CInteropCreatorProbe(int32_t failure) : mValue(0x5A5A5A5A) {
    switch (failure) {
      case 0: return;
      case 1: throw 0;
      case 2: throw std::bad_alloc();
      case 3: throw std::exception();
      default: throw failure;
    }
  }
  // A marker that the test reads back from storage it filled with another pattern, which shows
  // that the constructor really ran in that block.
  int32_t mValue;
};

namespace {

// ---- The keys, byte for byte as every module of the process writes them,
// in the order the start-up step registers them.

constexpr bool S = true;   // made at start-up
constexpr bool F = false;  // made on first use

// Pasted into the keys by the joining of adjacent string literals. It holds no comma or angle
// bracket of the enclosing key, so the neighbouring literals must supply them, as in
// "...FrameDevice," LOGGER ">::Get".
#define LOGGER "class CCountedPtr<class CRelayLogger> const &"

// Holds 54 rows: 20 creators made at start-up, 16 creators made on first use, and 18 casts, which
// are made at start-up as well. A class can have several "@CT" rows, because the argument types
// are part of the key: "const &" against "&", or "char const *" against "char (&)[1024]", gives a
// different key and so a different registration. Casts carry no arguments and appear once for a
// class. The text has to match to the last space, so changing an argument type of a creator means
// changing its row too.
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
     "TSignatureIDString<class CInteropAliasedCudaFrame,class CCountedPtr<class CInteropCudaFrameDevice> const &,"
     "class TLockedPtr<class CCountedPtr<class CAbstractFrame>,struct CAbstractAliasingPars,0> const &,"
     "enum CAbstractFrameMapMode const &,struct CUstream_st *>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropCudaMappedResource,class CCountedPtr<class CInteropCudaFrameDevice> const &,"
     "class CInteropCudaResourceSpec const &,enum CAbstractFrameMapMode const &,struct CUstream_st *>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropDirect3D11CudaFrameDevice,class CCountedPtr<class CDirect3D11Device> const &,"
     "class CCountedPtr<class CInteropDirectXCudaAdapterID> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropDirect3D9CudaFrameDevice,class CCountedPtr<class CDirect3D9Device> const &,"
     "class CCountedPtr<class CInteropDirectXCudaAdapterID> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropCudaFrameDevice,class CCountedPtr<class CInteropDirectXCudaAdapterID> const &,"
     "class CInteropCudaResourceSpec const &>::Get",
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
     "TSignatureIDString<class CInteropDirectXAMFContext,class CCountedPtr<class CAMFLibrary> const &,"
     "class CCountedPtr<class CDirect3D9Device> const &,class CCountedPtr<class CDirect3D11Device> const &," LOGGER
     ",bool>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropDirect3D11AMFContext,class CCountedPtr<class CAMFLibrary> const &,"
     "class CCountedPtr<class CDirect3D11Device> const &," LOGGER ">::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CInteropDirect3D9AMFContext,class CCountedPtr<class CAMFLibrary> const &,"
     "class CCountedPtr<class CDirect3D9Device> const &," LOGGER ">::Get",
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
    {"@CT",
     "TSignatureIDString<class CInteropAliasedCudaFrame,class CCountedPtr<class CInteropCudaFrameDevice> &,"
     "class TLockedPtr<class CCountedPtr<class CAbstractFrame>,struct CAbstractAliasingPars,0> &,"
     "enum CAbstractFrameMapMode const &,struct CUstream_st *>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CInteropDirect3D11CudaFrameDevice,class CCountedPtr<class CDirect3D11Device> &,"
     "class CCountedPtr<class CInteropDirectXCudaAdapterID> &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CInteropDirect3D9CudaFrameDevice,class CCountedPtr<class CDirect3D9Device> &,"
     "class CCountedPtr<class CInteropDirectXCudaAdapterID> &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CInteropDirectXAMFContext,class CCountedPtr<class CAMFLibrary> &,"
     "class CCountedPtr<class CDirect3D9Device> &,class CCountedPtr<class CDirect3D11Device> &," LOGGER
     ",bool>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CInteropDirect3D11AMFContext,class CCountedPtr<class CAMFLibrary> &,"
     "class CCountedPtr<class CDirect3D11Device> &," LOGGER ">::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CInteropDirect3D9AMFContext,class CCountedPtr<class CAMFLibrary> &,"
     "class CCountedPtr<class CDirect3D9Device> &," LOGGER ">::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CAMFFrame,class CCountedPtr<class CAMFContext> const &,class CAbstractFrameSpec &,"
     "class amf::AMFSurface * &,class TLockedPtr<class CCountedPtr<class CAbstractFrame>,struct CAbstractAliasingPars,0> const &>::Get",
     F},
    {"@DC", "TSignatureIDString<class UInteropHub>::Get", S},
    {"@DC", "TSignatureIDString<class UInteropStatics>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropSpawningDeviceSet>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropSupportFactory>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropLibraryLoaderSet>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropCudaDirectXIntelAdapterID>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropAliasedCudaFrame>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropCudaMappedResource>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropDirect3D11CudaFrameDevice>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropDirect3D9CudaFrameDevice>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropCudaFrameDevice>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropDirectXCudaAdapterID>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropDirectXIntelAdapterID>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropDirectXAMFContext>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropDirect3D11AMFContext>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropDirect3D9AMFContext>::Get", S},
    {"@DC", "TSignatureIDString<class CInteropDirectXATIAdapterID>::Get", S},
    {"@DC", "TSignatureIDString<class CIntelAdapterID>::Get", S},
};

#undef LOGGER

TEST(InteropSignatures, KeysAreTheBackEndsTable) {
  // The span carries the array's length, so a row added to the list is compared without a count to
  // update here.
  ExpectSignatureKeys(GetInteropSignatures(), std::span<const SExpectedSignature>(kExpected));
}

TEST(InteropSignatures, RegistrationsAreFiledUnderTagAndKey) {
  ExpectSignatureRegistrations(GetInteropSignatures());
}

TEST(InteropSignatures, StartUpMakesTheCastsAndTheStartUpCreators) {
  // Has to run before the check, since the expectation is about what this step leaves behind.
  RegisterInteropSignatureIDs();
  // The 38 is the number of rows flagged S: 20 creators and 18 casts. The 16 rows flagged F are
  // not part of it. Adding a start-up row to the list means raising this number as well.
  ExpectStartUpRegistrations(GetInteropSignatures(), 38);
}

// Threads that reach one getter first at the same time get one registration:
// one record is filed under the key, and every caller sees it filled.
TEST(InteropSignatures, ConcurrentFirstCallersShareOneRegistration) {
  using Probe = TInteropCast<CInteropSignatureProbe>;
  // Used for the latch, the result slots and the threads alike. The three must agree: with fewer
  // threads than the latch expects, those that arrived would wait for good.
  constexpr int kThreads = 8;
  // Holds the threads back until the last one has arrived, so that they call the getter as nearly
  // together as possible. Without it the first thread could finish before the next one starts, and
  // nothing would race.
  CTestLatch start(kThreads);
  // Sized before the threads start and never resized after, so each thread can write its own slot
  // without a lock.
  std::vector<CAppVarRegistration*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The rest is captured by reference, which holds because the threads are joined before those
    // locals go away.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = &Probe::Get();
    });
  }
  // Joining comes before the slots are read: it makes the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (CAppVarRegistration* registration : got) EXPECT_EQ(registration, got[0]);
  // Stops the test when the registration is not attached, since the look-up below relies on it
  // being filed.
  ASSERT_TRUE(got[0]->IsAttached());
  // Built with the same entry name and text as the getter's own registration, so it refers to the
  // same entry, and its value can be compared with the pointer the threads got.
  const CAppVariable probe(kDynamicCastEntryName, nullptr, nullptr, Probe::Text());
  EXPECT_EQ(probe.GetValue(), got[0]);  // one record heads the list
  CInteropSignatureProbe object;
  ASSERT_NE(Probe::FindMainCast(), nullptr);
  // The cast is called directly on an object of the probe class itself, so the address that comes
  // out has to be the one that went in.
  EXPECT_EQ(Probe::FindMainCast()(&object), &object);
}

// The creators other modules reach: quiet mode turns every failure into its
// code and leaves the out pointer alone; the throwing construction records
// the same code and lets the exception go on; storage the caller hands in is
// built in and never freed, whatever the outcome.
TEST(InteropSignatures, CreatorsReportFailuresInBothModes) {
  using Creator = TInteropCreator<CInteropCreatorProbe, int32_t>;
  // Pairs what the constructor is told to do with the code every route must report. An int zero
  // and a std::exception share one code, std::bad_alloc has its own, and a thrown non-zero int is
  // its own code: 0x8BF5000F goes in and 0x8BF5000F comes out. The cast to int32_t is needed
  // because that value has its top bit set and the constructor takes a signed argument.
  const struct {
    int32_t failure;
    UlqResult code;
  } kCases[] = {
      {0, kResultSuccess},
      {1, static_cast<UlqResult>(0x8007023E)},
      {2, static_cast<UlqResult>(0x8007000E)},
      {3, static_cast<UlqResult>(0x8007023E)},
      {static_cast<int32_t>(0x8BF5000F), static_cast<UlqResult>(0x8BF5000F)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failure);
    // Declared inside the loop, so it starts out null on each pass. A failed New that leaves it
    // alone therefore leaves null, and an object from an earlier case cannot hide a mistake.
    CCountedPtr<CInteropCreatorProbe> out;
    EXPECT_EQ(Creator::New(out, c.failure), c.code);
    EXPECT_EQ(out == nullptr, c.code != kResultSuccess);
    // The raw dispatch: the same code, the object or null.
    // A stale value, which a failed dispatch must not leave behind.
    CInteropCreatorProbe* raw = reinterpret_cast<CInteropCreatorProbe*>(&out);
    // The pointer goes in holding the address of a local variable, which is never dereferenced.
    // For failure 2, for example, the call must return 0x8007000E and also overwrite that address
    // with null.
    EXPECT_EQ(DispatchInteropCreator<Creator>(&raw, c.failure), c.code);
    EXPECT_EQ(raw == nullptr, c.code != kResultSuccess);
    // Takes charge of the dispatched object so that it goes away at the end of the pass. It comes
    // after the null check because it would wrap a stale address as readily as a real one.
    const CCountedPtr<CInteropCreatorProbe> dispatched(raw);

    TSafeNewRecord<CInteropCreatorProbe> throwing;
    // With this flag the exception leaves SafeNew after the outcome has been written to the
    // record. The other record below keeps its default flags and gets a returned code instead.
    throwing.flags = kSafeNewThrowing;
    if (c.code == kResultSuccess) {
      EXPECT_EQ(SafeNew(throwing, c.failure), kResultSuccess);
      ASSERT_NE(throwing.object, nullptr);
      CCountedPtr<CInteropCreatorProbe> owner(throwing.object);
    } else {
      // There is no return value to look at when the call throws, so the record is the only place
      // to read the code from. It must outlive the exception, which is why it is declared outside
      // this statement.
      EXPECT_ANY_THROW(SafeNew(throwing, c.failure));
      EXPECT_EQ(throwing.code, c.code);
      EXPECT_EQ(throwing.object, nullptr);
    }

    // Given storage: a static block, so that freeing it would be caught by
    // the allocator; its bytes past the object stay as they were.
    alignas(64) static unsigned char block[sizeof(CInteropCreatorProbe) + 16];
    // The block is static and shared by the passes, so it is filled again each time to wipe out
    // what the previous object left in it.
    std::memset(block, 0xC3, sizeof block);
    TSafeNewRecord<CInteropCreatorProbe> given;
    // Setting the storage makes SafeNew build in the block instead of allocating, so whoever set
    // it has to end the object's life as well.
    given.storage = block;
    EXPECT_EQ(SafeNew(given, c.failure), c.code);
    EXPECT_EQ(given.object == nullptr, c.code != kResultSuccess);
    if (given.object != nullptr) {
      // Both sides are compared as plain addresses: the object has to start at the first byte of
      // the block.
      EXPECT_EQ(static_cast<void*>(given.object), static_cast<void*>(block));
      EXPECT_EQ(given.object->mValue, 0x5A5A5A5A);
      // The destructor is called by hand because no counted pointer may own this object: releasing
      // the last reference would try to free a static block. It also ends the object's life before
      // the next pass overwrites the bytes.
      given.object->~CInteropCreatorProbe();
    }
    // Looks at the 16 bytes behind the object, after failed constructions too, so a write past the
    // end shows up in either outcome.
    for (size_t i = sizeof(CInteropCreatorProbe); i < sizeof block; ++i) ASSERT_EQ(block[i], 0xC3);
  }
}

}  // namespace
