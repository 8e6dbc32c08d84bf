#include "platform/fake_device_driver.h"

#include <cstring>

#include "platform/device_channel.h"

namespace {

// Index of a code in the error table; -1 for codes the drivers do not know.
int32_t FakeCodeIndex(uint32_t code) {
  switch (code) {
    case kIoctlWriteBuffered: return 0;
    case kIoctlGetFrameInfo: return 1;
    case kIoctlCommitFrameBuffer: return 2;
    default: return -1;
  }
}

}  // namespace

bool DriverIoSizesOk(uint32_t code, const void* input, uint32_t inputSize, const void* output, uint32_t outputSize) {
  if (FakeCodeIndex(code) < 0 || (inputSize > 0 && input == nullptr)) return false;
  if (code == kIoctlWriteBuffered) return inputSize > 0 && outputSize >= kWriteBufferedOutputSize;
  return inputSize == kFrameInfoRecordSize && outputSize >= kFrameInfoRecordSize && output != nullptr;
}

void AnswerDriverIoControl(uint32_t code, const FrameInfoRecord& record, void* output, uint32_t* returned) {
  if (code == kIoctlWriteBuffered) {
    if (output != nullptr) std::memset(output, 0, kWriteBufferedOutputSize);
    if (returned != nullptr) *returned = kWriteBufferedOutputSize;
    return;
  }
  std::memcpy(output, record.data(), kFrameInfoRecordSize);
  if (returned != nullptr) *returned = kFrameInfoRecordSize;
}

std::shared_ptr<FakeDeviceDriver> FakeDeviceDriver::Install(const std::string& path) {
  auto driver = std::make_shared<FakeDeviceDriver>();
  driver->mPath = path;
  std::weak_ptr<FakeDeviceDriver> weak = driver;
  RegisterDeviceChannel(path, [weak]() -> std::unique_ptr<DeviceChannel> {
    std::shared_ptr<FakeDeviceDriver> d = weak.lock();
    if (!d) return nullptr;
    return std::make_unique<TDriverDeviceChannel<FakeDeviceDriver>>(std::move(d));
  });
  return driver;
}

void FakeDeviceDriver::Uninstall() { UnregisterDeviceChannel(mPath); }

void FakeDeviceDriver::SetFrameInfo(const FrameInfoRecord& record) {
  std::lock_guard<std::mutex> lock(mMutex);
  mRecord = record;
}

void FakeDeviceDriver::SetError(uint32_t code, uint32_t error) {
  const int32_t index = FakeCodeIndex(code);
  if (index < 0) return;
  std::lock_guard<std::mutex> lock(mMutex);
  mErrors[index] = error;
}

void FakeDeviceDriver::SetInputKept(uint32_t code, bool kept) {
  const int32_t index = FakeCodeIndex(code);
  if (index < 0) return;
  std::lock_guard<std::mutex> lock(mMutex);
  mInputKept[index] = kept;
}

std::vector<FakeDeviceCall> FakeDeviceDriver::Calls() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCalls;
}

std::vector<FakeDeviceCall> FakeDeviceDriver::Calls(uint32_t code) const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<FakeDeviceCall> result;
  for (const FakeDeviceCall& call : mCalls) {
    if (call.code == code) result.push_back(call);
  }
  return result;
}

size_t FakeDeviceDriver::CallCount(uint32_t code) const {
  std::lock_guard<std::mutex> lock(mMutex);
  size_t count = 0;
  for (const FakeDeviceCall& call : mCalls) count += call.code == code ? 1 : 0;
  return count;
}

void FakeDeviceDriver::ClearCalls() {
  std::lock_guard<std::mutex> lock(mMutex);
  mCalls.clear();
}

bool FakeDeviceDriver::WaitFor(const std::function<bool(const std::vector<FakeDeviceCall>&)>& check,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] { return check(mCalls); });
}

bool FakeDeviceDriver::IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                                 uint32_t outputSize, uint32_t* returned, uint32_t* error) {
  uint32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  if (returned != nullptr) *returned = 0;
  const int32_t index = FakeCodeIndex(code);
  const bool sizesOk = DriverIoSizesOk(code, input, inputSize, output, outputSize);
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    FakeDeviceCall call{code, std::chrono::steady_clock::now(), {}, inputSize};
    // A code the drivers do not know has no setting: its bytes are kept.
    if (inputSize > 0 && input != nullptr && (index < 0 || mInputKept[index])) {
      const auto* bytes = static_cast<const uint8_t*>(input);
      call.input.assign(bytes, bytes + inputSize);
    }
    mCalls.push_back(std::move(call));
    if (!sizesOk) {
      *error = kDeviceErrorInvalidParameter;
    } else if (mErrors[index] != 0) {
      *error = mErrors[index];
    } else {
      ok = true;
      *error = 0;
      AnswerDriverIoControl(code, mRecord, output, returned);
    }
  }
  mChanged.notify_all();
  return ok;
}
