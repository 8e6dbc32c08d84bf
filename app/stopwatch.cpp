#include "app/stopwatch.h"

void Stopwatch::Start() {
  mStopped = false;
  mStart = Clock::now();
}

void Stopwatch::Stop() {
  mStopped = true;
  mStop = Clock::now();
}

double Stopwatch::ElapsedMicroseconds() {
  if (!mStopped) mStop = Clock::now();
  return std::chrono::duration<double, std::micro>(mStop - mStart).count();
}
