#pragma once
// CCpuLoadMeter: the machine's processor load, 0 to 1, from the system's
// performance counters. With hyper-threading (mode 2) the load is measured
// per physical core: a core counts as fully busy when its two logical
// processors add up to 100 %.
#include <cstdint>

// The counters the meter reads: the performance-data helper on Windows,
// /proc/stat elsewhere. Counter values are percentages; rate counters need
// two collections before they read. Tests hand the meter their own.
struct CCpuCounterApi {
  void* (*openQuery)();  // null on failure
  bool (*addCounter)(void* query, const char* path, void** counter);
  bool (*collect)(void* query);
  bool (*readValue)(void* counter, double* percent);
  void (*closeQuery)(void* query);
};

const CCpuCounterApi& PlatformCpuCounterApi();

class CCpuLoadMeter {
 public:
  static constexpr int32_t kMaxCounters = 512;

  // mode 1: one counter for all processors; 2: one per logical processor,
  // read in pairs (mode 1 without hyper-threading or with one processor);
  // other modes: no counters. api null: the platform's.
  explicit CCpuLoadMeter(int32_t mode, const CCpuCounterApi* api = nullptr);
  ~CCpuLoadMeter();
  CCpuLoadMeter(const CCpuLoadMeter&) = delete;
  CCpuLoadMeter& operator=(const CCpuLoadMeter&) = delete;

  // 0 to 1; 0 when the meter does not work or a read fails.
  double Sample();

  int32_t GetMode() const { return mMode; }
  int32_t GetCounterCount() const { return mCounterCount; }
  bool IsWorking() const { return mQuery != nullptr; }

 private:
  bool AddCounter(const char* path);
  void CloseQuery();
  bool PairsInUse() const;

  const CCpuCounterApi* mApi;
  int32_t mMode;
  void* mQuery = nullptr;
  void* mCounters[kMaxCounters] = {};
  int32_t mCounterCount = 0;
};
