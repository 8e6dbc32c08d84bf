// Atom stream sockets over a loopback TCP connection against a plain framed
// send/recv loop over the same connection.
//
//   BM_AtomSocketLoopback/<bytes>  a batch of counted atoms of <bytes> each
//                                  (header included, UUID zero) written one
//                                  per Write through a CAtomOverStreamSocket
//                                  by one thread and read one per Read
//                                  through another CAtomOverStreamSocket at
//                                  the other end. In the same iteration, the
//                                  anchor: the same bytes sent frame by frame
//                                  with a blocking send() and received with
//                                  a blocking recv() of the 8-byte header
//                                  and one of the payload into a buffer
//                                  kept between frames.
//
// Counters: "ours_GBps", "anchor_GBps" and "ratio" = our time / the
// anchor's (1 would be as fast as the plain loop); "cpu_ratio" = the CPU
// time both threads of ours spent / the anchor's (the figure that does not
// depend on how busy the machine is: on a loaded machine a pair of threads
// that rarely sleep loses the processor to other work more often than a
// pair that sleeps at every frame); "sender_cpu_ratio" and "reader_cpu_ratio"
// the same for each side alone. The reported time is ours alone.
//
// Syscalls per atom: set TARNIX_BENCH_PART=ours (or anchor) to run only that
// half, and count with
//   strace -f -c -e trace=%network,poll,ppoll,select,pselect6 bench_net_atoms
//       --benchmark_filter=BM_AtomSocketLoopback/1024 --benchmark_min_time=1x
// then divide by the atoms of one iteration (the "atoms" counter).
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "atoms/transport/counted_atom.h"
#include "net/atom_over_socket.h"
#include "net/system_sockets/posix_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kBatchBytes = 8 << 20;  // per iteration and side

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The calling thread's processor time so far, in seconds.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool RunOurs() {
  const char* part = std::getenv("TARNIX_BENCH_PART");
  return part == nullptr || std::string(part) != "anchor";
}
bool RunAnchor() {
  const char* part = std::getenv("TARNIX_BENCH_PART");
  return part == nullptr || std::string(part) != "ours";
}

SocketHandle HandleOf(const CNetworkStreamSocketPtr& socket) {
  auto* descriptor = dynamic_cast<CWindowsSocketDescriptor*>(socket->GetReadDescriptor().Get());
  return descriptor != nullptr ? descriptor->GetSocket() : kInvalidSocketHandle;
}

