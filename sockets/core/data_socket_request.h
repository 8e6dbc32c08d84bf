#pragma once
// The request record that every transfer through a data socket carries.
//
// The caller builds it, usually on its stack: the frames, the count asked
// for, the stream position, the deadline, the agent that can abort a blocked
// call, the sideband list that travels with the frames and the failures to
// raise. The socket stores its outcome and count and completes the request:
//
//   int64_t DoRead(CDataSocketRequest& r) {
//     ... copy n frames into r.frames ...
//     return r.Complete(kResultSuccess, n);   // SetResult + Finish
//   }
//
// A socket that runs hooks or nested transfers over its caller's frames
// builds sub-requests from the caller's request and folds them back with
// MergeSubRequest.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/tasks/control_agent.h"
#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "base/tasks/task.h"
#include "base/time/time_base.h"
#include "media/frame_ops.h"
#include "sockets/core/sideband_list.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

using CSocketDeadline = UlqTimeout<0>;

// A request's agent: a counted reference, or one borrowed from a record or
// pointer that outlives the request and holds its own reference meanwhile.
// Records made inside a transfer carry their caller's agent on every read;
// counting it there costs two atomics per record on a line the threads that
// share the agent (a mixer's pipes) contend for. Whatever a socket assigns
// to the field is counted, and a borrowed agent is let go uncounted, so a
// socket that overwrites its request's agent stays safe.
class CRequestAgent {
 public:
  using Ptr = CCountedPtr<CAbstractControlAgent>;

  CRequestAgent() noexcept = default;
  explicit CRequestAgent(Ptr counted) noexcept : ptr_(std::move(counted)) {}
  CRequestAgent(const CRequestAgent&) = delete;
  ~CRequestAgent() { Drop(); }

  // Uses agent uncounted (null: none).
  void Borrow(CAbstractControlAgent* agent) noexcept {
    Drop();
    ptr_ = Ptr::Adopt(agent);
    borrowed_ = agent != nullptr;
  }
  CRequestAgent& operator=(const CRequestAgent& other) { return *this = other.ptr_; }
  CRequestAgent& operator=(const Ptr& other) {
    if (ptr_.Get() != other.Get() || borrowed_) {
      Ptr counted(other);
      Drop();
      ptr_ = std::move(counted);
    }
    return *this;
  }
  CRequestAgent& operator=(Ptr&& other) {
    Drop();
    ptr_ = std::move(other);
    return *this;
  }
  CRequestAgent& operator=(std::nullptr_t) {
    Drop();
    return *this;
  }
  void Clear() { Drop(); }

  // The counted pointer's face, for the calls that take one by reference
  // (valid while the request holds the agent).
  operator const Ptr&() const noexcept { return ptr_; }
  CAbstractControlAgent* Get() const noexcept { return ptr_.Get(); }
  CAbstractControlAgent* operator->() const noexcept { return ptr_.Get(); }
  bool IsBorrowed() const noexcept { return borrowed_; }
  friend bool operator==(const CRequestAgent& a, std::nullptr_t) noexcept { return a.Get() == nullptr; }
  friend bool operator==(const CRequestAgent& a, const Ptr& b) noexcept { return a.Get() == b.Get(); }
  friend bool operator==(const CRequestAgent& a, const CAbstractControlAgent* b) noexcept { return a.Get() == b; }

 private:
  void Drop() noexcept {
    if (borrowed_) {
      ptr_.Detach();
      borrowed_ = false;
    } else {
      ptr_.Clear();
    }
  }

  Ptr ptr_;
  bool borrowed_ = false;
};

