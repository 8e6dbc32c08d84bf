#pragma once
// Sockets over operating-system file descriptors (CPOSIXFileDescriptor):
//
//   CDataFilePullSocket   reads its descriptor
//   CDataFilePushSocket   writes its descriptor
//   CDataFileSocket       both, through one descriptor or two
//
// Frames are raw elements of the traits' unit size; an explicit position
// moves the descriptor's offset to position x unit size bytes first. A read
// that ends inside a frame delivers the whole frames and leaves the offset
// at the end of the last of them. Without a valid descriptor every transfer
// completes with 0x8C000004.
#include <cstdint>

#include "sockets/core/data_socket.h"
#include "sockets/io/io_descriptor.h"

class CDataFilePullSocket : public CDataPullSocket {
 public:
  // A unit size below 1 raises 0x8C000004.
  CDataFilePullSocket(const CDataTraits& traits, CAbstractIODescriptorPtr descriptor);

  // "[FilePull " descriptor "]".
  void Print(CStringBuilder& text) const override;
  const CAbstractIODescriptorPtr& GetPullDescriptor() const { return mDescriptor; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  // The length in whole frames, the offset left as it was; 0 without a
  // valid descriptor, kSeqPosition when the offset cannot be told.
  int64_t DoGetLength() override;

 private:
  CAbstractIODescriptorPtr mDescriptor;
};

class CDataFilePushSocket : public CDataPushSocket {
 public:
  // A unit size below 1 raises 0x8C000004.
  CDataFilePushSocket(const CDataTraits& traits, CAbstractIODescriptorPtr descriptor);
  // Flushes (complete) before the descriptor is released.
  ~CDataFilePushSocket() override;

  // "[FilePush " descriptor "]".
  void Print(CStringBuilder& text) const override;
  const CAbstractIODescriptorPtr& GetPushDescriptor() const { return mDescriptor; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Nothing is held back: 0.
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  CAbstractIODescriptorPtr mDescriptor;
};

class CDataFileSocket : public CDataFilePullSocket, public CDataFilePushSocket {
 public:
  // pull and push may be one and the same descriptor.
  CDataFileSocket(const CDataTraits& traits, CAbstractIODescriptorPtr pull,
                  CAbstractIODescriptorPtr push);

  // "[File" then "Pull:[" pull "] Push:[" push "]" when both are set and
  // differ, else the one descriptor; then "]".
  void Print(CStringBuilder& text) const override;
  const CDataTraits& GetTraits() const { return CDataFilePullSocket::GetTraits(); }
};
