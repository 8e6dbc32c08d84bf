#pragma once
// The usbmuxd device watcher: keeps the list of phones the usbmuxd service
// reports as attached over USB. It opens one connection to the service,
// sends "Listen", and from then on the DNS-SD hub's select loop calls it
// whenever that connection has data; each "Attached" or "Detached"
// announcement updates the device map and is passed on to the registered
// notifiers (on the hub's thread, under the watcher's lock).
//
//   CCountedPtr<CUsbmuxdDeviceWatcher> watcher;
//   SafeNew(watcher, CSocketDeadline::FromNowMilliseconds(500), logger, false);
//   watcher->AddNotifier(myNotifier);          // replays the attached devices
//   int64_t id = watcher->GetDeviceAt(0, &properties);
//
// The watcher never reconnects: once the service goes away (or sends what
// cannot be read) it fails, every notifier hears every device detached and
// is let go, and every query answers false or 0. A new watcher must be made
// then.
#include <cstdint>
#include <map>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/threads/mx_threads.h"
#include "net/dnssd/dnssd_multiplex_hub.h"
#include "net/network_address.h"
#include "net/usbmuxd/usbmuxd_message.h"
#include "net/usbmuxd/usbmuxd_packet.h"

// Observer of a watcher's devices. Called on the hub's thread (and on the
// caller's thread for the replay of AddNotifier and RemoveNotifier) with the
// watcher's lock held; it may call back into the watcher.
class CUsbmuxdDeviceNotifier : public virtual CCountedObject {
 public:
  virtual void DeviceAttached(const int64_t& deviceId, const UsbmuxdDeviceProperties& properties);
  virtual void DeviceDetached(const int64_t& deviceId, const UsbmuxdDeviceProperties& properties);
};

using CUsbmuxdDeviceNotifierPtr = CCountedPtr<CUsbmuxdDeviceNotifier>;

class CUsbmuxdDeviceWatcher : public CNetworkBonjourMultiplexItem {
 public:
  // Connects to the service, sends "Listen" and waits for its "Result", all
  // before deadline; then the hub watches the connection. Throws the
  // failure: the connect or exchange result, E_FAIL when the reply is no
  // "Result", 0x8C000005 when its Number is not 0, E_POINTER when no socket
  // factory makes a socket for the service.
  CUsbmuxdDeviceWatcher(const CSocketDeadline& deadline, const CCountedPtr<CRelayLogger>& logger,
                        bool ownThread);
  ~CUsbmuxdDeviceWatcher() override;

  // The connection's read descriptor.
  CAbstractIODescriptorPtr GetIODescriptor() override;
  // Reads one announcement (never waiting) and handles it: 0 keeps the
  // entry, 20 once the watcher has failed.
  uint8_t ServiceIODescriptor(CNetworkBonjourMultiplexThread* thread,
                              CAbstractIODescriptorPtr& descriptor, bool readable,
                              bool writable) override;

  // True (and a copy of its properties) when the device is attached.
  bool GetDeviceProperties(int64_t deviceId, UsbmuxdDeviceProperties* properties);
  // The first device in id order with exactly this serial; 0 when none.
  int64_t FindDeviceBySerial(const char* serial, UsbmuxdDeviceProperties* properties);
  // The device at index in ascending id order (a negative index is the
  // first); 0 beyond the end.
  int64_t GetDeviceAt(int32_t index, UsbmuxdDeviceProperties* properties);
  // Completes a usbmuxd address: its device id, else the device with its
  // serial, else the first device; out gets the address's port with the
  // found id and serial. False without such a device or for another family.
  bool ResolveAddress(CNetworkAddress& out, const CNetworkAddress& address);
  // Replays every attached device to the notifier, then keeps it; false when
  // it is already kept (nothing is replayed then).
  bool AddNotifier(const CUsbmuxdDeviceNotifierPtr& notifier);
  // Tells the notifier every device is detached, then drops it; false when
  // it is not kept (a failed watcher keeps none).
  bool RemoveNotifier(CUsbmuxdDeviceNotifier* notifier);

  // 0 while the watcher works, else the failure that ended it.
  UlqResult GetFailureCode();
  // Attached devices.
  int32_t GetDeviceCount();

 private:
  struct CLock {
    CLock() { section.Init(); }
    ~CLock() { section.Delete(); }
    MxCriticalSection section;
  };

  // Handles a failed read; answers the hub's result byte.
  uint8_t HandleReadFailure(UlqResult code, bool progressed);
  // Handles one announcement.
  void HandleAnnouncement(const char* text);
  // Sets the failure, detaches every device and lets the notifiers go.
  void Fail(UlqResult code);
  // The bytes the connection has received so far.
  int64_t BytesReceived() const;
  std::vector<CUsbmuxdDeviceNotifierPtr> NotifiersLocked() const { return mNotifiers; }

  CLock mLock;
  CUsbmuxdAtomSocketPtr mConnection;
  std::map<int64_t, UsbmuxdDeviceProperties> mDevices;
  std::vector<CUsbmuxdDeviceNotifierPtr> mNotifiers;
  UlqResult mFailure = 0;
  // Consecutive service calls whose read ended on an incomplete packet
  // without a new byte (the hub thread's alone).
  int32_t mIncompleteReads = 0;
};

using CUsbmuxdDeviceWatcherPtr = CCountedPtr<CUsbmuxdDeviceWatcher>;
