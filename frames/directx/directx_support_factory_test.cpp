#include "frames/directx/directx_support_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/directx/testing/scoped_creator.h"

namespace {

HWND MakeTestWindow() {
  return CreateWindowExA(0, "STATIC", "support window test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                         64, 64, nullptr, nullptr, nullptr, nullptr);
}

TEST(DirectXSupportWindowTest, OwnsAndClosesOnlyAGivenWindowMarkedOwned) {
  // CloseWindow minimises: an owned window is iconic after its object goes,
  // a borrowed one is left as it was.
  for (const bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "owned" : "borrowed");
    const HWND window = MakeTestWindow();
    ASSERT_NE(window, nullptr);
    {
      const CDirectXSupportWindowPtr support(new CDirectXSupportWindow(window, owned));
      EXPECT_EQ(support->GetWindow(), window);
      EXPECT_EQ(support->IsOwned(), owned);
    }
    EXPECT_EQ(IsIconic(window) != FALSE, owned);
    DestroyWindow(window);
  }
}

TEST(DirectXSupportWindowTest, WithoutAWindowItIsTheShellWindowNeverOwned) {
  for (const bool owned : {false, true}) {
    const CDirectXSupportWindowPtr support(new CDirectXSupportWindow(nullptr, owned));
    EXPECT_EQ(support->GetWindow(), GetShellWindow());
    EXPECT_FALSE(support->IsOwned());
  }
  // The no-argument construction, as the factory makes it.
  CDirectXSupportWindowPtr made(new CDirectXSupportWindow());
  EXPECT_EQ(made->GetWindow(), GetShellWindow());
  EXPECT_FALSE(made->IsOwned());
  const HWND shell = GetShellWindow();
  made.Clear();
  if (shell != nullptr) {
    EXPECT_FALSE(IsIconic(shell));
  }
}

class DirectXSupportFactoryTest : public testing::Test {
 protected:
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
};

TEST_F(DirectXSupportFactoryTest, MakesItsWindowOnceAndKeepsIt) {
  const CDirectXSupportFactoryPtr factory(new CDirectXSupportFactory(logger_, nullptr));
  const CDirectXSupportWindowPtr first = factory->GetSupportWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetWindow(), GetShellWindow());
  EXPECT_FALSE(first->IsOwned());
  EXPECT_EQ(factory->GetSupportWindow().Get(), first.Get());
  EXPECT_EQ(factory->GetSupportObject().Get(), static_cast<CCountedObject*>(first.Get()));
  EXPECT_EQ(factory->GetLogger().Get(), logger_.Get());
  CStringBuilder text;
  factory->Print(text);
  EXPECT_STREQ(text.GetText(), "[CAbstractSupportFactory]");
  EXPECT_EQ(recorder_->Joined(), "");
}

TEST_F(DirectXSupportFactoryTest, HandsOutTheWindowItWasGiven) {
  const CDirectXSupportWindowPtr given(new CDirectXSupportWindow(nullptr, false));
  const CDirectXSupportFactoryPtr factory(new CDirectXSupportFactory(nullptr, given));
  EXPECT_EQ(factory->GetSupportWindow().Get(), given.Get());
}

TEST_F(DirectXSupportFactoryTest, AWindowThatCannotBeMadeIsLoggedAndTriedAgain) {
  const CDirectXSupportFactoryPtr factory(new CDirectXSupportFactory(logger_, nullptr));
  {
    TScopedCreator<CDirectXSupportWindow> failing(
        [](CDirectXSupportWindow** out) -> UlqResult {
          *out = nullptr;
          return kResultOutOfMemory;
        });
    EXPECT_EQ(factory->GetSupportWindow(), nullptr);
  }
  const std::vector<CRecordedLine> lines = recorder_->Lines();
  ASSERT_EQ(lines.size(), 1u) << recorder_->Joined();
  EXPECT_EQ(lines[0].function, "FactoryCreateDXWindow");
  EXPECT_EQ(lines[0].level, kLogWarning);
  EXPECT_EQ(lines[0].text, "Error " + std::to_string(kResultOutOfMemory) + " (" +
                               ResultName(kResultOutOfMemory) +
                               ") evaluating SafeNew(CDirectXSupportWindowPtr, ) at line 729.");
  EXPECT_NE(factory->GetSupportWindow(), nullptr);
}

}  // namespace
