#pragma once
// Sound forward sockets: the base of every sound filter. Each holds a
// target of its own kind and passes calls on to it with the filter hooks of
// CDataSocket around the transfer:
//   pull  the target's Read, then InputTransferred and ProcessTransfer on a
//         sub-request over the delivered frames;
//   push  InputTransferred and ProcessTransfer before the target's Write,
//         which a failing ProcessTransfer prevents;
//   pump  the target pump's loop with this socket as its hook socket.
// Every operation reaches the target through the virtual GetTarget.
#include "audio/sockets/sound_socket.h"

class CSoundForwardPullSocket : public CSoundPullSocket {
 public:
  // The target's traits; a null target throws E_POINTER.
  explicit CSoundForwardPullSocket(const CSoundPullSocketPtr& target);
  // Traits of its own; the target may be empty.
  CSoundForwardPullSocket(const CSoundPullSocketPtr& target, const CSoundTraits& traits);

  // "Target: " target " " before the base fields.
  void PrintFields(CStringBuilder& text) const override;
  // "[SoundForwardPull " fields "]".
  void Print(CStringBuilder& text) const override;
  // An empty source: false. Otherwise it becomes the target and its sound
  // traits are adopted through the setters.
  bool ReplaceSource(const CSoundPullSocketPtr& source) override;
  virtual CSoundPullSocketPtr& GetTarget() { return mTarget; }
  const CSoundPullSocketPtr& GetTarget() const { return mTarget; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;
  // Replaces the target and nothing else.
  void AssignTarget(const CSoundPullSocketPtr& target) { mTarget = target; }

 private:
  CSoundPullSocketPtr mTarget;
};

class CSoundForwardPushSocket : public CSoundPushSocket {
 public:
  explicit CSoundForwardPushSocket(const CSoundPushSocketPtr& target);
  CSoundForwardPushSocket(const CSoundPushSocketPtr& target, const CSoundTraits& traits);

  void PrintFields(CStringBuilder& text) const override;
  // "[SoundForwardPush " fields "]".
  void Print(CStringBuilder& text) const override;
  bool ReplaceTarget(const CSoundPushSocketPtr& target) override;
  virtual CSoundPushSocketPtr& GetTarget() { return mTarget; }
  const CSoundPushSocketPtr& GetTarget() const { return mTarget; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // The target's Flush, whose answer is dropped: 0; 0x8C000005 without one.
  int32_t DoFlush(bool complete) override;
  void AssignTarget(const CSoundPushSocketPtr& target) { mTarget = target; }

 private:
  CSoundPushSocketPtr mTarget;
};

class CSoundForwardPumpSocket : public CSoundPumpSocket {
 public:
  // The own pump part is built over the target pump's source and target
  // (each only when it is a sound socket), so a target pump whose source is
  // no sound pull socket throws E_POINTER.
  explicit CSoundForwardPumpSocket(const CDataPumpSocketPtr& target);

  void PrintFields(CStringBuilder& text) const override;
  // "[SoundForwardPump " fields "]".
  void Print(CStringBuilder& text) const override;
  int64_t Pump(CDataSocketRequest& request, int64_t targetPosition) override;
  virtual CDataPumpSocketPtr& GetTarget() { return mTargetPump; }

 private:
  CDataPumpSocketPtr mTargetPump;
};
