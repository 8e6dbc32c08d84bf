#pragma once
// A stand-in for the product's virtual camera and audio drivers, which
// cannot exist here: installed by path in the process's device table, it
// answers the drivers' three I/O controls with their exact input and output
// sizes and records every call, so tests read back each frame-info request,
// frame, sample block and commit, with the time it came. A caller that reads
// no bytes of one code's calls (a benchmark) can have only their sizes kept:
// copying every frame costs the committing thread more than the sink's own
// work.
//
//   0x222008 get frame info: 116-byte record in, the driver's record out
//   0x222000 write buffered: the frame or samples in, 12 bytes out
//   0x22200C commit frame buffer: the record in, 116 bytes out
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/driver_io_controls.h"

using FrameInfoRecord = std::array<uint8_t, kFrameInfoRecordSize>;

// The drivers' size rules, shared by every stand-in: a known code, input
// bytes where a size is given, and for a write some bytes in and room for
// 12 out, for the frame-info and commit codes the record both ways. False
// means the call answers kDeviceErrorInvalidParameter.
bool DriverIoSizesOk(uint32_t code, const void* input, uint32_t inputSize, const void* output, uint32_t outputSize);
// The output of a call that passed the size rules and succeeds: 12 zero
// bytes for a write (when there is an output), else the record.
void AnswerDriverIoControl(uint32_t code, const FrameInfoRecord& record, void* output, uint32_t* returned);

struct FakeDeviceCall {
  uint32_t code;
  std::chrono::steady_clock::time_point time;
  std::vector<uint8_t> input;  // the bytes the caller passed (none when not kept)
  uint32_t inputSize = 0;      // the size it gave, kept or not
};

class FakeDeviceDriver : public std::enable_shared_from_this<FakeDeviceDriver> {
 public:
  // Installs the driver under path; the destructor does not uninstall it
  // (call Uninstall), and open channels keep the driver alive.
  static std::shared_ptr<FakeDeviceDriver> Install(const std::string& path);
  void Uninstall();

  // The record that frame-info requests answer (zero until set).
  void SetFrameInfo(const FrameInfoRecord& record);
  // Errors the next and later calls of one code answer (0: success).
  void SetError(uint32_t code, uint32_t error);
  // Whether the calls of one code keep a copy of their input (the default)
  // or only its size.
  void SetInputKept(uint32_t code, bool kept);

  std::vector<FakeDeviceCall> Calls() const;
  std::vector<FakeDeviceCall> Calls(uint32_t code) const;
  size_t CallCount(uint32_t code) const;
  void ClearCalls();
  // Waits until check(calls) holds or the deadline passes; answers check's
  // last answer.
  bool WaitFor(const std::function<bool(const std::vector<FakeDeviceCall>&)>& check,
               std::chrono::milliseconds timeout) const;

  // The emulated I/O control, as a channel calls it.
  bool IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                 uint32_t* returned, uint32_t* error);

 private:
  std::string mPath;
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  FrameInfoRecord mRecord{};
  uint32_t mErrors[3] = {0, 0, 0};  // write, get info, commit
  bool mInputKept[3] = {true, true, true};
  std::vector<FakeDeviceCall> mCalls;
};
