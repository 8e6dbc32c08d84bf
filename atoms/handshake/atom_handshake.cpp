#include "atoms/handshake/atom_handshake.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "atoms/core/ser_atom_cursor.h"
#include "base/text/md5_hash.h"
#include "base/objects/once_static.h"
#include "base/system/secure_random.h"

namespace {

struct AtomHandshakeResultNames_kAtomHandshakeResultFacility final : ULQResultNameProvider {
  AtomHandshakeResultNames_kAtomHandshakeResultFacility()
      : ULQResultNameProvider(kAtomHandshakeResultFacility, -1) {}
  const char* GetResultName(UlqResult code) override {
    switch (static_cast<uint32_t>(code)) {
      case 0x8BFE0001u: return "Client version too old";
      case 0x8BFE0002u: return "Client version too new";
      case 0x8BFE0003u: return "Autentication attempt failed";
      case 0x8BFE0004u: return "Requested operation unsupported";
      case 0x8BFE0005u: return "Handshake failed";
      case 0x8BFE0006u: return "Too many incoming connections already";
      case 0x8BFE0007u: return "Too many outgoing connections already";
      case 0x8BFE0008u: return "Unsupported parameters for operation";
      case 0x8BFE0009u: return "Disallowed connection type";
      default: return nullptr;
    }
  }
};

constinit TOnceStatic<AtomHandshakeResultNames_kAtomHandshakeResultFacility> sHandshakeNames;

// Start-up step: the provider exists before the program's entry runs.
const bool sHandshakeNamesForced = (InitAtomHandshakeResultNames(), true);

constexpr int32_t kBlockSize = 64;

// Clears secret bytes in a way the compiler cannot drop as a dead store.
void WipeSecret(void* bytes, size_t length) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) p[i] = 0;
}

// Equality of two 64-bit values whose time does not depend on where they
// differ.
bool EqualInConstantTime(uint64_t a, uint64_t b) {
  volatile uint64_t difference = a ^ b;
  uint64_t folded = difference;
  folded |= folded >> 32;
  folded |= folded >> 16;
  folded |= folded >> 8;
  return (folded & 0xFF) == 0;
}

bool IsOperationOffered(uint32_t mask, int32_t operation) {
  return operation == -1 || ((mask >> (static_cast<uint32_t>(operation) & 31)) & 1) != 0;
}

void WriteFailure(CSerAtomPlainBuffer& reply, UlqResult code) {
  reply.InitAtom(kHandshakeFailureCode);
  reply.AppendInt32Item(code);
}

// The code of a 'Fail' atom as it reads: the code when negative, else -1.
int32_t ReadFailure(CSerAtomRef failure) {
  CSerAtomCursor cursor(failure);
  const int32_t code = ReadInt32Item(cursor.TakeItem(kSerItemInt32));
  return code < 0 ? code : -1;
}

// The payload storage receives a copy of atom, or is emptied without one.
void CopyPayload(CSerAtom& payload, CSerAtomRef atom) {
  if (atom.IsNull()) {
    payload.Free();
    return;
  }
  if (!payload.AssignAtom(atom.GetCode(), atom.GetPayloadSize(), atom.GetPayload(), false)) {
    ThrowIfFailed(kResultOutOfMemory);
  }
}

}  // namespace

void InitAtomHandshakeResultNames() { sHandshakeNames.Get(); }

CAtomHandshakeKey::CAtomHandshakeKey() noexcept : mBytes{}, mValid(false) {}

CAtomHandshakeKey::CAtomHandshakeKey(const char* text) noexcept
    : CAtomHandshakeKey(text, text != nullptr ? std::strlen(text) : 0) {}

CAtomHandshakeKey::CAtomHandshakeKey(const void* bytes, size_t length) noexcept
    : mBytes{}, mValid(false) {
  if (bytes == nullptr || length != static_cast<size_t>(kLength)) return;
  const uint8_t* key = static_cast<const uint8_t*>(bytes);
  for (int32_t i = 0; i < kLength; ++i) {
    if (key[i] < 0x20 || key[i] > 0x7E) return;
  }
  std::memcpy(mBytes, key, kLength);
  mValid = true;
}

CAtomHandshakeKey::CAtomHandshakeKey(const CAtomHandshakeKey& other) noexcept
    : mValid(other.mValid) {
  std::memcpy(mBytes, other.mBytes, kLength);
}

CAtomHandshakeKey& CAtomHandshakeKey::operator=(const CAtomHandshakeKey& other) noexcept {
  std::memmove(mBytes, other.mBytes, kLength);
  mValid = other.mValid;
  return *this;
}

CAtomHandshakeKey::~CAtomHandshakeKey() {
  WipeSecret(mBytes, sizeof(mBytes));
  mValid = false;
}

void BuildHandshakeKey(const CAtomHandshakeKey& key, uint8_t block[64]) {
  std::memset(block, 0, kBlockSize);
  if (key.mValid) std::memcpy(block, key.mBytes, CAtomHandshakeKey::kLength);
}

