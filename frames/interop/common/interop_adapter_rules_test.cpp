#include "frames/interop/common/interop_adapter_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "base/objects/signature_id.h"
#include "frames/cuda/cuda_adapter_id.h"
#include "frames/cuda/testing/fake_cuda_driver.h"
#include "frames/interop/common/intel_adapter_id.h"
#include "frames/interop/common/testing/adapter_text.h"
#include "frames/testing/fake_adapter_id.h"

// The combined identities as the interop back-end builds them, over a DirectX
// part that needs no DXGI: an adapter known by its LUID, compared, printed
// and hashed as a DirectX identity is.
namespace {

constexpr uint32_t kDirectXHashTag = 0x3A000000u;

class CLUIDAdapterID : public virtual CAbstractAdapterID {
 public:
  CLUIDAdapterID(CAbstractGPUManufacturer maker, const char* name, uint32_t luid)
      : CAbstractAdapterID(maker, name, nullptr), mLUID(luid) {}

  virtual void PrintLUID(CStringBuilder& text) const {
    text.AppendFormat(32, "LUID:%08X-%08X", 0u, mLUID);
  }
  bool IsSameAdapter(const CAbstractAdapterID* other) const override {
    if (const auto* o = dynamic_cast<const CLUIDAdapterID*>(other)) return o->mLUID == mLUID;
    return CAbstractAdapterID::IsSameAdapter(other);
  }
  void UpdateHash(CMD5Hash& hash) const override {
    const uint32_t high = 0;
    hash.UpdateInt32(&kDirectXHashTag);
    hash.UpdateInt32(&high);
    hash.UpdateInt32(&mLUID);
  }

 private:
  uint32_t mLUID;
};

class CTestDirectXIntel : public CLUIDAdapterID, public CIntelAdapterID {
 public:
  CTestDirectXIntel(const char* name, uint32_t luid, int32_t code)
      : CAbstractAdapterID(kGPUManufacturerIntel, name, nullptr),
        CLUIDAdapterID(kGPUManufacturerIntel, name, luid),
        CIntelAdapterID(kGPUManufacturerIntel, name, code, nullptr) {}
  bool IsSameAdapter(const CAbstractAdapterID* other) const override {
    return IsSameTwoPartAdapter<CTestDirectXIntel, CLUIDAdapterID, CIntelAdapterID>(*this, other);
  }
  void Print(CStringBuilder& text) const override {
    PrintInteropAdapter(*this, text, "DirectXIntelAdapter ", &CIntelAdapterID::PrintImplementation);
  }
  void UpdateHash(CMD5Hash& hash) const override {
    UpdateInteropAdapterHash<CLUIDAdapterID, CIntelAdapterID>(*this, hash);
  }
};

class CTestDirectXCuda : public CLUIDAdapterID, public CCudaAdapterID {
 public:
  CTestDirectXCuda(const CCudaLibraryPtr& library, uint32_t luid, int32_t ordinal)
      : CAbstractAdapterID(kGPUManufacturerNVIDIA, "GPU", nullptr),
        CLUIDAdapterID(kGPUManufacturerNVIDIA, "GPU", luid),
        CCudaAdapterID(kGPUManufacturerNVIDIA, "GPU", library, ordinal, nullptr) {}
  bool IsSameAdapter(const CAbstractAdapterID* other) const override {
    return IsSameTwoPartAdapter<CTestDirectXCuda, CLUIDAdapterID, CCudaAdapterID>(*this, other);
  }
  void Print(CStringBuilder& text) const override {
    PrintInteropAdapter(*this, text, "DirectXCudaAdapter ", &CCudaAdapterID::PrintCudaDevice);
  }
  void UpdateHash(CMD5Hash& hash) const override {
    UpdateInteropAdapterHash<CCudaAdapterID, CLUIDAdapterID>(*this, hash);
  }
};

class CTestCudaDirectXIntel : public CLUIDAdapterID, public CCudaAdapterID, public CIntelAdapterID {
 public:
  CTestCudaDirectXIntel(const CCudaLibraryPtr& library, uint32_t luid, int32_t ordinal,
                        int32_t code)
      : CAbstractAdapterID(kGPUManufacturerIntel, "GPU", nullptr),
        CLUIDAdapterID(kGPUManufacturerIntel, "GPU", luid),
        CCudaAdapterID(kGPUManufacturerIntel, "GPU", library, ordinal, nullptr),
        CIntelAdapterID(kGPUManufacturerIntel, "GPU", code, nullptr) {}
  bool IsSameAdapter(const CAbstractAdapterID* other) const override {
    return IsSameThreePartAdapter<CTestCudaDirectXIntel, CCudaAdapterID, CLUIDAdapterID,
                                  CIntelAdapterID>(*this, other);
  }
  void Print(CStringBuilder& text) const override {
    PrintInteropAdapter(*this, text, "DirectXCudaIntelAdapter ", &CCudaAdapterID::PrintCudaDevice,
                        &CIntelAdapterID::PrintImplementation);
  }
  void UpdateHash(CMD5Hash& hash) const override {
    UpdateInteropAdapterHash<CCudaAdapterID, CLUIDAdapterID, CIntelAdapterID>(*this, hash);
  }
};

// The words w, little-endian, into a fresh hash.
template <size_t N>
CMD5Hash HashOfWords(const uint32_t (&words)[N]) {
  CMD5Hash hash;
  for (uint32_t w : words) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                              static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24)};
    hash.UpdateBytes(bytes, sizeof(bytes));
  }
  return hash;
}

