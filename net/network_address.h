#pragma once
// CNetworkAddress: the one socket-address value of the system. 128 bytes laid
// out like the platform's socket address structures, so its start can be
// handed to the socket calls as it is:
//
//   offset 0   u16 family       IPv4, IPv6 (the platform's values) or usbmuxd
//   offset 2   u16 port         network byte order in every family
//   offset 4   u32 IPv4 address network order; IPv6 flow information;
//                               127.0.0.1 for usbmuxd addresses
//   offset 8   16 bytes         IPv6 address
//   offset 8   i64 device id    usbmuxd: host byte order, 0 = none
//   offset 16  88 bytes serial  usbmuxd: NUL-terminated, empty = none
//   offset 24  u32 scope id     IPv6
//
// Besides IPv4 and IPv6 it carries a phone reached through the usbmuxd
// service (device id, port on the device, serial text). Bytes beyond the
// length a family uses stay zero, so comparing the bytes compares addresses.
// The value owns nothing: copy it by value.
//
// Two addresses mean something of their own: the none address (IPv4
// 255.255.255.255, port 0; the default constructor) says "no address given"
// throughout the socket layer; the unspecified address (all zero, family 0)
// is what a failed parse gives.
//
//   CNetworkAddress peer = CNetworkAddress::Parse("[fe80::1]:9372");
//   if (peer.GetFamily() == 0) ... not an address
//   char text[128];
//   peer.Format(text, 127, false);   // "[fe80::1]:9372"
#include <cstdint>

class CStringBuilder;
struct sockaddr;
struct sockaddr_in;
struct sockaddr_in6;

// Address families. IPv6 is the platform's own value (23 on Windows); the
// usbmuxd family is this system's and collides with no platform family (45 on
// Windows; Linux uses 45 itself, so there it is moved above the families).
inline constexpr uint16_t kNetworkFamilyUnspecified = 0;
inline constexpr uint16_t kNetworkFamilyIPv4 = 2;
extern const uint16_t kNetworkFamilyIPv6;
extern const uint16_t kNetworkFamilyUsbmuxd;

// Lengths of the families' socket addresses (the bytes compared and passed).
inline constexpr int32_t kNetworkAddressSize = 128;
inline constexpr int32_t kSockAddrIPv4Length = 16;
inline constexpr int32_t kSockAddrIPv6Length = 28;
inline constexpr int32_t kSockAddrUsbmuxdLength = 104;
// The usbmuxd serial field holds at most 87 characters and a NUL.
inline constexpr int32_t kUsbmuxdSerialMaxLength = 87;

class CNetworkAddress {
 public:
  // The none address: IPv4 255.255.255.255, port 0.
  CNetworkAddress() noexcept;
  // Copies as many bytes as the source's family uses (16, 28, 104, else 128);
  // null gives the none address.
  explicit CNetworkAddress(const sockaddr* address) noexcept;
  explicit CNetworkAddress(const sockaddr_in& address) noexcept;
  explicit CNetworkAddress(const sockaddr_in6& address) noexcept;
  // A usbmuxd device address: port in host order, device id (0 none), serial
  // (null or empty none; cut to 87 characters).
  CNetworkAddress(uint16_t port, int64_t deviceId, const char* serial) noexcept;
  // Parse(text).
  explicit CNetworkAddress(const char* text) noexcept;

  // The text forms: "1.2.3.4", "1.2.3.4:80", "fe80::1", "[fe80::1]:80",
  // "$Usbmuxd:[serial]:#id:port" and its shorter forms. IPv6 hosts take
  // every standard text form ("::" anywhere, a dotted IPv4 in the last 32
  // bits: "::ffff:1.2.3.4"), so whatever Format writes parses back. Any
  // failure gives the unspecified address (family 0). The text is
  // untrusted: every read is bounded by its NUL.
  static CNetworkAddress Parse(const char* text) noexcept;
  // All 128 bytes zero.
  static CNetworkAddress Unspecified() noexcept;

  // Total order: shorter family lengths first (IPv4, IPv6, usbmuxd, other),
  // then the bytes over that length, unsigned; so within a family by port,
  // then by host. -1, 0 or 1.
  int32_t Compare(const CNetworkAddress& other) const noexcept;
  friend bool operator==(const CNetworkAddress& a, const CNetworkAddress& b) noexcept {
    return a.Compare(b) == 0;
  }

  uint16_t GetFamily() const noexcept;
  // 16 IPv4, 28 IPv6, 104 usbmuxd, 128 any other family (0 included).
  int32_t GetSockAddrLength() const noexcept;
  // An IPv4 address other than the none address, any IPv6 address, or a
  // usbmuxd address with a port, a device id or a serial.
  bool IsValid() const noexcept;
  // An IPv4 address other than the none address, or any IPv6 address.
  bool IsIP() const noexcept;
  // The default value: "no address given".
  bool IsNone() const noexcept;

  // Writes the text form into buffer (at most size - 1 characters and a NUL);
  // omitPort leaves the port out of IP forms. 0, or -1 with "(Error)" in the
  // buffer when the family has no text form or the text does not fit.
  int32_t Format(char* buffer, int32_t size, bool omitPort) const noexcept;

  // The IPv4 address in host order; 0xFFFFFFFF when the family is not IPv4.
  uint32_t GetIPv4() const noexcept;
  // The port field in host order, whatever the family.
  uint16_t GetPort() const noexcept;
  // Stores the port (host order) for IPv4 and IPv6; other families unchanged.
  void SetPort(uint16_t port) noexcept;

  // usbmuxd accessors: the device id (0 none), the serial (null none) and the
  // port on the device (0xFFFF none) when the family is usbmuxd.
  int64_t GetDeviceID() const noexcept;
  const char* GetSerial() const noexcept;
  uint16_t GetDevicePort() const noexcept;

  // The storage as the platform's socket address: to pass to socket calls
  // (GetSockAddrLength bytes) and to receive from them (128 bytes).
  const sockaddr* GetSockAddr() const noexcept;
  sockaddr* GetSockAddrStorage() noexcept;
  const uint8_t* GetBytes() const noexcept { return mBytes; }

 private:
  struct ZeroTag {};
  explicit CNetworkAddress(ZeroTag) noexcept;

  alignas(8) uint8_t mBytes[kNetworkAddressSize];
};

static_assert(sizeof(CNetworkAddress) == kNetworkAddressSize);

// Appends the text form (as Format into 127 characters, with the port).
CStringBuilder& operator<<(CStringBuilder& out, const CNetworkAddress& address);

// Fills a plain IPv4 socket address (16 bytes; nothing beyond is touched)
// from a host-order address and port.
void FillSockAddrIPv4(sockaddr_in* out, uint32_t address, uint16_t port) noexcept;
// Fills a plain IPv6 socket address (28 bytes, zeroed first) from 16 address
// bytes and a host-order port.
void FillSockAddrIPv6(sockaddr_in6* out, const uint8_t address[16], uint16_t port) noexcept;
