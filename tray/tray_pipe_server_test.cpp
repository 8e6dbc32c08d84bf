#include "tray/tray_pipe_server.h"
#include "tray/testing/tray_reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// A pipe instance as the system runs one: a manual-reset event that starting
// an operation clears and its completion sets, one client at a time.
struct PipeModel {
  bool event = true;
  bool clientConnected = false;
  bool clientClosed = false;
  std::deque<std::string> messages;  // from the client, not yet read
  std::vector<std::string> replies;  // to the client
  enum class Op { kNone, kConnect, kRead, kWrite } pending = Op::kNone;
  uint32_t writeLimit = 4096;  // a write of more takes this many bytes
  bool connectFails = false;
  bool connectCompletionFails = false;  // once
  int32_t disconnects = 0;
  int32_t reads = 0;

  // The client side.
  void ClientConnects() {
    clientConnected = true;
    if (pending == Op::kConnect) event = true;
  }
  void ClientSends(const std::string& message) {
    messages.push_back(message);
    if (pending == Op::kRead) event = true;
  }
  void ClientCloses() {
    clientClosed = true;
    if (pending == Op::kRead) event = true;
  }
};

class ModelInstance final : public TrayPipeInstance {
 public:
  explicit ModelInstance(PipeModel& model) : m(model) {}
  bool EventSignalled() override { return m.event; }
  bool PendingResult(uint32_t* bytes) override {
    *bytes = 0;
    const PipeModel::Op op = m.pending;
    m.pending = PipeModel::Op::kNone;
    if (op == PipeModel::Op::kConnect) {
      if (m.connectCompletionFails) {
        m.connectCompletionFails = false;
        m.clientConnected = false;
        return false;
      }
      return m.clientConnected && !m.connectFails;
    }
    if (op == PipeModel::Op::kRead) {
      if (m.messages.empty()) return false;
      *bytes = Take();
      return true;
    }
    return false;
  }
  IoResult Read(uint8_t* buffer, uint32_t size, uint32_t* bytes) override {
    ++m.reads;
    mBuffer = buffer;
    *bytes = 0;
    if (!m.messages.empty()) {
      *bytes = Take();
      m.event = true;
      return IoResult::kDone;
    }
    if (m.clientClosed || !m.clientConnected) return IoResult::kFailed;
    m.event = false;
    m.pending = PipeModel::Op::kRead;
    return IoResult::kPending;
  }
  IoResult Write(const uint8_t* bytes, uint32_t count, uint32_t* written) override {
    if (m.clientClosed) return IoResult::kFailed;
    *written = count < m.writeLimit ? count : m.writeLimit;
    m.replies.emplace_back(reinterpret_cast<const char*>(bytes), *written);
    m.event = true;
    return IoResult::kDone;
  }
  ConnectResult Connect() override {
    if (m.connectFails) return ConnectResult::kOther;
    if (m.clientConnected) {
      m.event = true;
      return ConnectResult::kConnected;
    }
    m.event = false;
    m.pending = PipeModel::Op::kConnect;
    return ConnectResult::kPending;
  }
  void Disconnect() override {
    ++m.disconnects;
    m.clientConnected = false;
    m.clientClosed = false;
    m.messages.clear();
  }

 private:
  uint32_t Take() {
    const std::string message = m.messages.front();
    m.messages.pop_front();
    memcpy(mBuffer, message.data(), message.size());
    return uint32_t(message.size());
  }
  PipeModel& m;
  uint8_t* mBuffer = nullptr;
};

struct Served {
  PipeModel model;
  std::vector<int32_t> shown;
  TrayPipeServer server{std::make_unique<ModelInstance>(model), [this](int32_t code) { shown.push_back(code); }};
};

TEST(TrayPipeServer, ServesOneClientAfterAnotherAtTimerTicks) {
  Served s;
  s.server.Start();
  EXPECT_EQ(s.server.GetState(), kTrayPipeConnecting);
  EXPECT_TRUE(s.server.IsPending());
  s.server.RunTrayPipeServer();  // nobody there yet
  EXPECT_TRUE(s.shown.empty());

  for (const char* digit : {"5", "0"}) {
    SCOPED_TRACE(digit);
    s.model.ClientConnects();
    s.model.ClientSends(std::string(digit) + '\0');
    s.server.RunTrayPipeServer();
    EXPECT_EQ(s.shown.back(), digit[0] - '0');
    EXPECT_EQ(s.model.replies.back(), kExpectedTrayReply);
    // Waiting for the client's next message.
    EXPECT_EQ(s.server.GetState(), kTrayPipeReading);
    EXPECT_TRUE(s.server.IsPending());
    s.model.ClientCloses();
    s.server.RunTrayPipeServer();
    EXPECT_EQ(s.server.GetState(), kTrayPipeConnecting);
    EXPECT_TRUE(s.server.IsPending());
  }
  EXPECT_EQ(s.shown, (std::vector<int32_t>{5, 0}));
  EXPECT_EQ(s.model.disconnects, 2);
}

TEST(TrayPipeServer, RequestWaitingBeforeTheFirstTick) {
  // A client that connected before the tray started its connect.
  Served s;
  s.model.ClientConnects();
  s.model.ClientSends(std::string("7\0 and more", 11));
  s.server.Start();
  EXPECT_EQ(s.server.GetState(), kTrayPipeReading);
  s.server.RunTrayPipeServer();
  EXPECT_EQ(s.shown, std::vector<int32_t>{7});
  EXPECT_EQ(s.model.replies, std::vector<std::string>{kExpectedTrayReply});
}

TEST(TrayPipeServer, FailuresReconnect) {
  struct Case {
    const char* name;
    uint32_t writeLimit;
    std::string message;
    std::vector<int32_t> shown;
  } cases[] = {
      {"short reply write", 10, std::string("4\0", 2), {4}},
      {"empty message", 4096, std::string(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served s;
    s.model.writeLimit = c.writeLimit;
    s.server.Start();
    s.model.ClientConnects();
    s.model.ClientSends(c.message);
    s.server.RunTrayPipeServer();
    EXPECT_EQ(s.shown, c.shown);
    EXPECT_EQ(s.model.disconnects, 1);
    EXPECT_EQ(s.server.GetState(), kTrayPipeConnecting);
  }
}

TEST(TrayPipeServer, FailedConnectWaitsForTheNextClient) {
  Served s;
  s.server.Start();
  s.model.connectCompletionFails = true;
  s.model.ClientConnects();  // and goes away before it is served
  s.server.RunTrayPipeServer();
  EXPECT_EQ(s.server.GetState(), kTrayPipeConnecting);
  EXPECT_TRUE(s.server.IsPending());
  s.model.ClientConnects();
  s.model.ClientSends(std::string("6\0", 2));
  s.server.RunTrayPipeServer();
  EXPECT_EQ(s.shown, std::vector<int32_t>{6});
}

TEST(TrayPipeServer, BrokenPipeEndsEachPassAndNoPipeStaysIdle) {
  // Every operation fails at once and the event stays signalled: each pass
  // still ends.
  Served s;
  s.model.connectFails = true;
  s.server.Start();
  s.server.RunTrayPipeServer();
  s.server.RunTrayPipeServer();
  EXPECT_GT(s.model.disconnects, 0);
  EXPECT_TRUE(s.shown.empty());

  TrayPipeServer idle(nullptr, [](int32_t) { ADD_FAILURE(); });
  idle.Start();
  idle.RunTrayPipeServer();
}

}  // namespace
