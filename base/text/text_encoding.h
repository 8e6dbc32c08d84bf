#pragma once
// Text encodings for DNS-SD TXT values and names: slugs, base64url (RFC 4648
// alphabet, no padding) and a 7-bit packing of UTF-8 text. The decoders take
// their input's length and never read past it: their input comes from the
// network.
#include <cstdint>

#include "base/text/string_builder.h"

// ASCII letters and digits of text are copied, every run of other bytes
// becomes one '-'. Stops at the terminator or after n bytes (n < 0: no limit).
CStringBuilder MakeSlug(const char* text, int32_t n);

// raw false: data ends at its first zero byte, or after n bytes when n >= 0.
// raw true: exactly n bytes (nothing when n < 0).
CStringBuilder Base64UrlEncode(const void* data, int32_t n, bool raw);
// Decodes length bytes of text (length < 0: up to its terminator); bytes
// outside the alphabet are skipped. Stops after n output bytes when n >= 0
// and, with raw false, at the first zero output byte (not added).
CStringBuilder Base64UrlDecode(const char* text, int32_t length, int32_t n, bool raw);
// Appends the alphabet's character for the low 6 bits of value.
void Base64UrlChar(CStringBuilder& out, uint32_t value);

// UTF-8 to 7-bit text. budget < 0: no limit; otherwise every step costs 1
// and then a plain character 1 more, a run its full length. malformed (may be
// null) is set for invalid UTF-8 and for a run directly after a short run.
CStringBuilder Pack7Bit(const char* text, int32_t budget, bool* malformed);
// The inverse, over length bytes of packed (length < 0: up to its
// terminator); a zero byte also ends it. budget < 0: no limit, else the
// number of output bytes allowed. malformed is set for anything the packer
// cannot have written, a run cut short by the end of input included.
CStringBuilder Unpack7Bit(const char* packed, int32_t length, int32_t budget, bool* malformed);

// count moved back over UTF-8 continuation bytes (at most 4 positions, never
// below 0); the text's length when count is negative or not below it.
int32_t Utf8CutPosition(const char* text, int32_t count);