class CDataSocketRequest {
 public:
  // Flags. The six raise bits are never inherited by sub-requests.
  static constexpr uint32_t kRaiseSubFailure = 0x01;  // 0x8000 set: failures but short and time-out
  static constexpr uint32_t kRaiseSubShort = 0x02;    // 0x8000 set: 0x8C000002 and 0x8C000003
  static constexpr uint32_t kRaiseSubTimeout = 0x04;  // 0x8000 set: 0x8C000001
  static constexpr uint32_t kRaiseFailure = 0x08;     // failures but end of stream and time-out
  static constexpr uint32_t kRaiseEndOfStream = 0x10;  // 0x8C000002
  static constexpr uint32_t kRaiseTimeout = 0x20;      // 0x8C000001
  static constexpr uint32_t kRaiseDirect = 0x40;       // throw the code even with an agent
  static constexpr uint32_t kAcceptDependency = 0x80;  // a pending dependency instead of a wait
  static constexpr uint32_t kQueueOption = 0x100;      // carried for the data queue
  static constexpr uint32_t kSubRequest = 0x8000;      // built over a caller's frames
  static constexpr uint32_t kRaiseBits = 0x3F;
  // Failures other than end of stream and time-out: the convenience forms.
  static constexpr uint32_t kRaiseUsual = 0x0F;

  // Attachment kinds agreed between a caller and the socket that reads them.
  static constexpr int32_t kAttachNone = 0;
  static constexpr int32_t kAttachForkDestination = 3;  // the one destination of a fork
  // A CNetworkAddress: the sender of a datagram read, the destination of a
  // datagram write. Sockets between a caller and a datagram socket pass it on.
  static constexpr int32_t kAttachNetworkAddress = 5;
  static constexpr int32_t kAttachReferenceTime = 6;    // a CTimeValue reference time stamp
  static constexpr int32_t kAttachPumpSource = 7;       // the source socket of the writing pump

  // The sideband-target marker of the sub-request constructor that selects
  // the parent's sideband target.
  static CSidebandList* ParentSidebandTarget() { return reinterpret_cast<CSidebandList*>(1); }

  // A top-level request. A null sideband target selects the request's own
  // list. Result 1 (not set), transferred 0.
  CDataSocketRequest(const CFramePointer& frames, int64_t requested, int64_t position,
                     CSidebandList* sidebandTarget, CSocketDeadline deadline,
                     CCountedPtr<CAbstractControlAgent> agent, uint32_t flags,
                     int32_t attachmentKind = kAttachNone, void* attachment = nullptr)
      : agent(std::move(agent)) {
    SetFresh(frames, requested, position, sidebandTarget != nullptr ? sidebandTarget : &ownSideband,
             deadline, flags, attachmentKind, attachment);
  }

  // An agent lent to a record for its life instead of counted into it (see
  // CRequestAgent): the lender holds its own reference for longer than the
  // record lives (the request of the call that makes the record, or a
  // counted pointer the call was given by reference).
  struct CAgentLoan {
    explicit CAgentLoan(const CCountedPtr<CAbstractControlAgent>& lent) noexcept : agent(lent.Get()) {}
    CAbstractControlAgent* agent;
  };
  // The top-level constructor with a lent agent.
  CDataSocketRequest(const CFramePointer& frames, int64_t requested, int64_t position,
                     CSidebandList* sidebandTarget, CSocketDeadline deadline, CAgentLoan loan,
                     uint32_t flags, int32_t attachmentKind = kAttachNone, void* attachment = nullptr) {
    agent.Borrow(loan.agent);
    SetFresh(frames, requested, position, sidebandTarget != nullptr ? sidebandTarget : &ownSideband,
             deadline, flags, attachmentKind, attachment);
  }

  // A sub-request of parent over frames (parent itself is not linked):
  //   position  kCurPosition takes the parent's; still kCurPosition becomes
  //             kSeqPosition;
  //   count     kSeqPosition takes the parent's requested count;
  //   deadline  0 takes the parent's; agent null takes the parent's;
  //   sideband  null or the parent's own list select this request's own list
  //             (the latter filled with a copy of the parent's own entries);
  //             ParentSidebandTarget() selects the parent's target; any other
  //             list is used as it is;
  //   flags     the parent's without the raise bits and kSubRequest.
  // The parent's agent is borrowed, not counted: the parent outlives its
  // sub-requests and keeps its own reference meanwhile.
  CDataSocketRequest(CDataSocketRequest& parent, const CFramePointer& frames, int64_t count,
                     int64_t position, CSidebandList* sidebandTarget, int64_t deadline = 0,
                     CCountedPtr<CAbstractControlAgent> agent = nullptr)
      : agent(std::move(agent)) {
    if (this->agent == nullptr) this->agent.Borrow(parent.agent.Get());
    SetFresh(frames, count == kSeqPosition ? parent.requested : count,
             SubRequestPosition(parent, position), &ownSideband,
             deadline != 0 ? CSocketDeadline(deadline) : parent.deadline, SubRequestFlags(parent),
             kAttachNone, nullptr);
    if (sidebandTarget == ParentSidebandTarget()) {
      this->sidebandTarget = parent.sidebandTarget;
    } else if (sidebandTarget == &parent.ownSideband) {
      CopyOwnSideband(parent);
    } else if (sidebandTarget != nullptr) {
      this->sidebandTarget = sidebandTarget;
    }
  }

