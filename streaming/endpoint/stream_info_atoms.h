#pragma once
// The atom form of stream descriptions, stream tables and the endpoint time
// base, and their entries in the counted-serialization registry.
//
// A class atom holds its base class's level atom as its first child, then
// its own fields:
//
//   'zpsI' { 'hcID'{uint64 StreamClass}, 'StTr'{uint32 Format, int32 Bitrate,
//            int32 MaxBitrate}, int64 ApproxTS, int32 TimeScaleHz,
//            'aUID'{MuxChannelID}, 'aUID'{StreamUUID},
//            'CCPt'{uint32 'SEtb', time base atom?}, 'aUID'{FeedGroup},
//            uint32 ProxyMode, 'CLgB'{origin}, int64 TableRev }
//   'sIVi' { 'zpsI', 'm4bt' Image, 'FrRt'{int32, int32, double},
//            uint64 Flags, 'reCt'{4 doubles}, int32 Track }
//   'sIAu' { 'zpsI', 'asTr'{'asTy'{uint32}, int32 channels, int32 rate},
//            int32 Track, uint64 Flags }
//   'sILg' { 'zpsI', uint32 Flags low, uint32 Flags high, int32 Track }
//   'sITa' { 'zpsI', 'mxSL'{ 'CCPt'{uint32 'zpsI', stream atom?} ... } }
//   'sICh' { 'sITa', UUID ChannelUUID, UUID SourceUUID, uint64 Flags,
//            text Name, text SourceSpecificID, text Metadata, int32 Num }
//   'SEtb' { 'CTib'{'cfTS'{'cfTV'{int64, double}}, 'cfDu'{'cfTV'{...}}},
//            byte WallClock }
//
// Readers take the children one after another: a required child that is
// missing or of another code is a layout error (0x8C010001); an optional one
// that is missing, or of another code (that child is consumed all the same),
// gives its default. Tables nest only through 'CCPt' envelopes, whose depth
// the registry bounds, and a list longer than kZPMaxStreamsPerTable is
// malformed.
#include <cstdint>

#include "atoms/registry/counted_serialization_entries.h"
#include "streaming/endpoint/endpoint_time_base.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/endpoint/stream_info_table.h"

inline constexpr uint32_t kZPStreamInfoCode = MakeAtomCode("zpsI");
inline constexpr uint32_t kZPStreamInfoVideoCode = MakeAtomCode("sIVi");
inline constexpr uint32_t kZPStreamInfoAudioCode = MakeAtomCode("sIAu");
inline constexpr uint32_t kZPStreamInfoLogCode = MakeAtomCode("sILg");
inline constexpr uint32_t kZPStreamInfoTableCode = MakeAtomCode("sITa");
inline constexpr uint32_t kZPStreamInfoChannelCode = MakeAtomCode("sICh");
inline constexpr uint32_t kZPEndpointTimeBaseCode = MakeAtomCode("SEtb");
inline constexpr uint32_t kZPStreamListCode = MakeAtomCode("mxSL");
inline constexpr uint32_t kZPOriginAtomCode = MakeAtomCode("CLgB");

// Each appends the class's level children to an atom already started with
// the class's code (the base level first).
template <class Storage> void WriteStreamInfoFields(Storage& atom, const ZPStreamInfo& info);
template <class Storage> void WriteStreamInfoFields(Storage& atom, const ZPStreamInfoVideo& info);
template <class Storage> void WriteStreamInfoFields(Storage& atom, const ZPStreamInfoAudio& info);
template <class Storage> void WriteStreamInfoFields(Storage& atom, const ZPStreamInfoLog& info);
template <class Storage> void WriteStreamInfoFields(Storage& atom, const ZPStreamInfoTable& info);
template <class Storage> void WriteStreamInfoFields(Storage& atom, const ZPStreamInfoChannel& info);
template <class Storage> void WriteTimeBaseFields(Storage& atom, const ZPEndpointTimeBase& timeBase);

