#include "frames/cuda/cuda_results.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/string_builder.h"

namespace {

TEST(CudaResultsTest, CodesMapBothWays) {
  EXPECT_EQ(MakeCudaResult(0), 0);
  EXPECT_EQ(static_cast<uint32_t>(MakeCudaResult(100)), 0x8BF40064u);
  EXPECT_EQ(static_cast<uint32_t>(MakeCudaResult(999)), 0x8BF403E7u);
  EXPECT_EQ(CudaCodeOfResult(MakeCudaResult(600)), 600);
  EXPECT_EQ(CudaCodeOfResult(static_cast<UlqResult>(0x8BF50001u)), 0);  // frame library code
  EXPECT_EQ(CudaCodeOfResult(0x0BF40064), 0);                           // no failure bit
  EXPECT_EQ(CudaCodeOfResult(0), 0);
}

// The driver's documented codes, and only those, have texts that start with
// their enumerator names.
TEST(CudaResultsTest, TextTableHoldsTheDocumentedCodes) {
  const struct {
    CUresult code;
    const char* name;
  } kRows[] = {
      {0, "CUDA_SUCCESS"},
      {1, "CUDA_ERROR_INVALID_VALUE"},
      {2, "CUDA_ERROR_OUT_OF_MEMORY"},
      {3, "CUDA_ERROR_NOT_INITIALIZED"},
      {4, "CUDA_ERROR_DEINITIALIZED"},
      {5, "CUDA_ERROR_PROFILER_DISABLED"},
      {6, "CUDA_ERROR_PROFILER_NOT_INITIALIZED"},
      {7, "CUDA_ERROR_PROFILER_ALREADY_STARTED"},
      {8, "CUDA_ERROR_PROFILER_ALREADY_STOPPED"},
      {100, "CUDA_ERROR_NO_DEVICE"},
      {101, "CUDA_ERROR_INVALID_DEVICE"},
      {200, "CUDA_ERROR_INVALID_IMAGE"},
      {201, "CUDA_ERROR_INVALID_CONTEXT"},
      {202, "CUDA_ERROR_CONTEXT_ALREADY_CURRENT"},
      {205, "CUDA_ERROR_MAP_FAILED"},
      {206, "CUDA_ERROR_UNMAP_FAILED"},
      {207, "CUDA_ERROR_ARRAY_IS_MAPPED"},
      {208, "CUDA_ERROR_ALREADY_MAPPED"},
      {209, "CUDA_ERROR_NO_BINARY_FOR_GPU"},
      {210, "CUDA_ERROR_ALREADY_ACQUIRED"},
      {211, "CUDA_ERROR_NOT_MAPPED"},
      {212, "CUDA_ERROR_NOT_MAPPED_AS_ARRAY"},
      {213, "CUDA_ERROR_NOT_MAPPED_AS_POINTER"},
      {214, "CUDA_ERROR_ECC_UNCORRECTABLE"},
      {215, "CUDA_ERROR_UNSUPPORTED_LIMIT"},
      {216, "CUDA_ERROR_CONTEXT_ALREADY_IN_USE"},
      {300, "CUDA_ERROR_INVALID_SOURCE"},
      {301, "CUDA_ERROR_FILE_NOT_FOUND"},
      {302, "CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND"},
      {303, "CUDA_ERROR_SHARED_OBJECT_INIT_FAILED"},
      {304, "CUDA_ERROR_OPERATING_SYSTEM"},
      {400, "CUDA_ERROR_INVALID_HANDLE"},
      {500, "CUDA_ERROR_NOT_FOUND"},
      {600, "CUDA_ERROR_NOT_READY"},
      {700, "CUDA_ERROR_LAUNCH_FAILED"},
      {701, "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES"},
      {702, "CUDA_ERROR_LAUNCH_TIMEOUT"},
      {703, "CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING"},
      {704, "CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED"},
      {705, "CUDA_ERROR_PEER_ACCESS_NOT_ENABLED"},
      {706, "CUDA_ERROR_PEER_MEMORY_ALREADY_REGISTERED"},
      {707, "CUDA_ERROR_PEER_MEMORY_NOT_REGISTERED"},
      {708, "CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE"},
      {709, "CUDA_ERROR_CONTEXT_IS_DESTROYED"},
      {999, "CUDA_ERROR_UNKNOWN"},
  };
  int32_t named = 0;
  for (CUresult code = -5; code <= 1100; ++code) {
    if (CudaResultName(code) != nullptr) ++named;
  }
  EXPECT_EQ(named, 45);
  for (const auto& row : kRows) {
    const char* text = CudaResultName(row.code);
    ASSERT_NE(text, nullptr) << row.code;
    // "NAME (explanation)"
    const std::string expected = std::string(row.name) + " (";
    EXPECT_EQ(std::string(text).substr(0, expected.size()), expected) << row.code;
    EXPECT_EQ(std::string(text).back(), ')') << row.code;
  }
  EXPECT_STREQ(CudaResultName(100),
               "CUDA_ERROR_NO_DEVICE (no CUDA-capable devices were detected by the installed "
               "driver)");
  EXPECT_STREQ(CudaResultName(216),
               "CUDA_ERROR_CONTEXT_ALREADY_IN_USE (CUcontext already bound, and can only be "
               "bound to 1 thread at a time)");
  EXPECT_STREQ(CudaResultName(600),
               "CUDA_ERROR_NOT_READY (asynchronous operations issued previously have not "
               "completed yet)");
  EXPECT_EQ(CudaResultName(203), nullptr);
  EXPECT_EQ(CudaResultName(217), nullptr);
  EXPECT_STREQ(CudaResultText(203), "<unknown>");
}

TEST(CudaResultsTest, ResultNameNamesTheFacility) {
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF40064u)), CudaResultName(100));
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF40065u)), CudaResultName(101));
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF40000u)), "UnknownError");
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF400CBu)), "UnknownError");  // 203
}

TEST(CudaResultsTest, AppendingACodeAppendsItsTextOrNothing) {
  CStringBuilder text;
  AppendCudaResult(text, 209);
  EXPECT_STREQ(text.c_str(), "CUDA_ERROR_NO_BINARY_FOR_GPU (no suitable kernel image for this device)");
  text.Truncate(0);
  AppendCudaResult(text, 299);
  EXPECT_EQ(text.GetLength(), 0);
}

}  // namespace
