#pragma once
// The record atoms of the hello exchange with a phone: the target-delay
// profile ('sTDP'), module descriptions ('sCmS', lists of them in 'mxSL'),
// the source and destination descriptions ('zpST', 'zpDT'), time bases
// ('CTib') and the phone's clock time base ('LXtb'), and the stream table
// envelope ('CCPt' of class 'sITa').
//
//   CSerAtomPlainBuffer reply;
//   reply.InitAtom(kZPHelloSourceTypeReply);
//   AppendDestinationDescription(reply, destination);
//   AppendCommunicatorSpecList(reply, specs);
//
// Readers take the next child of a cursor: a missing required child, a
// child of another code or a mistyped item throws kSerLayoutError. Every
// count and length comes from the peer and is bounded before use.
#include <cstdint>
#include <vector>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"
#include "base/text/string_builder.h"
#include "base/time/time_value.h"
#include "streaming/endpoint/stream_info_table.h"
#include "streaming/endpoint/target_delay_profile.h"
#include "streaming/session/module_spec.h"
#include "streaming/session/peer_descriptions.h"

inline constexpr uint32_t kZPTargetDelayProfileCode = MakeAtomCode("sTDP");
inline constexpr uint32_t kZPCountedPointerCode = MakeAtomCode("CCPt");
inline constexpr uint32_t kZPSpecListCode = MakeAtomCode("mxSL");
inline constexpr uint32_t kZPSourceDescriptionCode = MakeAtomCode("zpST");
inline constexpr uint32_t kZPSourceHeaderCode = MakeAtomCode("zpAT");
inline constexpr uint32_t kZPDestinationDescriptionCode = MakeAtomCode("zpDT");
inline constexpr uint32_t kZPDestinationHeaderCode = MakeAtomCode("zpDA");
inline constexpr uint32_t kZPTimeBaseRecordCode = MakeAtomCode("CTib");
inline constexpr uint32_t kZPTimeStampRecordCode = MakeAtomCode("cfTS");
inline constexpr uint32_t kZPDurationRecordCode = MakeAtomCode("cfDu");
inline constexpr uint32_t kZPTimeValueRecordCode = MakeAtomCode("cfTV");
inline constexpr uint32_t kZPClockStampCode = MakeAtomCode("LXts");
inline constexpr uint32_t kZPClockDurationCode = MakeAtomCode("LXdu");
inline constexpr uint32_t kZPClockTimeBaseCode = MakeAtomCode("LXtb");
inline constexpr uint32_t kZPStreamTableClassCode = MakeAtomCode("sITa");

// More module descriptions than any peer announces is malformed.
inline constexpr int32_t kZPMaxPeerModuleSpecs = 64;

// The phone's clock time base: program-clock nanoseconds.
struct ZPClockTimeBase {
  int64_t era = 0;
  int64_t unit = 1000;
};

// A time base as it travelled: the raw whole parts and fractions, so that a
// fraction that is not a finite number can be told from a normalised one.
struct ZPTimeBaseRecord {
  CTimeBase timeBase;
  bool finite = true;
};

// ---- Writers (each appends one whole child atom to parent)

void AppendTargetDelayProfile(CSerAtomPlainBuffer& parent, const ZPTargetDelayProfile& profile);
void AppendCommunicatorSpec(CSerAtomPlainBuffer& parent, const ZPModuleSpec& spec);
void AppendCommunicatorSpecList(CSerAtomPlainBuffer& parent, const std::vector<ZPModuleSpec>& specs);
void AppendSourceDescription(CSerAtomPlainBuffer& parent, const ZPSourceDescription& source);
void AppendDestinationDescription(CSerAtomPlainBuffer& parent,
                                  const ZPDestinationDescription& destination);
void AppendTimeBaseRecord(CSerAtomPlainBuffer& parent, const CTimeBase& timeBase);
void AppendClockStamp(CSerAtomPlainBuffer& parent, int64_t stamp);
// 'CCPt' { uint32 'sITa', the table's atom unless table is null }.
void AppendStreamTableObject(CSerAtomPlainBuffer& parent, const ZPStreamInfoTablePtr& table);

// ---- Readers (each takes the next child of cursor)

ZPTargetDelayProfile ReadTargetDelayProfile(CSerAtomCursor& cursor);
// The 'mxSL' list; every child must be an 'sCmS'.
std::vector<ZPModuleSpec> ReadCommunicatorSpecList(CSerAtomCursor& cursor);
ZPSourceDescription ReadSourceDescription(CSerAtomCursor& cursor);
ZPDestinationDescription ReadDestinationDescription(CSerAtomCursor& cursor);
ZPTimeBaseRecord ReadTimeBaseRecord(CSerAtomCursor& cursor);
ZPClockTimeBase ReadClockTimeBase(CSerAtomCursor& cursor);
// 'LXts' whose first item is an int64 item.
int64_t ReadClockStamp(CSerAtomCursor& cursor);
// The 'CCPt' of class 'sITa'; null for an envelope without an object. Only
// the stream table classes may read the object's bytes; another object
// throws kSerNotSubclass.
ZPStreamInfoTablePtr ReadStreamTableObject(CSerAtomCursor& cursor);
// The text item's text when it is one and ends in NUL, else empty; the
// child is consumed either way and nothing throws.
CStringBuilder ReadTextOrEmpty(CSerAtomCursor& cursor);

// ---- Text forms

// "List<ZPCommunicatorSpec> = {" " " spec ", " spec ... " }".
void PrintCommunicatorSpecList(CStringBuilder& text, const std::vector<ZPModuleSpec>& specs);
// Text that came from a peer, with every byte outside printable ASCII (and
// the backslash) written as \xNN, so a log line shows what was sent and
// nothing more.
void AppendEscapedPeerText(CStringBuilder& text, const CStringBuilder& peerText);
// "[Sink:... Destination:... ]" with the peer's texts escaped.
void PrintPeerDestination(CStringBuilder& text, const ZPDestinationDescription& destination);
// "[Signal:... Source:... ]" with the peer's texts escaped.
void PrintPeerSource(CStringBuilder& text, const ZPSourceDescription& source);
