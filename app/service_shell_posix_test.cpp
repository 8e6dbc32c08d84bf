// The service shell on the Linux console host: the status reports of a
// service run, a failed start and ignored controls; and the program itself
// in console mode on a terminal, ended by 'q' with the terminal's mode put
// back.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/service_host_posix.h"
#include "app/service_shell.h"

namespace {

constexpr auto kShellDeadline = std::chrono::seconds(60);

bool ShellStandInStart() { return true; }
bool ShellStandInFailedStart() { return false; }
void ShellStandInStop() {}

// The stop control's handler reports twice, the second time with the status
// it finds then: the engine's stop waits for the handler to return, so the
// service's "stopped" comes after both (else the handler may find it and
// report it again).
std::atomic<bool> gShellControlReturned{false};
void ShellStandInStopAfterTheControl() {
  const auto deadline = std::chrono::steady_clock::now() + kShellDeadline;
  while (!gShellControlReturned.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct StatusRow {
  uint32_t state, checkPoint, controlsAccepted, waitHint;
};

std::vector<StatusRow> Rows(const std::vector<ServiceStatusRecord>& records) {
  std::vector<StatusRow> rows;
  for (const ServiceStatusRecord& r : records) {
    EXPECT_EQ(r.serviceType, kServiceWin32OwnProcess);
    EXPECT_EQ(r.win32ExitCode, 0u);
    EXPECT_EQ(r.serviceSpecificExitCode, 0u);
    rows.push_back({r.currentState, r.checkPoint, r.controlsAccepted, r.waitHint});
  }
  return rows;
}

void ExpectRows(const std::vector<StatusRow>& got, const std::vector<StatusRow>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("report " + std::to_string(i));
    EXPECT_EQ(got[i].state, want[i].state);
    EXPECT_EQ(got[i].checkPoint, want[i].checkPoint);
    EXPECT_EQ(got[i].controlsAccepted, want[i].controlsAccepted);
    EXPECT_EQ(got[i].waitHint, want[i].waitHint);
  }
}

}  // namespace

class ServiceShellHostTest : public ::testing::Test {
 protected:
  void SetUp() override { HostClearRecordedStatus(); }
  void TearDown() override { SetShellEngineHooks(mPrevious); }
  ShellEngineHooks mPrevious = SetShellEngineHooks({ShellStandInStart, ShellStandInStop});
};

TEST_F(ServiceShellHostTest, ServiceRunReportsItsStatesWithCheckpoints) {
  SetShellEngineHooks({ShellStandInStart, ShellStandInStopAfterTheControl});
  gShellControlReturned = false;
  std::thread service([] { ServiceMain(0, nullptr); });
  ASSERT_TRUE(HostWaitForStatus(kServiceRunning, kShellDeadline));
  // Controls other than stop change nothing.
  for (uint32_t control : {2u, 3u, 4u, 5u}) EXPECT_TRUE(HostSendControl(control));
  EXPECT_EQ(HostRecordedStatus().size(), 2u);
  EXPECT_TRUE(HostSendControl(kServiceControlStop));
  gShellControlReturned = true;
  service.join();
  ExpectRows(Rows(HostRecordedStatus()), {
                                             {kServiceStartPending, 1, 0, 3000},
                                             {kServiceRunning, 0, kServiceAcceptStop, 0},
                                             {kServiceStopPending, 2, kServiceAcceptStop, 0},
                                             {kServiceStopPending, 3, kServiceAcceptStop, 0},
                                             {kServiceStopped, 0, kServiceAcceptStop, 0},
                                         });
}

TEST_F(ServiceShellHostTest, FailedStartGoesStraightToStopped) {
  SetShellEngineHooks({ShellStandInFailedStart, ShellStandInStop});
  ServiceMain(0, nullptr);
  ExpectRows(Rows(HostRecordedStatus()), {
                                             {kServiceStartPending, 1, 0, 3000},
                                             {kServiceStopped, 0, kServiceAcceptStop, 0},
                                         });
}

TEST(ServiceShell, ModeNamesIgnoreCase) {
  const struct {
    const char* argument;
    bool interactive, install;
  } cases[] = {
      {"interactive", true, false}, {"INTERACTIVE", true, false}, {"InterActive", true, false},
      {"install", false, true},     {"Install", false, true},     {"interactivex", false, false},
      {"inter", false, false},      {"", false, false},           {nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument != nullptr ? c.argument : "(none)");
    EXPECT_EQ(IsProgramMode(c.argument, "interactive"), c.interactive);
    EXPECT_EQ(IsProgramMode(c.argument, "install"), c.install);
  }
}

// The program on a terminal of its own: console mode starts the engine,
// takes keys one by one (Q is not q), ends on q with exit code 0 and leaves
// the terminal as it found it.
TEST(ServiceShellProgram, InteractiveEndsOnQAndRestoresTheTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  // The program's own line ends, not the terminal's translation of them.
  before.c_oflag &= ~tcflag_t(OPOST);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    close(master);
    close(slave);
    execl(TARNIX_SERVICE_PROGRAM, TARNIX_SERVICE_PROGRAM, "Interactive", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Whatever fails below, the program does not outlive the test.
  struct ChildGuard {
    pid_t pid;
    bool reaped = false;
    ~ChildGuard() {
      if (reaped) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } guard{child};

  // Read until the prompt shows: the terminal is in raw mode by then.
  std::string output;
  const std::string prompt = "running..\r\n\r\npress 'q' to quit";
  const auto deadline = std::chrono::steady_clock::now() + kShellDeadline;
  while (output.find(prompt) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 1000) == 1) {
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof(buffer));
      if (n <= 0) break;
      output.append(buffer, size_t(n));
    }
  }
  ASSERT_NE(output.find(prompt), std::string::npos) << output;
  termios during{};
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);

  ASSERT_EQ(write(master, "Qxq", 3), 3);
  int status = -1;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 200) == 1) {
      char buffer[256];
      if (read(master, buffer, sizeof(buffer)) <= 0) break;
    }
  }
  if (done == 0) done = waitpid(child, &status, WNOHANG);
  ASSERT_EQ(done, child) << "console mode did not end on q";
  guard.reaped = true;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  close(master);
  close(slave);
}
