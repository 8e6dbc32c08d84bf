/*
 * Fills the session layer's value records from loose arguments, and packs a module origin into a
 * source description's spare words and unpacks it again. The packing and unpacking functions share
 * one slot layout and must be changed together, or origins would come back scrambled.
 */
#include "streaming/client/neighbour_records.h"

// The two ids have the same type, so swapping them compiles silently.
ZPModuleSpec ZPConstructModuleSpec(ZPModuleType type, ZPModuleSubtype subtype, const CAtomUUID& id,
                                   const CAtomUUID& broadcast, uint64_t flags, const char* name) {
  ZPModuleSpec spec;
  spec.ID = id;
  spec.Broadcast = broadcast;
  spec.Name = CStringBuilder(name != nullptr ? name : "");
  spec.Flags = flags;
  spec.Type = type;
  spec.Subtype = subtype;
  return spec;
}

// Five uint64_t arguments stand in a row, from subgroup to updateDate, so the compiler can't catch
// a wrong order.
ZPSourceDescription ZPConstructSourceDescription(ZPSignalKind signal, ZPHardwareKind hardware,
                                                 uint64_t subgroup, uint64_t modelID,
                                                 uint64_t signature, uint64_t manufacturer,
                                                 uint64_t updateDate, const char* sourceType,
                                                 const char* source, const char* version,
                                                 const CModuleOrigin& origin) {
  ZPSourceDescription d;
  d.Signal = signal;
  d.Hardware = hardware;
  d.Subgroup = subgroup;
  d.ModelID = modelID;
  d.Signature = signature;
  d.Manufacturer = manufacturer;
  d.SourceType = CStringBuilder(sourceType != nullptr ? sourceType : "");
  d.Source = CStringBuilder(source != nullptr ? source : "");
  d.Version = CStringBuilder(version != nullptr ? version : "");
  d.UpdateDate = updateDate;
  // The origin record's three id pairs, then its three hop counts.
  const uint64_t* ids[3] = {origin.bootId, origin.processId, origin.moduleId};
  // Pair i takes words 2i and 2i + 1: for i = 1, processId goes to Extra64[2] and Extra64[3].
  for (int32_t i = 0; i < 3; ++i) {
    d.Extra64[2 * i] = ids[i][0];
    d.Extra64[2 * i + 1] = ids[i][1];
  }
  d.Extra32[0] = origin.bootHops;
  d.Extra32[1] = origin.processHops;
  d.Extra32[2] = origin.moduleHops;
  return d;
}

CModuleOrigin ZPSourceOriginOf(const ZPSourceDescription& source) {
  CModuleOrigin origin;
  // These point into the local origin, so the loop's writes fill the record that is returned.
  uint64_t* ids[3] = {origin.bootId, origin.processId, origin.moduleId};
  for (int32_t i = 0; i < 3; ++i) {
    ids[i][0] = source.Extra64[2 * i];
    ids[i][1] = source.Extra64[2 * i + 1];
  }
  origin.bootHops = source.Extra32[0];
  origin.processHops = source.Extra32[1];
  origin.moduleHops = source.Extra32[2];
  return origin;
}
