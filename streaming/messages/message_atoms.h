#pragma once
// The atom form of the streaming messages and their entries in the
// counted-serialization registry.
//
// A message is one class atom of its class code holding its base class's
// complete atom first, then its own fields:
//
//   'zpMg' { UUID MessageID, 'aUID'{Destination}, 'aUID'{Source} }          96 bytes
//   'sMRq' { 'zpMg', 'hcID'{uint64 Legacy channel}, 'aUID'{ResponseChannel} }  160
//   'sMRs' { 'zpMg', UUID RequestID, int32 Result }                           140
//   'sTaM' { 'sMRq', 'CCPt'{uint32 'sITa', table atom?} }               188 + table
//   'sCSr' { 'sMRs', 'LXts'{int64 WallClock}, 'cfTS'{'cfTV'{int64, double}} } 220
//   'sLSR' { 'sMRs', 'sDLS'{3 doubles, int32}, 'sDLS'{...} }                  284
//   'sMFR' { 'sMRq', int32 Code, int64 Par0, int64 Par1, text Par2, text Par3 }
//   'sMNt' { 'sMRq', 'CCPt'{uint32 'zpNT', tag atom?} }
//
// Readers are positional: the base atom and every field must come next with
// its exact type (0x8C010001 otherwise); the three 'aUID' ids are optional
// (a child of another type is taken and gives a zero id); children after
// the last expected one are ignored at every level.
#include <cstdint>

#include "atoms/registry/counted_serialization_entries.h"
#include "sockets/core/data_socket.h"
#include "streaming/messages/feature_request_message.h"
#include "streaming/messages/messages.h"

inline constexpr uint32_t kZPLatencySummaryCode = MakeAtomCode("sDLS");

// Each appends the class's children to an atom already started with the
// class's code (the base level's atom first).
template <class Storage> void WriteMessageFields(Storage& atom, const ZPMessage& message);
template <class Storage> void WriteMessageFields(Storage& atom, const ZPRequestMessage& message);
template <class Storage> void WriteMessageFields(Storage& atom, const ZPResponseMessage& message);
template <class Storage> void WriteMessageFields(Storage& atom, const ZPStreamTableMessage& message);
template <class Storage> void WriteMessageFields(Storage& atom, const ZPClockSyncResponseMessage& message);
template <class Storage> void WriteMessageFields(Storage& atom, const ZPLatencySummaryResponseMessage& message);
template <class Storage> void WriteMessageFields(Storage& atom, const ZPFeatureRequestMessage& message);
template <class Storage> void WriteMessageFields(Storage& atom, const ZPNotificationMessage& message);

#define TARNIX_ZP_MESSAGE_SERIALIZATION(Traits, ClassName, Code)                                \
  struct Traits {                                                                              \
    using Class = ClassName;                                                                   \
    static constexpr uint32_t kCode = Code;                                                    \
    static constexpr const char* kName = #ClassName;                                           \
    static void Read(CCountedPtr<ClassName>& out, CSerAtomRef atom);                           \
    template <class Storage>                                                                   \
    static void Write(Storage& atom, const ClassName& object) { WriteMessageFields(atom, object); } \
    static void Describe(CStringBuilder& text, const ClassName& object) { object.Print(text); } \
    static void Hash(CMD5Hash& hash, const ClassName& object) { object.UpdateHash(hash); }     \
  };
TARNIX_ZP_MESSAGE_SERIALIZATION(ZPMessageSerialization, ZPMessage, kZPMessageCode)
TARNIX_ZP_MESSAGE_SERIALIZATION(ZPRequestMessageSerialization, ZPRequestMessage, kZPRequestMessageCode)
TARNIX_ZP_MESSAGE_SERIALIZATION(ZPResponseMessageSerialization, ZPResponseMessage, kZPResponseMessageCode)
TARNIX_ZP_MESSAGE_SERIALIZATION(ZPStreamTableMessageSerialization, ZPStreamTableMessage,
                                kZPStreamTableMessageCode)
TARNIX_ZP_MESSAGE_SERIALIZATION(ZPClockSyncResponseMessageSerialization, ZPClockSyncResponseMessage,
                                kZPClockSyncResponseMessageCode)
TARNIX_ZP_MESSAGE_SERIALIZATION(ZPLatencySummaryResponseMessageSerialization,
                                ZPLatencySummaryResponseMessage, kZPLatencySummaryResponseMessageCode)
TARNIX_ZP_MESSAGE_SERIALIZATION(ZPFeatureRequestMessageSerialization, ZPFeatureRequestMessage,
                                kZPFeatureRequestMessageCode)
TARNIX_ZP_MESSAGE_SERIALIZATION(ZPNotificationMessageSerialization, ZPNotificationMessage,
                                kZPNotificationMessageCode)
#undef TARNIX_ZP_MESSAGE_SERIALIZATION

// The four registration getters of each class
// (ZPClockSyncResponseMessageEntries::GetCountedSerializationEntryForAtom()...).
using ZPMessageEntries = TCountedSerializationEntries<ZPMessageSerialization>;
using ZPRequestMessageEntries = TCountedSerializationEntries<ZPRequestMessageSerialization>;
using ZPResponseMessageEntries = TCountedSerializationEntries<ZPResponseMessageSerialization>;
using ZPStreamTableMessageEntries = TCountedSerializationEntries<ZPStreamTableMessageSerialization>;
using ZPClockSyncResponseMessageEntries =
    TCountedSerializationEntries<ZPClockSyncResponseMessageSerialization>;
using ZPLatencySummaryResponseMessageEntries =
    TCountedSerializationEntries<ZPLatencySummaryResponseMessageSerialization>;
using ZPFeatureRequestMessageEntries = TCountedSerializationEntries<ZPFeatureRequestMessageSerialization>;
using ZPNotificationMessageEntries = TCountedSerializationEntries<ZPNotificationMessageSerialization>;

// The register-all functions of the two groups, in the module
// initialisation list's order: the communicator's five classes
// (ZPFeatureRequestMessage, ZPNotificationMessage, ZPResponseMessage,
// ZPRequestMessage, ZPMessage) and the endpoint's three
// (ZPLatencySummaryResponseMessage, ZPClockSyncResponseMessage,
// ZPStreamTableMessage). Every entry is also registered when the program
// starts; later calls find it registered.
void ZPRegisterCommunicatorMessageClasses();
void ZPRegisterEndpointMessageClasses();

// The length of each order: four getters per class (the writers for
// CSerAtomExt8Buffer, CSerAtom and CSerAtomPlainBuffer, then the reader).
inline constexpr int32_t kZPCommunicatorMessageSteps = 20;
inline constexpr int32_t kZPEndpointMessageSteps = 12;
// Runs the last count getters of the communicator's order (0 to 20; the
// communicator unit's chained registrations end with them).
void ZPRegisterCommunicatorMessageTail(int32_t count);
// The chained registrations of the endpoint's group: each runs the last N
// getters of its order (N from 1 to 12) and answers ZPStreamTableMessage's
// reader entry, the order's last.
template <int32_t N>
CCountedSerialization& ZPRegisterEndpointMessageTail();

// Writes a registered object as one counted atom (its UUID extension zero:
// a mux-channel socket downstream stamps it) to a push socket of counted
// atoms, without deadline; answers the frames written (1 when the atom was
// taken). A class without a writer throws 0x8C010002 before anything is
// written; a failed or short write is raised; a null socket is E_POINTER.
int64_t WriteCountedObjectAsAtom(const CDataPushSocketPtr& socket, CCountedObject* object,
                                 int64_t position);
