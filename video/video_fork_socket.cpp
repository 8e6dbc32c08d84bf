/*
 * Sends writes and flushes to the data fork base and answers the negotiation from destination 0.
 * With no destinations, or a first one that is no video push socket, GetVideoDest gives null and
 * the video base class answers instead.
 */
#include "video/video_fork_socket.h"

CVideoForkSocket::CVideoForkSocket(const CRelayLoggerPtr& logger, bool blockIfNone)
    : CVideoPushSocket(logger), CDataForkSocket(MakeVideoFrameTraits(), blockIfNone) {}

CVideoForkSocket::~CVideoForkSocket() = default;

void CVideoForkSocket::Print(CStringBuilder& text) const { CVideoPushSocket::Print(text); }

CAbstractFrameConversionDest CVideoForkSocket::GetVideoPushDest(const CAbstractFrameConversionSource* offered) {
  CVideoPushSocketPtr first = GetVideoDest(0);
  if (first == nullptr) return CVideoPushSocket::GetVideoPushDest(offered);
  return first->GetVideoPushDest(offered);
}

CVideoPushSocketPtr CVideoForkSocket::GetVideoDest(int32_t index) {
  if (index < 0 || index >= GetDestinationCount()) return nullptr;
  // A copy: the list's slot may be replaced while the answer is in use.
  const CDataPushSocketPtr destination = GetDestination(index);
  return CVideoPushSocketPtr(dynamic_cast<CVideoPushSocket*>(destination.Get()));
}

int32_t CVideoForkSocket::AddVideoDest(const CVideoPushSocketPtr& destination) {
  AddDestination(CDataPushSocketPtr(destination.Get()));
  return GetDestinationCount();
}

// The qualification is needed: an unqualified DoWrite would call this override again without end.
// The same holds for DoFlush.
int64_t CVideoForkSocket::DoWrite(CDataSocketRequest& request) { return CDataForkSocket::DoWrite(request); }

int32_t CVideoForkSocket::DoFlush(bool complete) { return CDataForkSocket::DoFlush(complete); }
