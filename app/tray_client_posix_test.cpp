#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_settings.h"
#include "app/tray_client.h"
#include "app/tray_client_posix.h"
#include "base/system/registry_store.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// The python pipe server as a child process whose printed lines the test reads.
class PythonTrayServer {
 public:
  PythonTrayServer(const std::string& path, int32_t clients) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::string script = std::string(TARNIX_SOURCE_DIR) + "/app/testdata/tray_pipe_server.py";
    const std::string count = std::to_string(clients);
    mPid = fork();
    if (mPid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", script.c_str(), path.c_str(), count.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    mOut = out[0];
  }
  ~PythonTrayServer() {
    if (mOut >= 0) close(mOut);
    if (mPid > 0) {
      kill(mPid, SIGTERM);
      waitpid(mPid, nullptr, 0);
    }
  }
  // The next printed line, or "" when none came in time.
  std::string Line() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (true) {
      const size_t end = mBuffer.find('\n');
      if (end != std::string::npos) {
        std::string line = mBuffer.substr(0, end);
        mBuffer.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (mOut < 0 || left.count() <= 0) return "";
      pollfd p{mOut, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) return "";
      char chunk[256];
      const ssize_t n = read(mOut, chunk, sizeof(chunk));
      if (n <= 0) return "";
      mBuffer.append(chunk, size_t(n));
    }
  }

 private:
  pid_t mPid = -1;
  int mOut = -1;
  std::string mBuffer;
};

class TrayClientSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnix-tray-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mFolder = pattern;
    mSocket = mFolder + "/sablethpipe";
    // A registry of the test's own: other tests' processes may run alongside.
    mRegistry = mFolder + "/registry";
    const char* shared = getenv("TARNIX_REGISTRY_DIR");
    mSharedRegistry = shared != nullptr ? shared : "";
    setenv("TARNIX_REGISTRY_DIR", mRegistry.c_str(), 1);
    // The recording stand-in for the tray program.
    const std::string stub = mFolder + "/tarnixtray";
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s|' \"$(id -u)\" \"$0\" \"$@\" > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n";
    ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
    const std::string uninstall = mFolder + "\\uninstall.exe";
    ASSERT_EQ(RegistryWriteValue(kRegistryLocalMachine, kUninstallKey, "UninstallString", kRegTypeString,
                                 uninstall.c_str(), uint32_t(uninstall.size() + 1)),
              0);
  }
  void TearDown() override {
    if (mSharedRegistry.empty()) {
      unsetenv("TARNIX_REGISTRY_DIR");
    } else {
      setenv("TARNIX_REGISTRY_DIR", mSharedRegistry.c_str(), 1);
    }
    unsetenv("TARNIX_CONSOLE_UID");
    std::string command = "rm -rf '" + mFolder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  void SetConsoleUser(uint32_t uid) { setenv("TARNIX_CONSOLE_UID", std::to_string(uid).c_str(), 1); }
  // What the stub was started with, or "" when it was not started in time.
  std::string LaunchedArguments() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(mFolder + "/tarnixtray.args");
      if (in) {
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  std::string mFolder;
  std::string mSocket;
  std::string mRegistry;
  std::string mSharedRegistry;
};

TEST_F(TrayClientSocket, MessageReachesAServerOfTheConsoleUser) {
  SetConsoleUser(getuid());
  PythonTrayServer server(mSocket, 2);
  ASSERT_EQ(server.Line(), "ready");
  SocketTraySystem system(mSocket);
  NotifyTray(system, 5);
  EXPECT_EQ(server.Line(), "got 3500");
  NotifyTray(system, 0);
  EXPECT_EQ(server.Line(), "got 3000");
}

TEST_F(TrayClientSocket, ServerOfAnotherUserIsRefusedAndTheTrayStarted) {
  // The tray is started as the console user, who must reach the folder.
  const uid_t other = getuid() + 1;
  ASSERT_EQ(chmod(mFolder.c_str(), 0777), 0);
  SetConsoleUser(other);
  PythonTrayServer server(mSocket, 1);
  ASSERT_EQ(server.Line(), "ready");
  SocketTraySystem system(mSocket);
  NotifyTray(system, 7);
  EXPECT_EQ(server.Line(), "got ");
  const uid_t startedAs = geteuid() == 0 ? other : getuid();
  EXPECT_EQ(LaunchedArguments(), std::to_string(startedAs) + "|" + mFolder + "/tarnixtray|7|");
}

TEST_F(TrayClientSocket, NoServerStartsTheTrayWithTheDigit) {
  SetConsoleUser(getuid());
  SocketTraySystem system(mSocket);
  NotifyTray(system, 4);
  EXPECT_EQ(LaunchedArguments(), std::to_string(getuid()) + "|" + mFolder + "/tarnixtray|4|");
}

TEST(TrayClientEnvironment, ConsoleUserAndRunFolder) {
  const struct {
    const char* value;
    uint32_t uid;
  } cases[] = {{"1000", 1000}, {"0", 0}, {"", kNoConsoleSession}, {"-1", kNoConsoleSession},
               {"12x", kNoConsoleSession}, {"4294967295", kNoConsoleSession}, {"99999999999", kNoConsoleSession}};
  for (const auto& c : cases) {
    setenv("TARNIX_CONSOLE_UID", c.value, 1);
    EXPECT_EQ(ConsoleUserFromEnvironment(), c.uid) << c.value;
  }
  unsetenv("TARNIX_CONSOLE_UID");
  EXPECT_EQ(ConsoleUserFromEnvironment(), kNoConsoleSession);
  setenv("TARNIX_RUN_DIR", "/tmp/run-b", 1);
  EXPECT_EQ(DefaultTrayPipePath(), "/tmp/run-b/sablethpipe");
  unsetenv("TARNIX_RUN_DIR");
  EXPECT_EQ(DefaultTrayPipePath(), "/run/tarnix/sablethpipe");
}

}  // namespace
