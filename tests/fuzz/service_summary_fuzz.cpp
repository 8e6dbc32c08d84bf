// The reply a phone sends after the first 'Logi' ('SvcS' {'sCmS', 'zpSR'}
// inside any atom, or 'Fail'): whatever the bytes, reading it throws a code
// or gives the registration atom, which the registration reader then takes
// as it takes any other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "streaming/discovery/direct_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 65536) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t length;
  std::memcpy(&length, bytes.data() + 4, 4);
  if (length > size - 8) length = static_cast<uint32_t>(size - 8);
  std::memcpy(bytes.data() + 4, &length, 4);

  CSerAtomPlainBuffer registration;
  try {
    ReadServiceSummaryReply(CSerAtomRef(bytes.data()), registration);
  } catch (int code) {
    if (code >= 0) std::abort();
    return 0;
  }
  if (registration.IsEmpty()) return 0;
  CNetworkBonjourRegistration read;
  CNetworkBonjourServiceDetails details;
  const UlqResult result = ReadServerRegistrationAtom(registration.GetRef(), read, details);
  if (result != 0 && result != kSerLayoutError) std::abort();
  return 0;
}
