/*
 * Keeps a window of bits (data, bitOffset, bitCount) over bytes that a manager holds, and refills
 * it when a parser needs more than it has. The first ensure call on an unloaded reader fetches the
 * manager's current buffer; if that falls short, Request or RequestSome asks for more and
 * TakeAnswer folds the reply into the window. NextBuffer instead gives up the window and moves to
 * the following one. position counts the bits before the window, so position + bitOffset is
 * unchanged when consumed bytes are dropped from its front.
 */
#include "codec/bit_source.h"

#include <algorithm>
#include <cstring>

#include "codec/bit_source_managers.h"

CBitBufferSource::~CBitBufferSource() = default;
uint8_t* CBitBufferSource::GetBuffer(int32_t* length) {
  if (length != nullptr) *length = 0;
  return nullptr;
}
uint8_t* CBitBufferSource::GetBufferWithExternalRef(int32_t* length,
                                                    CCountedPtr<CCountedObject>* ref) {
  // Cleared before the call so that no reference from an earlier buffer survives. GetBuffer is
  // virtual, so a source without references needs to override only that one.
  if (ref != nullptr) *ref = nullptr;
  return GetBuffer(length);
}
uint8_t* CBitBufferSource::RefreshBuffer(int32_t) { return nullptr; }
void CBitBufferSource::ReturnBuffer(uint8_t*, int32_t) {}

namespace {

// Bits of a buffer of bytes, held where bit arithmetic in 32 bits stays safe.
int32_t BitsOf(int32_t bytes) {
  // The cap is 268434943 bytes, which leaves over 4096 bits of headroom below INT32_MAX for sums
  // such as bitOffset plus a small count. A negative byte count becomes 0 bits.
  constexpr int32_t kMaxBytes = (INT32_MAX - 4096) / 8;
  return std::clamp(bytes, 0, kMaxBytes) * 8;
}

}  // namespace

CBitSource::CBitSource(const CBitSourceManagerPtr& m, int32_t r) : manager(m), reader(r) {
  if (manager == nullptr) {
    // Index -1 marks a reader without a registration; the refill paths test for it before they
    // call the manager.
    reader = -1;
    return;
  }
  reserve = manager->GetReserve();
  if (reader == 0) manager->RegisterMainReader();
}

CBitSource::CBitSource(CBitBufferSource* source, const CCountedPtr<CRelayLogger>& logger)
    : CBitSource(CBitSourceManagerPtr(new CBitSourceBufferManager(source, logger)), 0) {}

CBitSource::CBitSource(const uint8_t* bytes, int32_t length, const CCountedPtr<CRelayLogger>& logger)
    : CBitSource(CBitSourceManagerPtr(new CBitSourceInlineManager(bytes, length, logger)), 0) {}

CBitSource::CBitSource(const CBitSource& other)
    : position(other.position),
      manager(other.manager),
      data(other.data),
      bitOffset(other.bitOffset),
      bitCount(other.bitCount),
      reserve(other.reserve),
      loaded(other.loaded),
      frozen(other.frozen) {
  // The copy gets an index of its own, so destroying or detaching either reader releases only its
  // own registration.
  reader = manager != nullptr ? manager->CloneReader(other.reader) : -1;
}

CBitSource::~CBitSource() {
  // Detach treats a negative index as a programming error, so an already detached reader must not
  // reach it from here.
  if (reader >= 0) Detach();
  manager = nullptr;
}

void CBitSource::Detach() {
  if (reader < 0) {
    if (manager != nullptr) manager->ReportProgrammingError(TARNIX_FUNCTION_NAME);
    return;
  }
  if (manager != nullptr) manager->ReleaseReader(reader);
  reader = -1;
  manager = nullptr;
}

int32_t CBitSource::EnsureBitsSlow(int32_t n) {
  // Computed in 64 bits because n plus reserve could overflow 32. The reserve is asked for on top
  // of n but does not reduce the answer: near the end of input, bits inside the reserve still
  // count as readable.
  const int64_t need = static_cast<int64_t>(n) + reserve;
  if (frozen) {
    // A frozen reader may not refill; the call is reported and the answer comes from what the
    // window still holds.
    if (manager != nullptr) manager->ReportProgrammingError(TARNIX_FUNCTION_NAME);
  } else if (manager != nullptr && reader >= 0) {
    bool enough = false;
    if (!loaded) {
      uint8_t* p = nullptr;
      const int32_t bytes = manager->GetCurrentBuffer(reader, &p);
      data = p;
      bitCount = BitsOf(bytes);
      loaded = 1;
      // The buffer just fetched may already suffice, in which case the manager is not asked for
      // more.
      enough = bitCount - bitOffset >= need;
    }
    if (!enough) Request(static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX - 4096)));
  }
  const int32_t readable = std::max(0, bitCount - bitOffset);
  return std::min(n, readable);
}

