// Message texts come from the usbmuxd service: any text must classify
// without a fault, whatever its nesting, and what is classified must be in
// range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/usbmuxd/property_list.h"
#include "net/usbmuxd/usbmuxd_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  int32_t number = 0;
  int64_t id = 0;
  UsbmuxdDeviceProperties properties;
  const int32_t kind = ParseUsbmuxdMessage(text.c_str(), number, id, &properties);
  if (kind < 0 || kind > 3) std::abort();
  if ((kind == 1 || kind == 2) && id <= kUsbmuxdMissingNumber) std::abort();
  if (kind == 3 && number <= kUsbmuxdMissingNumber && number != kUsbmuxdResultOutOfRange) std::abort();

  // The lookups on whatever tree the text makes.
  BarebonesPlistTokenizer tokenizer(text.c_str());
  const BarebonesPlistNodePtr root = tokenizer.ParseDocument();
  if (root != nullptr) {
    for (const char* key : {"key", "Number", "dict", ""}) {
      root->GetIntegerForKey(key, 0);
      root->GetStringForKey(key, CStringBuilder());
      root->GetDictForKey(key);
      root->FindChild(key, true, false);
      root->FindChild(key, true, true);
    }
    root->GetText();
  }
  return 0;
}
