// Admission of one phone at a time, the engine's view of it, and the format
// choice.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/connection_manager.h"
#include "app/testing/app_log_capture.h"
#include "base/threads/mx_threads.h"

namespace {

class RecordingEngine : public ConnectionManagerObserver {
 public:
  void ConnectionEstablished(int32_t kind, int32_t edition, const VideoFormat* formats, uint32_t count) override {
    events.push_back("established " + std::to_string(kind) + " " + std::to_string(edition) + " " +
                     FormatVideoFormats(formats, count));
  }
  void ConnectionNotice() override { events.push_back("notice"); }
  void ConnectionDisconnected() override { events.push_back("disconnected"); }
  std::vector<std::string> events;
};

TEST(ConnectionManager, AdmitsOnePhoneAtATime) {
  const VideoFormat formats[] = {{1280, 720, 30, 1}};
  // Each step from a fresh manager brought to the given state.
  enum Step { kRequestWifi, kRequestUsb, kRequestOther, kCompleteWifi, kCompleteUsb, kDisconnect };
  const struct {
    const char* name;
    std::vector<Step> prelude;
    Step step;
    bool answer;
    int32_t state;
    std::vector<std::string> events;  // of the step alone
  } cases[] = {
      {"request while idle", {}, kRequestWifi, true, 1, {}},
      {"request of another kind", {}, kRequestOther, true, 0, {}},
      {"request while connecting", {kRequestUsb}, kRequestWifi, false, 1, {}},
      {"request while USB connected", {kRequestUsb, kCompleteUsb}, kRequestUsb, false, 3, {}},
      {"completion while idle", {}, kCompleteWifi, false, 0, {}},
      {"Wi-Fi completion", {kRequestWifi}, kCompleteWifi, true, 2, {"established 2 1 VideoFormat[] = { (1280x720 30fps) }"}},
      {"USB completion", {kRequestUsb}, kCompleteUsb, true, 3, {"established 3 1 VideoFormat[] = { (1280x720 30fps) }"}},
      {"second completion", {kRequestUsb, kCompleteUsb}, kCompleteUsb, false, 3, {}},
      {"disconnect when connected", {kRequestWifi, kCompleteWifi}, kDisconnect, true, 0, {"disconnected"}},
      {"disconnect while connecting", {kRequestWifi}, kDisconnect, true, 0, {}},
      {"disconnect while idle", {}, kDisconnect, true, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEngine engine;
    ConnectionManager manager(&engine);
    auto run = [&](Step s) -> bool {
      switch (s) {
        case kRequestWifi: return manager.ConnectionRequested(2);
        case kRequestUsb: return manager.ConnectionRequested(3);
        case kRequestOther: return manager.ConnectionRequested(1);
        case kCompleteWifi: return manager.ConnectionCompleted(true, false, formats, 1);
        case kCompleteUsb: return manager.ConnectionCompleted(true, true, formats, 1);
        case kDisconnect: manager.ConnectionDisconnected(); return true;
      }
      return false;
    };
    for (Step s : c.prelude) ASSERT_TRUE(run(s));
    engine.events.clear();
    EXPECT_EQ(run(c.step), c.answer);
    EXPECT_EQ(manager.GetState(), c.state);
    EXPECT_EQ(engine.events, c.events);
  }
}

TEST(ConnectionManager, TheEngineHearsBeforeTheStateChanges) {
  AppLogCapture log;
  class Engine : public RecordingEngine {
   public:
    explicit Engine(ConnectionManager** manager) : manager(manager) {}
    void ConnectionEstablished(int32_t, int32_t, const VideoFormat*, uint32_t) override {
      stateSeen = (*manager)->GetState();
    }
    ConnectionManager** manager;
    int32_t stateSeen = -1;
  };
  ConnectionManager* pointer = nullptr;
  Engine engine(&pointer);
  ConnectionManager manager(&engine);
  pointer = &manager;
  ASSERT_TRUE(manager.ConnectionRequested(3));
  ASSERT_TRUE(manager.ConnectionCompleted(false, true, nullptr, 0));
  EXPECT_EQ(engine.stateSeen, 1);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ConnectionManager state change: IDLE -> ZP CONNECTING",
                                                   "Accepting 3 connection",
                                                   "ConnectionManager state change: ZP CONNECTING -> ZP USB CONNECTED",
                                                   "Accepting ZP USB completion"}));
  EXPECT_FALSE(manager.ConnectionRequested(2));
  EXPECT_EQ(log.Count("Rejecting 2 connection"), 1u);
}

