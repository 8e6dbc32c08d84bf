#pragma once
// The error-mapping table check shared by the platforms' tests: each row is a
// system error, the result it maps to and the log line it writes (none for
// nullptr).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/logging/relay_logger.h"
#include "base/testing/recording_logger.h"
#include "net/system_sockets/windows_sockets.h"

struct CSocketErrorRow {
  const char* name;
  int32_t error;
  UlqResult result;
  const char* logged;  // information line, or nullptr
};

inline void CheckSocketErrorTable(const CSocketErrorRow* rows, int32_t count) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CCountedPtr<CRelayLogger> previous;
  SwapGlobalLogger(&previous, logger);
  for (int32_t i = 0; i < count; ++i) {
    const CSocketErrorRow& row = rows[i];
    SCOPED_TRACE(row.name);
    logger->Clear();
    // Both ways in: the value given and the thread's last socket error.
    EXPECT_EQ(static_cast<uint32_t>(MapSocketError(row.error)), static_cast<uint32_t>(row.result));
    SetLastSocketError(row.error);
    EXPECT_EQ(static_cast<uint32_t>(_GetSocketErrno()), static_cast<uint32_t>(row.result));
    const auto lines = logger->Lines();
    if (row.logged == nullptr) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
      EXPECT_EQ(line.function, "_GetSocketErrno");
      EXPECT_EQ(line.level, kLogInfo);
      EXPECT_EQ(line.text, row.logged);
    }
  }
  SwapGlobalLogger(nullptr, previous);
}
