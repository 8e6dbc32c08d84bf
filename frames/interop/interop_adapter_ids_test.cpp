/*
 * Tests the combined adapter identities against a fake CUDA driver and made-up DXGI descriptions,
 * so no real adapter is needed. The fixture loads the CUDA library once per test and offers one
 * maker for each combined class and one for a plain DirectX identity. The tests then check which
 * parts a cast can find, what happens when a CUDA device is refused, when two identities count as
 * the same adapter, and the exact text and hash input.
 */
#include "frames/interop/interop_adapter_ids.h"

#include <gtest/gtest.h>

#include <string>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "base/text/md5_hash.h"
#include "frames/cuda/testing/fake_cuda_driver.h"
#include "frames/interop/common/testing/adapter_text.h"

namespace {

// The device number is the same for every description, so two of them differ only by vendor and
// LUID. Fields not set here stay zero.
DXGI_ADAPTER_DESC Description(uint32_t vendor, LONG luidHigh, DWORD luidLow) {
  DXGI_ADAPTER_DESC description{};
  description.VendorId = vendor;
  description.DeviceId = 0x1234;
  description.AdapterLuid.HighPart = luidHigh;
  description.AdapterLuid.LowPart = luidLow;
  return description;
}

// The recorder, logger and library are shared by all makers of one test, and each test gets a
// fresh set.
class InteropAdapterIDsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Ordinals 0 and 1 are then usable, and 2 is the first one out of range.
    driver_.SetCapableDevices(2);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // library.
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, driver_.Path(), logger_),
              kResultSuccess);
    // Drops anything logged while the library loaded, because one test compares the whole recorded
    // text.
    recorder_->Clear();
  }

  // The expectation is not fatal, since the ASSERT macros need a function that returns void. After
  // a failed making the caller gets the null pointer along with the recorded failure.
  CInteropDirectXCudaAdapterIDPtr MakeCuda(DWORD luid, int32_t ordinal) {
    CInteropDirectXCudaAdapterIDPtr id;
    EXPECT_EQ(SafeNew(id, kGPUManufacturerNVIDIA, "GeForce", library_,
                      Description(0x10DE, 0, luid), ordinal, logger_),
              kResultSuccess);
    return id;
  }
  CInteropDirectXIntelAdapterIDPtr MakeIntel(DWORD luid, int32_t code, const char* name = "Iris") {
    CInteropDirectXIntelAdapterIDPtr id;
    EXPECT_EQ(SafeNew(id, kGPUManufacturerIntel, name, Description(0x8086, 0, luid), code, logger_),
              kResultSuccess);
    return id;
  }
  CInteropDirectXATIAdapterIDPtr MakeATI(DWORD luid) {
    CInteropDirectXATIAdapterIDPtr id;
    EXPECT_EQ(SafeNew(id, kGPUManufacturerAMD, "Radeon", Description(0x1002, 0, luid), logger_),
              kResultSuccess);
    return id;
  }
  // The ordinal comes before the code and both have the same type, so swapped arguments would
  // compile. MakeThree(4, 1, 4) means LUID 4, ordinal 1 and code 4.
  CInteropCudaDirectXIntelAdapterIDPtr MakeThree(DWORD luid, int32_t ordinal, int32_t code) {
    CInteropCudaDirectXIntelAdapterIDPtr id;
    EXPECT_EQ(SafeNew(id, kGPUManufacturerIntel, "Iris", library_, Description(0x8086, 0, luid),
                      ordinal, code, logger_),
              kResultSuccess);
    return id;
  }
  // The unknown manufacturer and the fixed name differ from those of the combined identities, so a
  // match with one of them shows that neither field is compared.
  CDirectXAdapterIDPtr MakeDirectX(uint32_t vendor, DWORD luid) {
    return new CDirectXAdapterID(kGPUManufacturerUnknown, "plain", Description(vendor, 0, luid),
                                 logger_);
  }

  // Members are destroyed in reverse order, so the library goes first and the fake driver it was
  // loaded from goes last. The logger is built from the recorder and has to follow it.
  CFakeCudaDriver driver_{TARNIX_FAKE_CUDA_FULL};
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CCudaLibraryPtr library_;
};

