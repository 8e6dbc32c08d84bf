/*
 * Compares each wanted position with mPosition, the frame at which the source stands, and treats a
 * difference as a jump. A jump costs one extra source read whose frames are dropped; then the
 * request itself goes to the source. mPosition has to follow what the source really delivered,
 * since the next read is judged by it.
 */
#include "audio/sockets/sound_stabilizer_socket.h"

#include <algorithm>

#include "base/objects/result.h"

CStabilizerSocket::CStabilizerSocket(const CSoundPullSocketPtr& source, int64_t leadIn)
    : CSoundPullSocket(source != nullptr ? source->GetSoundTraits() : CSoundTraits()),
      mSource(source),
      mScratch(GetTraits()),
      mLeadIn(leadIn) {
  if (source == nullptr) ThrowIfFailed(kSocketStateError);
  if (leadIn < 0) ThrowIfFailed(kSocketParameterError);
}

int64_t CStabilizerSocket::DoRead(CDataSocketRequest& request) {
  const int64_t wanted = request.position;
  if (wanted != kSeqPosition && wanted != mPosition) {
    // With a lead-in of 1000, a jump to 5000 reads 4000 to 4999 first; a jump to 100 is cut at the
    // start and reads only 0 to 99.
    const int64_t start = std::max<int64_t>(wanted - mLeadIn, 0);
    const int64_t count = wanted - start;
    if (count > 0) {
      CFramePointer into = request.frames;
      if (request.requested < count) {
        if (mScratch.count < count) {
          const CFramePointer model(GetTraits(), nullptr);
          const UlqResult resized = mScratch.Resize(mLeadIn, false, &model, false);
          if (resized < 0) {
            request.SetResult(resized, 0);
            request.SetResult(kResultSuccess, 0);
            return request.Finish();
          }
        }
        // A request without frame storage reads the lead-in the same way.
        if (mScratch.data != nullptr) into = mScratch;
      }
      CSidebandList dropped;
      CDataSocketRequest sub(request, into, count, start, &dropped);
      const int64_t got = mSource->Read(sub);
      dropped.Clear();
      // A short lead-in leaves the source before the wanted frame, so a retry at that position
      // counts as a jump again.
      mPosition = start + std::max<int64_t>(got, 0);
      if (request.MergeSubRequest(sub, 0) < 0) {
        request.SetResult(kResultSuccess, 0);
        return request.Finish();
      }
    }
    // The wanted frames come next whether or not a lead-in was read.
    mPosition = wanted;
  }
  const int64_t got = mSource->Read(request);
  if (got > 0) mPosition += got;
  return got;
}
