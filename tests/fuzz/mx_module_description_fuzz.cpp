// Module descriptions and module entries from another module: any bytes
// either read as a description that writes back to an equal one, or fail
// with the layout error, without reading outside the atom.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "mx/module_records.h"

namespace {

bool Equal(const MxModuleDescription& a, const MxModuleDescription& b) {
  return a.id == b.id && a.name == b.name && a.aliases == b.aliases;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 1 << 20) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t length;
  std::memcpy(&length, bytes.data() + 4, 4);
  if (length > size - 8) length = static_cast<uint32_t>(size - 8);
  std::memcpy(bytes.data() + 4, &length, 4);
  const CSerAtomRef atom(bytes.data());
  try {
    if (atom.GetCode() == kMxModuleEntryAtom) {
      const MxModuleEntry read = ReadModuleEntry(atom);
      CSerAtomPlainBuffer written;
      WriteModuleEntry(written, read);
      const MxModuleEntry again = ReadModuleEntry(written.GetRef());
      if (!Equal(again.description, read.description) || again.priority != read.priority) std::abort();
    } else {
      const MxModuleDescription read = ReadModuleDescription(atom);
      CSerAtomPlainBuffer written;
      WriteModuleDescription(written, read);
      if (!Equal(ReadModuleDescription(written.GetRef()), read)) std::abort();
    }
  } catch (int code) {
    if (code != kSerLayoutError) std::abort();
  }
  return 0;
}