TEST_F(InteropAdapterIDsTest, EveryBackEndFindsItsPartByCast) {
  // The maker's result is a temporary that lives to the end of this statement; the base pointer
  // built from it takes its own reference before that.
  const CAbstractAdapterIDPtr cuda(MakeCuda(1, 0).Get());
  const CAbstractAdapterIDPtr intel(MakeIntel(2, 4).Get());
  const CAbstractAdapterIDPtr ati(MakeATI(3).Get());
  const CAbstractAdapterIDPtr three(MakeThree(4, 1, 4).Get());
  for (const CAbstractAdapterIDPtr& id : {cuda, intel, ati, three}) {
    SCOPED_TRACE(Printed(*id));
    EXPECT_NE(SignatureDynamicCast<CDirectXAdapterID>(id), nullptr);
    EXPECT_FALSE(id->IsCPU());
    // The identity is the DirectX part's, as for a plain DirectX adapter.
    const CDirectXAdapterIDPtr plain =
        MakeDirectX(SignatureDynamicCast<CDirectXAdapterID>(id)->GetDescription().VendorId, 99);
    // The plain adapter copies the vendor but has LUID 99, while the combined ones have 1 to 4.
    // Equal words therefore show that the LUID is no part of this identity.
    uint64_t mine[2], theirs[2];
    // Fatal, because the arrays hold nothing defined until both calls have succeeded.
    ASSERT_TRUE(id->GetUUID(mine));
    ASSERT_TRUE(plain->GetUUID(theirs));
    EXPECT_EQ(mine[0], theirs[0]);
    EXPECT_EQ(mine[1], theirs[1]);
  }
  EXPECT_NE(SignatureDynamicCast<CInteropDirectXCudaAdapterID>(cuda), nullptr);
  EXPECT_NE(SignatureDynamicCast<CCudaAdapterID>(cuda), nullptr);
  EXPECT_EQ(SignatureDynamicCast<CIntelAdapterID>(cuda), nullptr);
  EXPECT_NE(SignatureDynamicCast<CIntelAdapterID>(intel), nullptr);
  EXPECT_EQ(SignatureDynamicCast<CCudaAdapterID>(intel), nullptr);
  EXPECT_NE(SignatureDynamicCast<CATIAdapterID>(ati), nullptr);
  EXPECT_NE(SignatureDynamicCast<CInteropDirectXATIAdapterID>(ati), nullptr);
  EXPECT_EQ(SignatureDynamicCast<CIntelAdapterID>(ati), nullptr);
  EXPECT_NE(SignatureDynamicCast<CCudaAdapterID>(three), nullptr);
  EXPECT_NE(SignatureDynamicCast<CIntelAdapterID>(three), nullptr);
  // The three-part class has the same CUDA and DirectX parts but does not derive from the two-part
  // class. Code that wants a capability must cast to the part, not to a combined class.
  EXPECT_EQ(SignatureDynamicCast<CInteropDirectXCudaAdapterID>(three), nullptr);
  // One shared base: one name, one maker.
  EXPECT_STREQ(three->GetName(), "Iris");
  EXPECT_EQ(three->GetManufacturer(), kGPUManufacturerIntel);
}

TEST_F(InteropAdapterIDsTest, ACudaIdentityOnAnIncapableDeviceIsNotMade) {
  // Device 1 exists but no longer qualifies, while ordinal 2 below lies past the count of 2. Both
  // cases end in the same result and the same form of message.
  driver_.SetCapability(1, 2, 1, 0);
  CInteropDirectXCudaAdapterIDPtr id;
  EXPECT_EQ(SafeNew(id, kGPUManufacturerNVIDIA, "GeForce", library_, Description(0x10DE, 0, 1),
                    int32_t{1}, logger_),
            static_cast<UlqResult>(0x8BF40065u));
  // The constructor's exception has become a result code inside SafeNew, and the pointer is left
  // null.
  EXPECT_EQ(id, nullptr);
  CInteropCudaDirectXIntelAdapterIDPtr three;
  EXPECT_EQ(SafeNew(three, kGPUManufacturerIntel, "Iris", library_, Description(0x8086, 0, 1),
                    int32_t{2}, int32_t{4}, logger_),
            static_cast<UlqResult>(0x8BF40065u));
  EXPECT_EQ(recorder_->Joined(),
            "Cuda device 1 invalid or not capable (count = 2).\n"
            "Cuda device 2 invalid or not capable (count = 2).\n");
}

