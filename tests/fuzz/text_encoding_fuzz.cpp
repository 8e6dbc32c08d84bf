// The TXT-record text decoders read values that any host on the network can
// publish: whatever the bytes, they must stay inside the input and return a
// bounded result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "base/text/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  // The first byte picks the output budget; the rest is the value.
  const int32_t budget = data[0] == 0xFF ? -1 : data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const int32_t length = static_cast<int32_t>(size - 1);

  for (bool raw : {false, true}) {
    CStringBuilder decoded = Base64UrlDecode(text, length, budget, raw);
    if (budget >= 0 && decoded.GetLength() > budget) std::abort();
  }
  bool malformed = false;
  CStringBuilder unpacked = Unpack7Bit(text, length, budget, &malformed);
  if (budget >= 0 && unpacked.GetLength() > budget) std::abort();
  return 0;
}