  // A record used for one transfer after another (a pump's per-chunk reads
  // and writes) is renewed instead of rebuilt: it then holds what the
  // constructor of the same arguments would have given it. Its agent
  // reference is kept while the agent stays the same (no count round trip).
  // What the end of a record releases must have been released first
  // (ReleaseHeld). Inlined: a renewal runs once per chunk, and a call for it
  // costs a plain chain several percent at one frame per chunk.
  //
  // As the top-level constructor with a non-null sideband target.
  [[gnu::always_inline]] void Renew(const CFramePointer& frames_, int64_t requested_,
                                    int64_t position_, CSidebandList* sidebandTarget_,
                                    CSocketDeadline deadline_,
                                    const CCountedPtr<CAbstractControlAgent>& agent_,
                                    uint32_t flags_) {
    KeepAgent(agent_);
    SetFresh(frames_, requested_, position_, sidebandTarget_, deadline_, flags_, kAttachNone,
             nullptr);
  }
  // As the sub-request constructor with position kCurPosition, deadline 0, no
  // agent and a sideband target that is none of the special choices (not
  // null, not the parent's own list, not ParentSidebandTarget()).
  [[gnu::always_inline]] void RenewSubRequest(const CDataSocketRequest& parent_,
                                              const CFramePointer& frames_, int64_t count_,
                                              CSidebandList* sidebandTarget_) {
    KeepAgent(parent_.agent);
    SetFresh(frames_, count_ == kSeqPosition ? parent_.requested : count_,
             SubRequestPosition(parent_, kCurPosition), sidebandTarget_, parent_.deadline,
             SubRequestFlags(parent_), kAttachNone, nullptr);
  }
  // Releases what the end of the record would (its pending dependency and
  // the entries of its own list), but its agent; nearly always nothing.
  void ReleaseHeld() {
    if (pendingDependency != nullptr) pendingDependency.Clear();
    if (!ownSideband.IsEmpty()) ownSideband.Clear();
  }

  CDataSocketRequest(const CDataSocketRequest&) = delete;
  CDataSocketRequest& operator=(const CDataSocketRequest&) = delete;
  // Releases the agent (unless borrowed), then the pending dependency, then
  // the own list.
  ~CDataSocketRequest() = default;

  // The code replaces the result when the result is 1, the code is negative
  // or force is set; a count >= 0 replaces transferred. Answers the result.
  UlqResult SetResult(UlqResult code, int64_t count, bool force = false) {
    if (result == kResultNotSet || code < 0 || force) result = code;
    if (count >= 0) transferred = count;
    return result;
  }
  // Folds sub back: count < 0 takes sub's transferred; sub's result (1 as 0)
  // and count go through SetResult; a pending dependency of sub is taken when
  // this request has none. Answers this request's result.
  UlqResult MergeSubRequest(const CDataSocketRequest& sub, int64_t count, bool force = false) {
    if (count < 0) count = sub.transferred;
    SetResult(sub.result == kResultNotSet ? kResultSuccess : sub.result, count, force);
    if (pendingDependency == nullptr && sub.pendingDependency != nullptr) {
      pendingDependency = sub.pendingDependency;
    }
    return result;
  }
  // Completes the request and answers transferred:
  //   a short transfer (requested > 0, transferred < requested, no failure)
  //   becomes 0x8C000002, or 0x8C000003 for a sub-request;
  //   with a parent, the own sideband moves to the parent's target (not for
  //   a sub-request) and the parent's transferred grows;
  //   a failure is handed to a parent without one and raised when its raise
  //   bit is set; otherwise the result becomes 0.
  int64_t Finish() {
    // Every transfer ends here; the common end (no parent, complete, no
    // failure) stays inline.
    if (parent == nullptr && result >= 0 && (requested <= 0 || transferred >= requested)) {
      result = kResultSuccess;
      return transferred;
    }
    return FinishSlow();
  }
  // SetResult(code, count) and Finish: how every socket operation ends.
  int64_t Complete(UlqResult code, int64_t count) {
    SetResult(code, count);
    return Finish();
  }
  // Raises code: nothing while an exception unwinds; through the agent's
  // ThrowAbortCode unless there is none or kRaiseDirect is set; else
  // ThrowIfFailed.
  void Raise(UlqResult code);

