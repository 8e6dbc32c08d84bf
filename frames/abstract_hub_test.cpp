#include "frames/abstract_hub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/testing/fake_adapter_id.h"

namespace {

// Records what the set told it.
class CNumberedAdapter : public CFakeAdapterID {
 public:
  CNumberedAdapter(const char* name, int32_t serial) : CFakeAdapterID(kGPUManufacturerUnknown, name, serial) {}
  void SetIndexInSet(CAbstractAdapterIDSet* set, int32_t setIndex, int32_t sameNameIndex) override {
    CAbstractAdapterID::SetIndexInSet(set, setIndex, sameNameIndex);
    calls.push_back({setIndex, sameNameIndex});
  }
  struct Call {
    int32_t index;
    int32_t sameName;
  };
  std::vector<Call> calls;
};

// A back-end's statics: its enumeration installs the adapters it was given.
class CTestStatics : public UAbstractStatics {
 public:
  CTestStatics(const CRelayLoggerPtr& logger, const CCountedPtr<CAbstractLibraryLoaderSet>& libraries)
      : UAbstractStatics(logger, libraries) {}
  void UpdateAdapterIDSet() override {
    CAbstractAdapterIDSetPtr set(new CAbstractAdapterIDSet);
    for (const auto& adapter : enumerated) set->AddAdapterID(adapter.Get());
    SetAdapterIDSet(set);
  }
  std::vector<CCountedPtr<CNumberedAdapter>> enumerated;
};

TEST(AbstractStaticsTest, AdaptersOfOneNameAreNumberedInSetOrder) {
  CCountedPtr<CTestStatics> statics(new CTestStatics(nullptr, nullptr));
  EXPECT_FALSE(statics->GetFirstAdapterID());  // nothing installed yet

  const char* names[] = {"A", "B", "A", "", "A"};
  for (int32_t i = 0; i < 5; ++i) statics->enumerated.emplace_back(new CNumberedAdapter(names[i], i));
  statics->UpdateAdapterIDSet();

  const int32_t expectedSameName[] = {0, 0, 1, 0, 2};
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto& calls = statics->enumerated[i]->calls;
    ASSERT_EQ(calls.size(), 1u);  // told once
    EXPECT_EQ(calls[0].index, i);
    EXPECT_EQ(calls[0].sameName, expectedSameName[i]);
  }
  EXPECT_EQ(statics->GetFirstAdapterID().Get(), statics->enumerated[0].Get());
  ASSERT_TRUE(statics->GetAdapterIDSet());
  EXPECT_EQ(statics->GetAdapterIDSet()->GetCount(), 5);
}

TEST(AbstractStaticsTest, AnEmptySetAnswersNoFirstAdapterAndReplacesTheOldSet) {
  CCountedPtr<CTestStatics> statics(new CTestStatics(nullptr, nullptr));
  statics->enumerated.emplace_back(new CNumberedAdapter("A", 1));
  statics->UpdateAdapterIDSet();
  CAbstractAdapterIDSetPtr first = statics->GetAdapterIDSet();
  statics->enumerated.clear();
  statics->UpdateAdapterIDSet();
  EXPECT_NE(statics->GetAdapterIDSet().Get(), first.Get());
  EXPECT_FALSE(statics->GetFirstAdapterID());
  EXPECT_EQ(first->GetReferenceCount(), 1);  // the statics let the old set go
}

TEST(AbstractStaticsTest, PrintsOnlyWhatItHas) {
  CCountedPtr<CTestStatics> statics(new CTestStatics(nullptr, nullptr));
  CStringBuilder text;
  statics->Print(text);
  EXPECT_STREQ(text.GetText(), "[UAbstractStatics]");

  CCountedPtr<CAbstractLibraryLoaderSet> libraries(new CAbstractLibraryLoaderSet(nullptr));
  CCountedPtr<CTestStatics> full(new CTestStatics(nullptr, libraries));
  full->UpdateAdapterIDSet();
  CStringBuilder expected;
  expected << "[UAbstractStatics Libraries:";
  libraries->Print(expected);
  expected << " Adapters:";
  full->GetAdapterIDSet()->Print(expected);
  expected << "]";
  CStringBuilder printed;
  full->Print(printed);
  EXPECT_STREQ(printed.GetText(), expected.GetText());
}

