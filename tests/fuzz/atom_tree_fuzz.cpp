// The atom-tree text of log lines: any bytes, nested as deep as they like,
// print without reading outside the atom and without unbounded recursion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "streaming/delay/text_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 1 << 20) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t length;
  std::memcpy(&length, bytes.data() + 4, 4);
  if (length > size - 8) length = static_cast<uint32_t>(size - 8);
  std::memcpy(bytes.data() + 4, &length, 4);
  CStringBuilder text;
  if (!AppendAtomTree(text, CSerAtomRef(bytes.data()))) std::abort();
  if (std::strncmp(text.GetText(), "AtomSize:", 9) != 0) std::abort();
  return 0;
}
