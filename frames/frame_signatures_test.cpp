#include "frames/frame_signatures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/objects/memory_buffer_block.h"
#include "base/objects/recycled_object.h"
#include "base/testing/recording_logger.h"
#include "base/testing/signature_table.h"
#include "frames/abstract_adapter.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/abstract_frame_completion_marker.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_frame_library.h"
#include "frames/abstract_frame_store.h"
#include "frames/abstract_hub.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_device.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/memory/memory_buffer_library.h"
#include "media/testing/picture_traits.h"

namespace {

// ---- The keys, byte for byte as every module of the process writes them.

constexpr bool S = true;   // made at start-up
constexpr bool F = false;  // made on first use

const SExpectedSignature kExpected[] = {
    {"@CT", "TSignatureIDString<class CAbstractAdapterIDSet,int>::Get", S},
    {"@CT",
     "TSignatureIDString<class CAbstractFrameCompletionMarker,class CCountedPtr<class "
     "CRecycledCountedObjectStore> >::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CAbstractFrameConverter,class CCountedPtr<class "
     "CAbstractFrameConverter> const &,class CCountedPtr<class CAbstractFrameDeviceSet> const "
     "&,bool>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CAbstractFrameConverter,class CCountedPtr<class "
     "CAbstractFrameDeviceSet> const &,class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CAbstractFrameDeviceSet,class CCountedPtr<class "
     "CAbstractFrameDeviceSet> const &,bool,class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CAbstractFrameDeviceSet,class CAbstractFrameDeviceSet *,bool "
     "&,class CCountedPtr<class CRelayLogger> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CAbstractFrameLibrary,char const *,struct _OpaqueInstanceStruct "
     "*,bool,class CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CAbstractFrameLibrary,char const *,bool,bool,class "
     "CCountedPtr<class CRelayLogger> const &>::Get",
     S},
    {"@CT", "TSignatureIDString<class CAbstractFrameLibrarySet>::Get", S},
    {"@CT",
     "TSignatureIDString<class CAbstractFrameStore,class CCountedPtr<class CAbstractFrameDevice> "
     "&,class CAbstractFrameSpec const &,char const *>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CAbstractFrameStore,class CAbstractFrameSpec &,class "
     "CCountedPtr<class CAbstractFrameDeviceSet> const &,char const (&)[30]>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CAbstractFrameStore,class CCountedPtr<class CAbstractFrameDevice> "
     "const &,class CAbstractFrameSpec const &,char const *>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CAbstractFrameStore,class CAbstractFrameSpec const &,class "
     "CCountedPtr<class CAbstractFrameDeviceSet> const &,char const *>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CAbstractLibraryLoaderSet,class CCountedPtr<class CRelayLogger> "
     "const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CAbstractSpawningDeviceSet,class CCountedPtr<class "
     "CAbstractSupportFactory> &,class CCountedPtr<class CAbstractLibraryLoaderSet> &,class "
     "CAbstractSpawningDeviceSet *,bool &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CAbstractSpawningDeviceSet,class CCountedPtr<class "
     "CAbstractSupportFactory> const &,class CCountedPtr<class CAbstractLibraryLoaderSet> const "
     "&,class CCountedPtr<class CAbstractFrameDeviceSet> const &,bool>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CMappedFrameBlock,class CCountedPtr<class CAbstractFrame> &,enum "
     "CAbstractFrameMapMode>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CMappedFrameBlock,class CCountedPtr<class CMemoryBufferFrame> "
     "&,enum CAbstractFrameMapMode>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CMappedFrameBlock,class CCountedPtr<class CAbstractFrame> const "
     "&,enum CAbstractFrameMapMode const &,class UlqTimeout<0> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CMemoryBufferAdapterID,class CCountedPtr<class CRelayLogger> const "
     "&>::Get",
     S},
    {"@CT", "TSignatureIDString<class CMemoryBufferBlock,int,int &>::Get", F},
    {"@CT", "TSignatureIDString<class CMemoryBufferBlock,int,int>::Get", S},
    {"@CT",
     "TSignatureIDString<class CMemoryBufferDevice,class CCountedPtr<class CAbstractAdapterID> "
     "const &,class CCountedPtr<class CRelayLogger> const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CMemoryBufferDevice,class CCountedPtr<class CAbstractAdapterID> "
     "const &,class CCountedPtr<class CRelayLogger> const &,int,int>::Get",
     S},
    {"@CT", "TSignatureIDString<class CMemoryBufferFrame,class CMemoryBufferFrame &>::Get", F},
    {"@CT",
     "TSignatureIDString<class CMemoryBufferFrame,class CCountedPtr<class CMappedFrameBlock> "
     "&,class CCountedPtr<class CMemoryBufferDevice> >::Get",
     F},
    {"@CT", "TSignatureIDString<class CMemoryBufferFrame,class CMemoryBufferFrame const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CMemoryBufferFrame,class CCountedPtr<class CAbstractFrameStore> "
     "const &>::Get",
     F},
    {"@CT",
     "TSignatureIDString<class CMemoryBufferFrame,class CCountedPtr<class CMappedFrameBlock> "
     "const &,class CCountedPtr<class CMemoryBufferDevice> const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CMemoryBufferFrame,class CCountedPtr<class CMemoryBufferDevice> "
     "const &,class CAbstractFrameSpec const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CMemoryBufferFrame,class CImageBufferSpec const &,class "
     "CCountedPtr<class CMemoryBufferDevice> const &,enum CAbstractFrameMapMode const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CMemoryBufferFrame,class CImageTraits const &,class "
     "CCountedPtr<class CMemoryBufferBlock> const &,class CCountedPtr<class CMemoryBufferDevice> "
     "const &,enum CAbstractFrameMapMode const &>::Get",
     S},
    {"@CT",
     "TSignatureIDString<class CMemoryBufferFrame,class CMemoryBufferDevice *,class "
     "CAbstractFrameSpec const &>::Get",
     F},
    {"@CT", "TSignatureIDString<class CMemoryBufferLibrary,int>::Get", S},
    {"@DC", "TSignatureIDString<class CAbstractAdapterIDSet>::Get", S},
    {"@DC", "TSignatureIDString<class CAbstractFrameCompletionMarker>::Get", S},
    {"@DC", "TSignatureIDString<class CAbstractFrameConverter>::Get", S},
    {"@DC", "TSignatureIDString<class CAbstractFrameLibrary>::Get", S},
    {"@DC", "TSignatureIDString<class CAbstractFrameLibrarySet>::Get", S},
    {"@DC", "TSignatureIDString<class CAbstractFrameStore>::Get", S},
    {"@DC", "TSignatureIDString<class CAbstractLibraryLoaderSet>::Get", S},
    {"@DC", "TSignatureIDString<class CAbstractSpawningDeviceSet>::Get", S},
    {"@DC", "TSignatureIDString<class CMappedFrameBlock>::Get", S},
    {"@DC", "TSignatureIDString<class CMemoryBufferAdapterID>::Get", S},
    {"@DC", "TSignatureIDString<class CMemoryBufferDevice>::Get", S},
    {"@DC", "TSignatureIDString<class CMemoryBufferLibrary>::Get", S},
    {"@DC", "TSignatureIDString<class UAbstractHub>::Get", S},
    {"@DC", "TSignatureIDString<class UAbstractStatics>::Get", S},
};

TEST(FrameSignatures, KeysAreTheLibrarysTable) {
  ExpectSignatureKeys(GetFrameSignatures(), kExpected);
}

// Registrations that differ by an "&" are two, and one text under both tags
// is two independent variables.
TEST(FrameSignatures, RegistrationsAreFiledUnderTagAndKey) {
  ExpectSignatureRegistrations(GetFrameSignatures());
  EXPECT_NE(&CMemoryBufferBlockCreator::Get(), &CMemoryBufferBlockByValueCreator::Get());
  EXPECT_NE(CAbstractFrameLibrarySetCreator::Get().GetEntry(),
            TFrameCast<CAbstractFrameLibrarySet>::Get().GetEntry());
}

// After the library's start-up step the process registry holds every
// start-up registration.
TEST(FrameSignatures, StartUpMakesTheCastsAndTheSharedCreators) {
  InitFrameLibraryStatics();
  ExpectStartUpRegistrations(GetFrameSignatures(), 35);
}

// ---- Creators: each builds its class from its argument list.

CAbstractFrameSpec SignatureMemorySpec() {
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(),
                            PictureTraits(kFormatNV12, 32, 16), kMapModeAny, kFrameSubtypeDefault);
}

