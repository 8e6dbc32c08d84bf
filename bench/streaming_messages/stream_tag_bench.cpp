// The stream sample tag and the tagged-to-atom socket against memcpy of the
// same bytes.
//
//   BM_StreamTagWrite   one 'zpTg' tag (300 bytes, empty source tag) written
//                       through the registry into a CSerAtom; beside it the
//                       tag's 300 bytes copied with memcpy.
//   BM_StreamTagRead    the same atom read back into a new ZPTag; beside it
//                       the same memcpy.
//   BM_TaggedToAtom1MB  1 MiB of raw samples (unit 1) with a notification tag
//                       every 64 KiB written through TTaggedToAtomPushSocket
//                       into a sink that drops the atoms; beside it the
//                       1 MiB copied with memcpy.
//
// Counters: "ratio" = our time / memcpy time (1 would be as fast as memcpy).
// The reported time is ours alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "atoms/registry/counted_serialization.h"
#include "base/objects/signature_id.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/messages/stream_tag.h"
#include "streaming/messages/tagged_to_atom_push_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class CDropSink : public CDataPushSocket {
 public:
  CDropSink() : CDataPushSocket(MakeCountedAtomTraits()) {}
  int64_t atoms = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    atoms += r.requested;
    return r.Complete(kResultSuccess, r.requested);
  }
};

CCountedPtr<ZPTag> MakeTag() {
  CCountedPtr<ZPTag> tag;
  SafeNew(tag);
  tag->SetPTS(123456);
  tag->SetDTS(123000);
  return tag;
}

template <class Body>
void Compare(benchmark::State& state, size_t bytes, Body body) {
  std::vector<uint8_t> from(bytes, 7), to(bytes);
  Clock::duration ours{}, reference{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    body();
    const auto t1 = Clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    ours += t1 - t0;
    reference += t2 - t1;
    state.SetIterationTime(Seconds(t1 - t0));
  }
  state.counters["ratio"] = Seconds(ours) / Seconds(reference);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * static_cast<int64_t>(state.iterations()));
}

void BM_StreamTagWrite(benchmark::State& state) {
  const CCountedPtr<ZPTag> tag = MakeTag();
  CSerAtom atom;
  Compare(state, 300, [&] {
    SerializeCountedObject(atom, tag.Get(), true);
    benchmark::DoNotOptimize(atom.GetData());
  });
}
BENCHMARK(BM_StreamTagWrite)->UseManualTime();

void BM_StreamTagRead(benchmark::State& state) {
  const CCountedPtr<ZPTag> tag = MakeTag();
  CSerAtom atom;
  SerializeCountedObject(atom, tag.Get(), true);
  Compare(state, atom.GetTotalSize(), [&] {
    CCountedObjectPtr read = DeserializeCountedObject(atom.GetRef(), true);
    benchmark::DoNotOptimize(read.Get());
  });
}
BENCHMARK(BM_StreamTagRead)->UseManualTime();

void BM_TaggedToAtom1MB(benchmark::State& state) {
  constexpr int64_t kBytes = 1 << 20;
  constexpr int64_t kTagEvery = 64 << 10;
  CCountedPtr<CDropSink> sink;
  SafeNew(sink);
  CCountedPtr<CTaggedToAtomPushSocket> socket;
  CTaggedToAtomPushSocket::Create(socket, CDataPushSocketPtr(sink), CDataTraits::Raw(1));
  std::vector<uint8_t> samples(kBytes, 3);
  std::vector<CCountedPtr<CBitstreamTag>> tags;
  for (int64_t at = 0; at < kBytes; at += kTagEvery) {
    CCountedPtr<ZPNotificationTag> note;
    SafeNew(note, int32_t{0x600}, int64_t{at}, 0.0, 0.0, "tick", "");
    tags.emplace_back(note);
  }
  Compare(state, kBytes, [&] {
    CSidebandList sideband;
    for (size_t i = 0; i < tags.size(); ++i) sideband.Insert(tags[i], static_cast<int64_t>(i) * kTagEvery);
    CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), samples.data()), kBytes, kSeqPosition, &sideband,
                               CSocketDeadline::Forever(), nullptr, 0);
    benchmark::DoNotOptimize(socket->Write(request));
  });
}
BENCHMARK(BM_TaggedToAtom1MB)->UseManualTime();

}  // namespace
