// A phone's 'zpSR' registration arrives over a direct connection: whatever
// the bytes, the reader stays inside the atom, fails with the layout error
// or succeeds, and what it read writes back to an atom that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "streaming/discovery/service_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 65536) return 0;
  // The bytes as one atom: its header's length is cut to what is there.
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t length;
  std::memcpy(&length, bytes.data() + 4, 4);
  if (length > size - 8) length = static_cast<uint32_t>(size - 8);
  std::memcpy(bytes.data() + 4, &length, 4);
  const CSerAtomRef atom(bytes.data());

  CNetworkBonjourRegistration registration;
  CNetworkBonjourServiceDetails details;
  const UlqResult result = ReadServerRegistrationAtom(atom, registration, details);
  if (result != 0) {
    if (result != kSerLayoutError) std::abort();
    return 0;
  }
  CSerAtomPlainBuffer written;
  WriteServerRegistrationAtom(written, registration, details);
  CNetworkBonjourRegistration again;
  CNetworkBonjourServiceDetails againDetails;
  if (ReadServerRegistrationAtom(written.GetRef(), again, againDetails) != 0) std::abort();
  if (!(again == registration) || !(againDetails.GetTXTRecord() == details.GetTXTRecord()) ||
      std::strcmp(againDetails.GetHost(), details.GetHost()) != 0 ||
      againDetails.GetPort() != details.GetPort()) {
    std::abort();
  }
  ZPBonjourResolvedDetails resolved;
  resolved.ReadTXTRecord(details.GetTXTRecord());
  return 0;
}