struct SFixture {
  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger};
  CRelayLoggerPtr logger{recorder};
  CAbstractSupportFactoryPtr factory{new CAbstractSupportFactory(logger)};
  CAbstractLibraryLoaderSetPtr loaders{new CAbstractLibraryLoaderSet(logger)};
  CMemoryBufferDevicePtr device{new CMemoryBufferDevice(GetMemoryBufferAdapterID(), logger)};
};

TEST(FrameCreators, LibrariesSetsAndAdapters) {
  SFixture f;
  // The int of these two creators is not used.
  for (int32_t unused : {0, -7, 12345}) {
    CCountedPtr<CAbstractAdapterIDSet> ids;
    ASSERT_EQ(CAbstractAdapterIDSetCreator::New(ids, unused), kResultSuccess);
    EXPECT_EQ(ids->GetCount(), 0);
    CCountedPtr<CMemoryBufferLibrary> library;
    ASSERT_EQ(CMemoryBufferLibraryCreator::New(library, unused), kResultSuccess);
    EXPECT_STREQ(library->GetName(), "<MemoryBufferLibrary>");
    EXPECT_EQ(library->GetModule(), nullptr);
    EXPECT_FALSE(library->IsOwned());
  }

  CCountedPtr<CAbstractFrameLibrary> overModule;
  ASSERT_EQ(CAbstractFrameLibraryOverModuleCreator::New(overModule, "<Test>", nullptr, false, f.logger),
            kResultSuccess);
  EXPECT_STREQ(overModule->GetName(), "<Test>");
  EXPECT_EQ(overModule->GetModule(), nullptr);
  CCountedPtr<CAbstractFrameLibrary> notLoaded;
  ASSERT_EQ(CAbstractFrameLibraryLoadingCreator::New(notLoaded, "tarnix_absent_library", false, true,
                                                     f.logger),
            kResultSuccess);
  EXPECT_EQ(notLoaded->GetModule(), nullptr);

  CCountedPtr<CAbstractFrameLibrarySet> libraries;
  ASSERT_EQ(CAbstractFrameLibrarySetCreator::New(libraries), kResultSuccess);
  EXPECT_EQ(libraries->GetCount(), 0);
  CCountedPtr<CAbstractLibraryLoaderSet> loaders;
  ASSERT_EQ(CAbstractLibraryLoaderSetCreator::New(loaders, f.logger), kResultSuccess);

  CCountedPtr<CMemoryBufferAdapterID> cpu;
  ASSERT_EQ(CMemoryBufferAdapterIDCreator::New(cpu, f.logger), kResultSuccess);
  EXPECT_TRUE(cpu->IsSameAdapter(GetMemoryBufferAdapterID().Get()));
}