TEST(ConnectionManager, PrintsTheCallingThreadsId) {
  // From a thread of its own, so that the main thread's id would show.
  uint32_t id = 0;
  std::string printed;
  std::thread caller([&] {
    id = MxGetCurrentThreadId();
    testing::internal::CaptureStdout();
    ConnectionManager::PrintThreadId();
    printed = testing::internal::GetCapturedStdout();
  });
  caller.join();
  EXPECT_NE(id, MxGetCurrentThreadId());
  EXPECT_EQ(printed, "Current thread id: " + std::to_string(id) + "\n");
}

TEST(ChooseBestFormat, ChoosesExactThenSameAspectThenNearest) {
  const struct {
    const char* name;
    uint32_t wantedWidth, wantedHeight;
    int32_t edition;
    std::vector<VideoFormat> formats;
    VideoFormat chosen;
  } cases[] = {
      {"empty list, driver size", 800, 600, 1, {}, {800, 600, 30, 1}},
      {"empty list, full edition", 0, 0, 1, {}, {1280, 720, 30, 1}},
      {"empty list, light edition", 0, 0, 0, {}, {640, 480, 30, 1}},
      {"exact", 640, 480, 1, {{1280, 720, 30, 1}, {640, 480, 15, 1}}, {640, 480, 30, 1}},
      {"VT 4 ignored even when exact", 1280, 720, 1, {{1280, 720, 30, 4}, {640, 480, 30, 1}}, {640, 480, 30, 1}},
      {"only VT 4: the target stays", 1280, 720, 1, {{1280, 720, 30, 4}}, {1280, 720, 30, 1}},
      {"16:9 by aspect", 1280, 720, 1, {{640, 480, 30, 1}, {1920, 1080, 30, 1}}, {1920, 1080, 30, 1}},
      {"640x480 wins the tie", 1280, 720, 1, {{640, 480, 30, 1}, {800, 600, 30, 1}}, {640, 480, 30, 1}},
      {"nearest aspect", 1280, 720, 1, {{640, 480, 30, 1}, {1280, 800, 30, 1}}, {1280, 800, 30, 1}},
      {"only one side wanted", 1280, 0, 0, {{640, 480, 30, 1}}, {640, 480, 30, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int32_t kind : {2, 3}) {
      const VideoFormat chosen = ChooseBestFormat(c.wantedWidth, c.wantedHeight, c.edition, c.formats.data(),
                                                  uint32_t(c.formats.size()), kind);
      EXPECT_EQ(FormatVideoFormat(chosen), FormatVideoFormat(c.chosen)) << "kind " << kind;
    }
  }
}

// The NV12 step answers VT 4 only for its own connection kind, and only for
// a size the choice took from an entry that the phone also offers in NV12.
TEST(ChooseBestFormat, TheNV12KindAsksForNV12OfTheChosenSize) {
  AppLogCapture log;
  const std::vector<VideoFormat> offered = {{640, 480, 30, 1}, {1280, 720, 30, 1}, {640, 480, 30, 4}};
  EXPECT_EQ(FormatVideoFormat(ChooseBestFormat(640, 480, 1, offered.data(), 3, kNV12ConnectionKind)),
            FormatVideoFormat({640, 480, 30, 4}));
  EXPECT_EQ(log.Count("\t\t\tSwitching to 640 x 480 NV12 over USB"), 1u);
  EXPECT_EQ(FormatVideoFormat(ChooseBestFormat(1280, 720, 1, offered.data(), 3, kNV12ConnectionKind)),
            FormatVideoFormat({1280, 720, 30, 1}));
  EXPECT_EQ(FormatVideoFormat(ChooseBestFormat(640, 480, 1, offered.data(), 3, 3)),
            FormatVideoFormat({640, 480, 30, 1}));
  // Nothing offered in VT 1: the target size is not an entry's.
  const std::vector<VideoFormat> nv12Only = {{640, 480, 30, 4}};
  EXPECT_EQ(FormatVideoFormat(ChooseBestFormat(640, 480, 1, nv12Only.data(), 1, kNV12ConnectionKind)),
            FormatVideoFormat({640, 480, 30, 1}));
  EXPECT_EQ(log.Count("\t\t\tSwitching to 640 x 480 NV12 over USB"), 1u);
}

TEST(VideoFormat, PrintsAndOrders) {
  const VideoFormat a{640, 480, 30, 1}, b{640, 480, 30, 4}, c{4000000000u, 1, 1, -1};
  EXPECT_EQ(FormatVideoFormat(b), "(640x480 30fps VT4)");
  EXPECT_EQ(FormatVideoFormats(nullptr, 0), "VideoFormat[] = { }");
  const VideoFormat list[] = {a, c};
  EXPECT_EQ(FormatVideoFormats(list, 2), "VideoFormat[] = { (640x480 30fps), (4000000000x1 1fps VT-1) }");
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a < c);  // unsigned widths
  EXPECT_TRUE(VideoFormatsLess(list, 1, list, 2));
  EXPECT_FALSE(VideoFormatsLess(list, 2, list, 1));
}

}  // namespace
