#include "net/usbmuxd/usbmuxd_message.h"

#include <cstdint>

#include "base/system/mem_utils.h"
#include "net/usbmuxd/property_list.h"

namespace {

constexpr const char* kProgName = "Zephrin";

}  // namespace

void UsbmuxdDeviceProperties::Print(CStringBuilder& text) const {
  text << "[UsbmuxdDeviceProperties mSerialNumber:" << mSerialNumber;
  text.AppendFormat(64, " mProductID:%lld mLocationID:%lld mConnectionSpeed:%lld]",
                    static_cast<long long>(mProductID), static_cast<long long>(mLocationID),
                    static_cast<long long>(mConnectionSpeed));
}

bool MakeUsbmuxdListenMessage(CStringBuilder& out) {
  AppendPlistHeader(out);
  AppendPlistEntry(out, "MessageType", "string", "Listen");
  AppendPlistEntry(out, "ProgName", "string", kProgName);
  AppendPlistFooter(out);
  return true;
}

bool MakeUsbmuxdConnectMessage(CStringBuilder& out, int64_t deviceId, int32_t port) {
  // The service takes the port as it stands in network byte order, read as
  // a little-endian number.
  const uint16_t hostPort = static_cast<uint16_t>(port);
  const uint16_t swapped = static_cast<uint16_t>((hostPort >> 8) | (hostPort << 8));
  CStringBuilder id;
  id.AppendFormat(24, "%lld", static_cast<long long>(deviceId));
  CStringBuilder portText;
  portText.AppendFormat(8, "%d", static_cast<int32_t>(swapped));
  AppendPlistHeader(out);
  AppendPlistEntry(out, "DeviceID", "integer", id.GetText());
  AppendPlistEntry(out, "MessageType", "string", "Connect");
  AppendPlistEntry(out, "PortNumber", "integer", portText.GetText());
  AppendPlistEntry(out, "ProgName", "string", kProgName);
  AppendPlistFooter(out);
  return true;
}

int32_t ParseUsbmuxdMessage(const char* text, int32_t& resultNumber, int64_t& deviceId,
                            UsbmuxdDeviceProperties* properties) {
  if (text == nullptr) return kUsbmuxdMessageUnknown;
  BarebonesPlistTokenizer tokenizer(text);
  const BarebonesPlistNodePtr root = tokenizer.ParseDocument();
  if (root == nullptr) return kUsbmuxdMessageUnknown;
  const BarebonesPlistNodePtr plist = root->FindChild("plist");
  const BarebonesPlistNodePtr dict = plist != nullptr ? plist->FindChild("dict") : nullptr;
  if (dict == nullptr) return kUsbmuxdMessageUnknown;

  const CStringBuilder type = dict->GetStringForKey("MessageType", CStringBuilder());
  const char* kind = type.GetText();
  if (SafeStrICmp(kind, "Result") == 0) {
    const int64_t number = dict->GetIntegerForKey("Number", kUsbmuxdMissingNumber);
    if (number < kUsbmuxdMissingNumber + 1) {
      resultNumber = static_cast<int32_t>(kUsbmuxdMissingNumber);
      return kUsbmuxdMessageUnknown;
    }
    // A number that does not fit in 32 bits must not alias a meaningful one
    // (4294967296 would become 0, success).
    resultNumber = number > INT32_MAX ? kUsbmuxdResultOutOfRange : static_cast<int32_t>(number);
    return kUsbmuxdMessageResult;
  }
  const bool attached = SafeStrICmp(kind, "Attached") == 0;
  if (!attached && SafeStrICmp(kind, "Detached") != 0) return kUsbmuxdMessageUnknown;

  const int64_t id = dict->GetIntegerForKey("DeviceID", kUsbmuxdMissingNumber);
  deviceId = id;
  if (id < kUsbmuxdMissingNumber + 1) return kUsbmuxdMessageUnknown;
  if (!attached) return kUsbmuxdMessageDetached;
  if (properties != nullptr) {
    const BarebonesPlistNodePtr found = dict->GetDictForKey("Properties");
    if (found != nullptr) {
      properties->mSerialNumber = found->GetStringForKey("SerialNumber", CStringBuilder());
      properties->mConnectionSpeed = found->GetIntegerForKey("ConnectionSpeed", -1);
      properties->mProductID = found->GetIntegerForKey("ProductID", -1);
      properties->mLocationID = found->GetIntegerForKey("LocationID", -1);
    } else {
      properties->mSerialNumber = CStringBuilder();
      properties->mConnectionSpeed = -1;
      properties->mProductID = -1;
      properties->mLocationID = -1;
    }
  }
  return kUsbmuxdMessageAttached;
}
