// The atom stream writer against a plain memcpy of the bytes it writes.
//
//   BM_AtomStreamWrite  batches of 1 KiB counted atoms (header included), all
//                       under one fixed UUID, written through
//                       CAtomToSerializedPushSocket into an in-memory byte
//                       sink; each atom goes out behind its 'aUID' marker.
//                       Beside it, in the same loop, the same bytes (marker,
//                       then atom, per atom) copied with memcpy into the same
//                       kind of sink.
//
//   BM_AtomStreamRead/<bytes>
//                       a stream of counted atoms of <bytes> each (header
//                       included, no 'aUID' markers) read one atom per Read
//                       through CSerializedToAtomPullSocket from an
//                       in-memory byte source; the caller keeps each atom
//                       until the next read. Beside it, in the same loop,
//                       the same bytes copied with memcpy atom by atom into
//                       one buffer of an atom's size.
//
// Counters: "writer_GBps"/"reader_GBps" and "memcpy_GBps" (bytes of stream
// per second) and "ratio" = our time / memcpy time (1 would be as fast as
// memcpy). The reported time and bytes_per_second are ours alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "atoms/transport/atom_stream_sockets.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kAtomBytes = 1024;    // header included
constexpr int32_t kAtomsPerBatch = 256;

// Takes every unit offered into a buffer that is rewound before each batch,
// so the sink costs one memcpy and nothing else.
class CMemorySink : public CDataPushSocket {
 public:
  explicit CMemorySink(size_t capacity) : CDataPushSocket(CDataTraits::Raw(8)), bytes(capacity) {}

  std::vector<uint8_t> bytes;
  size_t filled = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    const size_t n = static_cast<size_t>(r.requested) * unitSize;
    if (filled + n > bytes.size()) return r.Complete(kSocketIOError, 0);
    std::memcpy(bytes.data() + filled, r.frames.data, n);
    filled += n;
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

// Serves a stream held in memory: every read copies the units asked for,
// and the end of the bytes is the end of the stream.
class CMemorySource : public CDataPullSocket {
 public:
  explicit CMemorySource(std::vector<uint8_t> stream) : CDataPullSocket(CDataTraits::Raw(8)), bytes(std::move(stream)) {}

