#include "atoms/core/ser_atom_layout.h"

#include "atoms/core/serialization_results.h"
#include "base/text/string_builder.h"

namespace {

// Payload width of scalar type t for t < 48; entry 0 is 0 (no scalar has type
// number 0). Types 48 and above have no fixed width.
constexpr int32_t kScalarWidths[48] = {
    0, 1, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4,     // 0-11
    8, 8, 8, 8, 8, 8, 8, 16, 16, 8, 8, 8,   // 12-23
    8, 8, 8, 4, 4, 4, 2, 1, 8, 1, 8, 8,     // 24-35
    8, 8, 8, 8, 8, 16, 16, 32, 32, 4, 4, 2  // 36-47
};

}  // namespace

int32_t GetScalarWidth(int64_t t, int32_t width) {
  if (width >= 0) return width;
  if (t < 0 || t > 47) return 0;
  return kScalarWidths[t] >= 0 ? kScalarWidths[t] : 0;
}

bool IsValidScalarHeader(uint32_t code, uint32_t payloadSize) {
  if (payloadSize >= 0xFFFFFFF8u || code == 0) return false;
  const uint32_t t = GetScalarType(code);
  if (t >= 48) return true;
  if (t == 0) return false;
  const int32_t width = kScalarWidths[t];
  return width < 0 || payloadSize == static_cast<uint32_t>(width);
}

void CSerAtomLayout::Print(CStringBuilder& text, const uint8_t* atom) {
  text << "[";
  AppendAtomSummary(text, CSerAtomRef(atom));
  text << "]";
}
