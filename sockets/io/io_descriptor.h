#pragma once
// I/O descriptors: counted owners of an operating-system handle (a file
// descriptor here, a network socket in the network layer) that the file
// sockets read and write through and that multiplexed waits watch.
#include <cstdint>

#include "base/objects/counted_object.h"

class CStringBuilder;

class CAbstractIODescriptor : public virtual CCountedObject {
 public:
  // Whether the descriptor holds a usable handle.
  virtual bool IsValid() const = 0;
  // Appends the descriptor's text form; "<AbstractIODescriptor>" here.
  virtual void Print(CStringBuilder& text) const;
  // Gives the handle up (closing it when owned); nothing for an invalid one.
  virtual void Close() = 0;
};

using CAbstractIODescriptorPtr = CCountedPtr<CAbstractIODescriptor>;

class CPOSIXFileDescriptor;
using CPOSIXFileDescriptorPtr = CCountedPtr<CPOSIXFileDescriptor>;

// A C runtime file descriptor number; -1 is none.
class CPOSIXFileDescriptor : public CAbstractIODescriptor, public virtual CCountedObject {
 public:
  static constexpr int32_t kNone = -1;

  // Opens path with the open flags and permission mode, readers and writers
  // sharing the file; the descriptor owns the number. A failed open leaves
  // the number at -1.
  CPOSIXFileDescriptor(const char* path, int32_t flags, int32_t mode);
  CPOSIXFileDescriptor(int32_t number, bool owned) : mNumber(number), mOwned(owned) {}
  // Closes an owned valid number.
  ~CPOSIXFileDescriptor() override;
  CPOSIXFileDescriptor(const CPOSIXFileDescriptor&) = delete;
  CPOSIXFileDescriptor& operator=(const CPOSIXFileDescriptor&) = delete;

  // A new counted descriptor around a number somebody else owns.
  static CPOSIXFileDescriptorPtr Wrap(int32_t number);

  // number >= 0.
  bool IsValid() const override { return mNumber >= 0; }
  // "FD:" and the number, or "<Invalid>".
  void Print(CStringBuilder& text) const override;
  // The number becomes -1; an owned number is closed.
  void Close() override;

  // Hands an owned number over (the descriptor then holds -1); -1 and no
  // change when the number is not owned.
  int32_t Detach();

  int32_t GetNumber() const { return mNumber; }
  bool IsOwned() const { return mOwned; }

 private:
  int32_t mNumber;
  bool mOwned;
};

// The platform's calls behind the descriptor: open with sharing for readers
// and writers (-1 on failure), and close.
int32_t OpenSharedFileDescriptor(const char* path, int32_t flags, int32_t mode);
void CloseFileDescriptor(int32_t number);
