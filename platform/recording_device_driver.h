#pragma once
// A stand-in for the product's virtual camera and audio drivers that keeps
// nothing in memory: it answers the three I/O controls as FakeDeviceDriver
// does (same size rules, same outputs) and records every call to files in
// its folder, so a program run end to end can be checked from outside.
//
//   record      the 116-byte frame-info record the frame-info and commit
//               calls answer, read again at every such call; missing or
//               not 116 bytes long it is all zero (no reader). Writers
//               replace it atomically (temporary file, then rename).
//   calls.txt   one line per call, appended and flushed before it returns:
//               "<seq> <time_ns> <code> <error> <size> <payload>\n"
//               seq counts from 0 per device, time_ns is the steady clock,
//               code 8 lowercase hex digits, error the decimal error the
//               call answered (0 success), size the input byte count.
//               payload: a camera write "h" + 16 hex digits, the hash of
//               the frame kept in frames/<16 hex>.raw (written once,
//               complete before its line); an audio write the byte offset
//               in stream.raw where its bytes were appended; other codes
//               the input bytes in lowercase hex; "-" when nothing (no
//               input, or a write that failed before storing anything).
//   frames/     (camera) the distinct frames written
//   stream.raw  (audio) every byte written, in order
//
// A file that cannot be read or written never ends the process: the call
// answers kDeviceErrorWriteFault instead.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "platform/fake_device_driver.h"

inline constexpr char kRecordingDeviceDirVariable[] = "TARNIX_DEVICE_DIR";
inline constexpr char kRecordingCameraPath[] = "\\\\?\\tarnix-recording#camera";
inline constexpr char kRecordingAudioPath[] = "\\\\?\\tarnix-recording#audio";
inline constexpr char kRecordingCameraName[] = "Tarnix Camera";
inline constexpr char kRecordingAudioName[] = "Tarnix Audio";
// The platform's ERROR_WRITE_FAULT: a recording file failed.
inline constexpr uint32_t kDeviceErrorWriteFault = 29;

// The 64-bit hash of xxHash (XXH64, seed 0): eight bytes a step in four
// independent lanes, cheap enough for every frame at 30 frames a second.
uint64_t RecordingHash64(const void* data, size_t size);

enum class RecordingDeviceKind { kCamera, kAudio };

class RecordingDeviceDriver {
 public:
  // Records into folder (made when missing, as are its frames/).
  RecordingDeviceDriver(RecordingDeviceKind kind, std::filesystem::path folder);
  RecordingDeviceDriver(const RecordingDeviceDriver&) = delete;
  RecordingDeviceDriver& operator=(const RecordingDeviceDriver&) = delete;

  // The emulated I/O control, as a channel calls it. Thread-safe: one lock
  // per device keeps its lines and files in call order.
  bool IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                 uint32_t* returned, uint32_t* error);

 private:
  FrameInfoRecord ReadRecordLocked() const;
  // The payload of a successful write; false on a file error.
  bool StoreFrameLocked(const uint8_t* bytes, uint32_t size, std::string* payload);
  bool AppendAudioLocked(const uint8_t* bytes, uint32_t size, std::string* payload);
  bool AppendCallLocked(const std::string& line);

  const RecordingDeviceKind mKind;
  const std::filesystem::path mFolder;
  std::mutex mMutex;
  uint64_t mSeq = 0;
  std::ofstream mCalls;
  std::ofstream mStream;          // audio: stream.raw
  uint64_t mStreamSize = 0;       // audio: bytes in stream.raw
  bool mStreamSizeKnown = false;  // audio: mStreamSize read from the file
  std::set<uint64_t> mFrames;     // camera: hashes of the frames stored
};

// Installs the camera and the audio device under kRecordingCameraPath and
// kRecordingAudioPath, recording into root/camera and root/audio, and makes
// them the video input devices ("Tarnix Camera", "Tarnix Audio").
void InstallRecordingDevices(const std::filesystem::path& root);
// Removes both devices and the stand-in device list.
void UninstallRecordingDevices();
// InstallRecordingDevices($TARNIX_DEVICE_DIR) when the variable is set and
// not empty; answers whether it installed them.
bool InstallRecordingDevicesFromEnvironment();
