// The usbmuxd client against the real service: Debian's usbmuxd, run in the
// foreground without a device, bridged by socat from a loopback TCP port to
// its UNIX socket, as the phone maker's service listens on Windows. Both are
// started and stopped by their pids. Needs root (usbmuxd's socket lives in
// /var/run); CI runs as root.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/objects/safe_new.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/dnssd/dnssd_multiplex_hub.h"
#include "net/net_socket_results.h"
#include "net/network_listening_socket.h"
#include "net/usbmuxd/usbmuxd_device_watcher.h"
#include "net/usbmuxd/usbmuxd_stream_socket.h"
#include "net/system_sockets/posix_socket.h"
#include "net/system_sockets/posix_socket_factory.h"

extern char** environ;

namespace {

constexpr const char* kUsbmuxdSocket = "/var/run/usbmuxd";

// Whether a usbmuxd accepts connections on its UNIX socket now (the socket
// file of one that ended may still be there).
bool UnixAccepts(const char* path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return accepted;
}

bool HasTool(const char* path) { return access(path, X_OK) == 0; }

// Starts a daemon with its output dropped (it would mix with the test's).
pid_t SpawnTool(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed != 0 ? -1 : pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// A listener on address (connections of earlier runs waiting out their
// close do not count as a listener, as for socat's reuseaddr); null when the
// address is taken.
CNetworkListeningSocketPtr TryListen(const CNetworkAddress& address) {
  try {
    return OpenListeningSocket(address, nullptr, kListenReuseAddress);
  } catch (int) {
    return nullptr;
  }
}

bool Exited(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

// Whether a TCP connection to address is accepted now.
bool Accepts(const CNetworkAddress& address) {
  CNetworkStreamSocketPtr probe =
      ConnectStreamSocket(address, nullptr, CDataTraits::Raw(1), CNetworkAddress());
  return probe && probe->Connect(CSocketDeadline::FromNowMilliseconds(2000), nullptr) == 0;
}

class RealUsbmuxd : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the real usbmuxd needs root";
    if (!HasTool("/usr/sbin/usbmuxd") || !HasTool("/usr/bin/socat")) {
      GTEST_SKIP() << "usbmuxd or socat is not installed (scripts/setup.sh installs them)";
    }
    InitSocketResultNames();
    InitNetworkSocketStatics();
    InitPOSIXSocketStatics();
    InitUsbmuxdSocketStatics();

    if (!UnixAccepts(kUsbmuxdSocket)) {
      mUsbmuxd = SpawnTool({"/usr/sbin/usbmuxd", "-f", "-n"});
      ASSERT_GT(mUsbmuxd, 0);
      ASSERT_TRUE(WaitUntil([&] { return UnixAccepts(kUsbmuxdSocket) || Exited(mUsbmuxd); }));
      if (!UnixAccepts(kUsbmuxdSocket)) mUsbmuxd = -1;  // it ended: nothing to stop
      ASSERT_TRUE(UnixAccepts(kUsbmuxdSocket)) << "usbmuxd did not start";
    }  // else a running usbmuxd (another test's, the machine's) serves

    // The service's own port when it is free, else a free one through the
    // client's test seam.
    mAddress = CNetworkAddress(kUsbmuxdServiceAddress);
    CNetworkListeningSocketPtr probe = TryListen(mAddress);
    if (!probe) {
      probe = TryListen(CNetworkAddress("127.0.0.1:0"));
      ASSERT_TRUE(probe);
      mAddress = probe->GetAddress();
      SetUsbmuxdServiceAddressForTesting(&mAddress);
    }
    probe->Close();
    probe = nullptr;
    mSocat = SpawnTool({"/usr/bin/socat",
                    "TCP-LISTEN:" + std::to_string(mAddress.GetPort()) +
                        ",bind=127.0.0.1,reuseaddr,fork",
                    std::string("UNIX-CONNECT:") + kUsbmuxdSocket});
    ASSERT_GT(mSocat, 0);
    ASSERT_TRUE(WaitUntil([&] { return Accepts(mAddress) || Exited(mSocat); }));
    ASSERT_FALSE(Exited(mSocat)) << "socat ended";
  }

  void TearDown() override {
    SetUsbmuxdServiceAddressForTesting(nullptr);
    Stop(mSocat);
    Stop(mUsbmuxd);
  }

  CNetworkAddress mAddress;
  pid_t mUsbmuxd = -1;
  pid_t mSocat = -1;
};

// One test, so that no two usbmuxd instances compete for the socket.
TEST_F(RealUsbmuxd, WatcherListensAndATunnelToAnAbsentDeviceIsRefused) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CUsbmuxdDeviceWatcherPtr watcher;
  ASSERT_EQ(SafeNew(watcher, CSocketDeadline::FromNowMilliseconds(20000),
                    CCountedPtr<CRelayLogger>(logger.Get()), false),
            kResultSuccess);
  EXPECT_TRUE(watcher->IsAttached());
  EXPECT_EQ(watcher->GetDeviceCount(), 0);
  EXPECT_EQ(watcher->GetFailureCode(), kResultSuccess);

  CNetworkStreamSocketPtr tunnel = ConnectStreamSocket(CNetworkAddress(9372, 7, nullptr), nullptr,
                                                       CDataTraits::Raw(1), CNetworkAddress());
  ASSERT_NE(dynamic_cast<CUsbmuxdStreamSocket*>(tunnel.Get()), nullptr);
  EXPECT_EQ(tunnel->Connect(CSocketDeadline::FromNowMilliseconds(20000), nullptr), kSockConnectErr);
  EXPECT_FALSE(tunnel->IsConnected());

  watcher = nullptr;
  EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
}

}  // namespace
