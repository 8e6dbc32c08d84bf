#include "platform/recording_device_driver.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/device_channel.h"
#include "platform/device_enumerator.h"

namespace {

constexpr uint64_t kXxPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kXxPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kXxPrime3 = 0x165667B19E3779F9ull;
constexpr uint64_t kXxPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kXxPrime5 = 0x27D4EB2F165667C5ull;

inline uint64_t XxRotl(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

inline uint64_t XxRead64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

inline uint32_t XxRead32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t XxRound(uint64_t acc, uint64_t input) {
  acc += input * kXxPrime2;
  acc = XxRotl(acc, 31);
  return acc * kXxPrime1;
}

inline uint64_t XxMerge(uint64_t acc, uint64_t lane) {
  acc ^= XxRound(0, lane);
  return acc * kXxPrime1 + kXxPrime4;
}

std::string RecordingHex(const uint8_t* bytes, uint32_t size) {
  static const char kDigits[] = "0123456789abcdef";
  if (size == 0 || bytes == nullptr) return "-";
  std::string text(size_t(size) * 2, '0');
  for (uint32_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

int64_t RecordingNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes bytes to path through a temporary file beside it, so that a reader
// never sees a part of them.
bool WriteRecordingFileAtomically(const std::filesystem::path& path, const uint8_t* bytes, uint32_t size) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code failed;
  std::filesystem::rename(temporary, path, failed);
  if (failed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  return true;
}

void RegisterRecordingDevice(const char* path, std::shared_ptr<RecordingDeviceDriver> driver) {
  RegisterDeviceChannel(path, [driver]() -> std::unique_ptr<DeviceChannel> {
    return std::make_unique<TDriverDeviceChannel<RecordingDeviceDriver>>(driver);
  });
}

}  // namespace

uint64_t RecordingHash64(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  const uint8_t* const end = p + size;
  uint64_t hash;
  if (size >= 32) {
    uint64_t v1 = kXxPrime1 + kXxPrime2, v2 = kXxPrime2, v3 = 0, v4 = 0 - kXxPrime1;
    const uint8_t* const limit = end - 32;
    do {
      v1 = XxRound(v1, XxRead64(p));
      v2 = XxRound(v2, XxRead64(p + 8));
      v3 = XxRound(v3, XxRead64(p + 16));
      v4 = XxRound(v4, XxRead64(p + 24));
      p += 32;
    } while (p <= limit);
    hash = XxRotl(v1, 1) + XxRotl(v2, 7) + XxRotl(v3, 12) + XxRotl(v4, 18);
    hash = XxMerge(hash, v1);
    hash = XxMerge(hash, v2);
    hash = XxMerge(hash, v3);
    hash = XxMerge(hash, v4);
  } else {
    hash = kXxPrime5;
  }
  hash += uint64_t(size);
  for (; p + 8 <= end; p += 8) {
    hash ^= XxRound(0, XxRead64(p));
    hash = XxRotl(hash, 27) * kXxPrime1 + kXxPrime4;
  }
  if (p + 4 <= end) {
    hash ^= uint64_t(XxRead32(p)) * kXxPrime1;
    hash = XxRotl(hash, 23) * kXxPrime2 + kXxPrime3;
    p += 4;
  }
  for (; p < end; ++p) {
    hash ^= uint64_t(*p) * kXxPrime5;
    hash = XxRotl(hash, 11) * kXxPrime1;
  }
  hash ^= hash >> 33;
  hash *= kXxPrime2;
  hash ^= hash >> 29;
  hash *= kXxPrime3;
  hash ^= hash >> 32;
  return hash;
}

RecordingDeviceDriver::RecordingDeviceDriver(RecordingDeviceKind kind, std::filesystem::path folder)
    : mKind(kind), mFolder(std::move(folder)) {
  // A folder that cannot be made shows as failed calls, not here.
  std::error_code ignored;
  std::filesystem::create_directories(mKind == RecordingDeviceKind::kCamera ? mFolder / "frames" : mFolder, ignored);
}

FrameInfoRecord RecordingDeviceDriver::ReadRecordLocked() const {
  FrameInfoRecord record{};
  std::ifstream in(mFolder / "record", std::ios::binary);
  if (!in) return record;
  // One byte more than the record: a longer file is no record either.
  char bytes[kFrameInfoRecordSize + 1];
  in.read(bytes, sizeof(bytes));
  if (in.gcount() != std::streamsize(kFrameInfoRecordSize)) return record;
  std::memcpy(record.data(), bytes, kFrameInfoRecordSize);
  return record;
}

bool RecordingDeviceDriver::StoreFrameLocked(const uint8_t* bytes, uint32_t size, std::string* payload) {
  const uint64_t hash = RecordingHash64(bytes, size);
  char name[24];
  std::snprintf(name, sizeof(name), "%016" PRIx64, hash);
  if (mFrames.count(hash) == 0) {
    const std::filesystem::path path = mFolder / "frames" / (std::string(name) + ".raw");
    // A frame kept by an earlier run into the same folder is kept as it is.
    std::error_code missing;
    const auto stored = std::filesystem::file_size(path, missing);
    if (missing || stored != size) {
      std::error_code ignored;
      std::filesystem::create_directories(path.parent_path(), ignored);
      if (!WriteRecordingFileAtomically(path, bytes, size)) return false;
    }
    mFrames.insert(hash);
  }
  *payload = std::string("h") + name;
  return true;
}

bool RecordingDeviceDriver::AppendAudioLocked(const uint8_t* bytes, uint32_t size, std::string* payload) {
  const std::filesystem::path path = mFolder / "stream.raw";
  if (!mStreamSizeKnown) {
    std::error_code missing;
    const auto existing = std::filesystem::file_size(path, missing);
    mStreamSize = missing ? 0 : uint64_t(existing);
    mStreamSizeKnown = true;
  }
  if (!mStream.is_open()) {
    mStream.clear();
    mStream.open(path, std::ios::binary | std::ios::app);
    if (!mStream) {
      mStream.close();
      return false;
    }
  }
  const uint64_t offset = mStreamSize;
  mStream.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
  mStream.flush();
  if (!mStream) {
    // Some of the bytes may have reached the file: the next write starts
    // where the file really ends.
    mStream.close();
    mStreamSizeKnown = false;
    return false;
  }
  mStreamSize += size;
  *payload = std::to_string(offset);
  return true;
}

bool RecordingDeviceDriver::AppendCallLocked(const std::string& line) {
  if (!mCalls.is_open()) {
    std::error_code ignored;
    std::filesystem::create_directories(mFolder, ignored);
    mCalls.clear();
    mCalls.open(mFolder / "calls.txt", std::ios::binary | std::ios::app);
    if (!mCalls) {
      mCalls.close();
      return false;
    }
  }
  mCalls.write(line.data(), std::streamsize(line.size()));
  mCalls.flush();
  if (!mCalls) {
    mCalls.close();
    return false;
  }
  return true;
}

bool RecordingDeviceDriver::IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                                      uint32_t outputSize, uint32_t* returned, uint32_t* error) {
  uint32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  if (returned != nullptr) *returned = 0;
  const auto* bytes = static_cast<const uint8_t*>(input);
  std::lock_guard<std::mutex> lock(mMutex);
  // Taken under the lock, so that the times of a device's lines never go
  // back.
  const int64_t now = RecordingNowNs();
  uint32_t answer = 0;
  std::string payload = "-";
  if (!DriverIoSizesOk(code, input, inputSize, output, outputSize)) {
    answer = kDeviceErrorInvalidParameter;
    if (code != kIoctlWriteBuffered) payload = RecordingHex(bytes, inputSize);
  } else if (code == kIoctlWriteBuffered) {
    std::string stored;
    const bool ok = mKind == RecordingDeviceKind::kCamera ? StoreFrameLocked(bytes, inputSize, &stored)
                                                          : AppendAudioLocked(bytes, inputSize, &stored);
    if (ok) {
      payload = std::move(stored);
    } else {
      answer = kDeviceErrorWriteFault;
    }
  } else {
    payload = RecordingHex(bytes, inputSize);
  }
  char head[96];
  std::snprintf(head, sizeof(head), "%" PRIu64 " %" PRId64 " %08" PRIx32 " %" PRIu32 " %" PRIu32 " ", mSeq, now,
                code, answer, inputSize);
  ++mSeq;
  if (!AppendCallLocked(head + payload + "\n") && answer == 0) answer = kDeviceErrorWriteFault;
  *error = answer;
  if (answer != 0) return false;
  AnswerDriverIoControl(code, code == kIoctlWriteBuffered ? FrameInfoRecord{} : ReadRecordLocked(), output,
                        returned);
  return true;
}

void InstallRecordingDevices(const std::filesystem::path& root) {
  RegisterRecordingDevice(kRecordingCameraPath,
                          std::make_shared<RecordingDeviceDriver>(RecordingDeviceKind::kCamera, root / "camera"));
  RegisterRecordingDevice(kRecordingAudioPath,
                          std::make_shared<RecordingDeviceDriver>(RecordingDeviceKind::kAudio, root / "audio"));
  SetVideoInputDeviceStandIn(std::vector<VideoInputDevice>{{kRecordingCameraName, kRecordingCameraPath},
                                                           {kRecordingAudioName, kRecordingAudioPath}});
}

void UninstallRecordingDevices() {
  UnregisterDeviceChannel(kRecordingCameraPath);
  UnregisterDeviceChannel(kRecordingAudioPath);
  SetVideoInputDeviceStandIn(std::nullopt);
}

bool InstallRecordingDevicesFromEnvironment() {
  const char* root = std::getenv(kRecordingDeviceDirVariable);
  if (root == nullptr || root[0] == '\0') return false;
  InstallRecordingDevices(std::filesystem::path(root));
  return true;
}
