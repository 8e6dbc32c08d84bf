#pragma once
// The keyed handshake that opens an atom connection, before any protocol
// atom is exchanged:
//
//   greeter (accepting side)            client (connecting side)
//   'Helo' {int32 version, uint32 mask,
//           int64 challenge}       -->
//                                  <--  'Logi' {int32 version, int64 response,
//                                               int32 operation, [payload atom]}
//                                       or 'Fail' {int32 code}
//   'Welc' {[payload atom]}
//   or 'Fail' {int32 code}         -->
//
// The response is HMAC-MD5 of the challenge's decimal text under a 10-byte
// key that both ends hold, folded to 64 bits. The key is a setting of the
// deployment, never a constant of the code: it is handed in as a
// CAtomHandshakeKey, which cannot be printed and wipes itself. A missing or
// malformed key fails the handshake with kHandshakeFailed.
//
// Malformed atoms throw kSerLayoutError; version and operation refusals are
// results (the client side then also has its 'Fail' reply ready).
#include <cstddef>
#include <cstdint>

#include "atoms/core/ser_atom.h"
#include "base/objects/result.h"

// Facility 0xBFE. The texts always speak of the client (the side that sends
// 'Logi').
inline constexpr UlqResult kHandshakeClientTooOld = MakeUlqFailure(kAtomHandshakeResultFacility, 1);
inline constexpr UlqResult kHandshakeClientTooNew = MakeUlqFailure(kAtomHandshakeResultFacility, 2);
inline constexpr UlqResult kHandshakeAuthenticationFailed = MakeUlqFailure(kAtomHandshakeResultFacility, 3);
inline constexpr UlqResult kHandshakeOperationUnsupported = MakeUlqFailure(kAtomHandshakeResultFacility, 4);
inline constexpr UlqResult kHandshakeFailed = MakeUlqFailure(kAtomHandshakeResultFacility, 5);
inline constexpr UlqResult kHandshakeTooManyIncoming = MakeUlqFailure(kAtomHandshakeResultFacility, 6);
inline constexpr UlqResult kHandshakeTooManyOutgoing = MakeUlqFailure(kAtomHandshakeResultFacility, 7);
inline constexpr UlqResult kHandshakeUnsupportedParameters = MakeUlqFailure(kAtomHandshakeResultFacility, 8);
inline constexpr UlqResult kHandshakeDisallowedConnection = MakeUlqFailure(kAtomHandshakeResultFacility, 9);

// Forces the facility's name provider (also made when the process starts).
void InitAtomHandshakeResultNames();

inline constexpr uint32_t kHandshakeHelloCode = MakeAtomCode("Helo");
inline constexpr uint32_t kHandshakeLoginCode = MakeAtomCode("Logi");
inline constexpr uint32_t kHandshakeWelcomeCode = MakeAtomCode("Welc");
inline constexpr uint32_t kHandshakeFailureCode = MakeAtomCode("Fail");

// The shared secret: exactly 10 printable ASCII bytes (0x20-0x7E) taken from
// the deployment's setting. Anything else makes a missing key. It has no
// printed form and its bytes are wiped when it goes away.
class CAtomHandshakeKey {
 public:
  static constexpr int32_t kLength = 10;

  // No key.
  CAtomHandshakeKey() noexcept;
  // The setting's text (null, or not exactly 10 printable characters: no key).
  explicit CAtomHandshakeKey(const char* text) noexcept;
  CAtomHandshakeKey(const void* bytes, size_t length) noexcept;
  CAtomHandshakeKey(const CAtomHandshakeKey& other) noexcept;
  CAtomHandshakeKey& operator=(const CAtomHandshakeKey& other) noexcept;
  ~CAtomHandshakeKey();

  bool IsValid() const { return mValid; }

 private:
  friend void BuildHandshakeKey(const CAtomHandshakeKey& key, uint8_t block[64]);

  uint8_t mBytes[kLength];
  bool mValid;
};

// The HMAC key block: the key's bytes at the start of 64 zero bytes (all
// zero for a missing key).
void BuildHandshakeKey(const CAtomHandshakeKey& key, uint8_t block[64]);

// The keyed response to a challenge: HMAC-MD5 (64-byte block) of the
// challenge's signed decimal text, its first 8 digest bytes read big-endian
// XOR its last 8 read big-endian. False, and no response, for a missing key.
bool HandshakeResponse(const CAtomHandshakeKey& key, int64_t challenge, uint64_t& response);

// A side's own version, the peer versions it accepts and (greeting side) the
// operations it offers: bit i of the mask for operation i.
struct CAtomHandshakeVersions {
  int32_t version = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
  uint32_t capabilityMask = 0;

  // Client side: answers the greeter's hello. Writes 'Logi' (own version,
  // response, operation, then payload whole when given) and returns 0, or
  // writes 'Fail' with the result and returns it: kHandshakeClientTooNew for
  // a greeter below minimum, kHandshakeClientTooOld above maximum,
  // kHandshakeOperationUnsupported when the mask lacks the operation (-1
  // asks for any), kHandshakeFailed without a valid key. A malformed hello
  // throws kSerLayoutError and writes nothing.
  UlqResult AnswerHello(CSerAtomPlainBuffer& reply, CSerAtomRef hello, int32_t operation,
                        CSerAtomRef payload, const CAtomHandshakeKey& key) const;
};

// Client side: the greeter's answer. 'Fail' gives its code (-1 for a code
// that is not negative, so a failure never reads as success); any other
// atom gives 0 with its first child copied into payload (emptied when there
// is none). No reply at all is kSerLayoutError. A 'Fail' without an int32
// code first throws kSerLayoutError.
int32_t ReadHandshakeReply(CSerAtom& payload, CSerAtomRef reply);

// Greeting side: draws a fresh challenge from the operating system's secure
// random source and writes 'Helo' {version, mask, challenge}. Returns 0.
UlqResult MakeHandshakeHello(const CAtomHandshakeVersions& versions, CSerAtomPlainBuffer& hello,
                             int64_t& challenge);

// Greeting side: checks the client's answer to the challenge sent. A 'Fail'
// gives its code (-1 when not negative); otherwise kHandshakeClientTooOld or
// kHandshakeClientTooNew for a client version out of range,
// kHandshakeFailed without a valid key, kHandshakeAuthenticationFailed for a
// wrong response (compared in constant time), kHandshakeOperationUnsupported
// for an operation not offered; 0 with the login's payload atom in payload
// (emptied when there is none). operation receives the requested operation
// once it has been read. A missing or malformed login throws kSerLayoutError.
int32_t CheckHandshakeLogin(const CAtomHandshakeVersions& versions, CSerAtom& payload,
                            int32_t& operation, int64_t challenge, CSerAtomRef login,
                            const CAtomHandshakeKey& key);

// Greeting side: 'Welc' followed by payload whole (when given) for code 0,
// else 'Fail' holding the code. Returns 0.
UlqResult WriteHandshakeWelcome(CSerAtomPlainBuffer& reply, UlqResult code, CSerAtomRef payload);
