#pragma once
// A stopwatch over the system's high-resolution counter: started, stopped,
// and read in microseconds, milliseconds or seconds (a running watch is
// read up to now).
#include <chrono>

class Stopwatch {
 public:
  Stopwatch() = default;

  void Start();
  void Stop();
  double ElapsedMicroseconds();
  double ElapsedMilliseconds() { return ElapsedMicroseconds() * 0.001; }
  double ElapsedSeconds() { return ElapsedMicroseconds() * 0.000001; }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point mStart{}, mStop{};
  bool mStopped = false;
};
