// NAL cutting: CNALSource over an inline Annex-B buffer against a plain
// splitter written here (memchr for the start codes, memchr for the 03 bytes
// of emulation prevention, a copy only for units that carry one), on the same
// 4 MiB stream. BM_NALCutRatio runs both in one loop and reports
// ours / reference as the counter "ratio" (below 1: ours is faster); both
// must deliver the same units. Arg: emulation-prevention sites per 64 KiB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "codec/bit_source.h"
#include "h264/syntax/nal_source.h"

namespace {

constexpr int64_t kStreamBytes = 4 << 20;

// Units shaped like a 30-frame GOP of a phone camera: an AUD, one large IDR
// slice every 30 frames, mid-sized P slices, a small SEI now and then. The
// payloads are noise without zero runs, with sites 00 00 0x (x < 4) planted
// at the given rate and escaped as an encoder would.
std::vector<uint8_t> MakeStream(int32_t sitesPer64K) {
  std::mt19937 rng(20261217);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(kStreamBytes + (1 << 20)));
  int32_t frame = 0;
  std::vector<uint8_t> unit;
  auto emit = [&](uint8_t header, int32_t size) {
    unit.assign(1, header);
    for (int32_t i = 1; i < size; ++i) {
      if (sitesPer64K > 0 && rng() % 65536 < static_cast<uint32_t>(sitesPer64K)) {
        unit.insert(unit.end(), {0, 0, static_cast<uint8_t>(rng() % 4)});
        i += 2;
      } else {
        unit.push_back(static_cast<uint8_t>(1 + rng() % 255));
      }
    }
    if (unit.back() == 0) unit.back() = 0x80;
    out.insert(out.end(), {0, 0, 0, 1});
    int32_t zeros = 0;
    for (uint8_t b : unit) {
      if (zeros >= 2 && b < 4) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
  };
  while (static_cast<int64_t>(out.size()) < kStreamBytes) {
    emit(0x09, 2);
    if (frame % 30 == 0) {
      emit(0x06, 24);
      emit(0x65, 60000 + static_cast<int32_t>(rng() % 20000));
    } else {
      emit(0x41, 3000 + static_cast<int32_t>(rng() % 6000));
    }
    ++frame;
  }
  return out;
}

struct Totals {
  int64_t units = 0;
  int64_t bytes = 0;
  uint64_t check = 0;  // a sum over the payloads' first and last bytes
  bool operator==(const Totals&) const = default;
};

void Count(Totals& totals, const uint8_t* p, int64_t n) {
  ++totals.units;
  totals.bytes += n;
  if (n > 0) totals.check += p[0] * 31u + p[n - 1];
}

Totals CutOurs(const std::vector<uint8_t>& padded, int64_t length) {
  Totals totals;
  CBitSource upstream(padded.data(), static_cast<int32_t>(length), CCountedPtr<CRelayLogger>());
  CNALSource nal(&upstream, static_cast<int32_t>(length * 8), 2048);
  for (bool ok = nal.EnsureBits(8) > 0; ok; ok = nal.NextBuffer()) Count(totals, nal.data, nal.bitCount / 8);
  return totals;
}

// The position of the next 00 00 01 at or after p, or end.
const uint8_t* NextStartCode(const uint8_t* p, const uint8_t* end) {
  while (end - p >= 3) {
    const uint8_t* one = static_cast<const uint8_t*>(std::memchr(p + 2, 1, static_cast<size_t>(end - p - 2)));
    if (one == nullptr) return end;
    if (one[-1] == 0 && one[-2] == 0) return one - 2;
    p = one - 1;
  }
  return end;
}

Totals CutReference(const std::vector<uint8_t>& padded, int64_t length, std::vector<uint8_t>& scratch) {
  Totals totals;
  const uint8_t* const end = padded.data() + length;
  const uint8_t* code = NextStartCode(padded.data(), end);
  while (code < end) {
    const uint8_t* unit = code + 3;
    code = NextStartCode(unit, end);
    const uint8_t* last = code;
    while (last > unit && last[-1] == 0) --last;  // zero bytes belong to the next start code
    const int64_t n = last - unit;
    if (n == 0) continue;
    // Unescape only when a 03 follows two zeros; otherwise hand out in place.
    const uint8_t* from = unit;
    uint8_t* to = nullptr;
    const uint8_t* search = unit + 2;
    while (search < last) {
      const uint8_t* three = static_cast<const uint8_t*>(std::memchr(search, 3, static_cast<size_t>(last - search)));
      if (three == nullptr) break;
      if (three[-1] == 0 && three[-2] == 0 && three - 2 >= from) {
        if (to == nullptr) to = scratch.data();
        std::memcpy(to, from, static_cast<size_t>(three - from));
        to += three - from;
        from = three + 1;
        search = three + 3;
      } else {
        search = three + 1;
      }
    }
    if (to == nullptr) {
      Count(totals, unit, n);
    } else {
      std::memcpy(to, from, static_cast<size_t>(last - from));
      to += last - from;
      Count(totals, scratch.data(), to - scratch.data());
    }
  }
  return totals;
}

struct Input {
  explicit Input(int32_t sites) : padded(MakeStream(sites)), length(static_cast<int64_t>(padded.size())) {
    padded.resize(padded.size() + 64, 0);
    scratch.resize(padded.size());
  }
  std::vector<uint8_t> padded;
  int64_t length;
  std::vector<uint8_t> scratch;
};

void BM_NALCutOurs(benchmark::State& state) {
  const Input input(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CutOurs(input.padded, input.length));
  state.SetBytesProcessed(state.iterations() * input.length);
}

void BM_NALCutReference(benchmark::State& state) {
  Input input(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CutReference(input.padded, input.length, input.scratch));
  state.SetBytesProcessed(state.iterations() * input.length);
}

void BM_NALCutRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Input input(static_cast<int32_t>(state.range(0)));
  Clock::duration oursTime{}, referenceTime{};
  bool same = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const Totals ours = CutOurs(input.padded, input.length);
    const auto t1 = Clock::now();
    const Totals reference = CutReference(input.padded, input.length, input.scratch);
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    referenceTime += t2 - t1;
    same = same && ours == reference;
  }
  if (!same) state.SkipWithError("the two splitters delivered different units");
  state.counters["ratio"] =
      referenceTime.count() > 0 ? static_cast<double>(oursTime.count()) / referenceTime.count() : 0.0;
  state.counters["ours_MBps"] = oursTime.count() > 0
                                    ? static_cast<double>(state.iterations() * input.length) /
                                          std::chrono::duration<double>(oursTime).count() / 1e6
                                    : 0.0;
  state.SetBytesProcessed(state.iterations() * input.length * 2);
}

}  // namespace

BENCHMARK(BM_NALCutOurs)->Arg(0)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NALCutReference)->Arg(0)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NALCutRatio)->Arg(0)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);
