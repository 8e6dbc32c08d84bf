#pragma once
// Installs a capturing application logger for a test's lifetime: every line
// (payload only) is kept, at every level.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_log.h"

class AppLogCapture {
 public:
  AppLogCapture() : mSink(std::make_shared<Sink>()) {
    auto logger = std::make_shared<spdlog::logger>("Tarnix", mSink);
    logger->set_level(spdlog::level::trace);
    SetAppLogger(logger);
  }
  ~AppLogCapture() { SetAppLogger(nullptr); }

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mSink->linesMutex);
    return mSink->lines;
  }
  size_t Count(const std::string& line) const {
    const std::vector<std::string> lines = Lines();
    return size_t(std::count(lines.begin(), lines.end(), line));
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mSink->linesMutex);
    mSink->lines.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& message) override {
      std::lock_guard<std::mutex> lock(linesMutex);
      lines.emplace_back(message.payload.data(), message.payload.size());
    }
    void flush_() override {}
    mutable std::mutex linesMutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> mSink;
};
