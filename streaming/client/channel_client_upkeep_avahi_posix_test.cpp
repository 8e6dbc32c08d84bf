// The merged-service upkeep drives a real channel client: a scripted phone
// (tests/peers/zp_phone.py) published by a private avahi-daemon
// (net/testing/private_avahi_posix.h) with avahi-publish is received, a busy
// callbacks lock or an elective answer holds the start back, a change of the
// pipeline-mode setting re-applies the pipeline once, the end of the
// phone's session stops receiving and a new publication starts it again,
// and the memory report keeps its period through all of it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "atoms/handshake/atom_handshake.h"
#include "atoms/core/ser_atom.h"
#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/dnssd/dnssd_multiplex_hub.h"
#include "net/net_socket_results.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "streaming/client/auto_logger_platform.h"
#include "streaming/client/channel_client.h"
#include "streaming/client/client_settings.h"
#include "streaming/client/process_memory.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/outgoing/handshake_records.h"
#include "streaming/session/testing/zp_phone_peer.h"
#include "streaming/outgoing/testing/private_avahi_phone_posix_test.h"
#include "streaming/outgoing/testing/stream_table_hex.h"
#include "streaming/client/testing/client_data_folder.h"

namespace {

using namespace private_avahi;
namespace fs = std::filesystem;

constexpr const char* kUpkeepAvahiKey = "upk33p-k3y";
constexpr const char* kUpkeepAvahiFunction = "ZPChannelClientCallbacks::MergedServiceUpkeep";
constexpr int64_t kUpkeepAvahiSecond = 1'000'000'000;

// Polls cond every 5 ms until it holds or 30 s pass (the conditions here
// read the whole log, so a poll is not free).
bool UpkeepWaitFor(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Callbacks whose clock runs ahead of the program clock by what the test
// adds, whose start and stop answers the test sets, and which count the
// upkeep's passes and note the clock of every memory query.
class CUpkeepAvahiCallbacks : public ZPChannelClientCallbacks {
 public:
  explicit CUpkeepAvahiCallbacks(const CCountedPtr<CRelayLogger>& logger)
      : ZPChannelClientCallbacks("Tarnix", nullptr, logger, false) {}

  void MergedServiceUpkeep(ZPMergedServiceBrowser* browser) override {
    ZPChannelClientCallbacks::MergedServiceUpkeep(browser);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mPasses;
    }
    mChanged.notify_all();
  }
  bool ShouldStartReceivingLocked(MxCriticalSection&) override { return allowStart.load(); }
  bool ShouldStopReceivingLocked(MxCriticalSection&) override { return stopElective.load(); }

  // Waits (generously) until n more passes have run.
  bool WaitForPasses(int64_t n) {
    std::unique_lock<std::mutex> lock(mMutex);
    const int64_t target = mPasses + n;
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mPasses >= target; });
  }
  std::vector<int64_t> MemoryQueryTimes() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mQueryTimes;
  }
  void Advance(int64_t ns) { mOffset.fetch_add(ns); }

  std::atomic<bool> allowStart{true};
  std::atomic<bool> stopElective{false};

 protected:
  int64_t ReadClock() override { return UTimeBase::Now() + mOffset.load(); }
  bool QueryProcessMemory(CProcessMemoryCounters& counters) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mQueryTimes.push_back(ReadClock());
    }
    return ZPChannelClientCallbacks::QueryProcessMemory(counters);
  }

 private:
  std::atomic<int64_t> mOffset{0};
  std::mutex mMutex;
  std::condition_variable mChanged;
  int64_t mPasses = 0;
  std::vector<int64_t> mQueryTimes;
};

class ChannelClientUpkeepAvahiTest : public CPrivateAvahiPhoneTest {
 protected:
  ChannelClientUpkeepAvahiTest() : CPrivateAvahiPhoneTest(kUpkeepAvahiKey) {}
  void SetUp() override {
    CPrivateAvahiPhoneTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mFolder = UseTestClientDataFolder("tarnix_upkeep_");
    mSetUp = true;
  }
  void TearDown() override {
    if (!mSetUp) return;
    DropTestClientDataFolder(mFolder);
    CPrivateAvahiPhoneTest::TearDown();
  }

