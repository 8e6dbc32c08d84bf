#pragma once
// Addressing inside a streaming session: connection ids, module ids, kinded
// broadcast ids and the description of a module (its ZPModuleSpec), with their
// readable texts.
//
//   ZPModuleSpec spec = ZPMakeModuleSpec("com.calder.StandardSendEndpoint",
//                                        kZPModuleTypeEndpoint,
//                                        kZPModuleSubtypeStandardSendEndpoint);
//   CStringBuilder text;
//   ZPPrintModuleSpec(text, spec);   // "[Name:... Type:Endpoint Subtype:... ]"
#include <cstdint>

#include "atoms/core/atom_uuid.h"
#include "base/text/string_builder.h"

// The number of one connection inside a session.
using ZPConnectionID = int32_t;
// No connection: a lookup by it finds none.
inline constexpr ZPConnectionID NullConnectionID = 0;
// The first live connection, whatever its number.
inline constexpr ZPConnectionID FirstLiveConnectionID = 0x7FFFFFFE;
// All connections; read as FirstLiveConnectionID where one is asked for.
inline constexpr ZPConnectionID BroadcastConnectionID = 0x7FFFFFFF;

// A module's id: a plain random value.
using ZPModuleID = CAtomUUID;

// Id kinds of the kinded ids this layer makes.
inline constexpr int32_t kZPModuleBroadcastIDKind = 0x50000;
inline constexpr int32_t kZPResponseChannelIDKind = 0x60000;

using ZPModuleType = int32_t;
inline constexpr ZPModuleType kZPModuleTypeNone = 0;
inline constexpr ZPModuleType kZPModuleTypeSession = 1;
inline constexpr ZPModuleType kZPModuleTypeEndpoint = 2;
inline constexpr ZPModuleType kZPModuleTypeModule = 3;

using ZPModuleSubtype = int32_t;
inline constexpr ZPModuleSubtype kZPModuleSubtypeNone = 0;
inline constexpr ZPModuleSubtype kZPModuleSubtypeStandardIncomingSession = 1;
inline constexpr ZPModuleSubtype kZPModuleSubtypeStandardOutgoingSession = 2;
inline constexpr ZPModuleSubtype kZPModuleSubtypeProxySession = 3;
inline constexpr ZPModuleSubtype kZPModuleSubtypeStandardSendEndpoint = 4;
inline constexpr ZPModuleSubtype kZPModuleSubtypeStandardReceiveEndpoint = 5;
inline constexpr ZPModuleSubtype kZPModuleSubtypeOtherSendEndpoint = 6;
inline constexpr ZPModuleSubtype kZPModuleSubtypeOtherReceiveEndpoint = 7;
inline constexpr ZPModuleSubtype kZPModuleSubtypeBaseModule = 8;
inline constexpr ZPModuleSubtype kZPModuleSubtypeForwardedModule = 9;
inline constexpr ZPModuleSubtype kZPModuleSubtypeOtherModule = 10;

// The description of one module, copied by value.
struct ZPModuleSpec {
  ZPModuleID ID;        // destination of messages to it, source of its own
  CAtomUUID Broadcast;  // kind 0x50000: the destination of its broadcasts
  CStringBuilder Name;  // may be empty
  uint64_t Flags = 0;   // carried and printed only
  ZPModuleType Type = kZPModuleTypeNone;
  ZPModuleSubtype Subtype = kZPModuleSubtypeNone;
};

// A fresh broadcast id: random, with kind 0x50000.
CAtomUUID ZPMakeModuleID();
// A spec with a fresh ID (no kind), a fresh broadcast id, flags 0.
ZPModuleSpec ZPMakeModuleSpec(const char* name, ZPModuleType type, ZPModuleSubtype subtype);

// "None", "Session", "Endpoint", "Module"; "<Unknown>" for any other value.
const char* ZPModuleTypeName(ZPModuleType type);
// The subtype's name; "<Unknown>" for any other value.
const char* ZPModuleSubtypeName(ZPModuleSubtype subtype);

// "(NullConnectionID)", "(FirstLiveConnectionID)", "(BroadcastConnectionID)"
// or "(ConnID:%d)".
void ZPPrintConnectionID(CStringBuilder& text, ZPConnectionID id);
// "[Name:<name> Type:<type> Subtype:<subtype> Flags:%llu ID:<id> Broadcast:<id>]".
void ZPPrintModuleSpec(CStringBuilder& text, const ZPModuleSpec& spec);

// The name of a module's demultiplexer: the module spec's name, or its id in angle
// brackets and "_" when the name is empty; then the suffix, when given.
CStringBuilder MakeDemuxName(const ZPModuleSpec& spec, const char* suffix);
