#include "sockets/io/io_descriptor.h"

#include "base/text/string_builder.h"

void CAbstractIODescriptor::Print(CStringBuilder& text) const { text << "<AbstractIODescriptor>"; }

CPOSIXFileDescriptor::CPOSIXFileDescriptor(const char* path, int32_t flags, int32_t mode)
    : mNumber(path != nullptr ? OpenSharedFileDescriptor(path, flags, mode) : kNone),
      mOwned(true) {
  if (mNumber < 0) mNumber = kNone;
}

CPOSIXFileDescriptor::~CPOSIXFileDescriptor() {
  if (mOwned && mNumber >= 0) CloseFileDescriptor(mNumber);
}

CPOSIXFileDescriptorPtr CPOSIXFileDescriptor::Wrap(int32_t number) {
  return CPOSIXFileDescriptorPtr(new CPOSIXFileDescriptor(number, false));
}

void CPOSIXFileDescriptor::Print(CStringBuilder& text) const {
  text << "FD:";
  if (IsValid()) {
    text << mNumber;
  } else {
    text << "<Invalid>";
  }
}

void CPOSIXFileDescriptor::Close() {
  if (mNumber < 0) return;
  const int32_t number = mNumber;
  mNumber = kNone;
  if (mOwned) CloseFileDescriptor(number);
}

int32_t CPOSIXFileDescriptor::Detach() {
  if (!mOwned) return kNone;
  const int32_t number = mNumber;
  mNumber = kNone;
  return number;
}
