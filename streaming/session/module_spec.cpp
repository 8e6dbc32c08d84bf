/*
 * Builds module specs with fresh ids and turns specs, types, subtypes and connection ids into
 * readable text. The print functions append to the caller's builder, so ZPPrintModuleSpec can
 * compose its line from the name lookups and the id printer.
 */
#include "streaming/session/module_spec.h"

#include "streaming/endpoint/kinded_id.h"

CAtomUUID ZPMakeModuleID() { return ZPMakeKindedID(kZPModuleBroadcastIDKind); }

ZPModuleSpec ZPMakeModuleSpec(const char* name, ZPModuleType type, ZPModuleSubtype subtype) {
  ZPModuleSpec spec;
  spec.ID = GenerateRandomUUID();
  // Drawn separately from ID, so a module's broadcast address cannot be derived from its own id.
  spec.Broadcast = ZPMakeModuleID();
  spec.Name = CStringBuilder(name);
  spec.Flags = 0;
  spec.Type = type;
  spec.Subtype = subtype;
  return spec;
}

const char* ZPModuleTypeName(ZPModuleType type) {
  switch (type) {
    case kZPModuleTypeNone: return "None";
    case kZPModuleTypeSession: return "Session";
    case kZPModuleTypeEndpoint: return "Endpoint";
    case kZPModuleTypeModule: return "Module";
    default: return "<Unknown>";
  }
}

const char* ZPModuleSubtypeName(ZPModuleSubtype subtype) {
  // Indexed directly by subtype, so the order must follow the constants in the header: 4 gives
  // "StandardSendEndpoint". A new subtype needs its name at the matching position.
  static constexpr const char* kNames[] = {
      "None",
      "StandardIncomingSession",
      "StandardOutgoingSession",
      "ProxySession",
      "StandardSendEndpoint",
      "StandardReceiveEndpoint",
      "OtherSendEndpoint",
      "OtherReceiveEndpoint",
      "BaseModule",
      "ForwardedModule",
      "OtherModule",
  };
  constexpr int32_t count = static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]));
  // The subtype is signed, so both bounds matter: -1 and 11 yield "<Unknown>" instead of reading
  // outside the table.
  return subtype >= 0 && subtype < count ? kNames[subtype] : "<Unknown>";
}

void ZPPrintConnectionID(CStringBuilder& text, ZPConnectionID id) {
  switch (id) {
    case NullConnectionID: text << "(NullConnectionID)"; return;
    case FirstLiveConnectionID: text << "(FirstLiveConnectionID)"; return;
    case BroadcastConnectionID: text << "(BroadcastConnectionID)"; return;
    default: text.AppendFormat(32, "(ConnID:%d)", id); return;
  }
}

void ZPPrintModuleSpec(CStringBuilder& text, const ZPModuleSpec& spec) {
  text << "[Name:";
  text.Append(spec.Name.GetText(), spec.Name.GetLength());
  text << " Type:" << ZPModuleTypeName(spec.Type)
       << " Subtype:" << ZPModuleSubtypeName(spec.Subtype);
  // uint64_t is unsigned long on some platforms; the cast makes the argument match %llu.
  text.AppendFormat(32, " Flags:%llu", static_cast<unsigned long long>(spec.Flags));
  text << " ID:";
  AppendUUID128(text, spec.ID);
  text << " Broadcast:";
  AppendUUID128(text, spec.Broadcast);
  text << "]";
}

CStringBuilder MakeDemuxName(const ZPModuleSpec& spec, const char* suffix) {
  CStringBuilder name;
  if (spec.Name.GetLength() > 0) {
    name << spec.Name;
  } else {
    AppendUUID128(name, spec.ID);
    name << "_";
  }
  // The suffix follows a non-empty name with no separator: "Audio" and "In" give "AudioIn". A null
  // suffix adds nothing.
  if (suffix != nullptr) name << suffix;
  return name;
}