bool HandshakeResponse(const CAtomHandshakeKey& key, int64_t challenge, uint64_t& response) {
  response = 0;
  if (!key.IsValid()) return false;
  char text[24];
  const int32_t length = std::snprintf(text, sizeof(text), "%" PRId64, challenge);
  uint8_t block[kBlockSize];
  uint8_t pad[kBlockSize];
  uint8_t inner[16];
  uint8_t digest[16];
  BuildHandshakeKey(key, block);
  CMD5Hash hash;
  for (int32_t i = 0; i < kBlockSize; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
  hash.UpdateBytes(pad, kBlockSize);
  hash.UpdateBytes(text, static_cast<size_t>(length));
  hash.Final(inner);
  for (int32_t i = 0; i < kBlockSize; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x5C);
  hash.UpdateBytes(pad, kBlockSize);
  hash.UpdateBytes(inner, sizeof(inner));
  hash.Final(digest);
  uint64_t high = 0, low = 0;
  for (int32_t i = 0; i < 8; ++i) {
    high = (high << 8) | digest[i];
    low = (low << 8) | digest[8 + i];
  }
  response = high ^ low;
  WipeSecret(block, sizeof(block));
  WipeSecret(pad, sizeof(pad));
  WipeSecret(inner, sizeof(inner));
  return true;
}

UlqResult CAtomHandshakeVersions::AnswerHello(CSerAtomPlainBuffer& reply, CSerAtomRef hello,
                                              int32_t operation, CSerAtomRef payload,
                                              const CAtomHandshakeKey& key) const {
  if (hello.GetCode() != kHandshakeHelloCode) ThrowSerLayoutError();
  CSerAtomCursor cursor(hello);
  const int32_t greeterVersion = ReadInt32Item(cursor.TakeItem(kSerItemInt32));
  UlqResult result;
  if (greeterVersion < minimum) {
    result = kHandshakeClientTooNew;
  } else if (greeterVersion > maximum) {
    result = kHandshakeClientTooOld;
  } else {
    const uint32_t mask = ReadUInt32Item(cursor.TakeItem(kSerItemUInt32));
    const int64_t challenge = ReadInt64Item(cursor.TakeItem(kSerItemInt64));
    uint64_t response = 0;
    if (!IsOperationOffered(mask, operation)) {
      result = kHandshakeOperationUnsupported;
    } else if (!HandshakeResponse(key, challenge, response)) {
      result = kHandshakeFailed;
    } else {
      reply.InitAtom(kHandshakeLoginCode);
      reply.AppendInt32Item(version)
          .AppendInt64Item(static_cast<int64_t>(response))
          .AppendInt32Item(operation)
          .AppendChild(payload);
      return kResultSuccess;
    }
  }
  WriteFailure(reply, result);
  return result;
}

int32_t ReadHandshakeReply(CSerAtom& payload, CSerAtomRef reply) {
  // No answer is no welcome: the connection must not go on as if greeted.
  if (reply.IsNull()) return kSerLayoutError;
  if (reply.GetCode() == kHandshakeFailureCode) return ReadFailure(reply);
  CopyPayload(payload, CSerAtomCursor(reply).NextItem(true));
  return kResultSuccess;
}

UlqResult MakeHandshakeHello(const CAtomHandshakeVersions& versions, CSerAtomPlainBuffer& hello,
                             int64_t& challenge) {
  uint64_t drawn = 0;
  if (!GetSecureRandomBytes(&drawn, sizeof(drawn))) {
    CMD5Hash noise;
    noise.InitRandom();
    drawn = noise.GetHash64();
  }
  challenge = static_cast<int64_t>(drawn);
  hello.InitAtom(kHandshakeHelloCode);
  hello.AppendInt32Item(versions.version).AppendUInt32Item(versions.capabilityMask).AppendInt64Item(challenge);
  return kResultSuccess;
}

int32_t CheckHandshakeLogin(const CAtomHandshakeVersions& versions, CSerAtom& payload,
                            int32_t& operation, int64_t challenge, CSerAtomRef login,
                            const CAtomHandshakeKey& key) {
  if (login.IsNull()) ThrowSerLayoutError();
  if (login.GetCode() == kHandshakeFailureCode) return ReadFailure(login);
  if (login.GetCode() != kHandshakeLoginCode) ThrowSerLayoutError();
  CSerAtomCursor cursor(login);
  const int32_t clientVersion = ReadInt32Item(cursor.TakeItem(kSerItemInt32));
  if (clientVersion < versions.minimum) return kHandshakeClientTooOld;
  if (clientVersion > versions.maximum) return kHandshakeClientTooNew;
  const uint64_t response = static_cast<uint64_t>(ReadInt64Item(cursor.TakeItem(kSerItemInt64)));
  operation = ReadInt32Item(cursor.TakeItem(kSerItemInt32));
  const CSerAtomRef loginPayload = cursor.NextItem(true);
  uint64_t expected = 0;
  if (!HandshakeResponse(key, challenge, expected)) return kHandshakeFailed;
  if (!EqualInConstantTime(expected, response)) return kHandshakeAuthenticationFailed;
  if (!IsOperationOffered(versions.capabilityMask, operation)) return kHandshakeOperationUnsupported;
  CopyPayload(payload, loginPayload);
  return kResultSuccess;
}

UlqResult WriteHandshakeWelcome(CSerAtomPlainBuffer& reply, UlqResult code, CSerAtomRef payload) {
  if (code != kResultSuccess) {
    WriteFailure(reply, code);
  } else {
    reply.InitAtom(kHandshakeWelcomeCode);
    reply.AppendChild(payload);
  }
  return kResultSuccess;
}
