// tarnix_phone_peer: a phone that streams into the service, for the
// end-to-end runs and for trying the service by hand.
//
//   tarnix_phone_peer --h264 clip.264 [--pcm sound.raw] [--port 9372] [--loopback]
//                     [--size 1280x720] [--fps 30] [--duration SECONDS]
//                     [--key KEY] [--register NAME] [--device-id HEX32] [--connections N]
//                     [--sent-log FILE] [--no-markers] [--verbose]
//
// Once it listens it prints "port N" on its own line of standard output (so
// that a driver started with --port 0 learns the port); after each
// connection a line "served HELLO CLASS UNITS BYTES" (the hello's result and
// the PC's connection class in hex, the access units and PCM bytes sent). It ends after N connections (0, the
// default: never) or on SIGINT/SIGTERM; --sent-log FILE appends "<access unit
// index> <CLOCK_MONOTONIC ns>" as each access unit is handed to the send
// endpoint (for latency measurements); --no-markers sends the access units
// without the end-of-picture marker a phone puts after each. Exit status 0,
// or 2 for bad arguments or a failed start. Log lines go to standard error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/time/time_base.h"
#include "tests/peer/phone_peer.h"

namespace {

volatile std::sig_atomic_t gPeerStop = 0;

void StopPeerOnSignal(int) { gPeerStop = 1; }

// Log lines to standard error, one at a time.
class CPeerStderrLogger : public CRelayLogger {
 public:
  explicit CPeerStderrLogger(LogLevel minimum) : mMinimum(minimum) {}
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override {
    if (level < mMinimum) return length;
    std::lock_guard<std::mutex> lock(mMutex);
    std::fprintf(stderr, "[%d] %s: %.*s\n", level, function != nullptr ? function : "", length, text);
    return length;
  }

 private:
  const LogLevel mMinimum;
  std::mutex mMutex;
};

int PeerUsage(const char* problem) {
  std::fprintf(stderr,
               "%s\nusage: tarnix_phone_peer --h264 FILE [--pcm FILE] [--port N] [--loopback] [--size WxH]\n"
               "       [--fps R] [--duration S] [--key KEY] [--register NAME] [--device-id HEX32]\n"
               "       [--connections N] [--sent-log FILE] [--no-markers] [--verbose]\n",
               problem);
  return 2;
}

bool ParsePeerNumber(const char* text, double low, double high, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == 0 && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
  CPhonePeerOptions options;
  double connections = 0;
  LogLevel level = kLogInfo;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--loopback") {
      options.loopbackOnly = true;
      continue;
    }
    if (name == "--verbose") {
      level = kLogVerbose;
      continue;
    }
    if (name == "--no-markers") {
      options.pictureEndMarkers = false;
      continue;
    }
    if (i + 1 >= argc) return PeerUsage(("missing value of " + name).c_str());
    const char* value = argv[++i];
    double number = 0;
    if (name == "--h264") {
      options.h264Path = value;
    } else if (name == "--pcm") {
      options.pcmPath = value;
    } else if (name == "--key") {
      options.key = value;
    } else if (name == "--sent-log") {
      options.sentLogPath = value;
    } else if (name == "--register") {
      options.registerName = value;
    } else if (name == "--device-id") {
      // 32 hexadecimal digits, the id's bytes in order.
      if (std::strlen(value) != 32) return PeerUsage("bad --device-id");
      for (int b = 0; b < 16; ++b) {
        unsigned byte = 0;
        if (std::sscanf(value + 2 * b, "%2x", &byte) != 1) return PeerUsage("bad --device-id");
        options.deviceID[b] = static_cast<uint8_t>(byte);
      }
    } else if (name == "--port") {
      if (!ParsePeerNumber(value, 0, 65535, number)) return PeerUsage("bad --port");
      options.port = static_cast<uint16_t>(number);
    } else if (name == "--fps") {
      if (!ParsePeerNumber(value, 1, 240, number)) return PeerUsage("bad --fps");
      options.frameRate = number;
    } else if (name == "--duration") {
      if (!ParsePeerNumber(value, 0, 86400, number)) return PeerUsage("bad --duration");
      options.durationSeconds = number;
    } else if (name == "--connections") {
      if (!ParsePeerNumber(value, 0, 1e6, connections)) return PeerUsage("bad --connections");
    } else if (name == "--size") {
      int width = 0;
      int height = 0;
      char tail = 0;
      if (std::sscanf(value, "%dx%d%c", &width, &height, &tail) != 2 || width <= 0 || height <= 0 ||
          width > 8192 || height > 8192) {
        return PeerUsage("bad --size");
      }
      options.width = width;
      options.height = height;
    } else {
      return PeerUsage(("unknown option " + name).c_str());
    }
  }
  if (options.h264Path.empty()) return PeerUsage("--h264 is required");

  std::signal(SIGINT, StopPeerOnSignal);
  std::signal(SIGTERM, StopPeerOnSignal);
  const CRelayLoggerPtr logger(new CPeerStderrLogger(level));
  CPhonePeer peer(options, logger);
  if (peer.Start() != 0) return 2;
  std::printf("port %u\n", static_cast<unsigned>(peer.GetPort()));
  std::fflush(stdout);
  size_t reported = 0;
  const auto wanted = static_cast<int32_t>(connections);
  while (gPeerStop == 0) {
    const bool all = peer.WaitServed(wanted > 0 ? wanted : INT32_MAX, UTimeBase::Now() + 100'000'000);
    const auto reports = peer.GetReports();
    for (; reported < reports.size() && reports[reported].helloResult != 1; ++reported) {
      const CPhonePeerConnectionReport& report = reports[reported];
      std::printf("served %08x %08x %lld %lld\n", static_cast<unsigned>(report.helloResult),
                  static_cast<unsigned>(report.pcClass), static_cast<long long>(report.accessUnitsSent), static_cast<long long>(report.audioBytesSent));
      std::fflush(stdout);
    }
    if (all && wanted > 0 && reported >= static_cast<size_t>(wanted)) break;
  }
  peer.Stop();
  return 0;
}
