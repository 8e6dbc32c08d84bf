#pragma once
// Installs a capturing application logger for a test's lifetime: every line
// (payload only) is kept, at every level.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class AppLogCapture {
 public:
  AppLogCapture();
  ~AppLogCapture();
  AppLogCapture(const AppLogCapture&) = delete;
  AppLogCapture& operator=(const AppLogCapture&) = delete;

  std::vector<std::string> Lines() const;
  size_t Count(const std::string& line) const;
  void Clear();

 private:
  struct Sink;
  std::shared_ptr<Sink> mSink;
};
