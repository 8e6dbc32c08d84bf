#pragma once
// A private share of a demultiplexer's atoms.
//
// TAtomDemuxSubscriberForwardPushSocket is an atom forward socket with a key
// subscription of its own: added to a demultiplexer's destinations it is
// handed the atoms of its keys and writes each of them, one by one with its
// sidebands, to its target (typically the push side of a pipe that another
// thread reads). Atoms of other keys are consumed without being forwarded,
// so a write to it never ends short.
//
// TParametrizedBracketingController is the handle that holds the share: made,
// it adds the socket to the demultiplexer; finally released, it removes it.
//
// ReadCountedObject reads one atom from such a pipe and turns it back into
// an object.
#include <cstdint>

#include "atoms/transport/atom_forward_sockets.h"
#include "base/objects/counted_object.h"
#include "base/objects/safe_new.h"
#include "sockets/core/data_socket.h"
#include "streaming/session/atom_demultiplexer.h"

template <class ForwardSocket, class Subscriber>
class TAtomDemuxSubscriberForwardPushSocket : public ForwardSocket, public Subscriber {
 public:
  using Subscription = CAtomDemuxSubscription;

  // A null target throws E_POINTER. targetPosition is kSeqPosition in every
  // use: the writes to the target are sequential.
  TAtomDemuxSubscriberForwardPushSocket(const CDataPushSocketPtr& target, int64_t targetPosition,
                                        const CCountedObjectPtr& heldObject = nullptr,
                                        int64_t sourcePosition = 0);
  ~TAtomDemuxSubscriberForwardPushSocket() override;

  // "[SubForward Sub:" subscription " " forward fields "]".
  void Print(CStringBuilder& text) const override;
  Subscription& GetSubscription() override { return mSubscription; }

  int64_t GetSourcePosition() const { return mSourcePosition; }
  int64_t GetTargetPosition() const { return mTargetPosition; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;

 private:
  Subscription mSubscription;
  CCountedObjectPtr mHeldObject;
  int64_t mSourcePosition;
  int64_t mTargetPosition;
};

using CAtomDemuxSubscriberForwardPushSocket =
    TAtomDemuxSubscriberForwardPushSocket<CAtomForwardPushSocket, CAtomDemuxSubscriber>;

// Performs a registration (Start on the object with the start argument) when
// made and undoes it (Stop with the parameter) at its final release; errors
// of the undoing are swallowed. A failing start releases both references and
// fails the construction (through SafeNew: its result code).
template <class Object, class Parameter, void (Object::*Stop)(Parameter&)>
class TParametrizedBracketingController : public virtual CCountedObject {
 public:
  using StartOperation = void (Object::*)(Parameter&);

  TParametrizedBracketingController(const CCountedPtr<Object>& object, const Parameter& parameter,
                                    StartOperation start, Parameter& startArgument)
      : mObject(object), mParameter(parameter) {
    if (mObject == nullptr) return;
    try {
      ((*mObject).*start)(startArgument);
    } catch (...) {
      mParameter = Parameter();
      mObject.Clear();
      throw;
    }
  }
  ~TParametrizedBracketingController() override {
    if (mObject != nullptr) {
      try {
        ((*mObject).*Stop)(mParameter);
      } catch (...) {
      }
    }
    mParameter = Parameter();
    mObject.Clear();
  }
  TParametrizedBracketingController(const TParametrizedBracketingController&) = delete;
  TParametrizedBracketingController& operator=(const TParametrizedBracketingController&) = delete;

  const CCountedPtr<Object>& GetObject() const { return mObject; }
  const Parameter& GetParameter() const { return mParameter; }

 private:
  CCountedPtr<Object> mObject;
  Parameter mParameter;
};

// The handle that keeps a socket among a demultiplexer's destinations.
using CDemuxDestinationController =
    TParametrizedBracketingController<CAtomDemuxPushSocket, CDataPushSocketPtr,
                                      &CAtomDemuxPushSocket::RemoveDestination>;
using CDemuxDestinationControllerPtr = CCountedPtr<CDemuxDestinationController>;

// Adds destination to demux for as long as the handle in out lives. out is
// changed only on success; answers SafeNew's result.
UlqResult MakeDemuxDestinationController(CDemuxDestinationControllerPtr& out,
                                         const CAtomDemuxPushSocketPtr& demux,
                                         const CDataPushSocketPtr& destination);

// A subscriber forward socket to target holding {key, 1, value}, added to
// demux's destinations; the handle, or empty on any failure (the code is not
// passed on). What ZPCommunicator::SubscribeToIncoming does with its incoming
// demultiplexer and its module id as value.
CDemuxDestinationControllerPtr SubscribeDemuxKey(const CAtomDemuxPushSocketPtr& demux,
                                                 const CAtomUUID& key, const CAtomUUID& value,
                                                 const CDataPushSocketPtr& target,
                                                 int64_t targetPosition);

// Reads one atom from source with a request made from parent and turns it
// into an object through the registered counted deserializations. code (may
// be null) receives the atom's type, 0 for an atom without data or when
// nothing was read. The parent completes with a count of 1 when an object
// came, 0 otherwise; a read that brought nothing passes its result (a
// time-out, say) to the parent.
CCountedObjectPtr ReadCountedObject(CDataPullSocket& source, CDataSocketRequest& parent,
                                    int32_t* code);
