#include "sockets/filters/data_re_randomizer_socket.h"

int64_t CDataReRandomizerPullSocket::DoRead(CDataSocketRequest& request) {
  if (request.position != kSeqPosition) mPosition = request.position;
  CDataSocketRequest sub(request, request.frames, request.requested, mPosition,
                         CDataSocketRequest::ParentSidebandTarget());
  mPosition += CDataForwardPullSocket::DoRead(sub);
  request.MergeSubRequest(sub, -1);
  return request.Finish();
}

int64_t CDataReRandomizerPushSocket::DoWrite(CDataSocketRequest& request) {
  if (request.position != kSeqPosition) mPosition = request.position;
  CDataSocketRequest sub(request, request.frames, request.requested, mPosition,
                         CDataSocketRequest::ParentSidebandTarget());
  sub.flags |= CDataSocketRequest::kSubRequest;
  mPosition += CDataForwardPushSocket::DoWrite(sub);
  request.MergeSubRequest(sub, -1);
  return request.Finish();
}
