#include "encode/nvenc/nvenc_completion_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/threads/mx_threads.h"
#include "base/time/time_base.h"

// The handle is the descriptor plus one, so descriptor 0 is not mistaken for
// "no event".
namespace {
int DescriptorOf(void* event) { return static_cast<int>(reinterpret_cast<intptr_t>(event) - 1); }
}  // namespace

void* CreateNVENCCompletionEvent() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}

void CloseNVENCCompletionEvent(void* event) {
  if (event != nullptr) close(DescriptorOf(event));
}

bool WaitNVENCCompletionEvent(void* event, uint32_t ms) {
  if (event == nullptr) return false;
  const int fd = DescriptorOf(event);
  const int64_t end = ms == kMxInfiniteWait ? kClockForever : UTimeBase::Now() + int64_t(ms) * 1000000;
  for (;;) {
    uint64_t count = 0;
    if (read(fd, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count))) return true;
    if (errno != EAGAIN && errno != EINTR) return false;
    int wait = -1;
    if (end != kClockForever) {
      const int64_t left = end - UTimeBase::Now();
      if (left <= 0) return false;
      wait = static_cast<int>((left + 999999) / 1000000);
    }
    pollfd entry{fd, POLLIN, 0};
    const int polled = poll(&entry, 1, wait);
    if (polled < 0 && errno != EINTR) return false;
  }
}