TEST_F(InteropAdapterIDsTest, SameAdapterRules) {
  // AMD: the LUID alone, also against a plain DirectX adapter.
  const auto ati = MakeATI(0x10);
  EXPECT_TRUE(ati->IsSameAdapter(MakeATI(0x10).Get()));
  EXPECT_FALSE(ati->IsSameAdapter(MakeATI(0x11).Get()));
  EXPECT_TRUE(ati->IsSameAdapter(MakeDirectX(0x1002, 0x10).Get()));
  // Asked the other way round, the plain identity's own rule must give the same answer.
  EXPECT_TRUE(MakeDirectX(0x1002, 0x10)->IsSameAdapter(ati.Get()));

  // Intel: another combined one must agree in LUID and code.
  const auto intel = MakeIntel(0x20, 4);
  EXPECT_TRUE(intel->IsSameAdapter(MakeIntel(0x20, 4, "").Get()));
  EXPECT_FALSE(intel->IsSameAdapter(MakeIntel(0x21, 4).Get()));
  const CIntelAdapterIDPtr plainIntel(new CIntelAdapterID(kGPUManufacturerIntel, "x", 4, nullptr));
  // A plain Intel identity carries no LUID, so the code alone decides.
  EXPECT_TRUE(intel->IsSameAdapter(plainIntel.Get()));

  // CUDA: a plain CUDA identity of the same ordinal, whichever is asked.
  const auto cuda = MakeCuda(0x30, 1);
  const CCudaAdapterIDPtr plainCuda(
      new CCudaAdapterID(kGPUManufacturerNVIDIA, "x", library_, 1, nullptr));
  EXPECT_TRUE(cuda->IsSameAdapter(plainCuda.Get()));
  EXPECT_TRUE(plainCuda->IsSameAdapter(cuda.Get()));
  // Equal LUIDs are not enough between two of this class: ordinals 1 and 0 differ.
  EXPECT_FALSE(cuda->IsSameAdapter(MakeCuda(0x30, 0).Get()));
  // A plain DirectX identity has no ordinal, so the LUID settles it.
  EXPECT_TRUE(cuda->IsSameAdapter(MakeDirectX(0x10DE, 0x30).Get()));

  // Three parts: every part the other has must agree; a CPU has none.
  const auto three = MakeThree(0x40, 0, 4);
  EXPECT_TRUE(three->IsSameAdapter(MakeThree(0x40, 0, 4).Get()));
  EXPECT_FALSE(three->IsSameAdapter(MakeThree(0x40, 1, 4).Get()));
  EXPECT_TRUE(three->IsSameAdapter(MakeIntel(0x40, 4).Get()));
  EXPECT_FALSE(three->IsSameAdapter(MakeIntel(0x40, 2).Get()));
  // The ordinals agree here, and the LUIDs 0x40 and 0x41 alone make the answer false.
  EXPECT_FALSE(three->IsSameAdapter(MakeCuda(0x41, 0).Get()));
  const CAbstractAdapterIDPtr cpu(new CAbstractDummyAdapterID(logger_, kGPUManufacturerCPU, "CPU", 0));
  EXPECT_FALSE(three->IsSameAdapter(cpu.Get()));
}

TEST_F(InteropAdapterIDsTest, PrintsAndHashes) {
  const auto ati = MakeATI(0xA0);
  // The shared fields are read from the same object, so this pins the prefix, the order and the
  // LUID but not the text of those fields.
  EXPECT_EQ(Printed(*ati), "[DirectXATIAdapter " + Fields(*ati) + " LUID:00000000-000000A0]");
  const auto intel = MakeIntel(0xA1, 0x104, "");
  EXPECT_EQ(Printed(*intel), "[DirectXIntelAdapter " + Fields(*intel) +
                                 " LUID:00000000-000000A1 IMPL:HARDWARE_ANY Code:00000104]");
  const auto cuda = MakeCuda(0xA2, 1);
  EXPECT_EQ(Printed(*cuda),
            "[DirectXCudaAdapter " + Fields(*cuda) + " LUID:00000000-000000A2 CudaDevice:1]");
  // Code 9 has no name, and the text must still show its number after the placeholder.
  const auto three = MakeThree(0xA3, 0, 9);
  EXPECT_EQ(Printed(*three), "[DirectXCudaIntelAdapter " + Fields(*three) +
                                 " LUID:00000000-000000A3 CudaDevice:0 IMPL:<Unknown> Code:00000009]");

  const uint8_t threeWords[28] = {0, 0, 0, 0x7B, 0, 0, 0, 0,  // CUDA
                                  0, 0, 0, 0x3A, 0, 0, 0, 0, 0xA3, 0, 0, 0,  // DirectX
                                  0, 0, 0, 0x8A, 9, 0, 0, 0};  // Intel
  CMD5Hash expected;
  // One update over all 28 bytes, 8 for CUDA, 12 for DirectX and 8 for Intel, equals the
  // identity's separate updates, because MD5 depends only on the sequence of bytes.
  expected.UpdateBytes(threeWords, sizeof(threeWords));
  EXPECT_EQ(HashOf(*three).Compare(expected), 0);
  // Only the 12 DirectX bytes are expected: the AMD part adds nothing to the hash.
  const uint8_t atiWords[12] = {0, 0, 0, 0x3A, 0, 0, 0, 0, 0xA0, 0, 0, 0};
  CMD5Hash atiExpected;
  atiExpected.UpdateBytes(atiWords, sizeof(atiWords));
  EXPECT_EQ(HashOf(*ati).Compare(atiExpected), 0);
}

}  // namespace
