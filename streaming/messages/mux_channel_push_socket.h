#pragma once
// TAtomMuxChannelPushSocket: puts a writer on one mux channel of an atom
// connection. Every counted atom written through it takes the channel id in
// its UUID extension (with override off, only atoms that carry none), and the
// socket behind it learns the channel (and, optionally, the one destination
// wanted) from the request's attachment:
//
//   kind 9   CAtomUUID*                   the atoms belong to this channel
//   kind 10  CMuxChannelDestination*      as 9, and the object (a push
//                                         socket) is the only destination
//
// A plain forwarder: no lock, no queue, no copy. The caller's attachment is
// restored when the write returns, so a request never keeps pointing at the
// kind-10 record, which lives only for the call.
#include <cstdint>

#include "atoms/core/atom_uuid.h"
#include "atoms/transport/counted_atom.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/data_socket_request.h"

inline constexpr int32_t kAttachMuxChannel = 9;
inline constexpr int32_t kAttachMuxChannelDestination = 10;

// The record of a kind-10 attachment (it starts with the channel id, so a
// reader that wants only the id may read it as kind 9's).
struct CMuxChannelDestination {
  CAtomUUID channel;
  CCountedObjectPtr object;
};

template <class Traits, class Serializer>
class TAtomMuxChannelPushSocket : public CDataPushSocket {
 public:
  using Atom = TCountedAtom<Traits, Serializer>;

  // A null target throws E_POINTER. The socket accepts what its target does.
  TAtomMuxChannelPushSocket(const CDataPushSocketPtr& target, const CAtomUUID& channel,
                            const CCountedObjectPtr& attachment, bool override)
      : CDataPushSocket(TargetTraits(target)),
        mTarget(target),
        mChannel(channel),
        mAttachment(attachment),
        mOverride(override) {}

  ~TAtomMuxChannelPushSocket() override {
    mAttachment.Clear();
    mTarget.Clear();
  }

  // A socket with no attachment object and override on; out changes only on
  // success. Answers SafeNew's result.
  static UlqResult Create(CCountedPtr<TAtomMuxChannelPushSocket>& out, const CDataPushSocketPtr& target,
                          const CAtomUUID& channel);

  const CAtomUUID& GetChannel() const { return mChannel; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override {
    if (IsCountedAtomTraits(request.frames.traits) && request.frames.data != nullptr) {
      auto* atoms = reinterpret_cast<CCountedPtr<Atom>*>(request.frames.data);
      for (int64_t i = 0; i < request.requested; ++i) {
        Atom* atom = atoms[i].Get();
        if (atom == nullptr) continue;
        if (mOverride || atom->GetUUID().IsZero()) atom->SetUUID(mChannel);
      }
    }
    // The caller's attachment comes back however the write ends.
    struct Restore {
      CDataSocketRequest& request;
      int32_t kind;
      void* pointer;
      ~Restore() {
        request.attachmentKind = kind;
        request.attachment = pointer;
      }
    } restore{request, request.attachmentKind, request.attachment};
    if (mAttachment == nullptr) {
      request.attachmentKind = kAttachMuxChannel;
      request.attachment = &mChannel;
      return mTarget->Write(request);
    }
    CMuxChannelDestination destination{mChannel, mAttachment};
    request.attachmentKind = kAttachMuxChannelDestination;
    request.attachment = &destination;
    return mTarget->Write(request);
  }

  // The target is flushed without asking for completion, whatever asked.
  int32_t DoFlush(bool) override {
    mTarget->Flush(false);
    return 0;
  }

 private:
  static CDataTraits TargetTraits(const CDataPushSocketPtr& target) {
    if (target == nullptr) {
      ThrowIfFailed(kResultPointer);
      throw kResultPointer;  // with throwing off there is still nothing to forward to
    }
    return static_cast<const CDataTraits&>(*target);
  }

  CDataPushSocketPtr mTarget;
  CAtomUUID mChannel;
  CCountedObjectPtr mAttachment;
  bool mOverride;
};

using CAtomMuxChannelPushSocket = TAtomMuxChannelPushSocket<CSerAtomTraits, TGlobalSerializer>;

template <class Traits, class Serializer>
UlqResult TAtomMuxChannelPushSocket<Traits, Serializer>::Create(CCountedPtr<TAtomMuxChannelPushSocket>& out,
                                                                 const CDataPushSocketPtr& target,
                                                                 const CAtomUUID& channel) {
  return SafeNew(out, target, channel, CCountedObjectPtr(), true);
}
