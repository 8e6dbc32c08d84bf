#pragma once
// TAuxParFilterSocket (push): passes on only the writes that carry a given
// attachment (the request's attachment kind and pointer). Other writes do
// not reach the target: they are refused with 0x8C000004 when the filter
// rejects, else answered as fully written.
#include <cstdint>

#include "sockets/core/socket_result.h"
#include "sockets/filters/filter_socket.h"

template <class Base>
class TAuxParFilterSocket : public TFilterSocket<Base> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TAuxParFilterSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  // attachment is only compared, never dereferenced.
  TAuxParFilterSocket(const TargetPtr& target, const int32_t& attachmentKind,
                      const void* attachment, bool reject)
      : TFilterSocket<Base>(target),
        mAttachmentKind(attachmentKind),
        mAttachment(attachment),
        mReject(reject) {}

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override {
    if (request.attachmentKind == mAttachmentKind && request.attachment == mAttachment) {
      return Base::DoWrite(request);
    }
    if (mReject) {
      request.SetResult(kSocketParameterError, -1);
    } else {
      request.SetResult(kResultSuccess, request.requested);
    }
    return request.Finish();
  }

 private:
  int32_t mAttachmentKind;
  const void* mAttachment;
  bool mReject;
};

extern template class TAuxParFilterSocket<CDataForwardPushSocket>;
