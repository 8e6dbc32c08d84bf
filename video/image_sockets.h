#pragma once
// Image sockets: the picture flavour of the data sockets. A pull, a push and
// a pump socket whose frames are pictures, each able to say which picture
// layout it produces or accepts (NegotiateSpec), and a forwarding variant of
// each that passes every call on to a target socket around the filter hooks
// (forward_protocol.h). Pipeline builders splice a filter in front of a
// socket with TryCombineWith, which a forward socket answers by taking the
// socket as its target.
//
//   CCountedPtr<CImageForwardPullSocket> filter(new MyFilter(source));
//   filter->Read(frames, 4, kSeqPosition, nullptr, deadline, agent);
//
// No locks: one thread drives a socket at a time.
#include <cstdint>

#include "media/image_traits.h"
#include "sockets/core/data_pump_socket.h"
#include "sockets/core/data_socket.h"

class CStringBuilder;

class CImagePullSocket : public CDataPullSocket {
 public:
  explicit CImagePullSocket(const CDataTraits& traits) : CDataPullSocket(traits) {}
  // The other socket's traits.
  explicit CImagePullSocket(const CDataSocket& other) : CDataPullSocket(other.GetTraits()) {}

  // "[ImagePull " fields "]".
  void Print(CStringBuilder& text) const override;
  // The layout this socket delivers; the base ignores wanted (may be null)
  // and answers the default traits.
  virtual CImageTraits NegotiateSpec(const CImageTraits* wanted);
  // Whether this socket absorbed other into itself; false in the base.
  virtual bool TryCombineWith(const CCountedPtr<CImagePullSocket>& other);
};
using CImagePullSocketPtr = CCountedPtr<CImagePullSocket>;

class CImagePushSocket : public CDataPushSocket {
 public:
  explicit CImagePushSocket(const CDataTraits& traits) : CDataPushSocket(traits) {}
  explicit CImagePushSocket(const CDataSocket& other) : CDataPushSocket(other.GetTraits()) {}

  // "[ImagePush " fields "]".
  void Print(CStringBuilder& text) const override;
  // The layout this socket accepts; default traits in the base.
  virtual CImageTraits NegotiateSpec(const CImageTraits* wanted);
  virtual bool TryCombineWith(const CCountedPtr<CImagePushSocket>& other);
};
using CImagePushSocketPtr = CCountedPtr<CImagePushSocket>;

// Moves one picture per chunk and releases the chunk's elements after each
// write.
class CImagePumpSocket : public CDataPumpSocket {
 public:
  // A null source throws E_POINTER, traits that differ 0x8C000004.
  CImagePumpSocket(const CDataPullSocketPtr& source, const CDataPushSocketPtr& target, Progress* progress,
                   const char* name)
      : CDataPumpSocket(source, target, 1, progress, true, name) {}

  // "[ImagePump " fields "]".
  void Print(CStringBuilder& text) const override;
};
using CImagePumpSocketPtr = CCountedPtr<CImagePumpSocket>;

class CImageForwardPullSocket : public CImagePullSocket {
 public:
  // A null target throws E_POINTER; the traits are the target's.
  explicit CImageForwardPullSocket(const CImagePullSocketPtr& target);

  // "Target: " target " " when there is one, then the base fields.
  void PrintFields(CStringBuilder& text) const override;
  // "[ImageForwardPull " fields "]".
  void Print(CStringBuilder& text) const override;
  // The target's answer; the default traits without a target.
  CImageTraits NegotiateSpec(const CImageTraits* wanted) override;
  // other becomes the target (null clears it); true.
  bool TryCombineWith(const CCountedPtr<CImagePullSocket>& other) override;
  virtual CImagePullSocketPtr& GetTarget() { return mTarget; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  // The target's length; -0x7FFFFFFF without a target.
  int64_t DoGetLength() override;

 private:
  CImagePullSocketPtr mTarget;
};

class CImageForwardPushSocket : public CImagePushSocket {
 public:
  explicit CImageForwardPushSocket(const CImagePushSocketPtr& target);

  void PrintFields(CStringBuilder& text) const override;
  // "[ImageForwardPush " fields "]".
  void Print(CStringBuilder& text) const override;
  CImageTraits NegotiateSpec(const CImageTraits* wanted) override;
  bool TryCombineWith(const CCountedPtr<CImagePushSocket>& other) override;
  virtual CImagePushSocketPtr& GetTarget() { return mTarget; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Flushes the target, ignores its answer and returns 0; 0x8C000005
  // without a target.
  int32_t DoFlush(bool complete) override;

 private:
  CImagePushSocketPtr mTarget;
};

// Runs its target pump's loop with itself as the hook socket, so that its
// filter hooks see every chunk.
class CImageForwardPumpSocket : public CImagePumpSocket {
 public:
  // Built over the target pump's source, target and progress, without a
  // name; a null target throws E_POINTER.
  explicit CImageForwardPumpSocket(const CImagePumpSocketPtr& target);

  void PrintFields(CStringBuilder& text) const override;
  // "[ImageForwardPump " fields "]".
  void Print(CStringBuilder& text) const override;
  // The target pump's DoPump with this socket as hook; 0x8C000005 without a
  // target.
  int64_t Pump(CDataSocketRequest& request, int64_t targetPosition) override;
  virtual CImagePumpSocketPtr& GetTarget() { return mTarget; }

 private:
  CImagePumpSocketPtr mTarget;
};

// The element tables of streams of counted CCountedObject and
// CRemoteVideoFrame pointers, made once at start-up so that every module
// finds the shared instances.
void ForceImageFrameOpsSingletons();
