// The service shell's stand-in for the service control manager on Linux: a
// console host. The dispatcher runs the service on the calling thread while
// a control thread waits for SIGINT or SIGTERM and sends the stop control;
// every status report is recorded (and kept for tests). There is no service
// database: queries find no service and installing creates nothing.
#include "app/service_host_posix.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

struct HostState {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ServiceStatusRecord> reports;
  void (*handler)(uint32_t) = nullptr;
};

HostState& Host() {
  static HostState* state = new HostState();
  return *state;
}

}  // namespace

bool HostRegisterControlHandler(const char*, void (*handler)(uint32_t control)) {
  if (handler == nullptr) return false;
  std::lock_guard<std::mutex> hold(Host().lock);
  Host().handler = handler;
  return true;
}

bool HostSetServiceStatus(const ServiceStatusRecord& record) {
  {
    std::lock_guard<std::mutex> hold(Host().lock);
    Host().reports.push_back(record);
  }
  Host().changed.notify_all();
  return true;
}

std::vector<ServiceStatusRecord> HostRecordedStatus() {
  std::lock_guard<std::mutex> hold(Host().lock);
  return Host().reports;
}

void HostClearRecordedStatus() {
  std::lock_guard<std::mutex> hold(Host().lock);
  Host().reports.clear();
}

bool HostWaitForStatus(uint32_t state, std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> hold(Host().lock);
  return Host().changed.wait_for(hold, deadline, [state] {
    for (const ServiceStatusRecord& r : Host().reports)
      if (r.currentState == state) return true;
    return false;
  });
}

bool HostSendControl(uint32_t control) {
  void (*handler)(uint32_t) = nullptr;
  {
    std::lock_guard<std::mutex> hold(Host().lock);
    handler = Host().handler;
  }
  if (handler == nullptr) return false;
  handler(control);
  return true;
}

bool HostRunServiceDispatcher(const char*, void (*serviceMain)(int32_t argc, char** argv)) {
  // SIGINT and SIGTERM are taken by the control thread alone: every thread
  // made from here on inherits the blocked set.
  sigset_t signals, previous;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &signals, &previous) != 0) return false;
  std::atomic<bool> done{false};
  std::thread control([&] {
    const timespec poll = {0, 100'000'000};
    while (!done.load()) {
      if (sigtimedwait(&signals, nullptr, &poll) > 0) HostSendControl(kServiceControlStop);
    }
  });
  char name[] = "TarnixService";
  char* argv[] = {name, nullptr};
  serviceMain(1, argv);
  done.store(true);
  control.join();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

bool HostProgramPath(char* path, uint32_t size) {
  const ssize_t length = readlink("/proc/self/exe", path, size);
  if (length <= 0 || uint32_t(length) >= size) return false;
  path[length] = '\0';
  return true;
}

bool HostCreateService(const char*) { return false; }

int32_t QueryServiceState(const char*) { return 0; }

int32_t DumpWlanInterfaces() {
  // No WLAN service here: the open fails as it does where the service is
  // not running (ERROR_SERVICE_NOT_ACTIVE).
  std::printf("WlanOpenHandle failed with error: %u\n", 1062u);
  return 1;
}

// ---- Console input

struct ConsoleInput::State {
  bool saved = false;
  termios mode{};
};

ConsoleInput::ConsoleInput() : mState(new State()) {}

ConsoleInput::~ConsoleInput() { delete mState; }

void ConsoleInput::EnterRawMode() {
  if (tcgetattr(STDIN_FILENO, &mState->mode) != 0) return;
  mState->saved = true;
  termios raw = mState->mode;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void ConsoleInput::Restore() {
  if (!mState->saved) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &mState->mode);
  mState->saved = false;
}

bool ConsoleInput::ReadWaitingKey(int32_t* key) {
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) != 1 || (input.revents & POLLIN) == 0) return false;
  unsigned char byte = 0;
  if (read(STDIN_FILENO, &byte, 1) != 1) return false;
  *key = byte;
  return true;
}