TEST(FrameCreators, DeviceSetsConvertersAndMarkers) {
  SFixture f;
  CCountedPtr<CAbstractFrameDeviceSet> root;
  ASSERT_EQ(CAbstractFrameDeviceSetCreator::New(root, CCountedPtr<CAbstractFrameDeviceSet>(), true,
                                                f.logger),
            kResultSuccess);
  EXPECT_EQ(root->GetParentSet(), nullptr);
  EXPECT_TRUE(root->GetNewDevicesFromParentSet());

  // A plain parent is held for the call; a null one gives no parent.
  bool fromParent = true;
  CCountedPtr<CAbstractFrameDeviceSet> child;
  ASSERT_EQ(CAbstractFrameDeviceSetChildCreator::New(child, root.Get(), fromParent, f.logger),
            kResultSuccess);
  EXPECT_EQ(child->GetParentSet().Get(), root.Get());
  EXPECT_EQ(root->GetReferenceCount(), 2);  // the child's, not the call's
  CCountedPtr<CAbstractFrameDeviceSet> orphan;
  ASSERT_EQ(CAbstractFrameDeviceSetChildCreator::New(orphan, nullptr, fromParent, f.logger),
            kResultSuccess);
  EXPECT_EQ(orphan->GetParentSet(), nullptr);

  CCountedPtr<CAbstractSpawningDeviceSet> spawning;
  ASSERT_EQ(CAbstractSpawningDeviceSetCreator::New(spawning, f.factory, f.loaders, root, false),
            kResultSuccess);
  EXPECT_EQ(spawning->GetParentSet().Get(), root.Get());
  EXPECT_EQ(spawning->GetSupportFactory().Get(), f.factory.Get());
  CCountedPtr<CAbstractSpawningDeviceSet> spawningChild;
  ASSERT_EQ(CAbstractSpawningDeviceSetChildCreator::New(spawningChild, f.factory, f.loaders, nullptr,
                                                        fromParent),
            kResultSuccess);
  EXPECT_EQ(spawningChild->GetParentSet(), nullptr);
  EXPECT_EQ(spawningChild->GetLibraryLoaderSet().Get(), f.loaders.Get());

  CCountedPtr<CAbstractFrameConverter> converter;
  const CCountedPtr<CAbstractFrameDeviceSet> set = spawning;
  ASSERT_EQ(CAbstractFrameConverterCreator::New(converter, set, f.logger), kResultSuccess);
  EXPECT_EQ(converter->GetDeviceSet().Get(), set.Get());
  CCountedPtr<CAbstractFrameConverter> childConverter;
  ASSERT_EQ(CAbstractFrameConverterChildCreator::New(childConverter, converter,
                                                     CCountedPtr<CAbstractFrameDeviceSet>(), true),
            kResultSuccess);
  EXPECT_EQ(childConverter->GetParent().Get(), converter.Get());
  EXPECT_TRUE(childConverter->SharesParent());

  CCountedPtr<CAbstractFrameCompletionMarker> marker;
  ASSERT_EQ(CAbstractFrameCompletionMarkerCreator::New(marker, CRecycledCountedObjectStorePtr()),
            kResultSuccess);
  EXPECT_EQ(marker->GetExpiryTime(), INT64_MAX);  // never expires
}

