/*
 * Runs CCudaAdapterID against a fake driver whose device count and compute capabilities the tests
 * set. The fixture loads that driver through a real library object and records what is logged, so
 * a refused device is checked by its result code, the empty pointer and the exact log line. The
 * remaining tests cover comparison, the printed text and the bytes that go into the hash.
 */
#include "frames/cuda/cuda_adapter_id.h"

#include <gtest/gtest.h>

#include <string>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "base/text/md5_hash.h"
#include "frames/cuda/testing/fake_cuda_driver.h"

namespace {

class CudaAdapterIDTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, driver_.Path(), logger_),
              kResultSuccess);
    // The tests compare the whole recording, so lines logged while the library loads must not stay
    // in it.
    recorder_->Clear();
  }

  UlqResult Make(CCudaAdapterIDPtr& out, int32_t ordinal, const char* name = "GPU") {
    return SafeNew(out, kGPUManufacturerNVIDIA, name, library_, ordinal, logger_);
  }

  // Members are built in this order and destroyed in reverse: logger_ takes its pointer from
  // recorder_, and library_ is released before driver_, whose path it was loaded from.
  CFakeCudaDriver driver_{TARNIX_FAKE_CUDA_FULL};
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CCudaLibraryPtr library_;
};

TEST_F(CudaAdapterIDTest, AcceptsOnlyPresentDevicesOfComputeCapabilityThree) {
  struct Case {
    int32_t ordinal;
    int32_t major, minor, capabilityResult;
    bool accepted;
  };
  const Case cases[] = {
      {0, 3, 0, 0, true},     // the oldest capable device
      {1, 8, 6, 0, true},     //
      {1, 2, 1, 0, false},    // compute capability 2.1
      {0, 3, 0, 999, false},  // the query fails
      {2, 3, 0, 0, false},    // ordinal equal to the count
      {-1, 3, 0, 0, false},   //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ordinal);
    // Both devices start out capable again, so nothing set by an earlier case decides this one.
    driver_.SetDevices(2, 0);
    driver_.SetCapability(0, 3, 0, 0);
    driver_.SetCapability(1, 3, 0, 0);
    // Ordinals 2 and -1 name no device of the fake driver, so there is no capability to set for
    // them.
    if (c.ordinal >= 0 && c.ordinal < 2) {
      driver_.SetCapability(c.ordinal, c.major, c.minor, c.capabilityResult);
    }
    recorder_->Clear();
    CCudaAdapterIDPtr id;
    const UlqResult result = Make(id, c.ordinal);
    if (c.accepted) {
      ASSERT_EQ(result, kResultSuccess);
      EXPECT_EQ(id->GetOrdinal(), c.ordinal);
      EXPECT_EQ(id->GetLibrary(), library_);
      EXPECT_EQ(recorder_->Joined(), "");
    } else {
      // The low byte 0x65 is 101, the code for an invalid device.
      EXPECT_EQ(result, static_cast<UlqResult>(0x8BF40065u));
      EXPECT_EQ(id, nullptr);
      ASSERT_EQ(recorder_->Lines().size(), 1u);
      const CRecordedLine line = recorder_->Lines()[0];
      EXPECT_EQ(line.function, "CCudaAdapterID::CCudaAdapterID");
      EXPECT_EQ(line.level, kLogError);
      EXPECT_EQ(line.text, "Cuda device " + std::to_string(c.ordinal) +
                               " invalid or not capable (count = 2).");
    }
  }
}

TEST_F(CudaAdapterIDTest, WithoutLibraryNoDeviceIsAccepted) {
  CCudaAdapterIDPtr id;
  EXPECT_EQ(SafeNew(id, kGPUManufacturerNVIDIA, "GPU", CCudaLibraryPtr(), int32_t{0}, logger_),
            static_cast<UlqResult>(0x8BF40065u));
  EXPECT_EQ(recorder_->Joined(), "Cuda device 0 invalid or not capable (count = 0).\n");
}

TEST_F(CudaAdapterIDTest, SameAdapterIsSameOrdinal) {
  driver_.SetCapableDevices(2);
  CCudaAdapterIDPtr first, again, second;
  ASSERT_EQ(Make(first, 0, "GPU A"), kResultSuccess);
  ASSERT_EQ(Make(again, 0, "another name"), kResultSuccess);
  ASSERT_EQ(Make(second, 1, "GPU A"), kResultSuccess);
  EXPECT_TRUE(first->IsSameAdapter(again.Get()));
  EXPECT_TRUE(again->IsSameAdapter(first.Get()));
  EXPECT_FALSE(first->IsSameAdapter(second.Get()));
  // This identity is of another class, so the base's test decides, and the equal name "GPU A" is
  // not enough.
  const CAbstractAdapterIDPtr dummy(
      new CAbstractDummyAdapterID(logger_, kGPUManufacturerNVIDIA, "GPU A", 0));
  EXPECT_FALSE(first->IsSameAdapter(dummy.Get()));
  EXPECT_FALSE(first->IsSameAdapter(nullptr));
  EXPECT_EQ(CompareAdapterIDs(first.Get(), again.Get()), 0);
}

TEST_F(CudaAdapterIDTest, PrintAndHashNameTheOrdinal) {
  driver_.SetCapableDevices(2);
  CCudaAdapterIDPtr id;
  ASSERT_EQ(Make(id, 1, "Fake GPU"), kResultSuccess);
  CStringBuilder fields;
  id->PrintFields(fields);
  CStringBuilder text;
  id->Print(text);
  EXPECT_EQ(std::string(text.GetText()),
            "[CudaAdapter " + std::string(fields.GetText()) + " CudaDevice:1]");

  CMD5Hash hash;
  id->UpdateHash(hash);
  // The tag 0x7B000000 and the ordinal 1 as little-endian 32-bit values, in the order UpdateHash
  // feeds them.
  const uint8_t bytes[8] = {0x00, 0x00, 0x00, 0x7B, 0x01, 0x00, 0x00, 0x00};
  CMD5Hash expected;
  expected.UpdateBytes(bytes, sizeof(bytes));
  EXPECT_EQ(hash.Compare(expected), 0);
}

}  // namespace
