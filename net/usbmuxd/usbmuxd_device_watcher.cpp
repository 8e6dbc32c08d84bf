#include "net/usbmuxd/usbmuxd_device_watcher.h"

#include <cstring>
#include <utility>

#include "atoms/core/serialization_results.h"
#include "base/objects/result.h"
#include "net/net_socket_results.h"
#include "net/system_sockets/posix_socket.h"
#include "sockets/core/socket_result.h"

namespace {

// Consecutive incomplete reads without a new byte that are waited out; the
// next one is taken for a service that went away.
constexpr int32_t kIncompleteReadLimit = 4;

bool SameSerial(const char* a, const char* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return std::strcmp(a, b) == 0;
}

void CopyOut(UsbmuxdDeviceProperties* out, const UsbmuxdDeviceProperties& properties) {
  if (out != nullptr) *out = properties;
}

// The notifiers a failed watcher let go, released together, the most
// recently added first (as the watcher's own destruction does).
class CReleasedNotifiers : public virtual CCountedObject {
 public:
  explicit CReleasedNotifiers(std::vector<CUsbmuxdDeviceNotifierPtr> notifiers)
      : mNotifiers(std::move(notifiers)) {}
  ~CReleasedNotifiers() override {
    while (!mNotifiers.empty()) mNotifiers.pop_back();
  }

 private:
  std::vector<CUsbmuxdDeviceNotifierPtr> mNotifiers;
};

}  // namespace

void CUsbmuxdDeviceNotifier::DeviceAttached(const int64_t&, const UsbmuxdDeviceProperties&) {}
void CUsbmuxdDeviceNotifier::DeviceDetached(const int64_t&, const UsbmuxdDeviceProperties&) {}

CUsbmuxdDeviceWatcher::CUsbmuxdDeviceWatcher(const CSocketDeadline& deadline,
                                             const CCountedPtr<CRelayLogger>& logger,
                                             bool ownThread)
    : CNetworkBonjourMultiplexItem(logger, ownThread) {
  AcquireHub();
  const CAbstractControlAgentPtr agent = GetControlAgent();
  // E_POINTER when no socket factory makes a socket for the service.
  mConnection = OpenUsbmuxdAtomSocket(agent);
  // The hub waits on the connection's descriptor before each read, so no
  // byte may wait in a read-ahead buffer where the descriptor does not show
  // it: a second announcement in the same segment would sit there until the
  // service sends again.
  if (auto* system = dynamic_cast<CPOSIXSocket*>(mConnection->GetInnerSocket().Get())) {
    system->SetReadAhead(false);
  }
  ThrowIfFailed(mConnection->Connect(deadline, nullptr));

  CUsbmuxdPacketBuffer reply;
  {
    CUsbmuxdSocketPair pair(mConnection);
    CStringBuilder request;
    MakeUsbmuxdListenMessage(request);
    pair.WriteAtom(MakeUsbmuxdRequestPacket(request.GetText()), agent, deadline);
    pair.ReadAtom(reply, agent, deadline);
  }
  const int32_t number = GetUsbmuxdReplyResult(reply);
  if (number != kUsbmuxdResultOK) ThrowIfFailed(kSocketStateError);
  StartMultiplexing(true, false);
}

CUsbmuxdDeviceWatcher::~CUsbmuxdDeviceWatcher() {
  // No call-back may come while the members go.
  ReleaseHub();
  while (!mNotifiers.empty()) mNotifiers.pop_back();  // the most recent first
  mDevices.clear();
  mConnection = nullptr;
}

CAbstractIODescriptorPtr CUsbmuxdDeviceWatcher::GetIODescriptor() {
  return mConnection->GetReadDescriptor();
}

int64_t CUsbmuxdDeviceWatcher::BytesReceived() const {
  return mConnection->GetInnerSocket()->GetFramesRead();
}

uint8_t CUsbmuxdDeviceWatcher::ServiceIODescriptor(CNetworkBonjourMultiplexThread*,
                                                   CAbstractIODescriptorPtr&, bool readable,
                                                   bool) {
  if (!readable || GetFailureCode() != 0) return kBonjourItemKeep;
  CUsbmuxdPacketBuffer packet;
  const int64_t before = BytesReceived();
  try {
    CUsbmuxdSocketPair pair(mConnection);
    // Already expired: the hub saw the connection readable, so the read
    // takes what is there and never waits.
    pair.ReadAtom(packet, mConnection->GetAgent(), CSocketDeadline::Expired());
  } catch (int code) {
    if (code == kStopCode) throw;
    return HandleReadFailure(code, BytesReceived() != before);
  } catch (...) {
    GlobalLogPrintf(TARNIX_FUNCTION_NAME, kLogError, "Unknown error receiving a usbmuxd listing.");
    return kBonjourItemKeep;
  }
  const CStringBuilder text = GetUsbmuxdPacketText(packet);
  HandleAnnouncement(text.GetText());
  mIncompleteReads = 0;
  return kBonjourItemKeep;
}

