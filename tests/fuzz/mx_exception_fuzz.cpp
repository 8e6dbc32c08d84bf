// Generic exception atoms from another module: any bytes either read as an
// exception that writes back to the same atom, or fail with the layout error
// or the "version too new" exception, without reading outside the atom.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "mx/exception_atoms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 1 << 20) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t length;
  std::memcpy(&length, bytes.data() + 4, 4);
  if (length > size - 8) length = static_cast<uint32_t>(size - 8);
  std::memcpy(bytes.data() + 4, &length, 4);
  const CSerAtomRef atom(bytes.data());
  try {
    const MxGenericException read = ReadGenericException(atom);
    CSerAtomPlainBuffer written;
    SerializeException(read, written);
    const MxGenericException again = ReadGenericException(written.GetRef());
    if (again.GetCode() != read.GetCode() || std::strcmp(again.what(), read.what()) != 0) std::abort();
  } catch (int code) {
    if (code != kSerLayoutError) std::abort();
  } catch (const MxGenericException& refused) {
    if (refused.GetCode() != kMxResultExceptionTooNew) std::abort();
  }
  // Rethrowing never returns outside an unwinding, whatever the atom holds.
  try {
    RethrowSerializedException(atom);
    std::abort();
  } catch (int code) {
    if (code != kSerLayoutError) std::abort();
  } catch (const MxGenericException&) {
  }
  return 0;
}
