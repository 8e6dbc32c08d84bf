#pragma once
// A byte stream in memory for the file socket tests: read and written at
// explicit positions (sequential transfers continue where the last one
// ended), with the sideband entries of writes kept at their byte positions
// and handed back by reads that cover them. It records the position of every
// transfer and can be told to cut a write short or to stop reading at a byte.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sockets/core/data_socket.h"
#include "sockets/core/socket_result.h"

namespace video_test {

class CByteStore : public CDataPullSocket, public CDataPushSocket {
 public:
  CByteStore() : CDataPullSocket(CDataTraits::Raw(1)), CDataPushSocket(CDataTraits::Raw(1)) {}

  std::vector<uint8_t> bytes;
  CSidebandList sideband;          // entries of writes at byte positions
  std::vector<int64_t> positions;  // of every transfer as asked
  int64_t writeLimit = -1;         // a write past this byte is cut short there
  int64_t readLimit = -1;          // the stream seems to end here for reads
  int32_t flushes = 0;
  int32_t finalFlushes = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    positions.push_back(r.position);
    const int64_t at = r.position == kSeqPosition ? mNext : r.position;
    int64_t n = r.requested;
    if (writeLimit >= 0) n = std::clamp<int64_t>(writeLimit - at, 0, n);
    if (at + n > static_cast<int64_t>(bytes.size())) bytes.resize(static_cast<size_t>(at + n));
    std::memcpy(bytes.data() + at, r.frames.data, static_cast<size_t>(n));
    for (const CSidebandListItem& e : r.GetSideband()) sideband.Insert(e.tag, e.position, e.band);
    mNext = at + n;
    return r.Complete(kResultSuccess, n);
  }
  int64_t DoRead(CDataSocketRequest& r) override {
    positions.push_back(r.position);
    const int64_t at = r.position == kSeqPosition ? mNext : r.position;
    int64_t end = static_cast<int64_t>(bytes.size());
    if (readLimit >= 0) end = std::min(end, readLimit);
    const int64_t n = std::clamp<int64_t>(end - at, 0, r.requested);
    if (n > 0) std::memcpy(r.frames.data, bytes.data() + at, static_cast<size_t>(n));
    for (const CSidebandListItem& e : sideband) {
      if (e.position >= at && e.position < at + n) r.GetSideband().Insert(e.tag, e.position, e.band);
    }
    mNext = at + n;
    return r.Complete(kResultSuccess, n);
  }
  int64_t DoGetLength() override {
    return readLimit >= 0 ? readLimit : static_cast<int64_t>(bytes.size());
  }
  int32_t DoFlush(bool complete) override {
    ++flushes;
    if (complete) ++finalFlushes;
    return kResultSuccess;
  }

 private:
  int64_t mNext = 0;
};

}  // namespace video_test