class InteropAdapterRulesTest : public testing::Test {
 protected:
  void SetUp() override {
    driver_.SetCapableDevices(3);
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, driver_.Path(), CRelayLoggerPtr()),
              kResultSuccess);
  }

  template <class T, class... Args>
  CCountedPtr<T> Make(Args... args) {
    return CCountedPtr<T>(new T(args...));
  }
  CCudaAdapterIDPtr Cuda(int32_t ordinal) {
    return CCudaAdapterIDPtr(
        new CCudaAdapterID(kGPUManufacturerNVIDIA, "other name", library_, ordinal, nullptr));
  }

  CFakeCudaDriver driver_{TARNIX_FAKE_CUDA_FULL};
  CCudaLibraryPtr library_;
};

TEST_F(InteropAdapterRulesTest, DirectXIntelNeedsBothPartsOnlyAgainstItsOwnKind) {
  const auto id = Make<CTestDirectXIntel>("Intel", 0x10u, 4);
  struct Case {
    const char* what;
    CAbstractAdapterIDPtr other;
    bool same;
  };
  const Case cases[] = {
      {"same LUID and code", Make<CTestDirectXIntel>("", 0x10u, 4), true},
      {"same code, other LUID", Make<CTestDirectXIntel>("Intel", 0x11u, 4), false},
      {"same LUID, other code", Make<CTestDirectXIntel>("Intel", 0x10u, 2), false},
      {"plain Intel, same code", Make<CIntelAdapterID>(kGPUManufacturerIntel, "x", 4, nullptr),
       true},
      {"plain Intel, other code", Make<CIntelAdapterID>(kGPUManufacturerIntel, "Intel", 2, nullptr),
       false},
      {"plain DirectX, same LUID", Make<CLUIDAdapterID>(kGPUManufacturerIntel, "x", 0x10u), true},
      {"plain DirectX, other LUID", Make<CLUIDAdapterID>(kGPUManufacturerIntel, "Intel", 0x12u),
       false},
      {"CPU", CAbstractAdapterIDPtr(new CFakeAdapterID(kGPUManufacturerCPU, "CPU", 1, true)),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(id->IsSameAdapter(c.other.Get()), c.same);
  }
}

TEST_F(InteropAdapterRulesTest, DirectXCudaIsTheSameAsAPlainCudaIdentityOfItsOrdinal) {
  const auto id = Make<CTestDirectXCuda>(library_, 0x20u, 1);
  const CCudaAdapterIDPtr plain = Cuda(1);
  // Whichever of the two is asked.
  EXPECT_TRUE(id->IsSameAdapter(plain.Get()));
  EXPECT_TRUE(plain->IsSameAdapter(id.Get()));
  EXPECT_FALSE(id->IsSameAdapter(Cuda(2).Get()));
  EXPECT_TRUE(id->IsSameAdapter(Make<CTestDirectXCuda>(library_, 0x20u, 1).Get()));
  EXPECT_FALSE(id->IsSameAdapter(Make<CTestDirectXCuda>(library_, 0x21u, 1).Get()));
  EXPECT_FALSE(id->IsSameAdapter(Make<CTestDirectXCuda>(library_, 0x20u, 2).Get()));
  EXPECT_TRUE(id->IsSameAdapter(Make<CLUIDAdapterID>(kGPUManufacturerNVIDIA, "x", 0x20u).Get()));
  EXPECT_FALSE(id->IsSameAdapter(Make<CLUIDAdapterID>(kGPUManufacturerNVIDIA, "x", 0x21u).Get()));
}

TEST_F(InteropAdapterRulesTest, ThreePartsMatchWhateverPartsTheOtherHas) {
  const auto id = Make<CTestCudaDirectXIntel>(library_, 0x30u, 0, 4);
  struct Case {
    const char* what;
    CAbstractAdapterIDPtr other;
    bool same;
  };
  const Case cases[] = {
      {"all three agree", Make<CTestCudaDirectXIntel>(library_, 0x30u, 0, 4), true},
      {"CUDA ordinal differs", Make<CTestCudaDirectXIntel>(library_, 0x30u, 1, 4), false},
      {"LUID differs", Make<CTestCudaDirectXIntel>(library_, 0x31u, 0, 4), false},
      {"code differs", Make<CTestCudaDirectXIntel>(library_, 0x30u, 0, 2), false},
      {"plain CUDA, same ordinal", Cuda(0), true},
      {"plain CUDA, other ordinal", Cuda(2), false},
      {"DirectX and Intel agree", Make<CTestDirectXIntel>("x", 0x30u, 4), true},
      {"DirectX agrees, Intel not", Make<CTestDirectXIntel>("x", 0x30u, 1), false},
      {"DirectX and CUDA agree", Make<CTestDirectXCuda>(library_, 0x30u, 0), true},
      {"plain Intel, same code", Make<CIntelAdapterID>(kGPUManufacturerIntel, "x", 4, nullptr),
       true},
      {"plain DirectX, same LUID", Make<CLUIDAdapterID>(kGPUManufacturerIntel, "x", 0x30u), true},
      // None of the three kinds, not even the base's CPU rule applies.
      {"CPU", CAbstractAdapterIDPtr(new CFakeAdapterID(kGPUManufacturerCPU, "CPU", 1, true)),
       false},
      {"unknown kind", CAbstractAdapterIDPtr(new CFakeAdapterID(kGPUManufacturerIntel, "GPU", 1)),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(id->IsSameAdapter(c.other.Get()), c.same);
  }
  EXPECT_FALSE(id->IsSameAdapter(nullptr));
}

TEST_F(InteropAdapterRulesTest, PrintFormsJoinThePartsWithBlanks) {
  const auto intel = Make<CTestDirectXIntel>("", 0xA0u, 0x104);
  EXPECT_EQ(Printed(*intel), "[DirectXIntelAdapter " + Fields(*intel) +
                                 " LUID:00000000-000000A0 IMPL:HARDWARE_ANY Code:00000104]");
  const auto cuda = Make<CTestDirectXCuda>(library_, 0xA1u, 2);
  EXPECT_EQ(Printed(*cuda),
            "[DirectXCudaAdapter " + Fields(*cuda) + " LUID:00000000-000000A1 CudaDevice:2]");
  const auto three = Make<CTestCudaDirectXIntel>(library_, 0xA2u, 1, 9);
  EXPECT_EQ(Printed(*three), "[DirectXCudaIntelAdapter " + Fields(*three) +
                                 " LUID:00000000-000000A2 CudaDevice:1 IMPL:<Unknown> Code:00000009]");
}

TEST_F(InteropAdapterRulesTest, HashesFeedThePartsInOrder) {
  const auto intel = Make<CTestDirectXIntel>("x", 0xA0u, 4);
  EXPECT_EQ(HashOf(*intel).Compare(HashOfWords({kDirectXHashTag, 0, 0xA0u, 0x8A000000u, 4})), 0);
  const auto cuda = Make<CTestDirectXCuda>(library_, 0xA1u, 2);
  EXPECT_EQ(HashOf(*cuda).Compare(HashOfWords({0x7B000000u, 2, kDirectXHashTag, 0, 0xA1u})), 0);
  const auto three = Make<CTestCudaDirectXIntel>(library_, 0xA2u, 1, 4);
  EXPECT_EQ(HashOf(*three).Compare(
                HashOfWords({0x7B000000u, 1, kDirectXHashTag, 0, 0xA2u, 0x8A000000u, 4})),
            0);
}

}  // namespace