TEST(FrameCreators, StoresBlocksAndDevices) {
  SFixture f;
  CAbstractFrameSpec spec = SignatureMemorySpec();
  CCountedPtr<CAbstractFrameDevice> device = f.device;
  const CCountedPtr<CAbstractFrameDeviceSet> set(
      new CAbstractSpawningDeviceSet(f.factory, f.loaders, nullptr, false));

  CCountedPtr<CAbstractFrameStore> stores[4];
  ASSERT_EQ(CAbstractFrameStoreOnDeviceCreator::New(stores[0], device, spec, "on device"),
            kResultSuccess);
  ASSERT_EQ(CAbstractFrameStoreInSetNamedCreator::New(stores[1], spec, set,
                                                      "CManagedFrameConversion store"),
            kResultSuccess);
  ASSERT_EQ(CAbstractFrameStoreOnConstDeviceCreator::New(stores[2], device, spec, "const device"),
            kResultSuccess);
  ASSERT_EQ(CAbstractFrameStoreInSetCreator::New(stores[3], spec, set, "in set"), kResultSuccess);
  const char* const names[] = {"on device", "CManagedFrameConversion store", "const device",
                               "in set"};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(stores[i]->GetName(), names[i]);
    EXPECT_TRUE(stores[i]->GetSpec() == spec);
    EXPECT_NE(stores[i]->GetDevice(), nullptr);
  }
  EXPECT_EQ(stores[0]->GetDevice().Get(), device.Get());
  // A store without a device is refused with the constructor's code, and the
  // caller's pointer is left as it was.
  CCountedPtr<CAbstractFrameStore> kept = stores[0];
  CCountedPtr<CAbstractFrameDevice> none;
  EXPECT_EQ(CAbstractFrameStoreOnDeviceCreator::New(kept, none, spec, "none"), kResultPointer);
  EXPECT_EQ(kept.Get(), stores[0].Get());
  EXPECT_EQ(kept->GetReferenceCount(), 2);

  int32_t exponent = 6;
  CCountedPtr<CMemoryBufferBlock> blocks[2];
  ASSERT_EQ(CMemoryBufferBlockCreator::New(blocks[0], 100, exponent), kResultSuccess);
  ASSERT_EQ(CMemoryBufferBlockByValueCreator::New(blocks[1], 100, 6), kResultSuccess);
  for (const CCountedPtr<CMemoryBufferBlock>& block : blocks) {
    EXPECT_EQ(block->GetSize(), 100);
    EXPECT_EQ(block->GetAlignmentExponent(), 6);
  }
  CCountedPtr<CMemoryBufferBlock> refused;
  EXPECT_EQ(CMemoryBufferBlockByValueCreator::New(refused, -1, 6), kResultOutOfMemory);
  EXPECT_EQ(refused, nullptr);

  CCountedPtr<CMemoryBufferDevice> plain;
  ASSERT_EQ(CMemoryBufferDeviceCreator::New(plain, GetMemoryBufferAdapterID(), f.logger),
            kResultSuccess);
  EXPECT_EQ(plain->GetPlaneAlignmentBits(), 4);
  EXPECT_EQ(plain->GetBlockAlignmentBits(), 6);
  CCountedPtr<CMemoryBufferDevice> aligned;
  ASSERT_EQ(CMemoryBufferDeviceAlignedCreator::New(aligned, GetMemoryBufferAdapterID(), f.logger, 5, 8),
            kResultSuccess);
  EXPECT_EQ(aligned->GetPlaneAlignmentBits(), 5);
  EXPECT_EQ(aligned->GetBlockAlignmentBits(), 8);
}