  void Setting(const std::string& name, const std::string& text) {
    std::ofstream(mFolder / ("Tarnix" + name + ".txt"), std::ios::binary | std::ios::trunc) << text;
  }
  // The upkeep's lines with that text.
  int32_t Count(const std::string& text) {
    int32_t count = 0;
    for (const auto& line : mLogger->Lines()) count += line.function == kUpkeepAvahiFunction && line.text == text;
    return count;
  }
  // The upkeep's lines that start with prefix, in order.
  std::vector<std::string> StartingWith(const std::string& prefix) {
    std::vector<std::string> texts;
    for (const auto& line : mLogger->Lines()) {
      if (line.function == kUpkeepAvahiFunction && line.text.rfind(prefix, 0) == 0) texts.push_back(line.text);
    }
    return texts;
  }
  // Pipeline re-applications the receiver group was asked for.
  int32_t AppliedCount() {
    int32_t count = 0;
    for (const auto& line : mLogger->Lines()) {
      count += line.function == "ZPAutoReceiverGroup::ApplyPipelineChanges" &&
               line.text == "Auto-receiver: Applying pipeline changes.";
    }
    return count;
  }
  // Connections the session made live (the callbacks hear of each once).
  int32_t ConnectedCount() {
    int32_t count = 0;
    for (const auto& line : mLogger->Lines()) {
      count += line.text.rfind("Callbacks ignoring notification: [sncConnectionAttemptEndedWithSuccess", 0) == 0;
    }
    return count;
  }
  pid_t Publish(const CZPPhonePeer& phone) {
    return Spawn({"avahi-publish", "-s", "TarnixUpkeepPhone", "_calzephrin._tcp",
                  std::to_string(phone.GetAddress().GetPort()), "ZPr=2", "N=UGhvbmU", "V=AAECAwQFBgcICQoLDA0ODw",
                  "D=A7AwpiopKJ"});
  }

  bool mSetUp = false;
  fs::path mFolder;
  CCountedPtr<CRecordingLogger> mLogger{new CRecordingLogger()};
};

