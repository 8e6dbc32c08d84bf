#pragma once
// Data sockets: the ends of streams of frames.
//
//   CDataPullSocket   hands frames to whoever reads it (Read -> DoRead)
//   CDataPushSocket   takes frames from whoever writes it (Write -> DoWrite)
//   CDataForwardPullSocket / CDataForwardPushSocket
//                     sit in front of a target socket, pass every request on
//                     and call the filter hooks around the transfer
//
// Every call carries one CDataSocketRequest and returns the number of frames
// moved, which the request also holds. Filters derive from the forward
// sockets and override hooks:
//
//   BeginTransfer     may refuse a request by storing a failure in it
//   InputTransferred  sees the request after its frames arrived (pull) or
//                     before anything happens (push)
//   ProcessTransfer   works in place on a sub-request over exactly the frames
//                     in transit and answers how many it processed
//   EndTransfer       sees the final count
//   AbortTransfer     is told when an exception leaves the transfer
//
// Sockets take no locks; one reader or writer uses a socket at a time.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "media/frame_ops.h"
#include "sockets/core/data_socket_request.h"

class CStringBuilder;
class CDataPumpSocket;
class CDataPushSocket;

class CDataSocket : public virtual CCountedObject, public CDataTraits {
 public:
  // How a pump socket reports to the operation that drives it.
  class Progress {
   public:
    virtual ~Progress();
    // Before every refill of the pump's buffer: the driving operation's
    // abort checkpoint. Nothing in the base.
    virtual void PumpIteration();
    // After every write to the pump's target.
    virtual void FramesWritten(int64_t count) = 0;
    // A statistics text for the operation's log (the pump never calls it).
    virtual void RelayStats(const char* text);
  };

  explicit CDataSocket(const CDataTraits& traits) : CDataTraits(traits) {}

  const CDataTraits& GetTraits() const { return *this; }

  // "Type:" class name, " ", the traits, "  Addr:" address.
  virtual void PrintFields(CStringBuilder& text) const;
  // "[Socket " fields "]".
  virtual void Print(CStringBuilder& text) const;
  virtual void BeginTransfer(CDataSocketRequest& request);
  virtual void InputTransferred(CDataSocketRequest& request);
  // Completes the sub-request with all its requested frames.
  virtual int64_t ProcessTransfer(CDataSocketRequest& sub);
  virtual void EndTransfer(CDataSocketRequest& request, int64_t count);
  virtual void AbortTransfer(CDataSocketRequest& request);

 protected:
  // "Target: " target's Print " " when target is set: the print form of
  // sockets that sit in front of another.
  static void PrintTarget(CStringBuilder& text, const CDataSocket* target);
};

class CDataPullSocket : public CDataSocket {
 public:
  explicit CDataPullSocket(const CDataTraits& traits) : CDataSocket(traits) {}

  // "[Pull " fields "]".
  void Print(CStringBuilder& text) const override;
  // Empties the request's sideband target, then DoRead.
  virtual int64_t Read(CDataSocketRequest& request);
  // DoGetLength: the frames the stream holds, kSeqPosition when unknown.
  virtual int64_t GetLength();
  // A pump socket with this socket as source (option: clear after write);
  // null when it cannot be made. flag is for derived sockets.
  virtual CCountedPtr<CDataPumpSocket> MakePumpSocket(const CCountedPtr<CDataPushSocket>& target,
                                                      int64_t maxChunk, Progress* progress,
                                                      int32_t option, const char* name,
                                                      bool flag);
  // Makes a pump and runs it once; without a pump the request completes
  // with 0x8C000005.
  virtual int64_t PumpTo(const CCountedPtr<CDataPushSocket>& target, CDataSocketRequest& request,
                         int64_t targetPosition, int64_t maxChunk, Progress* progress,
                         int32_t option, const char* name);

  // Reads count frames at position into frames with raise flags 0x0F; a null
  // sideband list selects the request's own.
  int64_t Read(const CFramePointer& frames, int64_t count, int64_t position,
               CSidebandList* sideband, CSocketDeadline deadline,
               const CCountedPtr<CAbstractControlAgent>& agent);

 protected:
  // Completes with E_NOTIMPL and 0 frames.
  virtual int64_t DoRead(CDataSocketRequest& request);
  // kSeqPosition: length unknown.
  virtual int64_t DoGetLength();