uint8_t CUsbmuxdDeviceWatcher::HandleReadFailure(UlqResult code, bool progressed) {
  bool lost = code == kSockDisconnectErr;
  if (code == kSocketEndOfStream) {
    // A packet that arrives in many segments keeps bringing bytes and is
    // waited for as long as it takes; only reads that brought nothing (the
    // stream ended) count towards giving up.
    mIncompleteReads = progressed ? 0 : mIncompleteReads + 1;
    if (mIncompleteReads <= kIncompleteReadLimit) {
      GlobalLogPrintf(TARNIX_FUNCTION_NAME, kLogWarning,
                      "Incomplete usbmuxd service read, will complete on subsequent calls "
                      "(count == %d.",
                      mIncompleteReads);
      return kBonjourItemKeep;
    }
    lost = true;
  } else if (code == kSerAtomTooLarge || code == kSerLayoutError) {
    // The reader keeps the packet it cannot take and fails the same way on
    // every later read while the connection stays readable: nothing more
    // can be read from this connection.
    GlobalLogPrintf(TARNIX_FUNCTION_NAME, kLogError, "Error %d (%s) receiving a usbmuxd listing.", code,
                    ResultName(code));
    lost = true;
  }
  if (!lost) {
    GlobalLogPrintf(TARNIX_FUNCTION_NAME, kLogError, "Error %d (%s) receiving a usbmuxd listing.", code,
                    ResultName(code));
    return kBonjourItemKeep;
  }
  GlobalLogPrintf(TARNIX_FUNCTION_NAME, kLogError,
                  "Device watcher disconnected from usbmuxd (%d), Apple's service probably died.",
                  code);
  mIncompleteReads = 0;
  Fail(code);
  return kBonjourItemRemove;
}

void CUsbmuxdDeviceWatcher::HandleAnnouncement(const char* text) {
  int32_t number = 0;
  int64_t deviceId = 0;
  UsbmuxdDeviceProperties properties;
  const int32_t kind = ParseUsbmuxdMessage(text, number, deviceId, &properties);
  MxScopedLock lock(&mLock.section);
  switch (kind) {
    case kUsbmuxdMessageUnknown:
      CLogLine(GetLogger(), kLogError, TARNIX_FUNCTION_NAME)
          << "Failed to parse Usbmuxd announcement: " << text << ".";
      break;
    case kUsbmuxdMessageAttached: {
      {
        CLogLine line(GetLogger(), kLogInfo, TARNIX_FUNCTION_NAME);
        line.Text().AppendFormat(32, "Usbmuxd attached: %lld properties: ",
                                 static_cast<long long>(deviceId));
        properties.Print(line.Text());
        line << ".";
      }
      mDevices[deviceId] = properties;
      for (const CUsbmuxdDeviceNotifierPtr& notifier : NotifiersLocked()) {
        notifier->DeviceAttached(deviceId, properties);
      }
      break;
    }
    case kUsbmuxdMessageDetached: {
      {
        CLogLine line(GetLogger(), kLogInfo, TARNIX_FUNCTION_NAME);
        line.Text().AppendFormat(32, "Usbmuxd detached: %lld", static_cast<long long>(deviceId));
      }
      if (!mNotifiers.empty()) {
        const auto found = mDevices.find(deviceId);
        const UsbmuxdDeviceProperties stored =
            found != mDevices.end() ? found->second : UsbmuxdDeviceProperties();
        for (const CUsbmuxdDeviceNotifierPtr& notifier : NotifiersLocked()) {
          notifier->DeviceDetached(deviceId, stored);
        }
      }
      mDevices.erase(deviceId);
      break;
    }
    default:
      CLogLine(GetLogger(), kLogError, TARNIX_FUNCTION_NAME) << "Usbmuxd unknown message: " << kind;
      break;
  }
}

