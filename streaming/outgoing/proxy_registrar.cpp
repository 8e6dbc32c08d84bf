#include "streaming/outgoing/proxy_registrar.h"

#include <cstdlib>
#include <cstring>

#include "base/logging/relay_logger.h"
#include "base/text/text_encoding.h"
#include "base/time/time_base.h"
#include "net/network_wakable_operation_agent.h"
#include "streaming/discovery/discovery_assembly.h"
#include "streaming/discovery/server_registration.h"
#include "streaming/discovery/service_record.h"

namespace {

constexpr const char* kRegistrarTag = "ZPProxyRegistrar";
constexpr const char* kProxySuffix = " (Proxy)";
constexpr const char* kUnnamedProxy = "Mirro Van (Proxy)";
// The DNS-SD service name is the proxy name's slug, at most this long.
constexpr int32_t kProxySlugLength = 79;
constexpr int32_t kProxyBindAttempts = 17;
constexpr uint32_t kProxySocketFlags = 5;
constexpr uint32_t kProxyInstanceTag = 0x50725879;  // "PrXy"

const ZPServiceBrowserHandle& CheckedBrowser(const ZPServiceBrowserHandle& browser) {
  if (browser == nullptr || browser->GetOperation() == nullptr) throw static_cast<int>(kResultPointer);
  return browser;
}

void PutWord(uint8_t* out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

ZPProxyRegistrar::ZPProxyRegistrar(const CRelayLoggerPtr& logger)
    : ZPProxyRegistrar(logger, ZPMakeMergedBonjourResolvingServiceBrowser(logger, nullptr)) {}

ZPProxyRegistrar::ZPProxyRegistrar(const CRelayLoggerPtr& logger, const ZPServiceBrowserHandle& browser)
    : CCancelableOperation(logger, CCountedPtr<CAbstractControlAgent>(new CCancelableOperationAgent())),
      mBrowser(CheckedBrowser(browser)) {}

ZPProxyRegistrar::~ZPProxyRegistrar() {
  // Each release aborts its session (and so withdraws its registration).
  while (!mProxies.empty()) mProxies.pop_front();
  mBrowser = nullptr;
}

void ZPProxyRegistrar::PrepareStartLocked(CControlAgentLock& lock) {
  CCancelableOperation::PrepareStartLocked(lock);
  mBrowser->GetOperation()->AddServiceNotifier(ZPServiceNotifierPtr(this));
}

void ZPProxyRegistrar::FinishAbortLocked(CControlAgentLock& lock) {
  mBrowser->GetOperation()->RemoveServiceNotifier(ZPServiceNotifierPtr(this));
  CCancelableOperation::FinishAbortLocked(lock);
}

CStringBuilder ZPProxyRegistrar::ProxyNameOf(const char* name) {
  CStringBuilder proxy;
  if (name != nullptr && std::strstr(name, "(Proxy)") != nullptr) return proxy;
  if (name == nullptr || name[0] == 0) {
    proxy << kUnnamedProxy;
  } else {
    proxy << name << kProxySuffix;
  }
  return proxy;
}

const uint8_t* ZPProxyRegistrar::ProxyInstanceID() {
  static const struct Instance {
    uint8_t bytes[16];
    Instance() : bytes() {
      PutWord(bytes, kProxyInstanceTag);
      PutWord(bytes + 4, static_cast<uint32_t>(static_cast<uint64_t>(UTimeBase::Now() / 1000)));
      PutWord(bytes + 8, static_cast<uint32_t>(std::rand()));
      PutWord(bytes + 12, 0);
    }
  } instance;
  return instance.bytes;
}

void ZPProxyRegistrar::ResolvingServiceAdded(const ZPResolvingServicePtr& service) {
  if (service == nullptr) return;
  try {
    const CAbstractControlAgentPtr agent(new CNetworkWakableOperationAgent());
    const ZPServiceSessionID id = service->GetSessionID(ZPSessionIDKind::Preferred);
    const CStringBuilder proxyName = ProxyNameOf(id.mName.GetText());
    // A proxy is never proxied.
    if (proxyName.GetLength() == 0) return;
    const CStringBuilder slug = MakeSlug(proxyName.GetText(), kProxySlugLength);
    ZPServerRegistrationPtr registration;
    const UlqResult made = ZPServerRegistration::MakeWithoutBindErrors(
        registration, GetLogger(), agent, MakeServiceRegistration(slug.GetText(), false),
        MakeServiceDetails(nullptr, proxyName.GetText(), ProxyInstanceID(), nullptr, 0),
        ZPServerRegistration::kLocalOptional, kProxyBindAttempts, kProxySocketFlags, nullptr);
    if (made < 0) throw static_cast<int>(made);
    if (registration == nullptr) throw static_cast<int>(kResultFail);
    const ZPProxySessionPtr session(new ZPProxySession(service, registration));
    mProxies.push_back(CCountedPtr<Controller>(new Controller(session)));
  } catch (int code) {
    CLogLine(GetLogger(), kLogError, kRegistrarTag) << "Proxy registrar listing failed with error " << code << ".";
  } catch (...) {
    CLogLine(GetLogger(), kLogError, kRegistrarTag) << "Proxy registrar listing failed with unknown error.";
  }
}

void ZPProxyRegistrar::ResolvingServiceRemoved(const ZPResolvingServicePtr& service) {
  try {
    for (auto it = mProxies.begin(); it != mProxies.end(); ++it) {
      if ((*it)->GetOperation()->GetService().Get() != service.Get()) continue;
      // Released outside the list: the controller aborts its session.
      const CCountedPtr<Controller> withdrawn = *it;
      mProxies.erase(it);
      return;
    }
  } catch (int code) {
    CLogLine(GetLogger(), kLogError, kRegistrarTag) << "Proxy registrar delisting failed with error " << code << ".";
  } catch (...) {
    CLogLine(GetLogger(), kLogError, kRegistrarTag) << "Proxy registrar delisting failed with unknown error.";
  }
}
