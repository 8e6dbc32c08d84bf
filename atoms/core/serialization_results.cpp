/*
 * Supplies readable names for the serialization facility's result codes and renders atoms as short
 * text. The name provider sits in a once-static that a start-up initializer touches. Separately,
 * AppendAtomSummary formats a header's payload size and passes the four code bytes to
 * AppendBytesOrHex, which chooses quoted text or hex.
 */
#include "atoms/core/serialization_results.h"

#include "base/objects/once_static.h"
#include "base/text/string_builder.h"

namespace {

struct SerializationResultNames_kSerializationResultFacility final : ULQResultNameProvider {
  SerializationResultNames_kSerializationResultFacility()
      : ULQResultNameProvider(kSerializationResultFacility, -1) {}
  const char* GetResultName(UlqResult code) override {
    switch (static_cast<uint32_t>(code)) {
      case 0x8C010001u: return "Deserialization failed, layout not as expected";
      case 0x8C010002u: return "Requested counted serialization missing from build";
      case 0x8C010003u: return "Wrong counted serialization used";
      case 0x8C010004u: return "Counted serialization not a subclass of requested type";
      case 0x8C010005u: return "Atom size is too large";
      case 0x8C010006u: return "Counted deserialization failed";
      default: return nullptr;
    }
  }
};

// constinit rules out dynamic initialization, so the object is ready before the initializer below
// calls into it.
constinit TOnceStatic<SerializationResultNames_kSerializationResultFacility> sSerializationNames;

// Start-up step: the provider exists before the program's entry runs.
const bool sSerializationNamesForced = (InitSerializationResultNames(), true);

constexpr int64_t kMaxShownBytes = 250;

}  // namespace

void InitSerializationResultNames() { sSerializationNames.Get(); }

// Type codes are stored low byte first, so reversed makes the bytes 79 61 72 41 print as 'Aray';
// 08 00 00 44 has bytes below 0x20 and prints as 0x44000008.
void AppendBytesOrHex(CStringBuilder& text, const void* bytes, int64_t count, bool reversed) {
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  const int64_t n = count < kMaxShownBytes ? (count > 0 ? count : 0) : kMaxShownBytes;
  auto byteAt = [&](int64_t i) { return data[reversed ? n - 1 - i : i]; };
  bool readable = true;
  for (int64_t i = 0; i < n && readable; ++i) readable = byteAt(i) >= 0x20 && byteAt(i) <= 0x7F;
  // The longest output is 2 + 500 + 3 = 505 characters: the 0x prefix, 250 bytes in hex and the
  // dots.
  char shown[2 * kMaxShownBytes + 8];
  int32_t length = 0;
  if (readable) {
    const char quote = reversed ? '\'' : '"';
    shown[length++] = quote;
    for (int64_t i = 0; i < n; ++i) shown[length++] = static_cast<char>(byteAt(i));
    shown[length++] = quote;
  } else {
    static constexpr char kDigits[] = "0123456789abcdef";
    shown[length++] = '0';
    shown[length++] = 'x';
    for (int64_t i = 0; i < n; ++i) {
      shown[length++] = kDigits[byteAt(i) >> 4];
      shown[length++] = kDigits[byteAt(i) & 15];
    }
  }
  if (count > kMaxShownBytes) {
    shown[length++] = '.';
    shown[length++] = '.';
    shown[length++] = '.';
  }
  text.Append(shown, length);
}

bool AppendAtomSummary(CStringBuilder& text, CSerAtomRef atom) {
  if (atom.IsNull()) {
    text << "NullAtom";
    return false;
  }
  text.AppendFormat(31, "AtomSize:%u", atom.GetPayloadSize());
  text << " AtomCode:";
  AppendBytesOrHex(text, atom.GetData(), 4, true);
  return true;
}