TEST(AbstractHubTest, LogsItsConstructionAndDestructionAndMakesItsConverter) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CCountedPtr<CAbstractFrameDeviceSet> devices(new CAbstractFrameDeviceSet(nullptr, false, logger));
  UAbstractStaticsPtr statics(new CTestStatics(nullptr, nullptr));

  const int32_t before = UAbstractHub::GetConstructionCount();
  UAbstractHubPtr first(new UAbstractHub(statics, devices));
  UAbstractHubPtr second(new UAbstractHub(statics, devices));
  EXPECT_EQ(UAbstractHub::GetConstructionCount(), before + 2);

  ASSERT_TRUE(first->GetConverter());
  EXPECT_EQ(first->GetConverter()->GetDeviceSet().Get(), devices.Get());
  EXPECT_EQ(first->GetConverter()->GetLogger().Get(), logger.Get());
  EXPECT_NE(first->GetConverter().Get(), second->GetConverter().Get());

  first.Clear();
  const auto lines = logger->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].function, "UAbstractHub::UAbstractHub");
  EXPECT_EQ(lines[0].level, kLogInfo);
  EXPECT_EQ(lines[0].text, "Instantiating abstract hub (times=" + std::to_string(before + 1) + ").");
  EXPECT_EQ(lines[1].text, "Instantiating abstract hub (times=" + std::to_string(before + 2) + ").");
  EXPECT_EQ(lines[2].function, "UAbstractHub::~UAbstractHub");
  EXPECT_EQ(lines[2].level, kLogInfo);
  EXPECT_EQ(lines[2].text, "Unreferencing video device set and frame converter.");
}

TEST(AbstractHubTest, WithoutStaticsOrDevicesNothingIsMadeOrCounted) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CCountedPtr<CAbstractFrameDeviceSet> devices(new CAbstractFrameDeviceSet(nullptr, false, logger));
  const int32_t before = UAbstractHub::GetConstructionCount();
  {
    UAbstractHubPtr noStatics(new UAbstractHub(nullptr, devices));
    EXPECT_FALSE(noStatics->GetConverter());
    UAbstractHubPtr noDevices(new UAbstractHub(new CTestStatics(nullptr, nullptr), nullptr));
    EXPECT_FALSE(noDevices->GetConverter());
  }
  EXPECT_EQ(UAbstractHub::GetConstructionCount(), before);
  // Only the hub that has a device set has a logger for its last line.
  EXPECT_EQ(logger->Joined(), "Unreferencing video device set and frame converter.\n");
}

TEST(AbstractHubTest, PrintsStaticsAndDevices) {
  CCountedPtr<CAbstractFrameDeviceSet> devices(new CAbstractFrameDeviceSet(nullptr, false, nullptr));
  UAbstractStaticsPtr statics(new CTestStatics(nullptr, nullptr));
  UAbstractHubPtr hub(new UAbstractHub(statics, devices));
  CStringBuilder expected;
  expected << "[UAbstractHub Statics:";
  statics->Print(expected);
  expected << " Devices:";
  devices->Print(expected);
  expected << "]";
  CStringBuilder printed;
  hub->Print(printed);
  EXPECT_STREQ(printed.GetText(), expected.GetText());
}

TEST(AbstractHubTest, ConverterUsesSuppressTheDefaultWatcherWhileHeld) {
  CCountedPtr<CAbstractFrameDeviceSet> devices(new CAbstractFrameDeviceSet(nullptr, false, nullptr));
  UAbstractHubPtr hub(new UAbstractHub(new CTestStatics(nullptr, nullptr), devices));
  const CAbstractFrameConverterPtr& converter = hub->GetConverter();
  {
    CHubConverterUse use;
    AcquireHubConverter(use, hub);
    EXPECT_EQ(use.GetConverter().Get(), converter.Get());
    EXPECT_EQ(converter->GetWatcherSuppression(), 1);
    {
      CHubConverterUse copy(use);
      EXPECT_EQ(converter->GetWatcherSuppression(), 2);
    }
    EXPECT_EQ(converter->GetWatcherSuppression(), 1);
    ReleaseHubConverter(use);
    EXPECT_FALSE(use.GetConverter());
    EXPECT_EQ(converter->GetWatcherSuppression(), 0);
    AcquireHubConverter(use, hub);
    AcquireHubConverter(use, hub);  // the earlier use ends
    EXPECT_EQ(converter->GetWatcherSuppression(), 1);
  }
  EXPECT_EQ(converter->GetWatcherSuppression(), 0);
}

}  // namespace
