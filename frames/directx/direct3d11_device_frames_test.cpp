/*
 * Checks that a Direct3D 11 device makes frames from a spec or for a store, and that a failed
 * construction gives an empty pointer and one warning. The fixture makes a real device through the
 * test helper and logs into a recorder, so a test can read back both the frame and the log lines.
 * The success tests cast the abstract result to the Direct3D 11 class and look at its texture; the
 * failure tests compare the whole text of the warning.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/objects/result.h"
#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/testing/direct3d11_test_device.h"
#include "frames/testing/fake_frame.h"

namespace {

class Direct3D11DeviceFramesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    device_ = MakeTestDirect3D11Device(logger_, reason);
    // A skip in SetUp also keeps the test body from running, so the tests use device_ without a
    // null check.
    if (!device_) GTEST_SKIP() << reason;
    // Making the device can log lines of its own, such as the one about its fence. They are
    // dropped so that a test counts from zero.
    recorder_->Clear();
  }

  // The one level-4 line of function, or "" when there is not exactly one.
  std::string OnlyWarning(const std::string& function) const {
    // Two matching lines also give "", so a warning logged twice fails the comparison just as a
    // missing one does.
    std::string found;
    int32_t count = 0;
    for (const CRecordedLine& line : recorder_->Lines()) {
      if (line.function != function || line.level != kLogWarning) continue;
      found = line.text;
      ++count;
    }
    return count == 1 ? found : std::string();
  }

  // Rebuilds the text that LogSafeNewResult writes. The line number is the literal the device code
  // passes, 2177 for a spec and 2182 for a store, so the tests have to change together with those
  // arguments.
  static std::string SafeNewLine(UlqResult code, const char* expression, int32_t line) {
    return "Error " + std::to_string(code) + " (" + ResultName(code) + ") evaluating SafeNew(" +
           expression + ") at line " + std::to_string(line) + ".";
  }

  // Members are initialised in the order of declaration: logger_ is built from recorder_, so
  // recorder_ has to come first.
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CDirect3D11DevicePtr device_;
};

TEST_F(Direct3D11DeviceFramesTest, MakesFramesOnItselfForASpec) {
  const CAbstractFrameSpec spec = TestDirect3D11Spec(kFormatBGRA, kMapModeRead);
  const CCountedPtr<CAbstractFrame> made = device_->MakeFrame(spec);
  ASSERT_TRUE(made) << recorder_->Joined();
  const CDirect3D11FramePtr frame = SignatureDynamicCast<CDirect3D11Frame>(made);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->GetDevice().Get(), static_cast<CAbstractFrameDevice*>(device_.Get()));
  EXPECT_NE(frame->GetTexture(), nullptr);
  EXPECT_EQ(frame->GetSpec().GetTraits().GetFormatId(), kFormatBGRA);
  EXPECT_EQ(recorder_->Count(), 0u) << recorder_->Joined();

  // Through a device set that lists the device.
  const CAbstractFrameDeviceSetPtr set(new CAbstractFrameDeviceSet(nullptr, false, logger_));
  ASSERT_TRUE(set->AddDevice(CAbstractFrameDevicePtr(device_.Get())));
  const CCountedPtr<CAbstractFrame> fromSet = set->MakeFrame(spec);
  ASSERT_TRUE(fromSet);
  EXPECT_EQ(fromSet->GetDevice().Get(), static_cast<CAbstractFrameDevice*>(device_.Get()));
}

TEST_F(Direct3D11DeviceFramesTest, AFrameThatCannotBeMadeIsLoggedAndEmpty) {
  // No DXGI format for NV21: the frame's construction fails with E_FAIL.
  EXPECT_FALSE(device_->MakeFrame(TestDirect3D11Spec(kFormatNV21, kMapModeRead)));
  EXPECT_EQ(OnlyWarning("CDirect3D11Device::MakeFrame"),
            SafeNewLine(kResultFail, "CDirect3D11FramePtr, this, spec", 2177))
      << recorder_->Joined();
}

TEST_F(Direct3D11DeviceFramesTest, MakesFramesForAStore) {
  const CAbstractFrameStorePtr store(new CAbstractFrameStore(
      CAbstractFrameDevicePtr(device_.Get()), TestDirect3D11Spec(kFormatRGBA, kMapModeRead), "D3D11"));
  const CCountedPtr<CAbstractFrame> made = device_->MakeFrameForStore(store);
  ASSERT_TRUE(made) << recorder_->Joined();
  const CDirect3D11FramePtr frame = SignatureDynamicCast<CDirect3D11Frame>(made);
  ASSERT_TRUE(frame);
  EXPECT_NE(frame->GetTexture(), nullptr);
  EXPECT_EQ(frame->GetSpec().GetTraits().GetFormatId(), kFormatRGBA);

  // The store takes its new frames from the device the same way.
  const CCountedPtr<CAbstractFrame> taken = store->TakeFrame(true);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(SignatureDynamicCast<CDirect3D11Frame>(taken));
}

TEST_F(Direct3D11DeviceFramesTest, AStoreFrameThatCannotBeMadeIsLoggedAndEmpty) {
  // A store of another device: its frames have no Direct3D 11 device.
  const CAbstractFrameStorePtr store(new CAbstractFrameStore(
      CAbstractFrameDevicePtr(new CFakeFrameDevice), FakeFrameSpec(), "Fake"));
  // The device hands the store on without comparing devices; it is the frame's construction that
  // refuses, with kResultPointer.
  EXPECT_FALSE(device_->MakeFrameForStore(store));
  EXPECT_EQ(OnlyWarning("CDirect3D11Device::MakeFrameForStore"),
            SafeNewLine(kResultPointer, "CDirect3D11FramePtr, store", 2182))
      << recorder_->Joined();
}

}  // namespace