int32_t CBitSource::EnsureSomeBits(int32_t least, int32_t n) {
  if (bitCount - bitOffset >= n + reserve) return n;
  if (frozen) {
    if (manager != nullptr) manager->ReportProgrammingError(TARNIX_FUNCTION_NAME);
  } else if (manager != nullptr && reader >= 0) {
    if (!loaded) {
      uint8_t* p = nullptr;
      const int32_t bytes = manager->GetCurrentBuffer(reader, &p);
      data = p;
      bitCount = BitsOf(bytes);
      loaded = 1;
    }
    // Checked again because the load above may have brought in enough bits.
    if (bitCount - bitOffset < static_cast<int64_t>(n) + reserve) {
      const int64_t cap = INT32_MAX - 4096;
      RequestSome(static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(least) + reserve, 0, cap)),
                  static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(n) + reserve, cap)));
    }
  }
  const int32_t readable = std::max(0, bitCount - bitOffset);
  return std::min(n, readable);
}

namespace {

// Whole bytes from the byte holding bitOffset that hold bits more bits.
int32_t BytesFor(int32_t bits, int32_t bitOffset) {
  // Counts the bits already used in the first byte, then rounds up: 10 bits from bitOffset 13
  // start 5 bits into their byte, so (10 + 5 + 7) / 8 gives 2 bytes.
  return static_cast<int32_t>((static_cast<int64_t>(bits) + (bitOffset % 8) + 7) / 8);
}

}  // namespace

void CBitSource::Request(int32_t bits) {
  // Passed by address: the manager may change it, and TakeAnswer must use the value that comes
  // back, not the one offered.
  int32_t consumed = bitOffset / 8;
  uint8_t* p = nullptr;
  const int32_t available = manager->RequestBytes(reader, &consumed, BytesFor(bits, bitOffset), &p);
  TakeAnswer(consumed, available, p);
}

void CBitSource::RequestSome(int32_t leastBits, int32_t bits) {
  int32_t consumed = bitOffset / 8;
  uint8_t* p = nullptr;
  // Zero has to stay zero to mean no waiting. BytesFor(0, 5) would give (0 + 5 + 7) / 8 = 1 and
  // wait for a byte.
  const int32_t least = leastBits > 0 ? BytesFor(leastBits, bitOffset) : 0;
  const int32_t available =
      manager->RequestSomeBytes(reader, &consumed, least, BytesFor(bits, bitOffset), &p);
  TakeAnswer(consumed, available, p);
}

void CBitSource::TakeAnswer(int32_t consumed, int32_t available, uint8_t* p) {
  data = p;
  if (consumed > 0) {
    // Shifts the window without moving the read position: at bitOffset 21 with 2 bytes consumed,
    // bitOffset becomes 5 and position grows by 16.
    bitOffset -= consumed * 8;
    bitCount -= consumed * 8;
    position += static_cast<int64_t>(consumed) * 8;
  }
  // A reply smaller than what the window still holds does not shrink it; only a null pointer,
  // below, empties it.
  bitCount = std::max(bitCount, BitsOf(available));
  if (p == nullptr) bitCount = std::min(bitCount, 0);
}

bool CBitSource::NextBuffer() {
  // Adds the whole window, so bits not yet read are skipped. The failure paths set bitCount to 0,
  // which keeps a repeated call at the end from advancing position again.
  position += bitCount;
  bitOffset = 0;
  if (frozen || manager == nullptr || reader < 0) {
    if (manager != nullptr) manager->ReportProgrammingError(TARNIX_FUNCTION_NAME);
    bitCount = 0;
    data = nullptr;
    return false;
  }
  const int32_t n = manager->NextBuffer(reader);
  if (n <= 0) {
    bitCount = 0;
    data = nullptr;
    return false;
  }
  bitCount = BitsOf(n);
  data = manager->GetReaderData(reader);
  loaded = 1;
  if (data == nullptr) bitCount = 0;
  return data != nullptr;
}

uint32_t CBitSource::TailWordAt(int32_t byte) const {
  const int32_t end = bitCount >> 3;
  uint32_t word = 0;
  for (int32_t i = 0; i < 4; ++i) {
    // The sum is 64-bit so that a byte index near INT32_MAX cannot wrap. With bitCount 24 and byte
    // 1, the word holds bytes 1 and 2 followed by two zero bytes.
    const int64_t at = static_cast<int64_t>(byte) + i;
    word = word << 8 | (data != nullptr && at >= 0 && at < end ? data[at] : 0u);
  }
  return word;
}

