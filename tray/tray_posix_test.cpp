#include "tray/tray_posix.h"
#include "tray/testing/tray_reply.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPatienceMs = 30000;

class TrayRunFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnix-trayrun-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mFolder = pattern;
    mSocket = mFolder + "/sablethpipe";
  }
  void TearDown() override {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
    if (mOut >= 0) close(mOut);
    const std::string command = "rm -rf '" + mFolder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }

  void StartProgram(const char* argument) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    mPid = fork();
    ASSERT_GE(mPid, 0);
    if (mPid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      setenv("TARNIX_RUN_DIR", mFolder.c_str(), 1);
      execl(TARNIX_TRAY_PROGRAM, TARNIX_TRAY_PROGRAM, argument, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    mOut = out[0];
  }
  // The program's next line, "" when none came in time.
  std::string Line() {
    std::string line;
    char c = 0;
    while (true) {
      pollfd p{mOut, POLLIN, 0};
      if (poll(&p, 1, kPatienceMs) <= 0 || read(mOut, &c, 1) != 1) return "";
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  // Connects (retrying until the program listens), sends the digit and its
  // NUL, answers the reply.
  std::string Send(char digit) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, mSocket.c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        const char message[2] = {digit, '\0'};
        char reply[512];
        timeval timeout{kPatienceMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ssize_t got = -1;
        if (send(fd, message, 2, MSG_NOSIGNAL) == 2) got = recv(fd, reply, sizeof(reply), 0);
        close(fd);
        return got < 0 ? "no reply" : std::string(reply, size_t(got));
      }
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "no pipe";
  }
  // The program's exit status, -1 when it did not end in time.
  int ExitStatus() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string mFolder;
  std::string mSocket;
  pid_t mPid = -1;
  int mOut = -1;
};

TEST_F(TrayRunFolder, ProgramShowsItsArgumentServesThePipeAndQuitsOnZero) {
  StartProgram("4");
  EXPECT_EQ(Line(), "Tarnix connected via USB");
  EXPECT_EQ(Send('9'), kExpectedTrayReply);
  // The icon exists: no second balloon until it is gone.
  EXPECT_EQ(Send('7'), kExpectedTrayReply);
  EXPECT_EQ(Send('0'), kExpectedTrayReply);
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(Line(), "");
  EXPECT_NE(access(mSocket.c_str(), F_OK), 0);
}

TEST_F(TrayRunFolder, OneProgramPerSocketAndStaleSocketsTakenOver) {
  {
    std::unique_ptr<TrayPipeInstance> first = MakeTrayPipeInstance(mSocket);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MakeTrayPipeInstance(mSocket), nullptr);
  }
  // A socket file nobody serves any more.
  const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, mSocket.c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  close(stale);
  EXPECT_NE(MakeTrayPipeInstance(mSocket), nullptr);
}

TEST_F(TrayRunFolder, ClientOfAnotherUserIsNotServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  std::vector<int32_t> shown;
  TrayPipeServer server(MakeTrayPipeInstance(mSocket), [&](int32_t code) { shown.push_back(code); });
  server.Start();
  // The socket is the user's alone: open it up so the other user gets as far
  // as the peer check.
  ASSERT_EQ(chmod(mFolder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(mSocket.c_str(), 0666), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setuid(65534) != 0) _exit(2);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, mSocket.c_str());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) _exit(3);
    send(fd, "5", 2, MSG_NOSIGNAL);
    char reply[64];
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // Closed without a reply (the unread message may turn the close into a reset).
    const ssize_t got = recv(fd, reply, sizeof(reply), 0);
    _exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 4);
  }
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (waitpid(child, &status, WNOHANG) != child && std::chrono::steady_clock::now() < deadline) {
    server.RunTrayPipeServer();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(shown.empty());
  // The instance went back to waiting and serves this user's client.
  std::string reply;
  std::thread client([&] { reply = Send('6'); });
  while (shown.empty() && std::chrono::steady_clock::now() < deadline + std::chrono::milliseconds(kPatienceMs)) {
    server.RunTrayPipeServer();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int32_t pass = 0; pass < 3; ++pass) server.RunTrayPipeServer();
  client.join();
  EXPECT_EQ(shown, std::vector<int32_t>{6});
}

}  // namespace
