/*
 * Builds, parses, compares and prints socket addresses kept as raw bytes in the platform's layout.
 * The family at offset 0 steers everything: it sets how many bytes are copied or compared and
 * which fields an accessor may read. Parse picks one of three text forms by the characters it
 * finds, fills a zeroed value and gives the all-zero address on failure; Format is its
 * counterpart. Ports and IPv4 addresses are stored in network byte order and converted at the
 * edges, while the family and the device id stay in host order.
 */
#include "net/network_address.h"

#include <cstdio>
#include <cstring>

#include "base/text/string_builder.h"
#include "net/network_address_platform.h"

namespace {

// Field offsets (see the layout in the header).
constexpr int32_t kFamilyOffset = 0;
constexpr int32_t kPortOffset = 2;
constexpr int32_t kIPv4Offset = 4;
constexpr int32_t kIPv6Offset = 8;
// Shares its offset with the IPv6 address; the family decides which of the two the bytes are.
constexpr int32_t kDeviceIdOffset = 8;
constexpr int32_t kSerialOffset = 16;

constexpr uint32_t kNoneIPv4 = 0xFFFFFFFFu;
constexpr uint32_t kLoopbackIPv4 = 0x7F000001u;

// The usbmuxd text forms begin with this.
constexpr char kUsbmuxdPrefix[] = "$Usbmuxd:";
// sizeof counts the NUL, so one is taken off: 9 characters.
constexpr int32_t kUsbmuxdPrefixLength = sizeof(kUsbmuxdPrefix) - 1;

// A port separator further into the text than this is not looked at.
constexpr int32_t kPortSearchLimit = 200;
// The host text between brackets must fit this work buffer with its NUL.
constexpr int32_t kHostBufferSize = 256;

constexpr char kErrorText[] = "(Error)";

// Host byte order, as the family field needs; memcpy makes the read independent of alignment and
// aliasing rules.
uint16_t ReadU16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void WriteU16(uint8_t* p, uint16_t value) { std::memcpy(p, &value, sizeof value); }

uint16_t ReadU16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The high byte goes first on any host: port 27015 is 0x6987 and is stored as 0x69, 0x87. This
// also lets a byte compare order ports by number.
void WriteU16BE(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

uint32_t ReadU32BE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void WriteU32BE(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

// An unknown family, 0 included, counts as the full 128 bytes, so nothing of it is left out of a
// copy or a compare.
int32_t LengthOfFamily(uint16_t family) {
  if (family == kNetworkFamilyIPv4) return kSockAddrIPv4Length;
  if (family == kNetworkFamilyIPv6) return kSockAddrIPv6Length;
  if (family == kNetworkFamilyUsbmuxd) return kSockAddrUsbmuxdLength;
  return kNetworkAddressSize;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether every character of text is one of allowed.
bool IsMadeOf(const char* text, const char* allowed) {
  // strspn gives the index of the first character outside the set; if that is the NUL, all of them
  // passed. An empty text passes too.
  return text[std::strspn(text, allowed)] == '\0';
}

// The decimal number at text (reading stops at the first non-digit), kept to
// its low 16 bits as a 16-bit port field keeps it.
uint16_t ReadPortLow16(const char* text) {
  uint16_t value = 0;
  // Cutting to 16 bits at each step gives the same result as cutting once at the end, without
  // overflow however many digits follow: "70000" gives 70000 - 65536 = 4464. No digits give 0.
  for (; IsDigit(*text); ++text) value = static_cast<uint16_t>(value * 10u + (*text - '0'));
  return value;
}

// The decimal number at text, saturated at limit; *end is set past the digits.
uint32_t ReadDecimalSaturated(const char* text, uint32_t limit, const char** end) {
  uint32_t value = 0;
  for (; IsDigit(*text); ++text) {
    const uint32_t digit = static_cast<uint32_t>(*text - '0');
    // The test is made before multiplying, so nothing overflows. With limit 65535, "65536" reaches
    // value 6553 and digit 6: (65535 - 6) / 10 is 6552, which is less, so the result becomes the
    // limit. For "65535" the quotient is 6553 and the number is kept. Once at the limit, further
    // digits leave it there.
    value = value > (limit - digit) / 10u ? limit : value * 10u + digit;
  }
  *end = text;
  return value;
}

// -1 for anything that is no hex digit, the NUL included; that is what ends a group in TextToIPv6.
int32_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A dotted IPv4 that must end the text: four decimal parts of 0-255 without
// leading zeros (a part such as "010" means 8 to some readers and 10 to
// others, so it is refused).
bool ReadDottedTail(const char* p, uint8_t out[4]) {
  for (int32_t i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') return false;
    const char* start = p;
    // Up to four digits are taken although three are allowed: the fourth is what shows that a part
    // is too long, and stopping there keeps value at 9999 or less.
    uint32_t value = 0;
    while (IsDigit(*p) && p - start < 4) value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    const auto digits = p - start;
    // A lone "0" is fine; only a zero with more digits after it is refused.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && *start == '0')) return false;
    out[i] = static_cast<uint8_t>(value);
  }
  return *p == '\0';
}

// An IPv6 host in any standard text form: eight groups of one to four hex
// digits split by colons, one "::" standing for one or more zero groups
// anywhere, and the last 32 bits optionally written as a dotted IPv4. Both
// platforms read it alike, and every read stops at the text's NUL.
bool TextToIPv6(const char* text, uint8_t out[16]) {
  // Work happens in a local copy, so out is written only when the whole text has been accepted.
  uint8_t bytes[16] = {};
  int32_t count = 0;  // bytes read
  // -1 until a "::" is seen. Afterwards the bytes before this index belong to the front of the
  // address and those from it on to the end.
  int32_t gap = -1;   // where the "::" stands, in bytes
  const char* p = text;
  if (*p == ':') {
    // A text may start with two colons but not with one.
    if (p[1] != ':') return false;
    gap = 0;
    p += 2;
  }
  // gap equals count only while no group has followed the "::", so "1::" may end here. "1:" has no
  // gap, enters the loop at the NUL and fails there for want of digits.
  while (!(gap == count && *p == '\0')) {  // the text may end right after "::"
    const char* start = p;
    uint32_t value = 0;
    // A fifth digit is read only to detect a group that is too long; it also bounds value.
    for (int32_t digit; p - start < 5 && (digit = HexDigitValue(*p)) >= 0; ++p) {
      value = value * 16u + static_cast<uint32_t>(digit);
    }
    const auto digits = p - start;
    if (*p == '.') {
      // The digits before the dot were read as hex, so the dotted part is read afresh from the
      // group's start. It takes four bytes and must therefore begin at byte 12 or earlier.
      if (count > 12 || !ReadDottedTail(start, bytes + count)) return false;
      count += 4;
      break;
    }
    // No digits means a stray colon or a foreign character. Past byte 14 there is no room for
    // another two-byte group, which is how a ninth group is refused.
    if (digits == 0 || digits > 4 || count > 14) return false;
    WriteU16BE(bytes + count, static_cast<uint16_t>(value));
    count += 2;
    if (*p == '\0') break;
    if (*p++ != ':') return false;
    // The colon just consumed ended the group; a second one directly after it makes the "::",
    // allowed once.
    if (*p == ':') {
      if (gap >= 0) return false;
      gap = count;
      ++p;
    }
  }
  // Without "::" all 16 bytes must have been written. With it at least one group must be missing,
  // so "1:2:3:4::5:6:7:8" fails.
  if (gap < 0 ? count != 16 : count == 16) return false;
  // Moves what followed the "::" to the end and zeroes the hole. For "fe80::1" count is 4 and gap
  // 2, so tail is 2: bytes 2-3 move to 14-15 and the 12 bytes from 2 on become zero. The ranges
  // can overlap, hence memmove, and the move must come before the clearing.
  if (gap >= 0) {
    const int32_t tail = count - gap;
    std::memmove(bytes + 16 - tail, bytes + gap, static_cast<size_t>(tail));
    std::memset(bytes + gap, 0, static_cast<size_t>(16 - count));
  }
  std::memcpy(out, bytes, sizeof bytes);
  return true;
}

// Formats into buffer; false when the output did not fit.
bool FormatBounded(char* buffer, int32_t size, const char* format, auto... args) {
  const int written = std::snprintf(buffer, static_cast<size_t>(size), format, args...);
  // snprintf returns the length the full text would have, without the NUL, so a result equal to
  // size already means a cut.
  return written >= 0 && written < size;
}

// Needs size of at least 1. A buffer too small for the whole word gets its beginning: size 3
// leaves "(E". The -1 lets callers return the call directly.
int32_t FormatFailure(char* buffer, int32_t size) {
  std::snprintf(buffer, static_cast<size_t>(size), "%s", kErrorText);
  return -1;
}

}  // namespace

// The way to an all-zero value; the default constructor gives the none address instead.
CNetworkAddress::CNetworkAddress(ZeroTag) noexcept : mBytes{} {}

CNetworkAddress::CNetworkAddress() noexcept : mBytes{} {
  WriteU16(mBytes + kFamilyOffset, kNetworkFamilyIPv4);
  WriteU32BE(mBytes + kIPv4Offset, kNoneIPv4);
}

// Delegating first means a null source simply keeps the none address.
CNetworkAddress::CNetworkAddress(const sockaddr* address) noexcept : CNetworkAddress() {
  if (address == nullptr) return;
  std::memset(mBytes, 0, sizeof mBytes);
  const auto* source = reinterpret_cast<const uint8_t*>(address);
  // The source's own family sets the byte count, so the memory behind the pointer must be readable
  // for that length: 128 bytes when the family is unknown.
  std::memcpy(mBytes, source, static_cast<size_t>(LengthOfFamily(ReadU16(source))));
}

CNetworkAddress::CNetworkAddress(const sockaddr_in& address) noexcept : mBytes{} {
  std::memcpy(mBytes, &address, kSockAddrIPv4Length);
}

CNetworkAddress::CNetworkAddress(const sockaddr_in6& address) noexcept : mBytes{} {
  std::memcpy(mBytes, &address, kSockAddrIPv6Length);
}

// The port is taken as given, 0 and 65535 included; Parse is stricter and ignores those two.
CNetworkAddress::CNetworkAddress(uint16_t port, int64_t deviceId, const char* serial) noexcept
    : mBytes{} {
  WriteU16(mBytes + kFamilyOffset, kNetworkFamilyUsbmuxd);
  WriteU16BE(mBytes + kPortOffset, port);
  WriteU32BE(mBytes + kIPv4Offset, kLoopbackIPv4);
  std::memcpy(mBytes + kDeviceIdOffset, &deviceId, sizeof deviceId);
  if (serial == nullptr) return;
  // The field's last byte stays the NUL.
  for (int32_t i = 0; i < kUsbmuxdSerialMaxLength && serial[i] != '\0'; ++i) {
    mBytes[kSerialOffset + i] = static_cast<uint8_t>(serial[i]);
  }
}

CNetworkAddress::CNetworkAddress(const char* text) noexcept : CNetworkAddress(Parse(text)) {}

CNetworkAddress CNetworkAddress::Unspecified() noexcept { return CNetworkAddress(ZeroTag{}); }

CNetworkAddress CNetworkAddress::Parse(const char* text) noexcept {
  CNetworkAddress result(ZeroTag{});
  if (text == nullptr) return result;

  if (text[0] == '$') {
    // The comparison stops at the NUL of a shorter text, so "$Usbmuxd" fails at the missing colon
    // without reading on. Letter case counts.
    if (std::strncmp(text + 1, kUsbmuxdPrefix + 1, kUsbmuxdPrefixLength - 1) != 0) return result;
    WriteU16(result.mBytes + kFamilyOffset, kNetworkFamilyUsbmuxd);
    WriteU32BE(result.mBytes + kIPv4Offset, kLoopbackIPv4);
    const char* p = text + kUsbmuxdPrefixLength;
    // Set once a part carries something: a non-empty serial, a device id other than 0 or a usable
    // port. If none does, the family and loopback bytes already written are dropped with the
    // result.
    bool found = false;
    // Each part may be missing; a part that does not end as expected ends the
    // parse with what was found so far.
    [&] {
      if (*p == '[') {
        const char* close = std::strchr(p + 1, ']');
        if (close == nullptr) return;
        const auto length = close - (p + 1);
        // An empty or overlong serial is skipped, not cut, and the parts after it are still read:
        // "$Usbmuxd:[]:#7" is device 7. The zeroed field behind a copied serial supplies its NUL.
        if (length >= 1 && length <= kUsbmuxdSerialMaxLength) {
          std::memcpy(result.mBytes + kSerialOffset, p + 1, static_cast<size_t>(length));
          found = true;
        }
        if (close[1] != ':') return;
        p = close + 2;
      }
      if (*p == '#') {
        if (!IsDigit(p[1])) return;
        const char* end = nullptr;
        // Ids above 2147483647 are held at that value: "#99999999999" becomes device 2147483647.
        const int64_t deviceId = ReadDecimalSaturated(p + 1, INT32_MAX, &end);
        std::memcpy(result.mBytes + kDeviceIdOffset, &deviceId, sizeof deviceId);
        if (deviceId != 0) found = true;
        if (*end != ':') return;
        p = end + 1;
      }
      if (IsDigit(*p)) {
        const char* end = nullptr;
        // Saturating at 0xFFFF and then refusing it turns away 65535 and everything larger with
        // one test; 0xFFFF is also what GetDevicePort gives for "none". Text after the digits is
        // ignored: "80abc" is port 80.
        const uint32_t port = ReadDecimalSaturated(p, 0xFFFF, &end);
        if (port >= 1 && port <= 0xFFFE) {
          WriteU16BE(result.mBytes + kPortOffset, static_cast<uint16_t>(port));
          found = true;
        }
      }
    }();
    return found ? result : Unspecified();
  }

  char host[kHostBufferSize];
  uint16_t port = 0;
  // An IPv4 text holds at most the one colon before its port; with two or
  // more it can only be an IPv6 host ending in a dotted IPv4 ("::1.2.3.4").
  const char* firstColon = std::strchr(text, ':');
  const bool twoColons = firstColon != nullptr && std::strchr(firstColon + 1, ':') != nullptr;
  // The dot is required, so a text such as "1:2" goes on to the IPv6 branch, and a host name fits
  // neither.
  if (!twoColons && std::strchr(text, '.') != nullptr && IsMadeOf(text, ".0123456789:")) {
    const char* hostText = text;
    const char* colon = std::strrchr(text, ':');
    // A colon beyond the limit is not split off; the platform conversion then sees it as part of
    // the host and refuses the text. The limit also keeps the copy within host.
    if (colon != nullptr && colon - text < kPortSearchLimit) {
      port = ReadPortLow16(colon + 1);
      const auto length = colon - text;  // below the limit, so it fits
      std::memcpy(host, text, static_cast<size_t>(length));
      host[length] = '\0';
      hostText = host;
    }
    // The conversion writes straight into result, so a failure returns a fresh zero value rather
    // than whatever result holds by then.
    if (!NetTextToIPv4(hostText, result.mBytes + kIPv4Offset)) return Unspecified();
    WriteU16(result.mBytes + kFamilyOffset, kNetworkFamilyIPv4);
    WriteU16BE(result.mBytes + kPortOffset, port);
    return result;
  }

  if (std::strchr(text, ':') != nullptr && IsMadeOf(text, ".0123456789abcdefABCDEF[]:")) {
    const char* hostText = text;
    const char* open = std::strchr(text, '[');
    // The last closing bracket is taken, so in "[::1]]:80" the host is "::1]", which TextToIPv6
    // refuses. With one bracket missing the whole text is tried as the host and fails on the
    // other.
    const char* close = std::strrchr(text, ']');
    if (open != nullptr && close != nullptr) {
      const auto length = close - (open + 1);
      // The length is negative when the closing bracket comes first, as in "]::1[", and must be
      // caught before it turns into a huge size_t.
      if (length < 0 || length >= kHostBufferSize) return result;
      std::memcpy(host, open + 1, static_cast<size_t>(length));
      host[length] = '\0';
      hostText = host;
      // The search starts at the bracket, so the colons of the host are not taken for the port's.
      // Without a colon the port stays 0.
      const char* colon = std::strchr(close, ':');
      if (colon != nullptr && colon - text < kPortSearchLimit) port = ReadPortLow16(colon + 1);
    }
    if (!TextToIPv6(hostText, result.mBytes + kIPv6Offset)) return Unspecified();
    WriteU16(result.mBytes + kFamilyOffset, kNetworkFamilyIPv6);
    WriteU16BE(result.mBytes + kPortOffset, port);
    return result;
  }
  return result;
}

int32_t CNetworkAddress::Compare(const CNetworkAddress& other) const noexcept {
  const int32_t length = GetSockAddrLength();
  const int32_t otherLength = other.GetSockAddrLength();
  // The lengths 16, 28, 104 and 128 rank the families, whatever numbers the platform gives them.
  // Equal lengths also make sure both values have the bytes compared next.
  if (length != otherLength) return length < otherLength ? -1 : 1;
  const int difference = std::memcmp(mBytes, other.mBytes, static_cast<size_t>(length));
  return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

uint16_t CNetworkAddress::GetFamily() const noexcept { return ReadU16(mBytes + kFamilyOffset); }

int32_t CNetworkAddress::GetSockAddrLength() const noexcept { return LengthOfFamily(GetFamily()); }

bool CNetworkAddress::IsNone() const noexcept { return Compare(CNetworkAddress()) == 0; }

bool CNetworkAddress::IsIP() const noexcept {
  const uint16_t family = GetFamily();
  return (family == kNetworkFamilyIPv4 && !IsNone()) || family == kNetworkFamilyIPv6;
}

bool CNetworkAddress::IsValid() const noexcept {
  if (GetFamily() == kNetworkFamilyUsbmuxd) {
    return GetPort() != 0 || GetDeviceID() != 0 || mBytes[kSerialOffset] != 0;
  }
  return IsIP();
}

int32_t CNetworkAddress::Format(char* buffer, int32_t size, bool omitPort) const noexcept {
  // With no room for even a NUL nothing is written, not even the error text.
  if (buffer == nullptr || size <= 0) return -1;
  const uint16_t family = GetFamily();
  const uint16_t port = GetPort();

  if (family == kNetworkFamilyIPv4) {
    if (!NetIPv4ToText(mBytes + kIPv4Offset, buffer, size)) return FormatFailure(buffer, size);
    if (omitPort || port == 0) return 0;
    const auto length = static_cast<int32_t>(std::strlen(buffer));
    // ":65535" and the NUL.
    if (size - length < 7) return FormatFailure(buffer, size);
    std::snprintf(buffer + length, static_cast<size_t>(size - length), ":%u",
                  static_cast<unsigned>(port));
    return 0;
  }

  if (family == kNetworkFamilyIPv6) {
    // Brackets appear only together with a port, so "[::1]:0" prints as "::1".
    if (omitPort || port == 0) {
      return NetIPv6ToText(mBytes + kIPv6Offset, buffer, size) ? 0 : FormatFailure(buffer, size);
    }
    // A fixed minimum for the form with a port: 19 bytes fail even for "[::1]:8080", which is
    // shorter.
    if (size < 20) return FormatFailure(buffer, size);
    buffer[0] = '[';
    if (!NetIPv6ToText(mBytes + kIPv6Offset, buffer + 1, size - 1)) {
      return FormatFailure(buffer, size);
    }
    // Counts the host without the bracket. "1:2:3:4:5:6:7:8" has 15 characters, so size 24 leaves
    // 24 - 1 - 15 = 8 bytes, just enough; size 23 fails.
    const auto length = static_cast<int32_t>(std::strlen(buffer + 1));
    // "]:65535" and the NUL.
    if (size - 1 - length < 8) return FormatFailure(buffer, size);
    std::snprintf(buffer + 1 + length, static_cast<size_t>(size - 1 - length), "]:%u",
                  static_cast<unsigned>(port));
    return 0;
  }

  // omitPort has no effect on this family: a device's port is printed whenever it is not 0.
  if (family == kNetworkFamilyUsbmuxd) {
    const char* serial = GetSerial();
    const auto deviceId = static_cast<long long>(GetDeviceID());
    bool fits = false;
    // A text cut short would read back as another address, so it fails.
    if (port != 0) {
      if (serial == nullptr) {
        fits = deviceId == 0 ? FormatBounded(buffer, size, "$Usbmuxd:%d", port)
                             : FormatBounded(buffer, size, "$Usbmuxd:#%lld:%d", deviceId, port);
      } else {
        fits = deviceId == 0
                   ? FormatBounded(buffer, size, "$Usbmuxd:[%s]:%d", serial, port)
                   : FormatBounded(buffer, size, "$Usbmuxd:[%s]:#%lld:%d", serial, deviceId, port);
      }
    } else if (serial == nullptr) {
      // With no port, serial or id there is nothing to print, and the call fails.
      fits = deviceId != 0 && FormatBounded(buffer, size, "$Usbmuxd:#%lld", deviceId);
    } else {
      fits = deviceId == 0 ? FormatBounded(buffer, size, "$Usbmuxd:[%s]", serial)
                           : FormatBounded(buffer, size, "$Usbmuxd:[%s]:#%lld", serial, deviceId);
    }
    return fits ? 0 : FormatFailure(buffer, size);
  }
  return FormatFailure(buffer, size);
}

uint32_t CNetworkAddress::GetIPv4() const noexcept {
  return GetFamily() == kNetworkFamilyIPv4 ? ReadU32BE(mBytes + kIPv4Offset) : kNoneIPv4;
}

uint16_t CNetworkAddress::GetPort() const noexcept { return ReadU16BE(mBytes + kPortOffset); }

void CNetworkAddress::SetPort(uint16_t port) noexcept {
  const uint16_t family = GetFamily();
  // Giving the none address a port makes it an ordinary IPv4 address, so IsNone turns false.
  if (family == kNetworkFamilyIPv4 || family == kNetworkFamilyIPv6) {
    WriteU16BE(mBytes + kPortOffset, port);
  }
}

int64_t CNetworkAddress::GetDeviceID() const noexcept {
  if (GetFamily() != kNetworkFamilyUsbmuxd) return 0;
  int64_t deviceId;
  std::memcpy(&deviceId, mBytes + kDeviceIdOffset, sizeof deviceId);
  return deviceId;
}

const char* CNetworkAddress::GetSerial() const noexcept {
  // The pointer leads into this object's own bytes: it must not outlive the object, and it follows
  // later changes to the storage.
  if (GetFamily() != kNetworkFamilyUsbmuxd || mBytes[kSerialOffset] == 0) return nullptr;
  return reinterpret_cast<const char*>(mBytes + kSerialOffset);
}

uint16_t CNetworkAddress::GetDevicePort() const noexcept {
  // 0 is a usbmuxd address without a port; 0xFFFF is the answer for another family.
  return GetFamily() == kNetworkFamilyUsbmuxd ? GetPort() : 0xFFFF;
}

const sockaddr* CNetworkAddress::GetSockAddr() const noexcept {
  return reinterpret_cast<const sockaddr*>(mBytes);
}

// A receive of a short address leaves the bytes behind it as they were. Compare stops at the
// length of a known family, so they do not matter there.
sockaddr* CNetworkAddress::GetSockAddrStorage() noexcept {
  return reinterpret_cast<sockaddr*>(mBytes);
}

CStringBuilder& operator<<(CStringBuilder& out, const CNetworkAddress& address) {
  char text[kNetworkAddressSize];
  // The result is not checked: an address without a text form is appended as "(Error)".
  address.Format(text, kNetworkAddressSize - 1, false);
  return out << text;
}

void FillSockAddrIPv4(sockaddr_in* out, uint32_t address, uint16_t port) noexcept {
  auto* bytes = reinterpret_cast<uint8_t*>(out);
  // Clears the 8 padding bytes too; Compare looks at all 16, so leftovers would make equal
  // addresses differ.
  std::memset(bytes, 0, kSockAddrIPv4Length);
  WriteU16(bytes + kFamilyOffset, kNetworkFamilyIPv4);
  WriteU16BE(bytes + kPortOffset, port);
  WriteU32BE(bytes + kIPv4Offset, address);
}

void FillSockAddrIPv6(sockaddr_in6* out, const uint8_t address[16], uint16_t port) noexcept {
  auto* bytes = reinterpret_cast<uint8_t*>(out);
  // Flow information and scope id stay zero, as Parse leaves them, so both ways of building an
  // address compare equal.
  std::memset(bytes, 0, kSockAddrIPv6Length);
  WriteU16(bytes + kFamilyOffset, kNetworkFamilyIPv6);
  WriteU16BE(bytes + kPortOffset, port);
  std::memcpy(bytes + kIPv6Offset, address, 16);
}
