// "avcC" records come from files and peers. Reading one must stay inside the
// record, keep only well-formed parameter sets, and a record written from what
// was kept must read back to the same sets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "h264/syntax/nal_block.h"

namespace {

bool Same(const CNALBlockPtr& a, const CNALBlockPtr& b) {
  if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
  return a->length == b->length && std::memcmp(a->data, b->data, static_cast<size_t>(a->length)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> exact(data, data + size);  // no slack behind the record
  CNALParSets sets(exact.empty() ? nullptr : exact.data(), static_cast<int32_t>(exact.size()));
  if (sets.GetSPS() != nullptr && (sets.GetSPS()->data[0] & 0x1F) != 7) std::abort();
  for (int32_t id = 0; id < CNALParSets::kMaxPPS; ++id) {
    const CNALBlockPtr& pps = sets.GetPPS(id);
    if (pps == nullptr) continue;
    int32_t bit = 8;
    if ((pps->data[0] & 0x1F) != 8 || CNALParSets::ReadUE(pps->data, pps->length, &bit) !=
                                          static_cast<uint32_t>(id)) {
      std::abort();
    }
  }
  for (int mode = 0; mode < 8; ++mode) {
    if (!sets.MakeConfigRecord(mode & 1, mode & 2, mode & 4)) continue;
    const CNALBlockPtr& record = sets.GetConfigRecord();
    std::vector<uint8_t> written(record->data, record->data + record->length);
    CNALParSets back(written.data(), static_cast<int32_t>(written.size()));
    if (!Same(back.GetSPS(), sets.GetSPS())) std::abort();
    for (int32_t id = 0; id < 255; ++id) {
      if (!Same(back.GetPPS(id), sets.GetPPS(id))) std::abort();
    }
  }
  // The Annex-B and length-prefixed cutters over the same bytes.
  CNALBlockArray array;
  array.AppendFromBuffer(exact.data(), static_cast<int32_t>(exact.size()), 1, false);
  array.AppendFromBuffer(exact.data(), static_cast<int32_t>(exact.size()), 2, true);
  array.AppendFromBuffer(exact.data(), static_cast<int32_t>(exact.size()), 3, false);
  CNALBlock framed(array, 3, nullptr);
  if (framed.length != array.SerializedSize(3, nullptr)) std::abort();
  return 0;
}