// Whole transfers of a blocking socket.
bool SendAll(int fd, const uint8_t* bytes, size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, bytes, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}
bool RecvAll(int fd, uint8_t* bytes, size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, bytes, n, MSG_WAITALL);
    if (got <= 0) return false;
    bytes += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void BM_AtomSocketLoopback(benchmark::State& state) {
  const int64_t atomBytes = state.range(0);
  const int64_t count = kBatchBytes / atomBytes;
  const uint32_t payload = static_cast<uint32_t>(atomBytes - CCountedAtom::kHeaderSize);

  CNetworkStreamSocketPtr a, b;
  MakeStreamSocketPair(a, b, nullptr, nullptr, CDataTraits::Raw(1), -1);
  CCountedPtr<CAtomOverStreamSocket> writer(new CAtomOverStreamSocket(a));
  CCountedPtr<CAtomOverStreamSocket> reader(new CAtomOverStreamSocket(b));
  const int sendFd = static_cast<int>(HandleOf(a));
  const int recvFd = static_cast<int>(HandleOf(b));

  std::vector<CCountedPtr<CCountedAtom>> atoms;
  for (int64_t i = 0; i < count; ++i) {
    CCountedPtr<CCountedAtom> atom(new CCountedAtom(0x64617461u, payload));
    std::memset(atom->GetPayload(), static_cast<int>(i), payload);
    atoms.push_back(std::move(atom));
  }
  std::vector<uint8_t> frameBuffer;  // the anchor's receive buffer, kept
  // Our reader's frame: it holds the latest atom until the next read, as a
  // caller reading a stream does.
  std::vector<CCountedAtom*> slot(1, nullptr);

  const bool ours = RunOurs();
  const bool anchor = RunAnchor();
  Clock::duration oursTime{};
  Clock::duration anchorTime{};
  double oursCpu = 0;
  double anchorCpu = 0;
  double oursSenderCpu = 0;
  double anchorSenderCpu = 0;
  for (auto _ : state) {
    if (ours) {
      const auto t0 = Clock::now();
      double senderCpu = 0;
      const double readerCpu0 = ThreadCpuSeconds();
      std::thread sender([&] {
        const double cpu0 = ThreadCpuSeconds();
        std::vector<CCountedAtom*> slot(1);
        for (const auto& atom : atoms) {
          slot[0] = atom.Get();
          CDataSocketRequest request(
              CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(slot.data())), 1,
              kSeqPosition, nullptr, CSocketDeadline::FromNowMilliseconds(20000), nullptr, 0);
          if (writer->Write(request) != 1) std::abort();
        }
        senderCpu = ThreadCpuSeconds() - cpu0;
      });
      int64_t received = 0;
      for (int64_t i = 0; i < count; ++i) {
        CDataSocketRequest request(
            CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(slot.data())), 1,
            kSeqPosition, nullptr, CSocketDeadline::FromNowMilliseconds(20000), nullptr, 0);
        if (reader->Read(request) != 1) break;
        received += slot[0]->GetPayloadSize() == payload ? 1 : 0;
      }
      const double readerCpu = ThreadCpuSeconds() - readerCpu0;
      sender.join();
      const auto t1 = Clock::now();
      oursCpu += senderCpu + readerCpu;
      oursSenderCpu += senderCpu;
      if (received != count) {
        state.SkipWithError("the atom socket lost atoms");
        break;
      }
      oursTime += t1 - t0;
      state.SetIterationTime(Seconds(t1 - t0));
    }
    if (anchor) {
      SetSocketNonBlocking(static_cast<SocketHandle>(sendFd), false);
      SetSocketNonBlocking(static_cast<SocketHandle>(recvFd), false);
      const auto t0 = Clock::now();
      double senderCpu = 0;
      const double readerCpu0 = ThreadCpuSeconds();
      std::thread sender([&] {
        const double cpu0 = ThreadCpuSeconds();
        for (const auto& atom : atoms) {
          if (!SendAll(sendFd, atom->GetData(), static_cast<size_t>(atomBytes))) std::abort();
        }
        senderCpu = ThreadCpuSeconds() - cpu0;
      });
      int64_t received = 0;
      for (int64_t i = 0; i < count; ++i) {
        uint8_t header[8];
        if (!RecvAll(recvFd, header, sizeof header)) break;
        uint32_t length = 0;
        std::memcpy(&length, header + 4, sizeof length);
        if (frameBuffer.size() < length) frameBuffer.resize(length);
        if (!RecvAll(recvFd, frameBuffer.data(), length)) break;
        received += length == payload ? 1 : 0;
      }
      const double readerCpu = ThreadCpuSeconds() - readerCpu0;
      sender.join();
      const auto t1 = Clock::now();
      anchorCpu += senderCpu + readerCpu;
      anchorSenderCpu += senderCpu;
      SetSocketNonBlocking(static_cast<SocketHandle>(sendFd), true);
      SetSocketNonBlocking(static_cast<SocketHandle>(recvFd), true);
      if (received != count) {
        state.SkipWithError("the anchor lost frames");
        break;
      }
      anchorTime += t1 - t0;
      if (!ours) state.SetIterationTime(Seconds(t1 - t0));
    }
  }
  if (slot[0] != nullptr) static_cast<CCountedObject*>(slot[0])->Release();
  const double bytes = static_cast<double>(count * atomBytes) * static_cast<double>(state.iterations());
  if (ours) state.counters["ours_GBps"] = bytes / Seconds(oursTime) / 1e9;
  if (anchor) state.counters["anchor_GBps"] = bytes / Seconds(anchorTime) / 1e9;
  if (ours && anchor) {
    state.counters["ratio"] = Seconds(oursTime) / Seconds(anchorTime);
    state.counters["cpu_ratio"] = oursCpu / anchorCpu;
    state.counters["sender_cpu_ratio"] = oursSenderCpu / anchorSenderCpu;
    state.counters["reader_cpu_ratio"] = (oursCpu - oursSenderCpu) / (anchorCpu - anchorSenderCpu);
  }
  // The share of the wall time each side of ours spent on a processor: a
  // sender near 1 is the bottleneck by its own work, one well below it
  // waits (for the reader, the buffer or the scheduler).
  if (ours && oursTime.count() > 0) {
    state.counters["sender_busy"] = oursSenderCpu / Seconds(oursTime);
    state.counters["reader_busy"] = (oursCpu - oursSenderCpu) / Seconds(oursTime);
  }
  state.counters["atoms"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_AtomSocketLoopback)->Arg(1024)->Arg(65536)->Arg(1 << 20)->UseManualTime();

}  // namespace
