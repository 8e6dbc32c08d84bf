#pragma once
// The usbmuxd messages: the "Listen" and "Connect" requests the system
// writes, and the classification of what it reads ("Result", "Attached",
// "Detached"). Each message is the payload of one usbmuxd packet
// (usbmuxd_packet.h).
#include <cstdint>

#include "base/text/string_builder.h"

// A phone attached over USB, as the usbmuxd service announces it.
struct UsbmuxdDeviceProperties {
  CStringBuilder mSerialNumber;
  int64_t mProductID = 0;
  int64_t mLocationID = 0;
  int64_t mConnectionSpeed = 0;

  // "[UsbmuxdDeviceProperties mSerialNumber:s mProductID:n mLocationID:n
  // mConnectionSpeed:n]".
  void Print(CStringBuilder& text) const;
};

// Kinds answered by ParseUsbmuxdMessage.
inline constexpr int32_t kUsbmuxdMessageUnknown = 0;
inline constexpr int32_t kUsbmuxdMessageAttached = 1;
inline constexpr int32_t kUsbmuxdMessageDetached = 2;
inline constexpr int32_t kUsbmuxdMessageResult = 3;

// Numbers at or below this count as absent.
inline constexpr int64_t kUsbmuxdMissingNumber = -100000000;

// Result numbers the callers tell apart.
inline constexpr int32_t kUsbmuxdResultOK = 0;
inline constexpr int32_t kUsbmuxdResultBadDevice = 2;
inline constexpr int32_t kUsbmuxdResultConnectionRefused = 3;
// Stands for a "Number" that does not fit in 32 bits: it is none of the
// numbers above, so callers treat it as "any other".
inline constexpr int32_t kUsbmuxdResultOutOfRange = INT32_MIN;

// Appends the request texts; always true.
bool MakeUsbmuxdListenMessage(CStringBuilder& out);
// port in host order; written with its two bytes exchanged (9372 -> 39972).
bool MakeUsbmuxdConnectMessage(CStringBuilder& out, int64_t deviceId, int32_t port);

// The kind of a received text. resultNumber is written for kind 3 and for a
// "Result" without a usable number (kUsbmuxdMissingNumber then, or
// kUsbmuxdResultOutOfRange when the number does not fit in 32 bits);
// deviceId for "Attached" and "Detached"; properties (when not null) for
// kind 1 only.
int32_t ParseUsbmuxdMessage(const char* text, int32_t& resultNumber, int64_t& deviceId,
                            UsbmuxdDeviceProperties* properties);
