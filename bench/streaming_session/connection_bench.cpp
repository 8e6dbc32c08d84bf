// A connection's incoming path against a plain receive loop.
//
//   BM_ConnectionIncoming/<payload>  a batch of 2048 atoms (payload bytes
//        each, every one with its 'aUID' atom, as a phone writes them) is
//        written by a C++ byte socket into a TCP loopback connection; the
//        connection's thread reads them through its update receiver,
//        updater and "ConnectionIncoming" demultiplexer into a subscriber
//        that counts them. Beside it the same bytes written the same way and
//        read by a plain loop of 64 KiB reads on a byte socket.
//
//   BM_ConnectionIncomingPaced/<payload>  the same atoms written one at a
//        time, each once the subscriber has counted the one before, as a
//        phone's sound and video atoms arrive: every atom finds the
//        connection's thread waiting, so its wait, wake and drain around
//        each arrival are counted per atom, which a batch hides.
//
// Counters: "ratio" = our time / the plain loop's time; items are atoms, so
// items_per_second is the connection's atoms/s; "conn_cpu_ns_per_atom" is the
// connection thread's own time on a processor per atom (the scheduler's
// accounting), which the writer and the counting subscriber do not blur;
// "conn_runs_per_atom" counts the times the scheduler ran that thread (each
// wake from a wait is one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/network_listening_socket.h"
#include "sockets/core/socket_result.h"
#include "streaming/session/testing/test_connections.h"

namespace connection_bench {

using BenchClock = std::chrono::steady_clock;
constexpr int64_t kBatchAtoms = 2048;
constexpr uint32_t kBenchAtomCode = MakeAtomCode("aDat");
const CAtomUUID kBenchKey{0x1234, 0x77};

double ElapsedSeconds(BenchClock::duration d) { return std::chrono::duration<double>(d).count(); }
CSocketDeadline Later() { return CSocketDeadline::FromNowMilliseconds(60000); }

void PutWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutHalf(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The stream form of the batch: 'aUID' {UUID item} before every atom.
std::vector<uint8_t> EncodeBatch(int64_t payload) {
  std::vector<uint8_t> bytes;
  for (int64_t i = 0; i < kBatchAtoms; ++i) {
    PutWord(bytes, MakeAtomCode("aUID"));
    PutWord(bytes, 24);
    PutWord(bytes, 0x44000013);
    PutWord(bytes, 16);
    PutHalf(bytes, kBenchKey.low);
    PutHalf(bytes, kBenchKey.high);
    PutWord(bytes, kBenchAtomCode);
    PutWord(bytes, static_cast<uint32_t>(payload));
    bytes.insert(bytes.end(), static_cast<size_t>(payload), static_cast<uint8_t>(i));
  }
  return bytes;
}

// The id of this process's thread whose name begins with prefix; -1 when
// there is none.
int64_t FindThread(const char* prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) {
      return std::strtoll(entry.path().filename().c_str(), nullptr, 10);
    }
  }
  return -1;
}

// A thread's time on a processor so far (ns) and the times it was run,
// from the scheduler's accounting; 0 when unreadable.
struct CThreadRuns {
  int64_t cpuNs = 0;
  int64_t runs = 0;
};
CThreadRuns ReadThreadRuns(int64_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  CThreadRuns read;
  int64_t waitedNs = 0;
  stat >> read.cpuNs >> waitedNs >> read.runs;
  return read;
}
int64_t ThreadCpuNs(int64_t tid) { return ReadThreadRuns(tid).cpuNs; }

// Counts the atoms the demultiplexer hands it.
class CCountingSubscriber : public CDataPushSocket, public CAtomDemuxSubscriber {
 public:
  CCountingSubscriber() : CDataPushSocket(MakeCountedAtomTraits()) {
    mSubscription.AddKey(kBenchKey, CAtomUUID{0x50000, 0x77});
  }
  CAtomDemuxSubscription& GetSubscription() override { return mSubscription; }

