// A latency database block handed in from storage: whatever the bytes, Load
// stays inside the atom and either fails with the layout error, leaving the
// database empty, or loads entries that save to an atom which loads again and
// saves to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "streaming/delay/latency_database.h"
#include "tests/fuzz/fuzz_counted_atom.h"

namespace {

std::vector<uint8_t> BytesOf(const CCountedAtom& atom) {
  return std::vector<uint8_t>(atom.GetData(), atom.GetData() + atom.GetTotalSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 65536) return 0;
  const CCountedPtr<CCountedAtom> atom = FuzzCountedAtom(data, size);
  CCountedPtr<ZPLatencyDatabase> database(new ZPLatencyDatabase(nullptr));
  try {
    if (!database->Load(atom.Get())) std::abort();
  } catch (int code) {
    if (code != static_cast<int>(kSerLayoutError) || database->GetEntryCount() != 0) std::abort();
    return 0;
  }
  const CCountedPtr<CCountedAtom> saved = database->Save();
  CCountedPtr<ZPLatencyDatabase> again(new ZPLatencyDatabase(nullptr));
  if (!again->Load(saved.Get()) || again->GetEntryCount() != database->GetEntryCount()) std::abort();
  if (BytesOf(*again->Save()) != BytesOf(*saved)) std::abort();
  CStringBuilder text;
  database->Print(text);
  return 0;
}
