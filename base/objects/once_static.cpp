#include "base/objects/once_static.h"

#include <cstdlib>

namespace {

constinit std::atomic<CAtExitNode*> sAtExitHead{nullptr};

// Start-up step: the at-exit list runs with the runtime's exit processing.
const bool sAtExitListRegistered = (std::atexit([] { RunAtExitList(); }) == 0);

}  // namespace

void RegisterAtExitNode(CAtExitNode* node) {
  CAtExitNode* head = sAtExitHead.load(std::memory_order_acquire);
  do {
    node->next = head;
  } while (!sAtExitHead.compare_exchange_weak(head, node, std::memory_order_acq_rel,
                                              std::memory_order_acquire));
}

void RunAtExitList() noexcept {
  CAtExitNode* node = sAtExitHead.exchange(nullptr, std::memory_order_acq_rel);
  while (node != nullptr) {
    CAtExitNode* next = node->next;  // the callback may let the node be reused
    if (node->callback != nullptr) node->callback(node->context);
    node = next;
  }
  ReleaseSleepTimerPool();
}