// The 'CCPt' field of a declared class code.
template <class Storage>
void WriteCountedField(Storage& parent, CCountedObject* object, uint32_t declaredCode);
// The 'mxSL' list: one 'CCPt' field of declared code 'zpsI' per element.
template <class Storage>
void WriteStreamList(Storage& parent, const ZPStreamInfoList& streams);
// Takes the next child, which must be an 'mxSL' list; entries without an
// object add nothing.
ZPStreamInfoList ReadStreamList(CSerAtomCursor& cursor);

// The 'CLgB' origin: the record's ids and hop counts, then this process's
// own ids.
template <class Storage>
void WriteOriginAtom(Storage& parent, const CModuleOrigin& origin);
// Takes the next child; a missing or other child gives an all-zero origin.
// The hop counts grow by one for a record written in another module,
// process or machine (saturating).
CModuleOrigin ReadOriginAtom(CSerAtomCursor& cursor);

#define TARNIX_ZP_SERIALIZATION(Traits, ClassName, Code, Name, Writer)                  \
  struct Traits {                                                                      \
    using Class = ClassName;                                                           \
    static constexpr uint32_t kCode = Code;                                            \
    static constexpr const char* kName = Name;                                         \
    static void Read(CCountedPtr<ClassName>& out, CSerAtomRef atom);                   \
    template <class Storage>                                                           \
    static void Write(Storage& atom, const ClassName& object) { Writer(atom, object); } \
    static void Describe(CStringBuilder& text, const ClassName& object) { object.Print(text); } \
    static void Hash(CMD5Hash& hash, const ClassName& object) { object.UpdateHash(hash); } \
  };
TARNIX_ZP_SERIALIZATION(ZPStreamInfoSerialization, ZPStreamInfo, kZPStreamInfoCode, "ZPStreamInfo", WriteStreamInfoFields)
TARNIX_ZP_SERIALIZATION(ZPStreamInfoVideoSerialization, ZPStreamInfoVideo, kZPStreamInfoVideoCode,
                        "ZPStreamInfoVideo", WriteStreamInfoFields)
TARNIX_ZP_SERIALIZATION(ZPStreamInfoAudioSerialization, ZPStreamInfoAudio, kZPStreamInfoAudioCode,
                        "ZPStreamInfoAudio", WriteStreamInfoFields)
TARNIX_ZP_SERIALIZATION(ZPStreamInfoLogSerialization, ZPStreamInfoLog, kZPStreamInfoLogCode,
                        "ZPStreamInfoLog", WriteStreamInfoFields)
TARNIX_ZP_SERIALIZATION(ZPStreamInfoTableSerialization, ZPStreamInfoTable, kZPStreamInfoTableCode,
                        "ZPStreamInfoTable", WriteStreamInfoFields)
TARNIX_ZP_SERIALIZATION(ZPStreamInfoChannelSerialization, ZPStreamInfoChannel,
                        kZPStreamInfoChannelCode, "ZPStreamInfoChannel", WriteStreamInfoFields)
TARNIX_ZP_SERIALIZATION(ZPEndpointTimeBaseSerialization, ZPEndpointTimeBase,
                        kZPEndpointTimeBaseCode, "ZPEndpointTimeBase", WriteTimeBaseFields)
#undef TARNIX_ZP_SERIALIZATION

using ZPStreamInfoEntries = TCountedSerializationEntries<ZPStreamInfoSerialization>;
using ZPStreamInfoVideoEntries = TCountedSerializationEntries<ZPStreamInfoVideoSerialization>;
using ZPStreamInfoAudioEntries = TCountedSerializationEntries<ZPStreamInfoAudioSerialization>;
using ZPStreamInfoLogEntries = TCountedSerializationEntries<ZPStreamInfoLogSerialization>;
using ZPStreamInfoTableEntries = TCountedSerializationEntries<ZPStreamInfoTableSerialization>;
using ZPStreamInfoChannelEntries = TCountedSerializationEntries<ZPStreamInfoChannelSerialization>;
using ZPEndpointTimeBaseEntries = TCountedSerializationEntries<ZPEndpointTimeBaseSerialization>;

// Makes sure the 28 entries of the seven classes exist (they are registered
// when the program starts; the module initialisation list calls this).
void RegisterStreamInfoClasses();
