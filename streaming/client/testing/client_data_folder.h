#pragma once
// A data folder of the running test's own for the client's log and setting
// files: made empty and given to the client settings before the test, the
// default given back and the folder removed after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "streaming/client/auto_logger_platform.h"
#include "streaming/client/client_settings.h"

inline std::filesystem::path UseTestClientDataFolder(const char* prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      (std::string(prefix) + info->name() + "_" + std::to_string(GetClientLogUser().pid));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  SetClientDataFolder(folder.string().c_str());
  return folder;
}

inline void DropTestClientDataFolder(const std::filesystem::path& folder) {
  SetClientDataFolder(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
