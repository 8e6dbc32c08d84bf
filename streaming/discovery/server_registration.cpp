#include "streaming/discovery/server_registration.h"

#include <cstdint>
#include <random>

#include "base/objects/safe_new.h"
#include "net/net_socket_results.h"
#include "net/network_listening_socket.h"
#include "net/network_socket_factory.h"
#include "streaming/discovery/service_record.h"

namespace {

// The publication restarts for as long as the registration lives.
constexpr int32_t kPublicationRestartLimit = 10000000;
// Socket flag of the hard bind mode.
constexpr uint32_t kHardBindFlag = 1u << 24;
constexpr int32_t kFirstLocalFallbackAttempt = 7;
constexpr int32_t kFirstRandomAttempt = 13;

// A port from 16384 to 32766 for the random attempts. The generator is
// seeded per thread from the system: with the C library's unseeded rand()
// every process drew the same ports in the same order, so two servers
// starting at once (two services, or test processes side by side) went on
// colliding until their attempts ran out.
uint16_t RandomFallbackPort() {
  thread_local std::minstd_rand generator(std::random_device{}());
  return static_cast<uint16_t>(16384 + std::uniform_int_distribution<int32_t>(0, 16382)(generator));
}

bool IsEmptyRegistration(const CNetworkBonjourRegistration& registration) {
  return registration.GetType()[0] == 0 && registration.GetName()[0] == 0 &&
         registration.GetDomain()[0] == 0 && registration.GetInterfaceIndex() == 0;
}

bool IsEmptyDetails(const CNetworkBonjourServiceDetails& details) {
  return details.GetTXTRecord().GetCount() == 0 && details.GetHost()[0] == 0 &&
         details.GetPort() == 0;
}

uint16_t EffectivePort(const CNetworkBonjourServiceDetails& details) {
  return details.GetPort() != 0 ? details.GetPort() : kZPDefaultServicePort;
}

CNetworkAddress AnyIPv4Address(uint16_t port) {
  CNetworkAddress address("0.0.0.0:0");
  address.SetPort(port);
  return address;
}

const char* LocalModeName(int32_t mode) {
  if (mode == ZPServerRegistration::kLocalRequired) return "required";
  if (mode == ZPServerRegistration::kLocalOptional) return "optional";
  return "disabled";
}

UlqResult MakeOne(CCountedPtr<ZPServerRegistration>& out, const CCountedPtr<CRelayLogger>& logger,
                  const CAbstractControlAgentPtr& agent,
                  const CNetworkBonjourRegistration& registration,
                  const CNetworkBonjourServiceDetails& details, int32_t localMode, uint32_t flags,
                  const CCountedObjectPtr& extra) {
  TSafeNewRecord<ZPServerRegistration> record;
  const UlqResult made =
      SafeNew(record, logger, registration, details, agent, localMode, flags, extra);
  if (record.object == nullptr) return made != 0 ? made : kResultOutOfMemory;
  out = CCountedPtr<ZPServerRegistration>(record.object);
  const UlqResult result = out->GetResult();
  return result < 0 ? result : kResultSuccess;
}

}  // namespace

ZPServerRegistration::ZPServerRegistration(const CCountedPtr<CRelayLogger>& logger,
                                           const CNetworkBonjourRegistration& registration,
                                           const CNetworkBonjourServiceDetails& details,
                                           const CAbstractControlAgentPtr& agent,
                                           int32_t localMode, uint32_t socketFlags,
                                           const CCountedObjectPtr& extra)
    : CBasicOperation(logger, nullptr), mExtra(extra) {
  (void)localMode;  // no local address exists for a port: the local branch makes nothing
  if (IsEmptyRegistration(registration) || IsEmptyDetails(details)) {
    SetResult(kResultFail);
    return;
  }
  const uint16_t port = EffectivePort(details);
  if (agent != nullptr) {
    try {
      mListeningSocket = OpenListeningSocket(AnyIPv4Address(port), agent, socketFlags);
    } catch (int code) {
      SetResult(code < 0 ? code : kResultUnexpected);
      return;
    } catch (...) {
      SetResult(kResultUnexpected);
      return;
    }
  }
  // Published at the port listened on: details at port 0 stand for 9372,
  // and a publication at port 0 would send clients nowhere.
  const CNetworkBonjourServiceDetails published(port, details.GetHost(), details.GetTXTRecord());
  TSafeNewRecord<CNetworkBonjourPublication> record;
  const UlqResult made =
      SafeNew(record, registration, published, logger, false, kPublicationRestartLimit);
  if (record.object == nullptr) {
    SetResult(made != 0 ? made : kResultOutOfMemory);
    return;
  }
  mPublication = CCountedPtr<CNetworkBonjourPublication>(record.object);
}