TEST(FrameCreators, MemoryFramesAndMappings) {
  SFixture f;
  const CAbstractFrameSpec spec = SignatureMemorySpec();
  CCountedPtr<CMemoryBufferFrame> onDevice;
  ASSERT_EQ(CMemoryBufferFrameOnDeviceCreator::New(onDevice, f.device, spec), kResultSuccess);
  EXPECT_EQ(onDevice->GetDevice().Get(), static_cast<CAbstractFrameDevice*>(f.device.Get()));
  ASSERT_NE(onDevice->GetBlock(), nullptr);
  CCountedPtr<CMemoryBufferFrame> onPointer;
  ASSERT_EQ(CMemoryBufferFrameOnDevicePointerCreator::New(onPointer, f.device.Get(), spec),
            kResultSuccess);
  EXPECT_EQ(onPointer->GetMemoryDevice(), f.device.Get());
  // A null plain device is an empty counted reference: the default device.
  CCountedPtr<CMemoryBufferFrame> onDefault;
  ASSERT_EQ(CMemoryBufferFrameOnDevicePointerCreator::New(onDefault, nullptr, spec), kResultSuccess);
  EXPECT_NE(onDefault->GetMemoryDevice(), nullptr);

  CCountedPtr<CMemoryBufferFrame> copies[2];
  ASSERT_EQ(CMemoryBufferFrameCopyCreator::New(copies[0], *onDevice), kResultSuccess);
  ASSERT_EQ(CMemoryBufferFrameConstCopyCreator::New(copies[1], *onDevice), kResultSuccess);
  for (const CCountedPtr<CMemoryBufferFrame>& copy : copies) {
    EXPECT_EQ(copy->GetBlock().Get(), onDevice->GetBlock().Get());
    EXPECT_EQ(copy->GetBufferSpec().mPlanes[0], onDevice->GetBufferSpec().mPlanes[0]);
  }

  const CAbstractFrameStorePtr store(new CAbstractFrameStore(f.device, spec, "frames"));
  CCountedPtr<CMemoryBufferFrame> stored;
  ASSERT_EQ(CMemoryBufferFrameForStoreCreator::New(stored, store), kResultSuccess);
  EXPECT_EQ(stored->GetStore().Get(), static_cast<CRemoteVideoFrameStore*>(store.Get()));

  const CAbstractFrameMapMode readWrite = kMapModeReadWrite;
  CCountedPtr<CMemoryBufferFrame> overPlanes;
  ASSERT_EQ(CMemoryBufferFrameOverPlanesCreator::New(overPlanes, onDevice->GetBufferSpec(), f.device,
                                                     readWrite),
            kResultSuccess);
  EXPECT_EQ(overPlanes->GetOwner(), nullptr);  // no owner kept
  EXPECT_EQ(overPlanes->GetBufferSpec().mPlanes[1], onDevice->GetBufferSpec().mPlanes[1]);
  CCountedPtr<CMemoryBufferFrame> overTraits;
  ASSERT_EQ(CMemoryBufferFrameOverTraitsCreator::New(overTraits, spec.GetTraits(),
                                                     onDevice->GetBlock(), f.device, readWrite),
            kResultSuccess);
  EXPECT_EQ(overTraits->GetBlock().Get(), onDevice->GetBlock().Get());

  // Mappings: the two-argument forms map without waiting.
  CCountedPtr<CAbstractFrame> frame = onDevice;
  CCountedPtr<CMappedFrameBlock> mapped;
  ASSERT_EQ(CMappedFrameBlockCreator::New(mapped, frame, kMapModeRead), kResultSuccess);
  EXPECT_EQ(mapped->GetFrame(), frame.Get());
  CCountedPtr<CMemoryBufferFrame> view;
  CCountedPtr<CMemoryBufferDevice> viewDevice = f.device;
  ASSERT_EQ(CMemoryBufferFrameOverBlockCreator::New(view, mapped, viewDevice), kResultSuccess);
  EXPECT_EQ(view->GetBufferSpec().mPlanes[0], onDevice->GetBufferSpec().mPlanes[0]);
  CCountedPtr<CMemoryBufferFrame> constView;
  ASSERT_EQ(CMemoryBufferFrameOverConstBlockCreator::New(constView, mapped, f.device),
            kResultSuccess);
  CCountedPtr<CMappedFrameBlock> mappedMemory;
  ASSERT_EQ(CMappedMemoryFrameBlockCreator::New(mappedMemory, onPointer, kMapModeRead),
            kResultSuccess);
  EXPECT_EQ(mappedMemory->GetFrame(), static_cast<CAbstractFrame*>(onPointer.Get()));
  const CAbstractFrameMapMode read = kMapModeRead;
  CCountedPtr<CMappedFrameBlock> waited;
  ASSERT_EQ(CMappedFrameBlockWaitingCreator::New(waited, onDefault, read, UlqTimeout<0>::Forever()),
            kResultSuccess);
  EXPECT_EQ(waited->GetFrame(), static_cast<CAbstractFrame*>(onDefault.Get()));

  // A frame written elsewhere is refused at once by the forms without a
  // deadline, and by the waiting form whose deadline has passed.
  const CCountedPtr<CAbstractFrame> other = f.device->MakeFrame(spec);
  CFrameMapLock held;
  UlqResult result = -1;
  other->Map(held, kMapModeWrite, -1, &result);
  ASSERT_EQ(result, kResultSuccess);
  CCountedPtr<CAbstractFrame> busy = other;
  CCountedPtr<CMappedFrameBlock> refused;
  EXPECT_EQ(CMappedFrameBlockCreator::New(refused, busy, kMapModeRead), kFrameLockBusy);
  EXPECT_EQ(CMappedFrameBlockWaitingCreator::New(refused, busy, read, UlqTimeout<0>::Expired()),
            kFrameLockBusy);
  EXPECT_EQ(refused, nullptr);
}

