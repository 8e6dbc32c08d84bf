#pragma once
// Fakes for streams of CSoundBuffer pointers: a target that keeps every
// buffer written to it with the position it came at, a source that hands out
// a list of buffers, and a buffer of int16 or float samples with tags.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "audio/sockets/sound_buffer.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "sockets/testing/test_sockets.h"

namespace sound_test {

// Interleaved 16-bit stereo: frame i holds {i, -i}.
inline std::vector<int16_t> StereoRamp(int64_t from, int64_t frames) {
  std::vector<int16_t> out;
  for (int64_t i = from; i < from + frames; ++i) {
    out.push_back(static_cast<int16_t>(i));
    out.push_back(static_cast<int16_t>(-i));
  }
  return out;
}

// Keeps every buffer written to it with the position it was written at.
class CSoundBufferSink : public CDataPushSocket {
 public:
  CSoundBufferSink() : CDataPushSocket(CSoundBuffer::GetDataTraits()) {}

  std::vector<std::pair<int64_t, CSoundBufferPtr>> buffers;
  int32_t flushes = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    auto* const* slots = reinterpret_cast<CSoundBuffer* const*>(r.frames.data);
    for (int64_t i = 0; i < r.requested; ++i) buffers.emplace_back(r.position, CSoundBufferPtr(slots[i]));
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override {
    ++flushes;
    return kResultSuccess;
  }
};

// Hands out the given buffers, one element each, in order; then ends.
class CSoundBufferSource : public CDataPullSocket {
 public:
  explicit CSoundBufferSource(std::vector<CSoundBufferPtr> list,
                              CDataTraits traits = CSoundBuffer::GetDataTraits())
      : CDataPullSocket(traits), list(std::move(list)) {}

  std::vector<CSoundBufferPtr> list;
  size_t next = 0;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    int64_t n = 0;
    for (; n < r.requested && next < list.size(); ++n) {
      CFramePointer at = r.frames;
      r.frames.traits.GetOps().SetObject(at.Advance(n), CCountedObjectPtr(list[next++].Get()));
    }
    return r.Complete(kResultSuccess, n);
  }
};

// A buffer of the given samples (interleaved, traits.mChannelCount per
// frame) with tags {position, id} and a stream position.
template <class T>
CSoundBufferPtr SoundBufferOf(const CSoundTraits& traits, std::vector<T> samples,
                              const socket_test::Entries& tags = {},
                              int64_t position = kSeqPosition) {
  CSidebandList sideband;
  for (const auto& [at, id] : tags) sideband.Insert(socket_test::Tag(id), at);
  const int64_t frames = static_cast<int64_t>(samples.size()) / traits.mChannelCount;
  CSoundBufferPtr buffer(new CSoundBuffer(
      traits, frames,
      CFramePointer(SoundDataTraits(traits), reinterpret_cast<uint8_t*>(samples.data())), 0,
      &sideband));
  buffer->SetPosition(position);
  return buffer;
}

// The samples a buffer holds, as T.
template <class T>
std::vector<T> SamplesOf(const CSoundBuffer& buffer) {
  const CFramePointer data = buffer.GetData();
  const size_t bytes = static_cast<size_t>(buffer.GetDataLength()) * data.traits.unitSize;
  std::vector<T> out(bytes / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), data.data, out.size() * sizeof(T));
  return out;
}

}  // namespace sound_test
