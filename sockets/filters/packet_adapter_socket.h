#pragma once
// TPacketAdapterSocket (pull): reads a source that hands out whole packets
// (a datagram socket gives one datagram per read) one packet at a time into
// a packet buffer, and serves sequential reads of any size from it:
//
//   TPacketAdapterSocket<CDataForwardPullSocket> adapter(datagrams, 1500, 0);
//   adapter.Read(frames, 512, ...);   // fetches one packet, returns 512
//   adapter.Read(frames, 512, ...);   // served from the same packet
//
// A packet read that completes partially (0x8C000007) or short is served as
// far as it goes and the next packet is read after it; a packet read that
// fails ends the request with its failure and the frames served so far, one
// that brings nothing ends it short. Tags of a packet reach the caller at the
// position of their frame.
//
// Set to serve one packet a read, a read never takes frames from two
// packets: it ends short at the end of its packet, so a caller that asks for
// at least a packet's size gets exactly one packet (one datagram) a read and
// sees where every packet ends.
#include <algorithm>
#include <cstdint>

#include "sockets/core/socket_result.h"
#include "sockets/filters/filter_socket.h"

template <class Base>
class TPacketAdapterSocket : public TFilterSocket<Base> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TPacketAdapterSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  // packetSize frames per packet (at least 1, else 0x8C000004); the source
  // is read from sourceStart on, or sequentially for kSeqPosition (tag
  // positions are then left as the source gives them). Allocation failure
  // throws E_OUTOFMEMORY.
  TPacketAdapterSocket(const TargetPtr& target, int64_t packetSize, int64_t sourceStart)
      : TFilterSocket<Base>(target), mSourcePosition(sourceStart) {
    if (packetSize <= 0) ThrowIfFailed(kSocketParameterError);
    CFrameArray::Allocate(mPacket, CFramePointer(this->GetTraits(), nullptr), packetSize, true);
  }

  int64_t GetPacketSize() const { return mPacket.count; }
  // Frames of the current packet not yet handed out.
  int64_t GetBufferedCount() const { return mFill - mReadOffset; }

  void SetOnePacketPerRead(bool onePacket) { mOnePacket = onePacket; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    if (request.position != kSeqPosition) mOwnPosition = request.position;
    CSidebandList& sideband = request.GetSideband();
    sideband.Clear();
    int64_t n = 0;
    while (n < request.requested) {
      if (mReadOffset >= mFill && ((mOnePacket && n > 0) || !ReadPacket(request))) break;
      const int64_t k = std::min(request.requested - n, mFill - mReadOffset);
      CFramePointer to = request.frames;
      to.Advance(n);
      CFramePointer from = mPacket;
      from.Advance(mReadOffset);
      to.Copy(from, k);
      if (!mPacketSideband.IsEmpty()) {
        CSidebandList served = mPacketSideband.CopyRange(mReadOffset, mReadOffset + k);
        served.TransformPositions(SaturatedClockDifference(mOwnPosition, mReadOffset), 1.0);
        sideband.MoveAll(served);
      }
      mOwnPosition = SaturatedClockAdd(mOwnPosition, k);
      mReadOffset += k;
      n += k;
    }
    request.SetResult(kResultSuccess, n);
    return request.Finish();
  }

 private:
  // Reads the next packet; false when the request must end (a failure, or a
  // packet that brought nothing).
  bool ReadPacket(CDataSocketRequest& request) {
    mReadOffset = mFill = 0;
    mPacketSideband.Clear();
    CDataSocketRequest sub(request, mPacket, mPacket.count, mSourcePosition, &mPacketSideband);
    // A datagram source hands the sender's address to the caller.
    sub.PassOnAttachment(request, CDataSocketRequest::kAttachNetworkAddress);
    mFill = std::clamp<int64_t>(Base::DoRead(sub), 0, mPacket.count);
    if (sub.position != kSeqPosition) {
      // Packet-relative tag positions.
      mPacketSideband.TransformPositions(SaturatedClockDifference(0, sub.position), 1.0);
      if (mSourcePosition != kCurPosition) mSourcePosition = SaturatedClockAdd(sub.position, mFill);
    }
    // A packet that came partially, or shorter than the buffer, is served as
    // far as it goes; the caller's request ends short only by its own count.
    if (sub.result != kSocketPartial && sub.result != kSocketEndOfStream &&
        request.MergeSubRequest(sub, 0, false) < 0) {
      return false;
    }
    return mFill > 0;
  }

  int64_t mSourcePosition;
  int64_t mOwnPosition = 0;
  CFrameArray mPacket;
  // Tags of the current packet, at packet-relative positions unless the
  // source is read sequentially.
  CSidebandList mPacketSideband;
  int64_t mReadOffset = 0;
  int64_t mFill = 0;
  bool mOnePacket = false;  // a read ends at the end of its packet
};

extern template class TPacketAdapterSocket<CDataForwardPullSocket>;
