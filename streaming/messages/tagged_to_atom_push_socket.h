#pragma once
// TTaggedToAtomPushSocket: the sending end of a stream. It takes the frames
// of one stream with their sideband tags and writes them, one counted atom at
// a time, to a push socket of counted atoms:
//   raw bytes   one 'aDat' atom per run of frames between two tag positions
//               (payload: the run's bytes as they stood);
//   objects     one counted atom per object, its class atom;
//   tags        the class atom of each tag, just before the frame at its
//               position (several at one position in list order; one past
//               the last frame after the last run; others dropped).
// Every atom takes the current mux channel id unless it carries its own; an
// atom with its own id makes that id current.
//
// A raw write must come in the socket's own unit size: the run's payload is
// sized by it, so other traits would read past the caller's frames and are
// refused with 0x8C000004. A raw write without frames sends zeros.
#include <cstdint>

#include "atoms/core/atom_uuid.h"
#include "atoms/transport/counted_atom.h"
#include "base/threads/mx_threads.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/stream_position.h"

inline constexpr uint32_t kRawDataAtomCode = MakeAtomCode("aDat");

template <class Traits, class Serializer>
class TTaggedToAtomPushSocket : public CDataPushSocket {
 public:
  using Atom = TCountedAtom<Traits, Serializer>;

  // outputPosition: kSeqPosition tracks none, kCurPosition gives each atom
  // the position of the request being written, else the first atom's.
  TTaggedToAtomPushSocket(const CDataPushSocketPtr& target, const CDataTraits& traits, int64_t outputPosition);
  ~TTaggedToAtomPushSocket() override;

  // The socket with the sequential output position; out changes only on
  // success. Answers SafeNew's result.
  static UlqResult Create(CCountedPtr<TTaggedToAtomPushSocket>& out, const CDataPushSocketPtr& target,
                          const CDataTraits& traits);

  // A zero id is ignored.
  virtual void SetMuxChannelID(const CAtomUUID& id);

  int64_t GetInputPosition() const { return mInputPosition; }
  int64_t GetOutputPosition() const { return mOutputPosition; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  UlqResult WriteRun(CDataSocketRequest& request, CFramePointer& cursor, int64_t count);
  UlqResult WriteTag(CDataSocketRequest& request, const CCountedPtr<CBitstreamTag>& tag);
  UlqResult WriteAtom(CDataSocketRequest& request, const CCountedPtr<Atom>& atom,
                      const CCountedPtr<CBitstreamTag>& sideTag);

  MxCriticalSection mLock;
  CAtomUUID mChannel;
  CDataPushSocketPtr mTarget;
  int64_t mInputPosition = 0;
  int64_t mOutputPosition;
};

using CTaggedToAtomPushSocket = TTaggedToAtomPushSocket<CSerAtomTraits, TGlobalSerializer>;
extern template class TTaggedToAtomPushSocket<CSerAtomTraits, TGlobalSerializer>;
