/*
 * Screens each request by data traits, address and descriptor before making any socket, so a null
 * answer means the request is not served here and nothing was opened or taken over. Only a request
 * that passes reaches a socket constructor of posix_socket.h, which does the system work.
 */
#include "net/system_sockets/posix_socket_factory.h"

#include "base/objects/once_static.h"
#include "net/system_sockets/posix_socket.h"

namespace {

// constinit rules out a dynamic initializer, so other static initializers can use it whatever
// their order.
constinit TOnceStatic<CPOSIXSocketFactory> sPOSIXFactory;

}  // namespace

bool IsUsableIPAddress(const CNetworkAddress& address, bool loopbackOnly) {
  if (address.IsNone() || address == CNetworkAddress::Unspecified()) return false;
  if (address.GetFamily() == kNetworkFamilyIPv4) {
    return !loopbackOnly || address.GetIPv4() == 0x7F000001u;
  }
  return address.GetFamily() == kNetworkFamilyIPv6 && !loopbackOnly;
}

CNetworkStreamSocketPtr CPOSIXSocketFactory::ConnectStreamSocket(
    const CNetworkAddress& peer, const CAbstractControlAgentPtr& agent, const CDataTraits& traits,
    const CNetworkAddress& local) {
  if (!traits.IsRaw() || !IsUsableIPAddress(peer, false)) return nullptr;
  // A none local address passes because it asks for no bind; the unspecified address is refused.
  if (!local.IsNone() && !IsUsableIPAddress(local, false)) return nullptr;
  return new CPOSIXStreamSocket(peer, agent, traits, local);
}

CNetworkStreamSocketPtr CPOSIXSocketFactory::MakeStreamSocketFromDescriptor(
    const CAbstractIODescriptorPtr& readDescriptor, const CAbstractIODescriptorPtr& writeDescriptor,
    const CAbstractControlAgentPtr& agent, const CDataTraits& traits) {
  // This compares descriptor objects, not handles, as the socket is built around a single one.
  if (!traits.IsRaw() || readDescriptor.Get() != writeDescriptor.Get()) return nullptr;
  // Two null descriptors pass the comparison above; the cast then yields null and they are refused
  // here.
  auto* socket = dynamic_cast<CWindowsSocketDescriptor*>(readDescriptor.Get());
  if (socket == nullptr || !socket->IsValid()) return nullptr;
  return new CPOSIXStreamSocket(readDescriptor, agent, traits);
}

CNetworkDatagramSocketPtr CPOSIXSocketFactory::OpenDatagramSocket(
    bool reliable, const CNetworkAddress& local, const CAbstractControlAgentPtr& agent,
    const CNetworkAddress& defaultDestination, const CDataTraits& traits, uint16_t family) {
  if (!traits.IsRaw()) return nullptr;
  const bool serves = (!local.IsNone() && IsUsableIPAddress(local, reliable)) ||
                      (local.IsNone() && !defaultDestination.IsNone() &&
                       IsUsableIPAddress(defaultDestination, reliable)) ||
                      (family == kNetworkFamilyIPv4 && !reliable);
  if (!serves) return nullptr;
  return new CPOSIXDatagramSocket(local, agent, defaultDestination, traits, family);
}

CNetworkListeningSocketPtr CPOSIXSocketFactory::OpenListeningSocket(
    const CNetworkAddress& address, const CAbstractControlAgentPtr& agent, uint32_t options) {
  if (!IsUsableIPAddress(address, false)) return nullptr;
  return new CPOSIXListeningSocket(address, agent, options);
}

CPOSIXSocketFactory& GetPOSIXSocketFactory() { return sPOSIXFactory.Get(); }

// Called for its side effect; the returned reference is not needed.
void InitPOSIXSocketStatics() { GetPOSIXSocketFactory(); }
