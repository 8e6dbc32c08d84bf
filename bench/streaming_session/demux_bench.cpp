// The atom demultiplexer and key subscriptions against the plain containers
// one would otherwise reach for.
//
//   BM_DemuxRoute8   1024 atoms (keys cycling over 128) routed by a
//                    demultiplexer to 8 subscriber destinations, 16 keys each;
//                    beside it the same atoms delivered to the same sinks
//                    through a std::unordered_map from key to destinations.
//   BM_HasKey/<n>    one HasKey query on a subscription of n keys (hits and
//                    misses alternating); beside it std::set::find.
//
// Counters: "ratio" = our time / the reference's time. The reported time is
// ours alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "streaming/session/atom_demultiplexer.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A destination that takes atoms and drops them, with a subscription.
class CDropSubscriber : public CDataPushSocket, public CAtomDemuxSubscriber {
 public:
  CDropSubscriber() : CDataPushSocket(MakeCountedAtomTraits()) {}
  CAtomDemuxSubscription& GetSubscription() override { return mSubscription; }
  // Runs on across iterations and across both sides of the comparison, since the demultiplexer and
  // the map deliver to the same sinks. It is a plain integer without a lock, so it relies on
  // writes coming one at a time.
  int64_t atoms = 0;

 protected:
  // Takes the whole request at once, so a writer sees no partial write from it. The unit is atoms,
  // not bytes.
  int64_t DoWrite(CDataSocketRequest& r) override {
    atoms += r.requested;
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  CAtomDemuxSubscription mSubscription;
};

struct KeyHash {
  // The product wraps modulo 2^64, and an odd multiplier maps different low words to different
  // products. With high fixed at 0x77, as in BM_DemuxRoute8, no two keys share a hash value.
  size_t operator()(const CAtomUUID& k) const { return std::hash<uint64_t>()(k.low * 0x9E3779B97F4A7C15ull ^ k.high); }
};

// Runs both sides back to back in each iteration, so a slow spell of the machine tends to touch
// both. items is the work of one call of ours, not of the whole run.
template <class Ours, class Reference>
void Compare(benchmark::State& state, int64_t items, Ours ours, Reference reference) {
  Clock::duration a{}, b{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    reference();
    const auto t2 = Clock::now();
    a += t1 - t0;
    b += t2 - t1;
    // Only the span of ours is reported, which takes effect because the benchmarks are registered
    // with UseManualTime.
    state.SetIterationTime(Seconds(t1 - t0));
  }
  // A quotient of the summed times, not a mean of quotients: 2 ms against 4 ms gives 0.5, and
  // below 1 ours is faster.
  state.counters["ratio"] = Seconds(a) / Seconds(b);
  state.SetItemsProcessed(items * static_cast<int64_t>(state.iterations()));
}

void BM_DemuxRoute8(benchmark::State& state) {
  constexpr int kDestinations = 8, kKeysEach = 16, kAtoms = 1024;
  CAtomDemuxPushSocketPtr demux;
  CAtomDemuxPushSocket::Create(demux, nullptr, "Bench", false);
  std::vector<CCountedPtr<CDropSubscriber>> sinks;
  std::unordered_map<CAtomUUID, std::vector<CDataPushSocket*>, KeyHash> map;
  for (int d = 0; d < kDestinations; ++d) {
    CCountedPtr<CDropSubscriber> sink(new CDropSubscriber);
    for (int k = 0; k < kKeysEach; ++k) {
      // Runs from 0 * 16 + 0 + 1 = 1 to 7 * 16 + 15 + 1 = 128 without overlap, so each key has
      // exactly one destination.
      const CAtomUUID key{static_cast<uint64_t>(d * kKeysEach + k + 1), 0x77};
      sink->GetSubscription().AddKey(key, CAtomUUID{0x50000});
      // The map holds bare pointers; the counted pointers in sinks keep the objects alive.
      map[key].push_back(sink.Get());
    }
    CDataPushSocketPtr destination(sink.Get());
    demux->AddDestination(destination);
    sinks.push_back(sink);
  }
  std::vector<CCountedPtr<CCountedAtom>> atoms(kAtoms);
  for (int i = 0; i < kAtoms; ++i) {
    MakeCountedAtom(atoms[i], MakeAtomCode("aDat"), 16);
    // Atom 127 gets key 128 and atom 128 starts again at key 1, so each key occurs 8 times and
    // each sink is due 128 atoms per round.
    atoms[i]->SetUUID(CAtomUUID{static_cast<uint64_t>(i % (kDestinations * kKeysEach) + 1), 0x77});
  }
  // Points into the vector's own storage, so atoms must not be resized from here on.
  const CFramePointer frames(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(atoms.data()));
  Compare(
      state, kAtoms,
      [&] {
        // One request carries all 1024 atoms, whereas the reference below makes one write per
        // atom.
        CDataSocketRequest request(frames, kAtoms, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
        benchmark::DoNotOptimize(demux->Write(request));
      },
      [&] {
        for (int i = 0; i < kAtoms; ++i) {
          auto found = map.find(atoms[i]->GetUUID());
          if (found == map.end()) continue;
          for (CDataPushSocket* sink : found->second) {
            CDataSocketRequest one(CFramePointer(frames.traits, reinterpret_cast<uint8_t*>(&atoms[i])), 1,
                                   kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0x8000);
            benchmark::DoNotOptimize(sink->Write(one));
          }
        }
      });
}
BENCHMARK(BM_DemuxRoute8)->UseManualTime();

void BM_HasKey(benchmark::State& state) {
  const int64_t n = state.range(0);
  CAtomDemuxSubscription subscription;
  std::set<std::pair<uint64_t, uint64_t>> reference;
  std::mt19937_64 rng(1);
  std::vector<CAtomUUID> probes;
  for (int64_t i = 0; i < n; ++i) {
    const CAtomUUID key{rng(), rng()};
    subscription.AddKey(key, CAtomUUID{0x50000});
    reference.insert({key.high, key.low});
    probes.push_back(key);
    // Hits land on even indices and fresh random keys, practically certain misses, on odd ones.
    probes.push_back(CAtomUUID{rng(), rng()});
  }
  // Shared by both lambdas, so the reference goes on where ours stopped. Each side makes 256
  // queries from an even index, hence 128 hits and 128 misses.
  size_t at = 0;
  constexpr int kQueries = 256;
  Compare(
      state, kQueries,
      [&] {
        for (int q = 0; q < kQueries; ++q) {
          benchmark::DoNotOptimize(subscription.HasKey(probes[at]));
          at = at + 1 == probes.size() ? 0 : at + 1;
        }
      },
      [&] {
        for (int q = 0; q < kQueries; ++q) {
          // The pair must be high then low, the order used at insertion, or no key would be found.
          benchmark::DoNotOptimize(reference.find({probes[at].high, probes[at].low}) != reference.end());
          at = at + 1 == probes.size() ? 0 : at + 1;
        }
      });
}
BENCHMARK(BM_HasKey)->Arg(16)->Arg(1024)->Arg(65536)->UseManualTime();

}  // namespace
