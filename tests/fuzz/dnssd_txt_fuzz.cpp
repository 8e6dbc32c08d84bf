// TXT records come from any host that answers a DNS-SD resolution: whatever
// the bytes, decoding must stay inside them, keep only well-formed pairs, and
// what it keeps must go back to the wire and decode to the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/dnssd/dnssd_txt_record.h"

namespace {

bool SameBytes(const CStringBuilder& a, const CStringBuilder& b) {
  return a.GetLength() == b.GetLength() &&
         std::memcmp(a.GetText(), b.GetText(), static_cast<size_t>(a.GetLength())) == 0;
}

int64_t EntryLength(const CNetworkBonjourTXTPair& pair) {
  const int64_t key = pair.GetKey().GetLength();
  const int64_t value = pair.GetValue().GetLength();
  return value == 0 ? key : key + 1 + value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const CNetworkBonjourTXTRecord record(data, static_cast<int32_t>(size));

  // Every pair has a key without "=", and the pairs account for no more
  // bytes than the input holds.
  int64_t consumed = 0;
  for (const CNetworkBonjourTXTPair* pair = record.GetFirst(); pair != nullptr; pair = pair->GetNext()) {
    const CStringBuilder& key = pair->GetKey();
    if (key.IsEmpty() || std::memchr(key.GetText(), '=', static_cast<size_t>(key.GetLength())) != nullptr) {
      std::abort();
    }
    const int64_t entry = EntryLength(*pair);
    if (entry > 255) std::abort();
    consumed += 1 + entry;
  }
  if (consumed > static_cast<int64_t>(size)) std::abort();

  // The pairs that fit in an entry survive a trip over the wire, byte for
  // byte and in order; longer ones are left out.
  const CStringBuilder wire = record.Encode();
  const CNetworkBonjourTXTRecord back(wire.GetText(), wire.GetLength());
  const CNetworkBonjourTXTPair* again = back.GetFirst();
  for (const CNetworkBonjourTXTPair* pair = record.GetFirst(); pair != nullptr; pair = pair->GetNext()) {
    if (EntryLength(*pair) > kBonjourTXTEntryMaxLength) continue;
    if (again == nullptr || !SameBytes(pair->GetKey(), again->GetKey()) ||
        !SameBytes(pair->GetValue(), again->GetValue())) {
      std::abort();
    }
    again = again->GetNext();
  }
  if (again != nullptr) std::abort();
  if (!SameBytes(back.Encode(), wire)) std::abort();

  // A copy is equal, and printing stays inside the texts.
  const CNetworkBonjourTXTRecord copy(record);
  if (!(copy == record)) std::abort();
  CStringBuilder text;
  record.Print(text);
  return 0;
}
