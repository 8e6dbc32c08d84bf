// A received stream's road from atoms to a destination, against the bare pipe.
//
//   BM_EncapsulatedPipe/<payload>  256 samples, each a stream tag atom
//        ('zpTg' wrapping a PTS tag) and an 'aDat' atom of payload bytes,
//        as the endpoint hands them over: written in one request into the
//        atom socket, which writes tagged samples into a CDataPipe; then
//        read out one sample per read and written through the
//        de-encapsulation socket into a sink. Beside it the same payloads
//        written straight into a bare CDataPipe and read out into the sink.
//
// Counters: "ratio" = our time / the bare pipe's time; bytes_per_second is
// our payload rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "atoms/serializers/tag_serialization.h"
#include "sockets/queues/data_pipe.h"
#include "streaming/messages/stream_tag.h"
#include "streaming/receive/atom_to_tagged_push_socket.h"

namespace encapsulation_bench {

using BenchClock = std::chrono::steady_clock;
constexpr int64_t kSamples = 256;

double ElapsedSeconds(BenchClock::duration d) { return std::chrono::duration<double>(d).count(); }

class CCountingSink : public CDataPushSocket {
 public:
  CCountingSink() : CDataPushSocket(CDataTraits::Raw(1)) {}
  int64_t frames = 0;
  int64_t tags = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    frames += r.requested;
    tags += r.GetSideband().GetCount();
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

// Reads kSamples samples of payload bytes from the pipe into target.
void Drain(CDataPipe& pipe, CDataPushSocket& target, std::vector<uint8_t>& buffer) {
  const CFramePointer frames(CDataTraits::Raw(1), buffer.data());
  for (int64_t i = 0; i < kSamples; ++i) {
    CSidebandList tags;
    CDataSocketRequest read(frames, static_cast<int64_t>(buffer.size()), kSeqPosition, &tags, CSocketDeadline(),
                            nullptr, 0);
    const int64_t n = pipe.GetInputSocket()->Read(read);
    CDataSocketRequest write(frames, n, kSeqPosition, &tags, CSocketDeadline(), nullptr, 0);
    target.Write(write);
  }
}

void BM_EncapsulatedPipe(benchmark::State& state) {
  RegisterTagSerializations();
  ZPRegisterTagClasses();
  const int64_t payload = state.range(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(payload), 0x5A);
  std::vector<CCountedPtr<CCountedAtom>> atoms;
  for (int64_t i = 0; i < kSamples; ++i) {
    CCountedPtr<CBitstreamTag> orig(new CBitstreamTagPTS(i * 3000, 0, i, -1, -1, 90000, nullptr));
    CCountedPtr<ZPTag> tag(new ZPTag(i * 3000, -1, orig));
    CSerAtom storage;
    SerializeCountedObject(storage, tag.Get(), true);
    CCountedPtr<CCountedAtom> tagAtom;
    SafeNew(tagAtom, std::move(storage));
    atoms.push_back(tagAtom);
    CCountedPtr<CCountedAtom> data;
    MakeCountedAtom(data, MakeAtomCode("aDat"), static_cast<uint32_t>(payload));
    std::memcpy(data->GetPayload(), bytes.data(), bytes.size());
    atoms.push_back(data);
  }
  std::vector<CCountedAtom*> slots;
  for (const auto& atom : atoms) slots.push_back(atom.Get());

  CCountedPtr<CCountingSink> sink(new CCountingSink());
  CCountedPtr<ZPConsumerDeencapSocket> deencap(new ZPConsumerDeencapSocket(CDataPushSocketPtr(sink.Get()), nullptr));
  CCountedPtr<CDataPipe> pipe(new CDataPipe(CDataTraits::Raw(1)));
  CCountedPtr<CAtomToTaggedPushSocket> head(new CAtomToTaggedPushSocket(
      CDataPushSocketPtr(pipe->GetOutputSocket().Get()), 0, nullptr, false, nullptr));
  CCountedPtr<CCountingSink> plainSink(new CCountingSink());
  CCountedPtr<CDataPipe> plainPipe(new CDataPipe(CDataTraits::Raw(1)));
  std::vector<uint8_t> buffer(static_cast<size_t>(payload));

  BenchClock::duration ours{}, plain{};
  for (auto _ : state) {
    const auto t0 = BenchClock::now();
    CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(slots.data())),
                               static_cast<int64_t>(slots.size()), kSeqPosition, nullptr, CSocketDeadline(), nullptr,
                               0);
    head->Write(request);
    Drain(*pipe, *deencap, buffer);
    const auto t1 = BenchClock::now();
    for (int64_t i = 0; i < kSamples; ++i) {
      plainPipe->GetOutputSocket()->Write(CFramePointer(CDataTraits::Raw(1), bytes.data()), payload, kSeqPosition,
                                          nullptr, CSocketDeadline(), nullptr);
    }
    Drain(*plainPipe, *plainSink, buffer);
    const auto t2 = BenchClock::now();
    ours += t1 - t0;
    plain += t2 - t1;
    state.SetIterationTime(ElapsedSeconds(t1 - t0));
  }
  if (sink->frames != plainSink->frames || sink->tags != kSamples * static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("the two roads delivered different streams");
  }
  state.counters["ratio"] = ElapsedSeconds(ours) / ElapsedSeconds(plain);
  state.SetBytesProcessed(kSamples * payload * static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EncapsulatedPipe)->Arg(64)->Arg(1500)->Arg(16384)->UseManualTime();

}  // namespace encapsulation_bench
