#include "app/testing/app_log_capture.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

#include "app/app_log.h"

struct AppLogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  void sink_it_(const spdlog::details::log_msg& message) override {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.emplace_back(message.payload.data(), message.payload.size());
  }
  void flush_() override {}
  mutable std::mutex linesMutex;
  std::vector<std::string> lines;
};

AppLogCapture::AppLogCapture() : mSink(std::make_shared<Sink>()) {
  auto logger = std::make_shared<spdlog::logger>("Tarnix", mSink);
  logger->set_level(spdlog::level::trace);
  SetAppLogger(logger);
}

AppLogCapture::~AppLogCapture() { SetAppLogger(nullptr); }

std::vector<std::string> AppLogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mSink->linesMutex);
  return mSink->lines;
}

size_t AppLogCapture::Count(const std::string& line) const {
  const std::vector<std::string> lines = Lines();
  return size_t(std::count(lines.begin(), lines.end(), line));
}

void AppLogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mSink->linesMutex);
  mSink->lines.clear();
}
