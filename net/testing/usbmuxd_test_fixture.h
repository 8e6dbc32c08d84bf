#pragma once
// What the usbmuxd client tests share: a fixture that starts the scripted
// fake service (usbmuxd_fake_service.h), points the client at it, registers
// the socket factories and records the process-wide log; builders for the
// fake's JSON scripts; and a notifier that records what it hears.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/dnssd/dnssd_multiplex_hub.h"
#include "net/net_socket_results.h"
#include "net/network_socket_factory.h"
#include "net/testing/usbmuxd_fake_service.h"
#include "net/usbmuxd/usbmuxd_device_watcher.h"
#include "net/usbmuxd/usbmuxd_packet.h"
#include "net/usbmuxd/usbmuxd_stream_socket.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "sockets/core/socket_result.h"

namespace usbmuxd_test {

// Script builders: each answers one JSON value of the fake's scripts.
inline std::string Result(const std::string& number) {
  return R"({"kind":"result","number":)" + number + "}";
}
inline std::string Result(int64_t number) { return Result(std::to_string(number)); }
inline std::string Attached(int64_t id, const std::string& serial, int64_t product = 4776,
                            int64_t location = 0x14100000, int64_t speed = 480000000) {
  return R"({"kind":"attached","id":)" + std::to_string(id) + R"(,"serial":")" + serial +
         R"(","product":)" + std::to_string(product) + R"(,"location":)" +
         std::to_string(location) + R"(,"speed":)" + std::to_string(speed) + "}";
}
inline std::string Detached(int64_t id) {
  return R"({"kind":"detached","id":)" + std::to_string(id) + "}";
}
inline std::string Text(const std::string& text) {
  return R"({"kind":"text","text":")" + text + R"("})";
}
// A header whose length word lies: the payload is left out.
inline std::string Header(int64_t length, uint32_t tag = kUsbmuxdRequestTag) {
  return R"({"kind":"text","text":"","payload":false,"length":)" + std::to_string(length) +
         R"(,"tag":)" + std::to_string(tag) + "}";
}
inline std::string Send(std::initializer_list<std::string> packets, int64_t from = -1,
                        int64_t to = -1) {
  std::string step = R"({"op":"send","packets":[)";
  const char* comma = "";
  for (const std::string& packet : packets) {
    step += comma + packet;
    comma = ",";
  }
  step += "]";
  if (from >= 0) step += R"(,"from":)" + std::to_string(from);
  if (to >= 0) step += R"(,"to":)" + std::to_string(to);
  return step + "}";
}
inline std::string Op(const std::string& op) { return R"({"op":")" + op + R"("})"; }
inline std::string Expect() { return Op("expect"); }
inline std::string Close() { return Op("close"); }
inline std::string Echo() { return Op("echo"); }
inline std::string Drain() { return Op("drain"); }
inline std::string Gate(const std::string& name) {
  return R"({"op":"gate","name":")" + name + R"("})";
}
inline std::string Mark(const std::string& name) {
  return R"({"op":"mark","name":")" + name + R"("})";
}
inline std::string Raw(const std::string& hex) { return R"({"op":"raw","hex":")" + hex + R"("})"; }
inline std::string Steps(std::initializer_list<std::string> steps) {
  std::string script = "[";
  const char* comma = "";
  for (const std::string& step : steps) {
    script += comma + step;
    comma = ",";
  }
  return script + "]";
}

// Records each call as "+id serial product location speed" or "-id ...".
class CRecordingDeviceNotifier : public CUsbmuxdDeviceNotifier {
 public:
  void DeviceAttached(const int64_t& id, const UsbmuxdDeviceProperties& properties) override {
    Record('+', id, properties);
  }
  void DeviceDetached(const int64_t& id, const UsbmuxdDeviceProperties& properties) override {
    Record('-', id, properties);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  // Waits generously until n calls are recorded.
  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::nanoseconds(kGenerousNs),
                             [&] { return mEvents.size() >= n; });
  }

 private:
  void Record(char sign, int64_t id, const UsbmuxdDeviceProperties& properties) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(sign + std::to_string(id) + " " + properties.mSerialNumber.GetText() + " " +
                        std::to_string(properties.mProductID) + " " +
                        std::to_string(properties.mLocationID) + " " +
                        std::to_string(properties.mConnectionSpeed));
    }
    mChanged.notify_all();
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mEvents;
};

// The attached event text of Attached(id, serial) with its default numbers.
inline std::string Plus(int64_t id, const std::string& serial) {
  return "+" + std::to_string(id) + " " + serial + " 4776 336592896 480000000";
}
inline std::string Minus(int64_t id, const std::string& serial) {
  return "-" + std::to_string(id) + " " + serial + " 4776 336592896 480000000";
}

class UsbmuxdFakeTest : public testing::Test {
 protected:
  void SetUp() override {
    InitSocketResultNames();
    InitNetworkSocketStatics();
    InitPOSIXSocketStatics();
    InitUsbmuxdSocketStatics();
    ASSERT_TRUE(mFake.Start()) << mFake.GetError();
    SetUsbmuxdServiceAddressForTesting(&mFake.GetAddress());
    SwapGlobalLogger(&mPreviousLogger, CCountedPtr<CRelayLogger>(mGlobal.Get()));
  }
  void TearDown() override {
    SwapGlobalLogger(nullptr, mPreviousLogger);
    SetUsbmuxdServiceAddressForTesting(nullptr);
    mFake.Stop();
    // A hub dropped from its own thread ends on a helper thread.
    EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  }

  // Lines of both logs that hold text.
  size_t CountLines(const std::string& text) {
    size_t count = 0;
    for (const CRecordingLogger* logger : {mGlobal.Get(), mOwn.Get()}) {
      for (const auto& line : logger->Lines()) count += line.text.find(text) != std::string::npos;
    }
    return count;
  }
  bool WaitForLines(const std::string& text, size_t count) {
    return WaitUntil([&] { return CountLines(text) >= count; });
  }

  // Points the client at a loopback port nobody listens on: a listener's,
  // closed again.
  void PointAtClosedPort(CNetworkAddress& closed) {
    CNetworkListeningSocketPtr listener =
        OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 0);
    ASSERT_TRUE(listener);
    closed = listener->GetAddress();
    listener->Close();
    listener = nullptr;
    SetUsbmuxdServiceAddressForTesting(&closed);
  }

  CUsbmuxdFakeService mFake;
  CCountedPtr<CRecordingLogger> mGlobal{new CRecordingLogger};
  CCountedPtr<CRecordingLogger> mOwn{new CRecordingLogger};
  CCountedPtr<CRelayLogger> mPreviousLogger;
};

}  // namespace usbmuxd_test