void CBitSource::Invalidate() {
  bitOffset = 0;
  bitCount = 0;
  // Makes the next ensure call fetch the manager's current buffer again. position is kept, so a
  // caller restarting the stream clears it itself, as XDAudioDecoder::ResetInput does.
  loaded = 0;
  data = nullptr;
}

int32_t CBitSource::ResetManager() {
  if (manager == nullptr) return -1;
  const int32_t result = manager->Reset();
  // Any other result leaves the window as it was.
  if (result == 0) Invalidate();
  return result;
}

int32_t CBitSource::BeginUnblock(bool hard) {
  if (manager == nullptr) return -1;
  const int32_t result = manager->BeginUnblock(hard);
  if (result == 1) Invalidate();
  return result;
}

int32_t CBitSource::EndUnblock(bool hard) {
  if (manager == nullptr) return -1;
  const int32_t result = manager->EndUnblock(hard);
  if (result == 1) Invalidate();
  return result;
}

void CBitSource::CommitWholeBytes() {
  if (frozen || manager == nullptr || reader < 0) return;
  const int32_t whole = bitOffset & ~7;
  // Request is used for its side effect of reporting the consumed bytes. With bitOffset below 8 no
  // byte is finished, and a used-up window is left alone.
  if (whole >= 8 && bitOffset < bitCount) Request(bitCount - whole);
}

CCountedPtr<CCountedObject> CBitSource::GetExternalRefAt(int32_t distance, int32_t* blockStart) {
  CCountedPtr<CCountedObject> ref;
  int32_t start = -1;
  if (manager != nullptr && reader >= 0) {
    const int64_t bit = static_cast<int64_t>(bitOffset) + distance;
    // The byte index is relative to the window: bitOffset 12 and distance 10 give bit 22, byte 2.
    // A distance reaching back before the window is clamped to byte 0.
    const int32_t byte = static_cast<int32_t>(std::clamp<int64_t>(bit / 8, 0, INT32_MAX));
    manager->GetExternalRef(&ref, reader, byte, &start);
  }
  if (blockStart != nullptr) {
    // Bits from the read position to the block's start; 0 when it starts at
    // or before the read position.
    *blockStart = start < 0 ? -1 : std::max(0, start * 8 - bitOffset);
  }
  return ref;
}

void CBitSource::RefreshData() {
  // An unloaded reader has no pointer to renew; its first ensure call fetches one.
  if (loaded && manager != nullptr && reader >= 0) data = manager->GetReaderData(reader);
}

uint32_t CBitSource::SwapLastWord(uint32_t value) {
  RequireBits(32);
  // Addresses the end of the window, not the read position: with bitCount 80 these are bytes 6 to
  // 9. The write goes straight into the manager's storage, and bitOffset does not move.
  uint8_t* p = data + (bitCount / 8) - 4;
  const uint32_t old = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                       (static_cast<uint32_t>(p[2]) << 8) | p[3];
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
  return old;
}

int32_t CBitSource::ReadBytes(uint8_t* out, int32_t n) {
  int32_t copied = 0;
  while (copied < n) {
    const int32_t remaining = n - copied;
    // Capped so that adding the reserve stays within 32 bits; a larger copy takes further passes.
    const int32_t wantBits = static_cast<int32_t>(std::min<int64_t>(8LL * remaining, INT32_MAX / 2));
    if (bitCount - bitOffset < wantBits + reserve) EnsureBits(wantBits);
    // Past this test at least one byte can be taken, so each pass either copies something, moves
    // to another buffer or ends the loop with a short count.
    if (bitCount - bitOffset < 8 || data == nullptr) {
      if (!NextBuffer()) break;
      continue;
    }
    const int32_t byte = bitOffset / 8;
    const int32_t take = std::min(remaining, bitCount / 8 - byte);
    std::memcpy(out + copied, data + byte, static_cast<size_t>(take));
    copied += take;
    bitOffset = (byte + take) * 8;
  }
  return copied;
}

const char* CBitSource::DumpBits(int32_t count, const uint8_t* bytes, int32_t startBit,
                                 int32_t endBit) {
  static char text[4096 + 8];
  int32_t out = 0;
  text[out++] = '<';
  text[out++] = '<';
  if (bytes != nullptr) {
    // Stops after 4096 digits, which leaves room in text for the closing brackets and the
    // terminator. Null bytes give "<<>>".
    for (int32_t bit = std::max(0, startBit); bit < endBit && count > 0 && out < 4096 + 2;
         ++bit, --count) {
      text[out++] = ((bytes[bit >> 3] >> (7 - (bit & 7))) & 1) ? '1' : '0';
    }
  }
  text[out++] = '>';
  text[out++] = '>';
  text[out] = '\0';
  return text;
}
