#include "net/dnssd/dnssd_txt_record.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/logging/relay_logger.h"
#include "base/system/mem_utils.h"

// ---- CNetworkBonjourTXTPair

CNetworkBonjourTXTPair::CNetworkBonjourTXTPair(const char* key, const char* value) {
  if (key == nullptr || key[0] == '\0') return;
  mKey.Append(key, static_cast<int32_t>(std::strlen(key)));
  if (value != nullptr && value[0] != '\0') mValue.Append(value, static_cast<int32_t>(std::strlen(value)));
}

CNetworkBonjourTXTPair::CNetworkBonjourTXTPair(const char* key, int32_t keyLength, const char* value,
                                               int32_t valueLength) {
  if (key == nullptr || keyLength <= 0) return;
  mKey.Append(key, keyLength);
  if (value != nullptr && valueLength > 0) mValue.Append(value, valueLength);
}

CNetworkBonjourTXTPair::CNetworkBonjourTXTPair(const CNetworkBonjourTXTPair& other)
    : mKey(other.mKey), mValue(other.mValue) {}

CNetworkBonjourTXTPair& CNetworkBonjourTXTPair::operator=(const CNetworkBonjourTXTPair& other) {
  // Only the texts: the links stay those of this pair's own record.
  if (this != &other) {
    mKey = other.mKey;
    mValue = other.mValue;
  }
  return *this;
}

bool CNetworkBonjourTXTPair::operator==(const CNetworkBonjourTXTPair& other) const {
  return SafeStrCmp(mKey.GetText(), other.mKey.GetText()) == 0 &&
         SafeStrCmp(mValue.GetText(), other.mValue.GetText()) == 0;
}

void CNetworkBonjourTXTPair::Print(CStringBuilder& text) const {
  text << "[";
  if (!mKey.IsEmpty()) {
    text << mKey;
    if (!mValue.IsEmpty()) text << "=" << mValue;
  }
  text << "]";
}

// ---- CNetworkBonjourTXTRecord

CNetworkBonjourTXTRecord::CNetworkBonjourTXTRecord(const void* data, int32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bytes == nullptr) return;
  int64_t remaining = length;
  while (remaining > 0) {
    const int32_t entryLength = bytes[0];
    if (remaining < entryLength + 1) break;  // truncated last entry
    const char* entry = reinterpret_cast<const char*>(bytes + 1);
    const void* equals = std::memchr(entry, '=', static_cast<size_t>(entryLength));
    const int32_t keyLength =
        equals != nullptr ? static_cast<int32_t>(static_cast<const char*>(equals) - entry) : entryLength;
    if (keyLength > 0) {
      const int32_t valueLength = equals != nullptr ? entryLength - keyLength - 1 : 0;
      AppendOwned(new CNetworkBonjourTXTPair(entry, keyLength, entry + keyLength + 1, valueLength));
    }
    bytes += entryLength + 1;
    remaining -= entryLength + 1;
  }
}

CNetworkBonjourTXTRecord::CNetworkBonjourTXTRecord(const CNetworkBonjourTXTRecord& other) {
  try {
    for (const CNetworkBonjourTXTPair* pair = other.mFirst; pair != nullptr; pair = pair->mNext) Append(*pair);
  } catch (...) {
    Clear();
    throw;
  }
}

CNetworkBonjourTXTRecord& CNetworkBonjourTXTRecord::operator=(const CNetworkBonjourTXTRecord& other) {
  if (this != &other) {
    CNetworkBonjourTXTRecord copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CNetworkBonjourTXTRecord::CNetworkBonjourTXTRecord(CNetworkBonjourTXTRecord&& other) noexcept
    : mFirst(std::exchange(other.mFirst, nullptr)),
      mLast(std::exchange(other.mLast, nullptr)),
      mCount(std::exchange(other.mCount, 0)) {}

CNetworkBonjourTXTRecord& CNetworkBonjourTXTRecord::operator=(CNetworkBonjourTXTRecord&& other) noexcept {
  if (this != &other) {
    Clear();
    mFirst = std::exchange(other.mFirst, nullptr);
    mLast = std::exchange(other.mLast, nullptr);
    mCount = std::exchange(other.mCount, 0);
  }
  return *this;
}

CNetworkBonjourTXTRecord::~CNetworkBonjourTXTRecord() { Clear(); }

void CNetworkBonjourTXTRecord::Append(const CNetworkBonjourTXTPair& pair) {
  AppendOwned(new CNetworkBonjourTXTPair(pair));
}

void CNetworkBonjourTXTRecord::AppendOwned(CNetworkBonjourTXTPair* pair) noexcept {
  pair->mNext = nullptr;
  pair->mPrevious = mLast;
  if (mLast != nullptr) {
    mLast->mNext = pair;
  } else {
    mFirst = pair;
  }
  mLast = pair;
  ++mCount;
}

void CNetworkBonjourTXTRecord::Clear() noexcept {
  CNetworkBonjourTXTPair* pair = mFirst;
  while (pair != nullptr) {
    CNetworkBonjourTXTPair* next = pair->mNext;
    delete pair;
    pair = next;
  }
  mFirst = nullptr;
  mLast = nullptr;
  mCount = 0;
}

CStringBuilder CNetworkBonjourTXTRecord::Encode() const {
  CStringBuilder wire;
  for (const CNetworkBonjourTXTPair* pair = mFirst; pair != nullptr; pair = pair->mNext) {
    const int32_t keyLength = pair->mKey.GetLength();
    if (keyLength == 0) continue;
    const int32_t valueLength = pair->mValue.GetLength();
    // 64-bit: two texts near 2 GiB each must not wrap into a small length.
    const int64_t entryLength =
        valueLength == 0 ? keyLength : static_cast<int64_t>(keyLength) + 1 + valueLength;
    if (entryLength > kBonjourTXTEntryMaxLength) {
      // Peers read no longer entries, so the pair cannot go on the wire; say
      // so rather than lose it unseen. The value stays out of the log.
      GlobalLogPrintf(TARNIX_FUNCTION_NAME, kLogWarning,
                      "TXT pair with key \"%.*s\" left out: its entry of %lld bytes is longer than %d.",
                      std::min(keyLength, 64), pair->mKey.GetText(), static_cast<long long>(entryLength),
                      kBonjourTXTEntryMaxLength);
      continue;
    }
    const char lengthByte = static_cast<char>(static_cast<uint8_t>(entryLength));
    wire.Append(&lengthByte, 1);
    wire.Append(pair->mKey.GetText(), keyLength);
    if (valueLength > 0) {
      wire.Append("=", 1);
      wire.Append(pair->mValue.GetText(), valueLength);
    }
  }
  return wire;
}

bool CNetworkBonjourTXTRecord::operator==(const CNetworkBonjourTXTRecord& other) const {
  if (mCount != other.mCount) return false;
  const CNetworkBonjourTXTPair* a = mFirst;
  const CNetworkBonjourTXTPair* b = other.mFirst;
  for (; a != nullptr && b != nullptr; a = a->mNext, b = b->mNext) {
    if (*a != *b) return false;
  }
  return a == nullptr && b == nullptr;
}

void CNetworkBonjourTXTRecord::Print(CStringBuilder& text) const {
  text << "[";
  int32_t index = 0;
  for (const CNetworkBonjourTXTPair* pair = mFirst; pair != nullptr; pair = pair->mNext, ++index) {
    if (index > 0) text << " ";
    text << index << ":";
    pair->Print(text);
  }
  text << "]";
}
