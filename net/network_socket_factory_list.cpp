#include <atomic>

#include "base/objects/once_static.h"
#include "net/network_socket_factory.h"

namespace {

// The list's head: made on first use (a factory's registration at static
// initialisation, or the start-up list), never destroyed.
struct CNetworkSocketFactoryListHead {
  std::atomic<CNetworkSocketFactory*> first{nullptr};
};

constinit TOnceStatic<CNetworkSocketFactoryListHead> sFactoryListHead;

std::atomic<CNetworkSocketFactory*>& NetworkSocketFactoryListHead() noexcept {
  return sFactoryListHead.Get().first;
}

}  // namespace

CNetworkSocketFactory* GetNetworkSocketFactoryList() noexcept {
  return NetworkSocketFactoryListHead().load(std::memory_order_acquire);
}

CNetworkSocketFactory* ReplaceNetworkSocketFactoryList(CNetworkSocketFactory* head) noexcept {
  return NetworkSocketFactoryListHead().exchange(head, std::memory_order_acq_rel);
}