void CUsbmuxdDeviceWatcher::Fail(UlqResult code) {
  CLogLine(GetLogger(), kLogError, TARNIX_FUNCTION_NAME)
      << "Device watcher failing, removing all devices.";
  CCountedPtr<CReleasedNotifiers> released;
  {
    MxScopedLock lock(&mLock.section);
    if (mFailure != 0) return;
    mFailure = code;
    const std::vector<CUsbmuxdDeviceNotifierPtr> notifiers = NotifiersLocked();
    while (!mDevices.empty()) {
      const auto first = mDevices.begin();
      const int64_t deviceId = first->first;
      const UsbmuxdDeviceProperties properties = first->second;
      for (const CUsbmuxdDeviceNotifierPtr& notifier : notifiers) {
        notifier->DeviceDetached(deviceId, properties);
      }
      mDevices.erase(deviceId);
    }
    // A failed watcher serves its notifiers nothing more: it lets them go
    // (a notifier that holds the watcher would otherwise keep both alive).
    released = new CReleasedNotifiers(std::move(mNotifiers));
    mNotifiers.clear();
  }
  // Only the call may hold them: a reference left here could be the last
  // and end the watcher on the hub's thread while the hub still serves it.
  CCountedObjectPtr object(released.Get());
  released.Clear();
  ReleaseOffServingThread(std::move(object));
}

UlqResult CUsbmuxdDeviceWatcher::GetFailureCode() {
  MxScopedLock lock(&mLock.section);
  return mFailure;
}

int32_t CUsbmuxdDeviceWatcher::GetDeviceCount() {
  MxScopedLock lock(&mLock.section);
  return mFailure != 0 ? 0 : static_cast<int32_t>(mDevices.size());
}

bool CUsbmuxdDeviceWatcher::GetDeviceProperties(int64_t deviceId,
                                                UsbmuxdDeviceProperties* properties) {
  MxScopedLock lock(&mLock.section);
  if (mFailure != 0) return false;
  const auto found = mDevices.find(deviceId);
  if (found == mDevices.end()) return false;
  CopyOut(properties, found->second);
  return true;
}

int64_t CUsbmuxdDeviceWatcher::FindDeviceBySerial(const char* serial,
                                                  UsbmuxdDeviceProperties* properties) {
  MxScopedLock lock(&mLock.section);
  if (mFailure != 0) return 0;
  for (const auto& [deviceId, stored] : mDevices) {
    if (SameSerial(stored.mSerialNumber.GetText(), serial)) {
      CopyOut(properties, stored);
      return deviceId;
    }
  }
  return 0;
}

int64_t CUsbmuxdDeviceWatcher::GetDeviceAt(int32_t index, UsbmuxdDeviceProperties* properties) {
  MxScopedLock lock(&mLock.section);
  if (mFailure != 0) return 0;
  int32_t at = 0;
  for (const auto& [deviceId, stored] : mDevices) {
    if (at++ >= index) {
      CopyOut(properties, stored);
      return deviceId;
    }
  }
  return 0;
}

bool CUsbmuxdDeviceWatcher::ResolveAddress(CNetworkAddress& out, const CNetworkAddress& address) {
  if (address.GetFamily() != kNetworkFamilyUsbmuxd) return false;
  int64_t deviceId = address.GetDeviceID();
  if (deviceId == 0 && address.GetSerial() != nullptr) {
    deviceId = FindDeviceBySerial(address.GetSerial(), nullptr);
  }
  MxScopedLock lock(&mLock.section);
  if (mFailure != 0 || mDevices.empty()) return false;
  auto found = deviceId != 0 ? mDevices.find(deviceId) : mDevices.begin();
  if (found == mDevices.end()) return false;
  out = CNetworkAddress(address.GetPort(), found->first, found->second.mSerialNumber.GetText());
  return true;
}

bool CUsbmuxdDeviceWatcher::AddNotifier(const CUsbmuxdDeviceNotifierPtr& notifier) {
  if (notifier == nullptr) return false;
  MxScopedLock lock(&mLock.section);
  if (mFailure != 0) return false;
  for (const CUsbmuxdDeviceNotifierPtr& kept : mNotifiers) {
    if (kept == notifier) return false;
  }
  for (const auto& [deviceId, properties] : mDevices) {
    notifier->DeviceAttached(deviceId, properties);
  }
  mNotifiers.push_back(notifier);
  return true;
}

bool CUsbmuxdDeviceWatcher::RemoveNotifier(CUsbmuxdDeviceNotifier* notifier) {
  MxScopedLock lock(&mLock.section);
  // A failed watcher has let every notifier go already (one asking from
  // inside the failure's detach calls is about to go, and hears no device
  // twice).
  if (mFailure != 0 || notifier == nullptr) return false;
  auto kept = mNotifiers.begin();
  while (kept != mNotifiers.end() && kept->Get() != notifier) ++kept;
  if (kept == mNotifiers.end()) return false;
  // Held until the calls are over, whatever they do to the list.
  const CUsbmuxdDeviceNotifierPtr held = *kept;
  mNotifiers.erase(kept);
  for (const auto& [deviceId, properties] : mDevices) {
    held->DeviceDetached(deviceId, properties);
  }
  return true;
}
