#pragma once
// ZPProxyRegistrar: gives every phone service the merged browser resolves a
// proxy on this machine: a DNS-SD registration announcing the service's name
// followed by " (Proxy)", and a ZPProxySession listening on its sockets that
// relays clients to the service. A service that is itself a proxy (its name
// holds "(Proxy)") gets none, so proxies never proxy each other. When the
// service goes, its proxy is withdrawn.
//
//   CCountedPtr<ZPProxyRegistrar> registrar(new ZPProxyRegistrar(logger));
//   registrar->StartOperation();   // listens to the browser
//   ...
//   registrar->AbortOperation();   // stops listening; the proxies stay
//   registrar = nullptr;           // withdraws them all
#include <cstdint>
#include <list>

#include "base/tasks/bracketing_controller.h"
#include "base/tasks/cancelable_operation.h"
#include "streaming/discovery/service.h"
#include "streaming/outgoing/proxy_session.h"

class ZPProxyRegistrar : public CCancelableOperation, public ZPServiceNotifier {
 public:
  // Holds a proxy session started for as long as it lives.
  using Controller = TBracketingController<ZPProxySession, CCancelableOperation>;

  // The merged service browser is made and started here; E_POINTER (thrown)
  // when it cannot be.
  explicit ZPProxyRegistrar(const CRelayLoggerPtr& logger);
  // With a browser of the caller's (a null handle throws E_POINTER).
  ZPProxyRegistrar(const CRelayLoggerPtr& logger, const ZPServiceBrowserHandle& browser);
  // Withdraws every proxy in the order they were made, then lets the
  // browser go.
  ~ZPProxyRegistrar() override;

  void PrepareStartLocked(CControlAgentLock& lock) override;
  void FinishAbortLocked(CControlAgentLock& lock) override;

  // On the browser's thread. Failures are logged and leave the list as it
  // was; a service that failed gets a proxy only when it is reported again.
  void ResolvingServiceAdded(const ZPResolvingServicePtr& service) override;
  void ResolvingServiceRemoved(const ZPResolvingServicePtr& service) override;

  // The name a service's proxy announces: name + " (Proxy)", "Mirro Van
  // (Proxy)" for an empty name; empty for a name that holds "(Proxy)".
  static CStringBuilder ProxyNameOf(const char* name);
  // The instance id every proxy of this process announces (made on first
  // use): a tag word, the low 32 bits of the program clock in microseconds,
  // a rand() value and 0, little-endian.
  static const uint8_t* ProxyInstanceID();

  int32_t GetProxyCount() const { return static_cast<int32_t>(mProxies.size()); }

 private:
  ZPServiceBrowserHandle mBrowser;
  // Touched on the browser's thread and in the destructor only.
  std::list<CCountedPtr<Controller>> mProxies;
};
