#pragma once
// The TXT record of a DNS-SD service: an ordered list of key/value byte
// strings and our own codec for its wire form (a run of strings, each one
// length byte followed by that many bytes: "key=value", or "key" alone for a
// key without a value). The DNS-SD client library's TXT helpers are not used.
//
//   CNetworkBonjourTXTRecord record;
//   record.Append(CNetworkBonjourTXTPair("txtvers", "1"));
//   CStringBuilder wire = record.Encode();           // bytes for a registration
//   CNetworkBonjourTXTRecord back(wire.GetText(), wire.GetLength());
//
// Keys and values are byte strings with a length: any byte may occur, a zero
// byte included, and nothing is folded to one case. Comparisons go through
// SafeStrCmp, so they look at a text only up to its first zero byte.
// Duplicate keys are kept; nothing searches by key.
//
// An entry holds at most 127 bytes on the wire (the DNS would allow 255;
// peers of this system expect no more). Encoding leaves a longer pair out and
// logs it through the process-wide logger so the loss is visible.
#include <cstdint>

#include "base/text/string_builder.h"

// Longest wire entry (length byte excluded) that Encode writes.
inline constexpr int32_t kBonjourTXTEntryMaxLength = 127;

class CNetworkBonjourTXTPair {
 public:
  // An empty pair (no key, no value).
  CNetworkBonjourTXTPair() noexcept = default;
  // The key is kept only when non-null and non-empty; the value only when the
  // key was kept and the value is non-null and non-empty.
  CNetworkBonjourTXTPair(const char* key, const char* value);
  // The same with counted texts: a text is kept when its pointer is non-null
  // and its length above 0; its bytes are copied by length.
  CNetworkBonjourTXTPair(const char* key, int32_t keyLength, const char* value,
                         int32_t valueLength);
  // Copies the texts; the copy belongs to no record.
  CNetworkBonjourTXTPair(const CNetworkBonjourTXTPair& other);
  CNetworkBonjourTXTPair& operator=(const CNetworkBonjourTXTPair& other);

  const CStringBuilder& GetKey() const { return mKey; }
  const CStringBuilder& GetValue() const { return mValue; }
  // The record's links (null at the ends and for a pair of no record).
  const CNetworkBonjourTXTPair* GetNext() const { return mNext; }
  const CNetworkBonjourTXTPair* GetPrevious() const { return mPrevious; }

  // Keys and values compared with SafeStrCmp.
  bool operator==(const CNetworkBonjourTXTPair& other) const;
  bool operator!=(const CNetworkBonjourTXTPair& other) const { return !(*this == other); }

  // "[key=value]", "[key]" for a key alone, "[]" without a key.
  void Print(CStringBuilder& text) const;

 private:
  friend class CNetworkBonjourTXTRecord;

  CStringBuilder mKey;
  CStringBuilder mValue;
  CNetworkBonjourTXTPair* mNext = nullptr;
  CNetworkBonjourTXTPair* mPrevious = nullptr;
};

class CNetworkBonjourTXTRecord {
 public:
  CNetworkBonjourTXTRecord() noexcept = default;
  // Decodes wire bytes (untrusted). Never fails: a null pointer or a length of
  // 0 or below gives an empty record, an entry that runs past the end ends
  // decoding (the pairs before it stay), an entry without a key (empty, or
  // starting with "=") is skipped.
  CNetworkBonjourTXTRecord(const void* data, int32_t length);
  // Deep copies, in order.
  CNetworkBonjourTXTRecord(const CNetworkBonjourTXTRecord& other);
  CNetworkBonjourTXTRecord& operator=(const CNetworkBonjourTXTRecord& other);
  CNetworkBonjourTXTRecord(CNetworkBonjourTXTRecord&& other) noexcept;
  CNetworkBonjourTXTRecord& operator=(CNetworkBonjourTXTRecord&& other) noexcept;
  ~CNetworkBonjourTXTRecord();

  // Appends a copy of pair at the end.
  void Append(const CNetworkBonjourTXTPair& pair);
  // Frees every pair.
  void Clear() noexcept;

  const CNetworkBonjourTXTPair* GetFirst() const { return mFirst; }
  const CNetworkBonjourTXTPair* GetLast() const { return mLast; }
  int32_t GetCount() const { return mCount; }

  // The wire bytes (GetLength() of them; zero bytes may occur). Pairs without
  // a key, and pairs whose entry would exceed 127 bytes, are left out; the
  // latter are logged at warning level.
  CStringBuilder Encode() const;

  // Same count and equal pairs position by position.
  bool operator==(const CNetworkBonjourTXTRecord& other) const;
  bool operator!=(const CNetworkBonjourTXTRecord& other) const { return !(*this == other); }

  // "[0:[Hello=World] 1:[Foo=Bar]]".
  void Print(CStringBuilder& text) const;

 private:
  void AppendOwned(CNetworkBonjourTXTPair* pair) noexcept;

  CNetworkBonjourTXTPair* mFirst = nullptr;
  CNetworkBonjourTXTPair* mLast = nullptr;
  int32_t mCount = 0;
};