  // The pending-dependency field when kAcceptDependency is set, else null.
  CCountedPtr<CAbstractDependency>* GetPendingDependencySlot() {
    return (flags & kAcceptDependency) != 0 ? &pendingDependency : nullptr;
  }
  // Takes from's attachment when it is of the given kind.
  void PassOnAttachment(const CDataSocketRequest& from, int32_t kind) {
    if (from.attachmentKind != kind) return;
    attachmentKind = kind;
    attachment = from.attachment;
  }
  bool HasQueueOption() const { return (flags & kQueueOption) != 0; }
  bool IsSubRequest() const { return (flags & kSubRequest) != 0; }
  // The list of the frames' sideband; never null.
  CSidebandList& GetSideband() const { return *sidebandTarget; }

  // Fields, in the record's order. The fields a transfer sets are given
  // their fresh values in one place, SetFresh.
  CSidebandList ownSideband;
  CDataSocketRequest* parent;  // not owned
  CCountedPtr<CAbstractDependency> pendingDependency;
  int64_t transferred;
  int64_t position;
  UlqResult result;
  CSocketDeadline deadline;
  CRequestAgent agent;
  CSidebandList* sidebandTarget;  // not owned; may be &ownSideband
  int64_t requested;
  uint32_t flags;
  int32_t attachmentKind;
  void* attachment;  // not owned
  CFramePointer frames;

 private:
  // What a new record holds, whichever way it was made (the agent, the
  // pending dependency and the own list's entries aside): no parent, nothing
  // transferred, no result yet, the own list's base at 0.
  [[gnu::always_inline]] void SetFresh(const CFramePointer& frames_, int64_t requested_,
                                       int64_t position_, CSidebandList* sidebandTarget_,
                                       CSocketDeadline deadline_, uint32_t flags_,
                                       int32_t attachmentKind_, void* attachment_) {
    ownSideband.SetBasePosition(0);
    parent = nullptr;
    transferred = 0;
    position = position_;
    result = kResultNotSet;
    deadline = deadline_;
    sidebandTarget = sidebandTarget_;
    requested = requested_;
    flags = flags_;
    attachmentKind = attachmentKind_;
    attachment = attachment_;
    frames = frames_;
  }
  // A sub-request's position: kCurPosition takes the parent's, and a
  // position still current becomes sequential.
  static int64_t SubRequestPosition(const CDataSocketRequest& parent_, int64_t position_) {
    const int64_t p = position_ == kCurPosition ? parent_.position : position_;
    return p == kCurPosition ? kSeqPosition : p;
  }
  // A sub-request inherits no raise bits and is not marked as one.
  static uint32_t SubRequestFlags(const CDataSocketRequest& parent_) {
    return parent_.flags & ~(kRaiseBits | kSubRequest);
  }
  // A borrowed agent stays borrowed while it is the same: the renewals are
  // made over the parent the record was built on, or one it outlives.
  void KeepAgent(const CCountedPtr<CAbstractControlAgent>& agent_) {
    if (agent.Get() != agent_.Get()) agent = agent_;
  }

  // The rest of Finish: short transfers, a parent, failures.
  int64_t FinishSlow();
  // The sub-request constructor's copy of the parent's own entries.
  void CopyOwnSideband(const CDataSocketRequest& parent);
};