  // Set before the batch is written: the subscriber wakes the waiter once,
  // at the batch's last atom, so that the connection's thread pays no wake
  // per atom that the service's consumers would not cost it either.
  void ExpectTotal(int64_t total) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTotal = total;
  }
  void WaitFor(int64_t total) {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] { return mAtoms >= total; });
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override {
    bool reached;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mAtoms += request.requested;
      reached = mAtoms >= mTotal;
    }
    if (reached) mChanged.notify_all();
    return request.Complete(kResultSuccess, request.requested);
  }

 private:
  CAtomDemuxSubscription mSubscription;
  std::mutex mMutex;
  std::condition_variable mChanged;
  int64_t mAtoms = 0;
  int64_t mTotal = 0;
};

class CBenchSession : public ZPSession {
 public:
  using ZPSession::ZPSession;
  void DoRunThreadLoop() override {}
};

// Accepts one connection on listener as a byte socket.
CNetworkStreamSocketPtr AcceptBytes(const CNetworkListeningSocketPtr& listener) {
  CCountedPtr<CNetworkListeningSocketSet> set(new CNetworkListeningSocketSet(nullptr, listener, nullptr));
  CAbstractIODescriptorPtr read, write;
  if (set->TryAcceptNextConnection(read, write, Later(), nullptr) != 0) return nullptr;
  return MakeStreamSocketFromDescriptor(read, write, nullptr, CDataTraits::Raw(1));
}

// A pumping connection over loopback with a counting subscriber on its
// demultiplexer, and the byte socket that writes to it.
struct CBenchConnection {
  CCountedPtr<CBenchSession> session{new CBenchSession(
      ZPMakeModuleSpec("Bench", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession), nullptr,
      -1, 0, nullptr)};
  CNetworkListeningSocketPtr listener = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 1);
  CCountedPtr<CPumpingTestConnection> connection =
      CPumpingTestConnection::Make(ZPSessionPtr(session.Get()), listener->GetAddress());
  CCountedPtr<CCountingSubscriber> subscriber{new CCountingSubscriber};
  CDataPushSocketPtr destination{subscriber.Get()};
  CNetworkStreamSocketPtr writer;

  // Starts the connection and accepts it; false when it did not come up.
  bool Open() {
    connection->mIncomingDemux->AddDestination(destination);
    connection->StartOperation();
    writer = AcceptBytes(listener);
    return writer && connection->WaitStage(CPumpingTestConnection::kPumping);
  }
  ~CBenchConnection() {
    connection->AbortOperation();
    connection->mIncomingDemux->RemoveDestination(destination);
    if (writer) writer->Close();
  }
};

bool WriteAll(CNetworkStreamSocket& socket, std::vector<uint8_t>& bytes) {
  CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), bytes.data()),
                             static_cast<int64_t>(bytes.size()), kSeqPosition, nullptr, Later(),
                             nullptr, 0);
  return socket.Write(request) == static_cast<int64_t>(bytes.size());
}