TEST_F(ChannelClientUpkeepAvahiTest, PublishedPhoneIsReceivedStoppedAtSessionEndAndReceivedAgain) {
  CZPPhonePeer phone;
  ASSERT_TRUE(phone.Start()) << phone.GetError();
  ASSERT_EQ(phone.Command(std::string("hello ") + kUpkeepAvahiKey + " complete table=" +
                             EmptyStreamTableHex(CAtomUUID{7, 7}, CAtomUUID{6, 6}, 1)),
            "ok");

  const CCountedPtr<CUpkeepAvahiCallbacks> callbacks(
      new CUpkeepAvahiCallbacks(CCountedPtr<CRelayLogger>(mLogger.Get())));
  CCountedPtr<ZPChannelClient> client(new ZPChannelClient(
      CCountedPtr<ZPChannelClientCallbacks>(callbacks.Get()), ZPDestinationDescription(), ZPChannelClientParameters()));
  client->StartDiscovery();

  // Nothing listed: the upkeep runs, reports memory at once, and neither
  // starts nor stops.
  ASSERT_TRUE(callbacks->WaitForPasses(10));
  EXPECT_EQ(StartingWith("Process resource usage: Memory:").size(), 1u);
  EXPECT_EQ(Count("ZPChannelClient start receiving."), 0);
  EXPECT_TRUE(StartingWith("Will ").empty());
  EXPECT_FALSE(client->IsReceiving());

  // Listed while another thread holds the callbacks lock: no decision is
  // taken, but the memory report keeps its period.
  MxCriticalSection& lock = callbacks->GetCallbacksLock();
  lock.Enter();
  CChildGuard published{Publish(phone)};
  ASSERT_GT(published.pid, 0);
  const bool listed = UpkeepWaitFor([&] { return client->GetDiscoveredService(0) != nullptr; });
  callbacks->allowStart = false;
  callbacks->Advance(30 * kUpkeepAvahiSecond);
  const bool reported = UpkeepWaitFor([&] { return StartingWith("Process resource usage: Memory:").size() == 2; });
  const bool passed = callbacks->WaitForPasses(10);
  const int32_t startsWhileBusy = Count("ZPChannelClient start receiving.") +
                                  Count("Will not attempt to start receiving, elective.");
  lock.Leave();
  ASSERT_TRUE(listed) << mLogger->Joined();
  EXPECT_TRUE(reported);
  EXPECT_TRUE(passed);
  EXPECT_EQ(startsWhileBusy, 0);

  // An elective refusal is logged at each check; an allowed start receives.
  ASSERT_TRUE(UpkeepWaitFor([&] { return Count("Will not attempt to start receiving, elective.") >= 2; }));
  EXPECT_FALSE(client->IsReceiving());
  callbacks->allowStart = true;
  ASSERT_TRUE(UpkeepWaitFor([&] { return client->IsReceiving(); })) << mLogger->Joined();
  EXPECT_EQ(Count("ZPChannelClient start receiving."), 1);
  EXPECT_EQ(Count("ZPChannelClient error starting to receive."), 0);
  ASSERT_TRUE(UpkeepWaitFor([&] { return ConnectedCount() == 1; })) << mLogger->Joined();

  // Absent -> 2: decoding stays on the primary adapter, reframing moves to
  // the CPU; the pipeline is re-applied once, however many passes follow.
  EXPECT_EQ(AppliedCount(), 0);
  Setting("PipelineHardwareMode", "2");
  ASSERT_TRUE(UpkeepWaitFor([&] { return Count("Triggering change of GPU reframing spec to [CPU].") == 1; }))
      << mLogger->Joined();
  EXPECT_TRUE(UpkeepWaitFor([&] { return AppliedCount() == 1; }));
  ASSERT_TRUE(callbacks->WaitForPasses(20));
  EXPECT_EQ(AppliedCount(), 1);
  EXPECT_EQ(Count("Triggering change of GPU reframing spec to [CPU]."), 1);
  EXPECT_TRUE(StartingWith("Triggering change of hardware decoding spec").empty());
  EXPECT_TRUE(client->IsReceiving());

  // The phone goes: unlisted first, then its connection ends, so the
  // session finds no service to go on with and completes.
  StopChild(published.pid);
  published.pid = -1;
  ASSERT_TRUE(UpkeepWaitFor([&] { return client->GetDiscoveredService(0) == nullptr; })) << mLogger->Joined();
  ASSERT_EQ(phone.Command("close"), "ok");
  ASSERT_TRUE(UpkeepWaitFor([&] { return Count("Stop receiving completed.") == 1; })) << mLogger->Joined();
  EXPECT_FALSE(client->IsReceiving());
  // The session ends its thread at once when nothing is listed; an upkeep
  // that looked in between found it without a service.
  EXPECT_EQ(Count("Will stop receiving, client session has completed.") +
                Count("Will stop receiving, client selection does not match current client."),
            1)
      << mLogger->Joined();
  EXPECT_EQ(Count("Will stop receiving, elective."), 0);
  const std::vector<CRecordedLine> lines = mLogger->Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text == "Stop receiving completed.") {
      EXPECT_EQ(lines[i].level, kLogVerbose);
    }
  }

  // Published again: received again, the phone's hello runs a second time.
  CChildGuard again{Publish(phone)};
  ASSERT_GT(again.pid, 0);
  ASSERT_TRUE(UpkeepWaitFor([&] { return Count("ZPChannelClient start receiving.") == 2 && client->IsReceiving(); }))
      << mLogger->Joined();
  EXPECT_TRUE(UpkeepWaitFor([&] { return ConnectedCount() == 2; })) << mLogger->Joined();

  // An elective stop; no start follows while starting is refused.
  callbacks->allowStart = false;
  callbacks->stopElective = true;
  ASSERT_TRUE(UpkeepWaitFor([&] { return Count("Will stop receiving, elective.") == 1; })) << mLogger->Joined();
  ASSERT_TRUE(UpkeepWaitFor([&] { return Count("Stop receiving completed.") == 2; }));
  EXPECT_FALSE(client->IsReceiving());
  EXPECT_TRUE(UpkeepWaitFor([&] { return Count("Will not attempt to start receiving, elective.") >= 3; }));
  EXPECT_EQ(Count("ZPChannelClient start receiving."), 2);

  // Memory lines at least 30 s apart by the upkeep's clock.
  const std::vector<int64_t> times = callbacks->MemoryQueryTimes();
  ASSERT_GE(times.size(), 2u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 30 * kUpkeepAvahiSecond);
  EXPECT_EQ(StartingWith("Process resource usage: Memory:").size(), times.size());

  client->StopReceiving();
  client->StopDiscovery();
  client = nullptr;
  phone.Stop();
}

}  // namespace
