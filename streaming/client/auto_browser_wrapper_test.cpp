/*
 * These tests add and remove direct-service actuations on a merged browser, both through a handle
 * and on the browser object itself. The fixture gives each test a fresh browser on a recording
 * logger, and Spec makes specs that differ in one field, so equality between separate objects can
 * be tried. Each outcome is judged by the returned code, by the number of listed actuations that
 * carry a spec, or by the error lines logged so far.
 */
#include "streaming/client/auto_browser_wrapper.h"

#include <gtest/gtest.h>

#include <string>

#include "base/objects/result.h"
#include "base/testing/recording_logger.h"
#include "streaming/discovery/direct_service_browser.h"
#include "streaming/discovery/merged_service_browser.h"
#include "streaming/discovery/testing/scripted_browser.h"

namespace {

// A started merged browser without upstream actuations: a direct-service
// actuation added to it stays listed (its dependency never comes up).
class BrowserActuationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mBrowser = new ZPMergedServiceBrowser(CCountedPtr<CRelayLogger>(mLogger.Get()), 500'000'000, 1'000'000'000);
    ASSERT_EQ(MakeServiceBrowserHandle(mHandle, CCountedPtr<ZPServiceBrowser>(mBrowser.Get())), 0);
  }
  void TearDown() override {
    mHandle = nullptr;
    mBrowser = nullptr;
  }
  // Holds the browser's agent lock for the whole walk, as ForEachActuationLocked expects. The
  // comparison adds 1 for an actuation whose parameter yields a spec carrier and 0 for one of
  // another sort.
  int32_t CountDirectActuations() {
    CControlAgentLock lock(mBrowser->GetAgent());
    int32_t count = 0;
    mBrowser->ForEachActuationLocked([&](ZPMergedBrowserActuation& actuation) {
      count += ZPDirectServiceSpecCarrier::From(actuation.GetParameter().Get()) != nullptr;
    });
    return count;
  }
  std::string ErrorLines() {
    std::string all;
    for (const auto& line : mLogger->Lines()) {
      if (line.level == kLogError) all += line.function + ": " + line.text + "\n";
    }
    return all;
  }
  static ZPDirectServiceSpec Spec(int64_t retry) {
    ZPDirectServiceSpec spec;
    spec.mRetryInterval = retry;
    return spec;
  }

  CCountedPtr<CRecordingLogger> mLogger{new CRecordingLogger()};
  CCountedPtr<ZPMergedServiceBrowser> mBrowser;
  ZPServiceBrowserHandle mHandle;
};

TEST_F(BrowserActuationsTest, RemovingASpecNeverAddedFailsWithItsLine) {
  const ZPDirectServiceSpec spec = Spec(1);
  EXPECT_EQ(ZPRemoveActuationFromMergedBrowser(mHandle, spec), kResultPointer);
  CStringBuilder printed;
  spec.Print(printed);
  // The kind is printed as a decimal number: 'DSPC' is 0x44535043, which is 1146310723.
  EXPECT_EQ(ErrorLines(), std::string("ZPRemoveActuationFromMergedBrowser: Error -2147467261 (") +
                              ResultName(kResultPointer) + ") removing actuation (1146310723) for " +
                              printed.GetText() + " from merged service browser.\n");
}

TEST_F(BrowserActuationsTest, EqualSpecRemovesTheAddedActuationAndTwiceAddedStaysTwice) {
  EXPECT_EQ(ZPAddActuationToMergedBrowser(mHandle, Spec(1)), 0);
  EXPECT_EQ(ZPAddActuationToMergedBrowser(mHandle, static_cast<int32_t>(kDirectSpecActuatorCode), Spec(1)), 0);
  EXPECT_EQ(ZPAddActuationToMergedBrowser(*mBrowser, static_cast<int32_t>(kDirectSpecActuatorCode), Spec(2)), 0);
  // The two equal specs are kept as separate entries and not merged, so three adds give three.
  EXPECT_EQ(CountDirectActuations(), 3);

  // Another object with equal fields finds an added one.
  EXPECT_EQ(ZPRemoveActuationFromMergedBrowser(mHandle, Spec(1)), 0);
  // One removal takes one of the two equal entries: 3 becomes 2, then removing Spec(2) leaves 1
  // and the second Spec(1) leaves 0.
  EXPECT_EQ(CountDirectActuations(), 2);
  EXPECT_EQ(ZPRemoveActuationFromMergedBrowser(*mBrowser, static_cast<int32_t>(kDirectSpecActuatorCode), Spec(2)),
            0);
  EXPECT_EQ(ZPRemoveActuationFromMergedBrowser(mHandle, Spec(1)), 0);
  EXPECT_EQ(CountDirectActuations(), 0);
  // The variant on the browser itself logs nothing.
  EXPECT_EQ(ZPRemoveActuationFromMergedBrowser(*mBrowser, static_cast<int32_t>(kDirectSpecActuatorCode), Spec(1)),
            kResultPointer);
  EXPECT_EQ(ErrorLines(), "");
}

TEST_F(BrowserActuationsTest, HandleWithoutMergedBrowserIsRefusedSilentlyBrowserFailuresAreLogged) {
  // A valid handle over a browser that is not a merged one; it must be refused just like the empty
  // handle below.
  CCountedPtr<CScriptedServiceBrowser> plain(new CScriptedServiceBrowser());
  ZPServiceBrowserHandle handle;
  ASSERT_EQ(MakeServiceBrowserHandle(handle, CCountedPtr<ZPServiceBrowser>(plain.Get())), 0);
  EXPECT_EQ(ZPAddActuationToMergedBrowser(handle, Spec(1)), kResultPointer);
  EXPECT_EQ(ZPRemoveActuationFromMergedBrowser(handle, Spec(1)), kResultPointer);
  EXPECT_EQ(ZPAddActuationToMergedBrowser(ZPServiceBrowserHandle(), Spec(1)), kResultPointer);
  EXPECT_EQ(ErrorLines(), "");
  // An unknown kind is the browser's failure, logged.
  EXPECT_LT(ZPAddActuationToMergedBrowser(mHandle, 0x51515151, Spec(1)), 0);
  // The kind 0x51515151 appears in decimal as 1364283729. Only part of the line is matched, since
  // the error code is the browser's own choice.
  EXPECT_NE(ErrorLines().find(") adding actuation (1364283729) for [ZPDirectServiceSpec "), std::string::npos);
  handle = nullptr;
}

}  // namespace
