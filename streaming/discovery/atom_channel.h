#pragma once
// The atom channel: whole atoms in and out of one connection to a phone, for
// the exchanges that run before (or instead of) a session's pumps, such as
// the keyed handshake that opens a phone's service port:
//
//   ZPAtomChannelPtr channel = MakeAtomStreamChannel(push, pull);
//   CSerAtomPlainBuffer hello;
//   if (ReadChannelAtom(*channel, hello, agent, INT64_MIN)) { ... }  // no wait
//   WriteChannelAtom(*channel, reply.GetRef(), agent, INT64_MAX);    // no limit
//
// The channel keeps its progress: an atom that has partly arrived when a
// read gives up stays in the channel and is completed by a later read, so
// one channel must serve a connection for as long as the connection lasts.
//
// Also here: the reader of a module's 'sCmS' description and the handshake
// key of the deployment, which every connection to a phone needs.
#include <cstdint>

#include "atoms/core/ser_atom.h"
#include "atoms/handshake/atom_handshake.h"
#include "base/objects/counted_object.h"
#include "base/tasks/control_agent.h"
#include "sockets/core/data_socket.h"
#include "streaming/session/module_spec.h"

inline constexpr uint32_t kZPModuleSpecAtomCode = MakeAtomCode("sCmS");

class ZPAtomChannel : public virtual CCountedObject {
 public:
  // Atom sockets (counted-atom traits) are used as they are; byte sockets
  // (raw units of 1, 2, 4 or 8 bytes) carry the stream form through a writer
  // and a reader of their own. A null socket throws kResultPointer, a socket
  // of any other traits kSocketParameterError.
  ZPAtomChannel(const CDataPushSocketPtr& push, const CDataPullSocketPtr& pull);
  ~ZPAtomChannel() override;

  CDataPushSocket& GetWriter() const { return *mWriter; }
  CDataPullSocket& GetReader() const { return *mReader; }

 private:
  CDataPushSocketPtr mWriter;
  CDataPullSocketPtr mReader;
};

using ZPAtomChannelPtr = CCountedPtr<ZPAtomChannel>;

// A channel over a socket's push and pull sides (see ZPAtomChannel).
ZPAtomChannelPtr MakeAtomStreamChannel(const CDataPushSocketPtr& push,
                                       const CDataPullSocketPtr& pull);

// Reads one atom into out (replacing what it held). True when a whole atom
// came. The deadline INT64_MIN does not wait: false when no whole atom is
// there yet (what has arrived of one stays in the channel). With any other
// deadline a time-out throws 0x8C000001. The end of the stream throws
// 0x8C000002; every other failure throws its code.
bool ReadChannelAtom(ZPAtomChannel& channel, CSerAtomPlainBuffer& out,
                     const CAbstractControlAgentPtr& agent, int64_t deadline);

// Writes atom whole; the deadline INT64_MAX sets no limit. A failure throws
// its code.
void WriteChannelAtom(ZPAtomChannel& channel, CSerAtomRef atom, const CAbstractControlAgentPtr& agent,
                      int64_t deadline);

// Reads a module's description from an 'sCmS' atom: 'aUID' ID, 'aUID'
// Broadcast, text Name, uint64 Flags, uint32 Type, uint32 Subtype. Any other
// layout throws kSerLayoutError.
ZPModuleSpec ReadModuleSpecAtom(CSerAtomRef atom);

// The key of the atom handshake with phones. It is a setting of the
// deployment: the application sets it at start-up from its settings (tests
// from their own); until then no key is set and every handshake fails.
void ZPSetHandshakeKey(const CAtomHandshakeKey& key);
CAtomHandshakeKey ZPGetHandshakeKey();
