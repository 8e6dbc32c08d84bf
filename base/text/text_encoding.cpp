/*
 * Turns text and bytes into restricted character sets and back, each call building its result in a
 * new CStringBuilder and keeping no state afterwards. The base64url pair moves bits through a
 * small accumulator, 8 in and 6 out or the reverse. The 7-bit pair passes plain bytes through and
 * groups the others into runs of up to 16 characters behind a header byte, so packed text holds no
 * zero byte and none above 0x7F. Null input gives an empty result. Utf8CutPosition stands apart
 * and only finds an index where text can be cut.
 */
#include "base/text/text_encoding.h"

#include <cstring>

namespace {

constexpr char kBase64UrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Returns -1 for bytes outside the alphabet, '=' among them, which the decoder takes as a sign to
// skip.
int32_t Base64UrlValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Bytes the packing copies unchanged.
bool IsPlain(unsigned char c) { return (c >= 0x01 && c <= 0x0F) || (c >= 0x20 && c <= 0x7F); }

// Length of the UTF-8 sequence that a lead byte 0xC0-0xF7 starts.
int32_t SequenceLength(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

void SetFlag(bool* flag) {
  if (flag != nullptr) *flag = true;
}

// Takes cost from budget (< 0: unlimited); false when it would go below 0.
bool Spend(int32_t& budget, int32_t cost) {
  if (budget < 0) return true;
  // A refused cost leaves the budget unchanged, and a limited budget never falls below 0, where it
  // would count as unlimited.
  if (budget < cost) return false;
  budget -= cost;
  return true;
}

// The header byte has 16 values, 0x10 to 0x1F, so a longer run could not be expressed.
constexpr int32_t kMaxRun = 16;

}  // namespace

CStringBuilder MakeSlug(const char* text, int32_t n) {
  CStringBuilder out;
  if (text == nullptr) return out;
  bool inRun = false;
  // The count is tested before the byte is read, so with n >= 0 the text needs no terminator
  // within its n bytes.
  for (int32_t i = 0; (n < 0 || i < n) && text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsAsciiAlnum(c)) {
      const char ch = static_cast<char>(c);
      out.Append(&ch, 1);
      inRun = false;
    } else if (!inRun) {
      out.Append("-", 1);
      inRun = true;
    }
  }
  return out;
}

void Base64UrlChar(CStringBuilder& out, uint32_t value) {
  // The mask lets callers pass an accumulator that still holds higher bits, as the encoder does
  // for the second character of a third byte.
  out.Append(&kBase64UrlAlphabet[value & 63], 1);
}

CStringBuilder Base64UrlEncode(const void* data, int32_t n, bool raw) {
  CStringBuilder out;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // Raw data may contain zero bytes, so without a length nothing would mark its end.
  if (bytes == nullptr || (raw && n < 0)) return out;
  uint32_t bits = 0;
  int32_t bitCount = 0;
  for (int32_t i = 0; n < 0 || i < n; ++i) {
    if (!raw && bytes[i] == 0) break;
    bits = (bits << 8) | bytes[i];
    bitCount += 8;
    while (bitCount >= 6) {
      bitCount -= 6;
      Base64UrlChar(out, bits >> bitCount);
    }
    bits &= (1u << bitCount) - 1;
  }
  // Left-aligns the last 2 or 4 bits. For "f" (0x66) the loop emits 25 as 'Z', and the remaining
  // bits 10 become 32, 'g'.
  if (bitCount > 0) Base64UrlChar(out, bits << (6 - bitCount));
  return out;
}

CStringBuilder Base64UrlDecode(const char* text, int32_t length, int32_t n, bool raw) {
  CStringBuilder out;
  if (text == nullptr) return out;
  uint32_t bits = 0;
  int32_t bitCount = 0;
  int32_t produced = 0;
  // With a given length a zero byte does not end the input; it is skipped like other bytes outside
  // the alphabet.
  for (int32_t i = 0; length < 0 ? text[i] != '\0' : i < length; ++i) {
    if (n >= 0 && produced >= n) break;
    const int32_t value = Base64UrlValue(static_cast<unsigned char>(text[i]));
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bitCount += 6;
    // "Zg" gives 25 and 32, together 0x660; the top 8 of 12 bits are 0x66, 'f'. Bits left at the
    // end that do not fill a byte are dropped.
    if (bitCount >= 8) {
      bitCount -= 8;
      const char byte = static_cast<char>((bits >> bitCount) & 0xFF);
      bits &= (1u << bitCount) - 1;
      if (!raw && byte == 0) break;
      out.Append(&byte, 1);
      ++produced;
    }
  }
  return out;
}