  std::vector<uint8_t> bytes;
  size_t offset = 0;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const int64_t n = std::min<int64_t>(r.requested, static_cast<int64_t>((bytes.size() - offset) / unitSize));
    std::memcpy(r.frames.data, bytes.data() + offset, static_cast<size_t>(n) * unitSize);
    offset += static_cast<size_t>(n) * unitSize;
    return r.Complete(n < r.requested ? kSocketEndOfStream : kResultSuccess, n);
  }
  int64_t DoGetLength() override { return kSeqPosition; }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_AtomStreamWrite(benchmark::State& state) {
  const CAtomUUID uuid{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  const CCountedPtr<CCountedAtom> marker(new CCountedAtom(uuid));
  const size_t markerBytes = static_cast<size_t>(marker->GetTotalSize());
  // Both sizes are whole 8-byte units: no padding, so the stream is exactly
  // the marker and atom bytes back to back.
  if (markerBytes % 8 != 0 || kAtomBytes % 8 != 0) {
    state.SkipWithError("unexpected marker size");
    return;
  }

  std::vector<CCountedPtr<CCountedAtom>> atoms;
  std::vector<CCountedAtom*> slots;
  for (int32_t i = 0; i < kAtomsPerBatch; ++i) {
    const uint32_t payload = kAtomBytes - static_cast<uint32_t>(CCountedAtom::kHeaderSize);
    CCountedPtr<CCountedAtom> atom(new CCountedAtom(0x64617461u, payload));
    std::memset(atom->GetPayload(), static_cast<int>(i), payload);
    atom->SetUUID(uuid);
    slots.push_back(atom.Get());
    atoms.push_back(std::move(atom));
  }
  const size_t batchBytes = kAtomsPerBatch * (markerBytes + kAtomBytes);

  CCountedPtr<CMemorySink> sink(new CMemorySink(batchBytes));
  CCountedPtr<CAtomToSerializedPushSocket> writer(new CAtomToSerializedPushSocket(sink.Get(), kSeqPosition, uuid));
  std::vector<uint8_t> copy(batchBytes);

  Clock::duration writerTime{};
  Clock::duration memcpyTime{};
  for (auto _ : state) {
    sink->filled = 0;
    const auto t0 = Clock::now();
    CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(slots.data())),
                               kAtomsPerBatch, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    const int64_t taken = writer->Write(request);
    const auto t1 = Clock::now();
    size_t at = 0;
    for (const auto& atom : atoms) {
      std::memcpy(copy.data() + at, marker->GetData(), markerBytes);
      at += markerBytes;
      std::memcpy(copy.data() + at, atom->GetData(), kAtomBytes);
      at += kAtomBytes;
    }
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    if (taken != kAtomsPerBatch || sink->filled != batchBytes) {
      state.SkipWithError("the writer did not take the whole batch");
      return;
    }
    writerTime += t1 - t0;
    memcpyTime += t2 - t1;
    state.SetIterationTime(Seconds(t1 - t0));
  }
  const double bytes = static_cast<double>(batchBytes) * static_cast<double>(state.iterations());
  state.counters["writer_GBps"] = bytes / Seconds(writerTime) / 1e9;
  state.counters["memcpy_GBps"] = bytes / Seconds(memcpyTime) / 1e9;
  state.counters["ratio"] = Seconds(writerTime) / Seconds(memcpyTime);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_AtomStreamWrite)->UseManualTime();

void BM_AtomStreamRead(benchmark::State& state) {
  const int64_t atomBytes = state.range(0);
  const int64_t count = std::max<int64_t>((8 << 20) / atomBytes, 1);
  const uint32_t payload = static_cast<uint32_t>(atomBytes - CCountedAtom::kHeaderSize);
  std::vector<uint8_t> stream(static_cast<size_t>(count * atomBytes));
  for (int64_t i = 0; i < count; ++i) {
    uint8_t* at = stream.data() + i * atomBytes;
    const uint32_t code = 0x64617461u;
    std::memcpy(at, &code, 4);
    std::memcpy(at + 4, &payload, 4);
    std::memset(at + 8, static_cast<int>(i), payload);
  }
  CCountedPtr<CMemorySource> source(new CMemorySource(stream));
  CCountedPtr<CSerializedToAtomPullSocket> reader(
      new CSerializedToAtomPullSocket(source.Get(), kSeqPosition, kNetworkAtomSizeLimit));
  // The copy's buffer: not at the same offset in its page as the stream's
  // atoms, where some processors copy far below their usual speed (4 KiB
  // aliasing of source and destination); an atom's storage never is.
  std::vector<uint8_t> copyBlock(static_cast<size_t>(atomBytes) + 128);
  uint8_t* const copy = copyBlock.data() + 72;
  std::vector<CCountedAtom*> slot(1, nullptr);

  Clock::duration readerTime{};
  Clock::duration memcpyTime{};
  for (auto _ : state) {
    source->offset = 0;
    const auto t0 = Clock::now();
    int64_t read = 0;
    for (int64_t i = 0; i < count; ++i) {
      CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(slot.data())), 1,
                                 kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
      read += reader->Read(request);
    }
    const auto t1 = Clock::now();
    for (int64_t i = 0; i < count; ++i) {
      std::memcpy(copy, source->bytes.data() + i * atomBytes, static_cast<size_t>(atomBytes));
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    if (read != count || slot[0] == nullptr || slot[0]->GetPayloadSize() != payload) {
      state.SkipWithError("the reader did not deliver every atom");
      break;
    }
    readerTime += t1 - t0;
    memcpyTime += t2 - t1;
    state.SetIterationTime(Seconds(t1 - t0));
  }
  if (slot[0] != nullptr) static_cast<CCountedObject*>(slot[0])->Release();
  const double bytes = static_cast<double>(count * atomBytes) * static_cast<double>(state.iterations());
  state.counters["reader_GBps"] = bytes / Seconds(readerTime) / 1e9;
  state.counters["memcpy_GBps"] = bytes / Seconds(memcpyTime) / 1e9;
  state.counters["ratio"] = Seconds(readerTime) / Seconds(memcpyTime);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_AtomStreamRead)->Arg(65536)->Arg(1 << 20)->UseManualTime();

}  // namespace