void BM_ConnectionIncoming(benchmark::State& state) {
  GetPOSIXSocketFactory();
  InitAtomOverSocketStatics();
  std::vector<uint8_t> batch = EncodeBatch(state.range(0));

  // Ours: writer -> TCP -> connection -> demultiplexer -> subscriber.
  CBenchConnection link;
  if (!link.Open()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  CCountingSubscriber* subscriber = link.subscriber.Get();
  CNetworkStreamSocket* writer = link.writer.Get();

  // The plain loop: writer -> TCP -> 64 KiB reads.
  CNetworkListeningSocketPtr plainListener =
      OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 1);
  CNetworkStreamSocketPtr plainReader =
      ConnectStreamSocket(plainListener->GetAddress(), nullptr, CDataTraits::Raw(1), CNetworkAddress());
  plainReader->Connect(Later(), nullptr);
  CNetworkStreamSocketPtr plainWriter = AcceptBytes(plainListener);
  std::vector<uint8_t> sink(65536);
  // The connection's thread (named after its class, cut to 15 bytes).
  const int64_t pumpThread = FindThread("CPumpingTestCon");

  int64_t delivered = 0;
  int64_t pumpCpu = 0;
  BenchClock::duration ours{}, plain{};
  for (auto _ : state) {
    const int64_t cpu0 = ThreadCpuNs(pumpThread);
    const auto t0 = BenchClock::now();
    delivered += kBatchAtoms;
    subscriber->ExpectTotal(delivered);
    std::thread write([&] { WriteAll(*writer, batch); });
    subscriber->WaitFor(delivered);
    write.join();
    const auto t1 = BenchClock::now();
    pumpCpu += ThreadCpuNs(pumpThread) - cpu0;
    std::thread plainWrite([&] { WriteAll(*plainWriter, batch); });
    const int64_t total = static_cast<int64_t>(batch.size());
    for (int64_t got = 0; got < total;) {
      // A read completes when it is full: never ask beyond the batch.
      const int64_t want = std::min<int64_t>(static_cast<int64_t>(sink.size()), total - got);
      CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), sink.data()), want,
                                 kSeqPosition, nullptr, Later(), nullptr, 0);
      const int64_t read = plainReader->Read(request);
      if (read > 0) {
        got += read;
      } else if (request.result != kSocketTimedOut && request.result != kSocketPartial) {
        break;
      }
    }
    plainWrite.join();
    const auto t2 = BenchClock::now();
    ours += t1 - t0;
    plain += t2 - t1;
    state.SetIterationTime(ElapsedSeconds(t1 - t0));
  }
  state.counters["ratio"] = ElapsedSeconds(ours) / ElapsedSeconds(plain);
  if (pumpThread >= 0) {
    state.counters["conn_cpu_ns_per_atom"] =
        static_cast<double>(pumpCpu) / static_cast<double>(kBatchAtoms * state.iterations());
  }
  state.SetItemsProcessed(kBatchAtoms * static_cast<int64_t>(state.iterations()));

  plainWriter->Close();
  plainReader->Close();
}
BENCHMARK(BM_ConnectionIncoming)->Arg(16)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ConnectionIncomingPaced(benchmark::State& state) {
  GetPOSIXSocketFactory();
  InitAtomOverSocketStatics();
  constexpr int64_t kPacedAtoms = 256;
  // One atom of the batch's form (its 'aUID' atom before it).
  const std::vector<uint8_t> batch = EncodeBatch(state.range(0));
  std::vector<uint8_t> one(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(batch.size() / kBatchAtoms));

  CBenchConnection link;
  if (!link.Open()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  CCountingSubscriber* subscriber = link.subscriber.Get();
  CNetworkStreamSocket* writer = link.writer.Get();
  const int64_t pumpThread = FindThread("CPumpingTestCon");

  int64_t delivered = 0;
  CThreadRuns spent;
  for (auto _ : state) {
    const CThreadRuns before = ReadThreadRuns(pumpThread);
    const auto t0 = BenchClock::now();
    for (int64_t i = 0; i < kPacedAtoms; ++i) {
      subscriber->ExpectTotal(++delivered);
      WriteAll(*writer, one);
      subscriber->WaitFor(delivered);
    }
    const auto t1 = BenchClock::now();
    const CThreadRuns after = ReadThreadRuns(pumpThread);
    spent.cpuNs += after.cpuNs - before.cpuNs;
    spent.runs += after.runs - before.runs;
    state.SetIterationTime(ElapsedSeconds(t1 - t0));
  }
  const double atoms = static_cast<double>(kPacedAtoms * state.iterations());
  if (pumpThread >= 0) {
    state.counters["conn_cpu_ns_per_atom"] = static_cast<double>(spent.cpuNs) / atoms;
    state.counters["conn_runs_per_atom"] = static_cast<double>(spent.runs) / atoms;
  }
  state.SetItemsProcessed(kPacedAtoms * static_cast<int64_t>(state.iterations()));

}
BENCHMARK(BM_ConnectionIncomingPaced)->Arg(16)->Arg(2048)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace connection_bench