// ---- Casts: the object as the class, or null for null and other classes.

class CStaticsOfTest : public UAbstractStatics {
 public:
  using UAbstractStatics::UAbstractStatics;
  void UpdateAdapterIDSet() override {}
};

// A class's main cast with its result as an untyped pointer, so that one
// table holds the casts of every class (called through its own type: a call
// through a pointer of another function type is undefined).
template <class T>
void* CastAsVoid(CCountedObject* object) {
  return TFrameCast<T>::FindMainCast()(object);
}

// One object of each class, and which of them each cast accepts (classes
// derived from the cast's class included).
TEST(FrameCasts, AcceptTheirClassAndItsSubclassesOnly) {
  SFixture f;
  const CAbstractFrameSpec spec = SignatureMemorySpec();
  const CCountedPtr<CAbstractFrame> frame = f.device->MakeFrame(spec);
  const CCountedPtr<CAbstractFrameDeviceSet> set(
      new CAbstractSpawningDeviceSet(f.factory, f.loaders, nullptr, false));
  const UAbstractStaticsPtr statics(new CStaticsOfTest(f.logger, f.loaders));
  CCountedPtr<CMappedFrameBlock> mapped;
  CCountedPtr<CAbstractFrame> mappedFrame = frame;
  ASSERT_EQ(CMappedFrameBlockCreator::New(mapped, mappedFrame, kMapModeRead), kResultSuccess);
  const std::map<std::string, CCountedObjectPtr> objects = {
      {"ids", CCountedObjectPtr(new CAbstractAdapterIDSet())},
      {"marker", CCountedObjectPtr(new CAbstractFrameCompletionMarker(nullptr))},
      {"converter", CCountedObjectPtr(new CAbstractFrameConverter(set, f.logger))},
      {"library", CCountedObjectPtr(new CAbstractFrameLibrary("<Test>", nullptr, false, f.logger))},
      {"libraries", CCountedObjectPtr(new CAbstractFrameLibrarySet())},
      {"store", CCountedObjectPtr(new CAbstractFrameStore(f.device, spec, "S"))},
      {"loaders", CCountedObjectPtr(f.loaders)},
      {"spawning", CCountedObjectPtr(set)},
      {"mapped", CCountedObjectPtr(mapped)},
      {"cpu", CCountedObjectPtr(GetMemoryBufferAdapterID())},
      {"device", CCountedObjectPtr(f.device)},
      {"memoryLibrary", CCountedObjectPtr(new CMemoryBufferLibrary(0))},
      {"hub", CCountedObjectPtr(new UAbstractHub(statics, set))},
      {"statics", CCountedObjectPtr(statics)},
      {"frame", CCountedObjectPtr(frame)},
      {"block", CCountedObjectPtr(new CMemoryBufferBlock())},
  };
  struct SCastCase {
    void* (*cast)(CCountedObject*);
    std::set<std::string> accepts;
  };
  const SCastCase cases[] = {
      {CastAsVoid<CAbstractAdapterIDSet>, {"ids"}},
      {CastAsVoid<CAbstractFrameCompletionMarker>, {"marker"}},
      {CastAsVoid<CAbstractFrameConverter>, {"converter"}},
      {CastAsVoid<CAbstractFrameLibrary>, {"library", "memoryLibrary"}},
      {CastAsVoid<CAbstractFrameLibrarySet>, {"libraries", "loaders"}},
      {CastAsVoid<CAbstractFrameStore>, {"store"}},
      {CastAsVoid<CAbstractLibraryLoaderSet>, {"loaders"}},
      {CastAsVoid<CAbstractSpawningDeviceSet>, {"spawning"}},
      {CastAsVoid<CMappedFrameBlock>, {"mapped"}},
      {CastAsVoid<CMemoryBufferAdapterID>, {"cpu"}},
      {CastAsVoid<CMemoryBufferDevice>, {"device"}},
      {CastAsVoid<CMemoryBufferLibrary>, {"memoryLibrary"}},
      {CastAsVoid<UAbstractHub>, {"hub"}},
      {CastAsVoid<UAbstractStatics>, {"statics"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].cast(nullptr), nullptr) << i;
    for (const auto& [name, object] : objects) {
      EXPECT_EQ(cases[i].cast(object.Get()) != nullptr, cases[i].accepts.count(name) == 1)
          << "cast " << i << " of " << name;
    }
  }
  // Through the counted pointer's cast, the object itself comes back.
  const CCountedPtr<CAbstractFrameLibrary> library =
      SignatureDynamicCast<CAbstractFrameLibrary>(objects.at("memoryLibrary"));
  EXPECT_EQ(static_cast<CCountedObject*>(library.Get()), objects.at("memoryLibrary").Get());
}

}  // namespace
