#pragma once
// A logger for tests: records every line (function, level, text) and can be
// told to throw from Log.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/relay_logger.h"

struct CRecordedLine {
  std::string function;
  LogLevel level;
  std::string text;
};

class CRecordingLogger : public CRelayLogger {
 public:
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mThrow) throw mThrowCode;
      mLines.push_back({function ? function : "<null>", level,
                        std::string(text, static_cast<size_t>(length))});
    }
    mChanged.notify_all();
    return length;
  }

  void ReportProgrammingError() override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mProgrammingErrors;
  }
  // How often the programming-error hook was called.
  int32_t ProgrammingErrors() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mProgrammingErrors;
  }

  void ThrowOnLog(int code) {
    std::lock_guard<std::mutex> lock(mMutex);
    mThrow = true;
    mThrowCode = code;
  }

  std::vector<CRecordedLine> Lines() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
  }

  size_t Count() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines.size();
  }

  // All recorded texts joined with '\n' after each.
  std::string Joined() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::string all;
    for (const auto& line : mLines) all += line.text + "\n";
    return all;
  }

  // Waits (generously) until at least n lines are recorded; false on time-out.
  bool WaitForCount(size_t n, int seconds = 20) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return mLines.size() >= n; });
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.clear();
  }

 private:
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<CRecordedLine> mLines;
  int32_t mProgrammingErrors = 0;
  bool mThrow = false;
  int mThrowCode = 0;
};
