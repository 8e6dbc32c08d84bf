#pragma once
// Builders of the session layer's value records in the argument order the
// client's callers use, and the live reframing options shared by the
// callbacks and every reframer socket.
//
//   ZPModuleSpec spec = ZPConstructModuleSpec(kZPModuleTypeEndpoint,
//       kZPModuleSubtypeStandardSendEndpoint, id, broadcast, 0,
//       "com.calder.StandardSendEndpoint");
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/system/module_origin.h"
#include "streaming/receive/reframer_specs.h"  // ZPReframerLiveOptions, shared with the receivers
#include "streaming/session/module_spec.h"
#include "streaming/session/peer_descriptions.h"

// The argument order differs from the field order; a null name gives an
// empty Name.
ZPModuleSpec ZPConstructModuleSpec(ZPModuleType type, ZPModuleSubtype subtype, const CAtomUUID& id,
                                   const CAtomUUID& broadcast, uint64_t flags, const char* name);

// The update date comes seventh among the arguments but is a field after the
// three texts; null texts are empty. The origin fills the record's origin
// words and hop counts.
ZPSourceDescription ZPConstructSourceDescription(ZPSignalKind signal, ZPHardwareKind hardware,
                                                 uint64_t subgroup, uint64_t modelID,
                                                 uint64_t signature, uint64_t manufacturer,
                                                 uint64_t updateDate, const char* sourceType,
                                                 const char* source, const char* version,
                                                 const CModuleOrigin& origin);

// The origin a source description carries.
CModuleOrigin ZPSourceOriginOf(const ZPSourceDescription& source);