 private:
  // Read with a sideband target that holds entries: the clear, then DoRead.
  int64_t ClearSidebandAndRead(CDataSocketRequest& request);
};

class CDataPushSocket : public CDataSocket {
 public:
  explicit CDataPushSocket(const CDataTraits& traits) : CDataSocket(traits) {}

  // "[Push " fields "]".
  void Print(CStringBuilder& text) const override;
  virtual int64_t Write(CDataSocketRequest& request);
  // complete asks derived sockets to write out partial buffers or wait for
  // pending work; a pump passes false after each run.
  virtual int32_t Flush(bool complete);

  // Writes count frames at position from frames with raise flags 0x0F; a
  // null sideband list selects the request's own (empty) one.
  int64_t Write(const CFramePointer& frames, int64_t count, int64_t position,
                CSidebandList* sideband, CSocketDeadline deadline,
                const CCountedPtr<CAbstractControlAgent>& agent);

 protected:
  // Completes with E_NOTIMPL and 0 frames.
  virtual int64_t DoWrite(CDataSocketRequest& request);
  // E_NOTIMPL.
  virtual int32_t DoFlush(bool complete);
};

using CDataPullSocketPtr = CCountedPtr<CDataPullSocket>;
using CDataPushSocketPtr = CCountedPtr<CDataPushSocket>;

// Reads from its target, then lets the hooks see and work on the frames.
class CDataForwardPullSocket : public CDataPullSocket {
 public:
  // Copies the target's traits; a null target throws E_POINTER.
  explicit CDataForwardPullSocket(const CDataPullSocketPtr& target);

  // "Target: " target " " before the base fields.
  void PrintFields(CStringBuilder& text) const override;
  // "[ForwardPull " fields "]".
  void Print(CStringBuilder& text) const override;
  virtual CDataPullSocketPtr& GetTarget() { return mTarget; }

  // socket when it is exactly this class, else null. Such a socket adds
  // nothing to a fresh read (no result yet) but its target's own read, so a
  // caller that reads the same socket chunk after chunk may test it once and
  // then read GetPassThroughTarget() instead, as long as that is not null
  // (without a target the socket fails the read itself).
  static CDataForwardPullSocket* AsPassThrough(CDataPullSocket* socket);
  // The target (GetTarget of this class, without the virtual call); the
  // reference stays valid while this socket lives.
  const CDataPullSocketPtr& GetPassThroughTarget() const { return mTarget; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  // The target's length; kSeqPosition without a target.
  int64_t DoGetLength() override;

 private:
  // DoRead of a derived class: the target's read between the hooks.
  int64_t ReadThroughHooks(CDataSocketRequest& request);

  CDataPullSocketPtr mTarget;
};

// Lets the hooks see and work on the frames, then writes them to its target.
class CDataForwardPushSocket : public CDataPushSocket {
 public:
  // Copies the target's traits; a null target throws E_POINTER.
  explicit CDataForwardPushSocket(const CDataPushSocketPtr& target);

  void PrintFields(CStringBuilder& text) const override;
  // "[ForwardPush " fields "]".
  void Print(CStringBuilder& text) const override;
  virtual CDataPushSocketPtr& GetTarget() { return mTarget; }

  // As CDataForwardPullSocket's, for fresh writes.
  static CDataForwardPushSocket* AsPassThrough(CDataPushSocket* socket);
  const CDataPushSocketPtr& GetPassThroughTarget() const { return mTarget; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Flushes the target and answers 0 (the target's answer is not passed
  // on); 0x8C000005 without a target.
  int32_t DoFlush(bool complete) override;

 private:
  // DoWrite of a derived class: the hooks, then the target's write.
  int64_t WriteThroughHooks(CDataSocketRequest& request);

  CDataPushSocketPtr mTarget;
};

// Delivers cleared frames; its length is given.
class CDataZeroPullSocket : public CDataPullSocket {
 public:
  CDataZeroPullSocket(const CDataTraits& traits, int64_t length)
      : CDataPullSocket(traits), mLength(length) {}

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return mLength; }

 private:
  int64_t mLength;
};

// Takes every frame and drops it.
class CDataTossSocket : public CDataPushSocket {
 public:
  explicit CDataTossSocket(const CDataTraits& traits) : CDataPushSocket(traits) {}

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool) override { return kResultSuccess; }
};
