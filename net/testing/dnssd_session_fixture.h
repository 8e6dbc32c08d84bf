#pragma once
// What the DNS-SD session tests over the fake library share: a fixture that
// installs the fake, records the sessions' log and, at the end, waits for the
// process's hub to stop (a hub dropped from its own thread ends on a helper
// thread).
#include <gtest/gtest.h>

#include <string>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/dnssd/dnssd_session.h"
#include "net/testing/dnssd_fake.h"

class CDnssdFakeSessionTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mFake.IsLoaded()) << mFake.Error(); }
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  }

  // Log lines that contain text.
  size_t CountLines(const std::string& text) {
    size_t count = 0;
    for (const auto& line : mRecorder->Lines()) count += line.text.find(text) != std::string::npos;
    return count;
  }
  bool WaitForLine(const std::string& text, size_t count = 1) {
    return WaitUntil([&] { return CountLines(text) >= count; });
  }
  // What the session's Print writes.
  static std::string Text(CNetworkBonjourSession* session) {
    CStringBuilder text;
    session->Print(text);
    return text.GetText();
  }

  CFakeDnssd mFake{TARNIX_FAKE_DNSSD_LIBRARY};
  CCountedPtr<CRecordingLogger> mRecorder{new CRecordingLogger};
  CCountedPtr<CRelayLogger> mLogger{mRecorder.Get()};
};