CStringBuilder Pack7Bit(const char* text, int32_t budget, bool* malformed) {
  CStringBuilder out;
  if (text == nullptr) return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // A run shorter than 16 ends at a plain byte, the terminator or invalid bytes. A plain byte
  // clears this flag, so a second run right after a short one means invalid bytes lay between
  // them.
  bool afterShortRun = false;
  while (*p != 0) {
    if (!Spend(budget, 1)) break;
    if (IsPlain(*p)) {
      if (!Spend(budget, 1)) break;
      out.Append(reinterpret_cast<const char*>(p), 1);
      ++p;
      afterShortRun = false;
      continue;
    }
    // Gather one run: header byte, then the characters' bytes.
    char run[1 + kMaxRun * 4];
    int32_t runBytes = 1;
    int32_t count = 0;
    while (count < kMaxRun && *p != 0 && !IsPlain(*p)) {
      const unsigned char c = *p;
      // These control bytes equal run headers, so they cannot pass as plain and travel unchanged
      // inside a run.
      if (c >= 0x10 && c <= 0x1F) {
        run[runBytes++] = static_cast<char>(c);
        ++p;
        ++count;
        continue;
      }
      if (c < 0xC0 || c > 0xF7) {
        // A stray continuation byte or 0xF8-0xFF: skipped, and the run ends.
        SetFlag(malformed);
        ++p;
        break;
      }
      const int32_t need = SequenceLength(c);
      // The terminator is not a continuation byte, so the scan stops there and does not read
      // beyond the text.
      int32_t have = 1;
      while (have < need && (p[have] & 0xC0) == 0x80) ++have;
      if (have < need) {
        // Cut short: the lead and its continuations are skipped; the byte
        // that broke the sequence is read again.
        SetFlag(malformed);
        p += have;
        break;
      }
      // Leads become 0x40-0x77 and continuations 0x40-0x7F: E2 82 AC is stored as 62 42 6C.
      run[runBytes++] = static_cast<char>(c & 0x7F);
      for (int32_t k = 1; k < need; ++k) run[runBytes++] = static_cast<char>(p[k] ^ 0xC0);
      p += need;
      ++count;
    }
    // Only invalid bytes were skipped. p has moved on, so the loop still ends, but the step's cost
    // of 1 stays spent.
    if (count == 0) continue;
    // A run is written whole or not at all, so the budget cannot split a character.
    if (!Spend(budget, runBytes)) break;
    run[0] = static_cast<char>(0x10 + count - 1);
    if (afterShortRun) SetFlag(malformed);
    out.Append(run, runBytes);
    afterShortRun = count < kMaxRun;
  }
  return out;
}

CStringBuilder Unpack7Bit(const char* packed, int32_t length, int32_t budget, bool* malformed) {
  CStringBuilder out;
  if (packed == nullptr) return out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(packed);
  const size_t end = length < 0 ? strlen(packed) : static_cast<size_t>(length);
  size_t i = 0;
  while (i < end && s[i] != 0) {
    const unsigned char b = s[i];
    if (b >= 0x80) {
      SetFlag(malformed);
      ++i;
      continue;
    }
    if (IsPlain(b)) {
      if (!Spend(budget, 1)) return out;
      out.Append(reinterpret_cast<const char*>(&b), 1);
      ++i;
      continue;
    }
    // Only 0x10-0x1F gets here: 0x10 announces 1 character, 0x1F announces 16.
    const int32_t count = b - 0x0F;
    ++i;
    for (int32_t k = 0; k < count; ++k) {
      if (i >= end || s[i] == 0) {
        // The run is cut short by the end of the text.
        SetFlag(malformed);
        return out;
      }
      const unsigned char c = s[i];
      if (c >= 0x10 && c <= 0x1F) {
        if (!Spend(budget, 1)) return out;
        out.Append(reinterpret_cast<const char*>(&c), 1);
        ++i;
      } else if (c >= 0x40 && c <= 0x77) {
        char sequence[4];
        sequence[0] = static_cast<char>(c | 0x80);
        const int32_t need = SequenceLength(static_cast<unsigned char>(sequence[0]));
        int32_t have = 1;
        // The bound is tested before the byte is read, so a sequence cut by the end stays inside
        // the input.
        while (have < need && i + static_cast<size_t>(have) < end && s[i + have] >= 0x40 &&
               s[i + have] <= 0x7F) {
          sequence[have] = static_cast<char>(s[i + have] ^ 0xC0);
          ++have;
        }
        // A broken sequence uses up one of the run's characters: in 11 43 11 the lead 43 is the
        // first, and the final 11 is read again as the second.
        if (have < need) {
          SetFlag(malformed);
          // A sequence cut by the end of the input ends the text.
          if (i + static_cast<size_t>(have) >= end) return out;
          // The lead and its good continuations are dropped; the byte that
          // broke it is the run's next character.
          i += static_cast<size_t>(have);
          continue;
        }
        // Charged for the whole sequence, so a spent budget ends the output between characters.
        if (!Spend(budget, need)) return out;
        out.Append(sequence, need);
        i += static_cast<size_t>(need);
      } else {
        // A byte that cannot start a character here also counts toward the run, so 10 20 'a' drops
        // the 20 and reads 'a' as plain.
        SetFlag(malformed);
        ++i;
      }
    }
  }
  return out;
}

int32_t Utf8CutPosition(const char* text, int32_t count) {
  if (text == nullptr) return 0;
  const size_t length = strlen(text);
  if (count < 0 || static_cast<size_t>(count) >= length) return static_cast<int32_t>(length);
  // text[position] is the first byte left out. If it is a continuation byte, the cut would split a
  // character: in "a", E2 82 AC, "b" a count of 3 moves back to 1.
  int32_t position = count;
  for (int32_t moves = 0; moves < 4 && position > 0 &&
                          (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80;
       ++moves) {
    --position;
  }
  return position;
}
