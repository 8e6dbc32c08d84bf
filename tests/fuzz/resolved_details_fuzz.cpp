// TXT records come from any host that answers a DNS-SD resolution or from a
// phone's registration: whatever they hold, reading them into the resolved
// details never fails and leaves only values of the documented forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "streaming/discovery/service_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const CNetworkBonjourTXTRecord record(data, static_cast<int32_t>(size));
  ZPBonjourResolvedDetails details;
  details.ReadTXTRecord(record);
  // Once more, as for a second resolution reply.
  details.ReadTXTRecord(record);
  if (details.mZephrinVersion > 9999) std::abort();
  const int32_t device = details.mVendorDeviceUUID.GetLength();
  if (device != 0 && device != 36) std::abort();
  if (details.mSessionRef < 0 || details.mSessionRef >= (int64_t{1} << 60)) std::abort();
  if (details.mProductCode < -128 || details.mProductCode > 127) std::abort();
  const CStringBuilder usid = details.FormatUSID();
  if ((device == 0) != usid.IsEmpty()) std::abort();
  CStringBuilder text;
  details.Print(text);
  return 0;
}
