#pragma once
// CSerialJoinDataPullSocket: several sources read one after another as one
// stream. Each source is a segment of the joined stream, placed after the
// ones before it; a read is split at the seams into reads of the sources,
// whose sideband comes back shifted into the joined stream's positions.
//
//   CCountedPtr<CSerialJoinDataPullSocket> join(new CSerialJoinDataPullSocket(traits));
//   join->InsertSource(intro, -1);
//   join->InsertSource(body, -1);
//   join->Read(frames, n, 0, &sideband, deadline, agent);
//
// Every source must know its length (it is taken when the layout is made).
#include <cstdint>

#include "sockets/core/data_socket.h"

class CSerialJoinDataPullSocket : public CDataPullSocket {
 public:
  struct Segment {
    CDataPullSocketPtr source;
    int64_t start = -1;  // in the joined stream
    int64_t length = -1;
  };

  explicit CSerialJoinDataPullSocket(const CDataTraits& traits) : CDataPullSocket(traits) {}
  ~CSerialJoinDataPullSocket() override;
  CSerialJoinDataPullSocket(const CSerialJoinDataPullSocket&) = delete;
  CSerialJoinDataPullSocket& operator=(const CSerialJoinDataPullSocket&) = delete;

  // Takes every source's length as its segment's and places the segments
  // one after another. An unknown length, or a total beyond the int64
  // range, raises 0x8C000004.
  virtual void UpdateLayout();
  virtual int32_t GetSourceCount() const { return mCount; }
  // The segment at index, or an empty holder for an index out of range.
  virtual Segment& GetSegment(int32_t index);
  // Inserts source before index (appends for an index below 0 or above the
  // count), then updates the layout. Other traits than the join's, or a
  // null source, raise 0x8C000004.
  virtual void InsertSource(const CDataPullSocketPtr& source, int32_t index);
  // Removes the source at index (nothing out of range), then updates the
  // layout.
  virtual void RemoveSourceAt(int32_t index);

  int64_t GetPosition() const { return mPosition; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  // The total length.
  int64_t DoGetLength() override { return mTotalLength; }

 private:
  Segment* mSegments = nullptr;
  int32_t mCount = 0;
  int32_t mCapacity = 0;
  int64_t mTotalLength = 0;
  int64_t mPosition = 0;
  Segment mNullSegment;
};

using CSerialJoinDataPullSocketPtr = CCountedPtr<CSerialJoinDataPullSocket>;
