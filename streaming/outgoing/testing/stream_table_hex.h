#pragma once
// The hex form of a stream table as a phone hands it over in its setup
// dialogue, for the tests that script the python phone.
#include <cstdint>
#include <cstdio>
#include <string>

#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/outgoing/handshake_records.h"

// An empty stream table (time scale 90000) of the given ids and revision.
inline std::string EmptyStreamTableHex(CAtomUUID first, CAtomUUID second, int32_t revision) {
  CSerAtomPlainBuffer holder;
  holder.InitAtom(MakeAtomCode("hold"));
  AppendStreamTableObject(
      holder, ZPStreamInfoTablePtr(new ZPStreamInfoTable(90000, first, second, 0, CModuleOrigin(), revision)));
  const CSerAtomRef table = CSerAtomCursor(holder.GetRef()).NextItem(true);
  std::string hex;
  char two[3];
  for (uint64_t i = 0; i < table.GetTotalSize(); ++i) {
    std::snprintf(two, sizeof two, "%02x", table.GetData()[i]);
    hex += two;
  }
  return hex;
}