ZPServerRegistration::~ZPServerRegistration() = default;

void ZPServerRegistration::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  if (mPublication != nullptr) {
    text << " BonjourPub:";
    mPublication->Print(text);
  }
  if (mLocalPublication != nullptr) {
    text << " LocalBonjourPub:";
    mLocalPublication->Print(text);
  }
  text << "]";
}

UlqResult ZPServerRegistration::GetResult() {
  CControlAgentLock lock(mAgent);
  const UlqResult result = mResult.load();
  if (result != kResultNotSet) return result;
  if (mPublication == nullptr) return kResultNotSet;
  switch (mPublication->GetState()) {
    case CNetworkBonjourSession::kStateRunning:
      SetResultLocked(lock, kResultSuccess);
      return kResultSuccess;
    case CNetworkBonjourSession::kStateFailed: {
      const int32_t error = mPublication->GetErrorCode();
      SetResultLocked(lock, error < 0 ? error : kResultFail);
      return mResult.load();
    }
    default:
      return kResultNotSet;
  }
}

CNetworkListeningSocketPtr ZPServerRegistration::GetListeningSocket(bool local) {
  return local ? mLocalListeningSocket : mListeningSocket;
}

CNetworkAddress ZPServerRegistration::GetListeningAddress(bool local) {
  if (local) return CNetworkAddress();
  return AnyIPv4Address(mPublication != nullptr ? mPublication->GetPort() : kZPDefaultServicePort);
}

UlqResult ZPServerRegistration::MakeWithoutBindErrors(
    CCountedPtr<ZPServerRegistration>& out, const CCountedPtr<CRelayLogger>& logger,
    const CAbstractControlAgentPtr& agent, const CNetworkBonjourRegistration& registration,
    const CNetworkBonjourServiceDetails& details, int32_t localMode, int32_t lastAttempt,
    uint32_t socketFlags, const CCountedObjectPtr& extra) {
  if (logger == nullptr || agent == nullptr) return kResultFail;
  int32_t attempt = EffectivePort(details) == kZPDefaultServicePort ? 1 : 0;
  UlqResult result =
      MakeOne(out, logger, agent, registration, details, localMode, socketFlags, extra);
  while (result == kSockBindErr) {
    if (attempt >= lastAttempt) return kSockBindErr;
    ++attempt;
    if (attempt == kFirstLocalFallbackAttempt && localMode != kLocalRequired) {
      attempt = kFirstRandomAttempt;
    }
    uint16_t port;
    bool hard = false;
    int32_t attemptLocalMode = localMode;
    if (attempt < kFirstRandomAttempt) {
      const int32_t step = attempt - 1;  // 0 to 11
      port = static_cast<uint16_t>(kZPDefaultServicePort + step % 3);
      hard = (step / 3) % 2 == 1;
      if (attempt >= kFirstLocalFallbackAttempt) attemptLocalMode = kLocalOptional;
    } else {
      port = RandomFallbackPort();
    }
    const CNetworkBonjourServiceDetails moved(port, details.GetHost(), details.GetTXTRecord());
    const uint32_t flags = hard ? (socketFlags | kHardBindFlag) : socketFlags;
    {
      // Fixed log tag: tests and log readers match it.
      CLogLine line(logger, kLogWarning, "ZPServerRegistration::MakeWithoutBindErrors");
      line << "Previous bind attempt failed, retrying at " << moved << " with hard mode "
           << (hard ? "true" : "false");
      line.Text().AppendFormat(16, " flags %u", flags);
      line << " and local registration " << LocalModeName(localMode) << ".";
    }
    result = MakeOne(out, logger, agent, registration, moved, attemptLocalMode, flags, extra);
  }
  return result;
}
