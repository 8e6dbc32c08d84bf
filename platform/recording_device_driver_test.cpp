// The recording stand-in drivers: what a caller writes through a device
// channel comes back from the files (camera frames kept once, audio bytes
// at their offsets, one line per call in order), the frame-info record is
// read again at every call, the size rules are the fake driver's, and file
// errors answer a failure instead of ending the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_channel.h"
#include "platform/device_enumerator.h"
#include "platform/fake_device_driver.h"
#include "platform/recording_device_driver.h"

namespace {

namespace fs = std::filesystem;

struct RecordedCall {
  uint64_t seq = 0;
  int64_t timeNs = 0;
  std::string code;
  uint32_t error = 0;
  uint32_t size = 0;
  std::string payload;
};

std::vector<RecordedCall> ReadRecordedCalls(const fs::path& folder) {
  std::vector<RecordedCall> calls;
  std::ifstream in(folder / "calls.txt", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    RecordedCall call;
    fields >> call.seq >> call.timeNs >> call.code >> call.error >> call.size >> call.payload;
    EXPECT_FALSE(fields.fail()) << line;
    calls.push_back(call);
  }
  return calls;
}

std::vector<uint8_t> ReadRecordingBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteRecordingBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// As the checks replace it: a temporary file in the same folder, renamed.
void ReplaceRecord(const fs::path& folder, const std::vector<uint8_t>& bytes) {
  WriteRecordingBytes(folder / "record.new", bytes);
  fs::rename(folder / "record.new", folder / "record");
}

std::string RecordingHexText(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof(digits), "%02x", b);
    text += digits;
  }
  return text;
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = uint8_t(state >> 24);
  }
  return bytes;
}

struct IoAnswer {
  bool ok = false;
  uint32_t error = 0;
  uint32_t returned = 0;
  std::vector<uint8_t> output;
};

IoAnswer CallRecording(RecordingDeviceDriver& driver, uint32_t code, const std::vector<uint8_t>& input,
                       uint32_t outputSize = kFrameInfoRecordSize) {
  IoAnswer answer;
  answer.output.assign(outputSize, 0xEE);
  answer.ok = driver.IoControl(code, input.empty() ? nullptr : input.data(), uint32_t(input.size()),
                               answer.output.data(), outputSize, &answer.returned, &answer.error);
  return answer;
}

const std::vector<uint8_t> kRecordingInfoInput(kFrameInfoRecordSize, 0);

}  // namespace

class RecordingDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Other builds may run these tests at the same time.
    std::random_device random;
    root = fs::temp_directory_path() / ("tarnix-recording-" + std::string(info->name()) + "-" +
                                        std::to_string(counter++) + "-" + std::to_string(random()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

TEST(RecordingHash, IsXxh64AndSeesEveryByte) {
  EXPECT_EQ(RecordingHash64("", 0), 0xEF46DB3751D8E999ull);
  // Every length through the four lanes and the 8-, 4- and 1-byte tails,
  // and a change of any single byte, gives another hash.
  std::vector<uint64_t> seen;
  for (size_t size : {1u, 3u, 4u, 7u, 8u, 12u, 31u, 32u, 33u, 40u, 63u, 64u, 67u, 100u}) {
    const std::vector<uint8_t> base = PatternBytes(size, 7);
    const uint64_t hash = RecordingHash64(base.data(), base.size());
    EXPECT_EQ(hash, RecordingHash64(base.data(), base.size()));
    seen.push_back(hash);
    for (size_t i = 0; i < size; ++i) {
      std::vector<uint8_t> changed = base;
      changed[i] ^= 0x01;
      ASSERT_NE(RecordingHash64(changed.data(), changed.size()), hash) << "size " << size << " byte " << i;
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST_F(RecordingDeviceTest, CameraKeepsEachFrameOnceAndLinesEveryCall) {
  RecordingDeviceDriver camera(RecordingDeviceKind::kCamera, root / "camera");
  const std::vector<uint8_t> first = PatternBytes(320 * 240 * 3 / 2, 1);
  const std::vector<uint8_t> second = PatternBytes(320 * 240 * 3 / 2, 2);
  std::vector<uint8_t> info = kRecordingInfoInput;
  info[3] = 0xAB;
  const struct {
    uint32_t code;
    const std::vector<uint8_t>* input;
  } script[] = {
      {kIoctlGetFrameInfo, &info}, {kIoctlWriteBuffered, &first},      {kIoctlCommitFrameBuffer, &info},
      {kIoctlWriteBuffered, &second}, {kIoctlWriteBuffered, &first}, {kIoctlCommitFrameBuffer, &info},
  };
  for (const auto& step : script) {
    const IoAnswer answer = CallRecording(camera, step.code, *step.input,
                                          step.code == kIoctlWriteBuffered ? kWriteBufferedOutputSize
                                                                           : kFrameInfoRecordSize);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.error, 0u);
  }

  const std::vector<RecordedCall> calls = ReadRecordedCalls(root / "camera");
  ASSERT_EQ(calls.size(), std::size(script));
  const std::string infoHex = RecordingHexText(info);
  char firstHash[24], secondHash[24];
  std::snprintf(firstHash, sizeof(firstHash), "h%016llx",
                static_cast<unsigned long long>(RecordingHash64(first.data(), first.size())));
  std::snprintf(secondHash, sizeof(secondHash), "h%016llx",
                static_cast<unsigned long long>(RecordingHash64(second.data(), second.size())));
  const struct {
    const char* code;
    uint32_t size;
    std::string payload;
  } want[] = {
      {"00222008", 116, infoHex},     {"00222000", 115200, firstHash}, {"0022200c", 116, infoHex},
      {"00222000", 115200, secondHash}, {"00222000", 115200, firstHash}, {"0022200c", 116, infoHex},
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(calls[i].seq, i);
    if (i > 0) {
      EXPECT_GE(calls[i].timeNs, calls[i - 1].timeNs);
    }
    EXPECT_EQ(calls[i].code, want[i].code);
    EXPECT_EQ(calls[i].error, 0u);
    EXPECT_EQ(calls[i].size, want[i].size);
    EXPECT_EQ(calls[i].payload, want[i].payload);
  }
  // Two distinct frames, each complete, and nothing else in frames/.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "camera" / "frames")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> wantNames = {std::string(firstHash + 1) + ".raw", std::string(secondHash + 1) + ".raw"};
  std::sort(wantNames.begin(), wantNames.end());
  EXPECT_EQ(names, wantNames);
  EXPECT_EQ(ReadRecordingBytes(root / "camera" / "frames" / (std::string(firstHash + 1) + ".raw")), first);
  EXPECT_EQ(ReadRecordingBytes(root / "camera" / "frames" / (std::string(secondHash + 1) + ".raw")), second);
}

TEST_F(RecordingDeviceTest, AudioAppendsEveryWriteAtItsOffset) {
  RecordingDeviceDriver audio(RecordingDeviceKind::kAudio, root / "audio");
  const std::vector<std::vector<uint8_t>> writes = {PatternBytes(4, 1), PatternBytes(4096, 2), PatternBytes(4, 1),
                                                    PatternBytes(1764, 3)};
  std::vector<uint8_t> expected;
  std::vector<std::string> offsets;
  for (const auto& bytes : writes) {
    offsets.push_back(std::to_string(expected.size()));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_TRUE(CallRecording(audio, kIoctlWriteBuffered, bytes, kWriteBufferedOutputSize).ok);
  }
  const std::vector<RecordedCall> calls = ReadRecordedCalls(root / "audio");
  ASSERT_EQ(calls.size(), writes.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].seq, i);
    EXPECT_EQ(calls[i].code, "00222000");
    EXPECT_EQ(calls[i].size, writes[i].size());
    EXPECT_EQ(calls[i].payload, offsets[i]);
  }
  EXPECT_EQ(ReadRecordingBytes(root / "audio" / "stream.raw"), expected);
  EXPECT_FALSE(fs::exists(root / "audio" / "frames"));
}

TEST_F(RecordingDeviceTest, RecordIsReadAgainAtEveryCall) {
  RecordingDeviceDriver camera(RecordingDeviceKind::kCamera, root / "camera");
  const fs::path folder = root / "camera";
  const std::vector<uint8_t> zeros(kFrameInfoRecordSize, 0);
  const std::vector<uint8_t> first = PatternBytes(kFrameInfoRecordSize, 4);
  const std::vector<uint8_t> second = PatternBytes(kFrameInfoRecordSize, 5);
  const struct {
    const char* name;
    std::vector<uint8_t> file;  // empty: no record file
    const std::vector<uint8_t>* answer;
  } cases[] = {
      {"missing", {}, &zeros},
      {"a record", first, &first},
      {"replaced", second, &second},
      {"short", PatternBytes(kFrameInfoRecordSize - 1, 6), &zeros},
      {"long", PatternBytes(kFrameInfoRecordSize + 1, 7), &zeros},
      {"a record again", first, &first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty()) {
      fs::remove(folder / "record");
    } else {
      ReplaceRecord(folder, c.file);
    }
    for (uint32_t code : {kIoctlGetFrameInfo, kIoctlCommitFrameBuffer}) {
      const IoAnswer answer = CallRecording(camera, code, kRecordingInfoInput);
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(answer.returned, kFrameInfoRecordSize);
      EXPECT_EQ(answer.output, *c.answer);
    }
  }
}

// Every size rule answers as the fake driver does, and the line records the
// error; a refused write stores nothing.
TEST_F(RecordingDeviceTest, SizeRulesAreTheFakeDriversAndAreRecorded) {
  RecordingDeviceDriver camera(RecordingDeviceKind::kCamera, root / "camera");
  RecordingDeviceDriver audio(RecordingDeviceKind::kAudio, root / "audio");
  auto fake = std::make_shared<FakeDeviceDriver>();
  ReplaceRecord(root / "camera", PatternBytes(kFrameInfoRecordSize, 8));
  FrameInfoRecord record;
  const std::vector<uint8_t> recordBytes = PatternBytes(kFrameInfoRecordSize, 8);
  std::copy(recordBytes.begin(), recordBytes.end(), record.begin());
  fake->SetFrameInfo(record);
  const struct {
    uint32_t code, inputSize, outputSize;
  } cases[] = {
      {kIoctlWriteBuffered, 0, 12},   {kIoctlWriteBuffered, 8, 11},   {kIoctlWriteBuffered, 8, 12},
      {kIoctlGetFrameInfo, 115, 116}, {kIoctlGetFrameInfo, 116, 115}, {kIoctlGetFrameInfo, 117, 116},
      {kIoctlGetFrameInfo, 0, 116},   {kIoctlCommitFrameBuffer, 116, 0}, {kIoctlCommitFrameBuffer, 116, 200},
      {0x222004, 116, 116},
  };
  uint64_t refusedWrites = 0;
  std::vector<uint32_t> wantErrors;
  for (const auto& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " in " + std::to_string(c.inputSize) + " out " +
                 std::to_string(c.outputSize));
    const std::vector<uint8_t> input = PatternBytes(c.inputSize, 9);
    IoAnswer want;
    want.output.assign(c.outputSize, 0xEE);
    want.ok = fake->IoControl(c.code, input.empty() ? nullptr : input.data(), c.inputSize,
                              c.outputSize > 0 ? want.output.data() : nullptr, c.outputSize, &want.returned,
                              &want.error);
    for (RecordingDeviceDriver* driver : {&camera, &audio}) {
      IoAnswer got;
      got.output.assign(c.outputSize, 0xEE);
      got.ok = driver->IoControl(c.code, input.empty() ? nullptr : input.data(), c.inputSize,
                                 c.outputSize > 0 ? got.output.data() : nullptr, c.outputSize, &got.returned,
                                 &got.error);
      EXPECT_EQ(got.ok, want.ok);
      EXPECT_EQ(got.error, want.error);
      EXPECT_EQ(got.returned, want.returned);
      // The audio device has no record: its frame-info answers are zero.
      if (driver == &camera || c.code == kIoctlWriteBuffered || !want.ok) {
        EXPECT_EQ(got.output, want.output);
      }
    }
    if (c.code == kIoctlWriteBuffered && !want.ok) ++refusedWrites;
    wantErrors.push_back(want.error);
  }
  for (const fs::path& folder : {root / "camera", root / "audio"}) {
    const std::vector<RecordedCall> calls = ReadRecordedCalls(folder);
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < calls.size(); ++i) {
      const std::vector<uint8_t> input = PatternBytes(cases[i].inputSize, 9);
      const bool refused = wantErrors[i] != 0;
      EXPECT_EQ(calls[i].error, wantErrors[i]) << i;
      EXPECT_EQ(calls[i].size, cases[i].inputSize) << i;
      if (cases[i].code == kIoctlWriteBuffered) {
        if (refused) {
          EXPECT_EQ(calls[i].payload, "-") << i;
        }
      } else {
        EXPECT_EQ(calls[i].payload, input.empty() ? "-" : RecordingHexText(input)) << i;
      }
    }
  }
  // Only the accepted write reached the files.
  EXPECT_EQ(refusedWrites, 2u);
  EXPECT_EQ(ReadRecordingBytes(root / "audio" / "stream.raw"), PatternBytes(8, 9));
  size_t frames = 0;
  for (const auto& entry : fs::directory_iterator(root / "camera" / "frames")) frames += entry.is_regular_file();
  EXPECT_EQ(frames, 1u);
}

// A folder that cannot hold the files: every call answers the write fault,
// and a device whose frames cannot be stored still lines the refused write.
TEST_F(RecordingDeviceTest, FileErrorsAnswerAFailure) {
  WriteRecordingBytes(root / "blocked", {1, 2, 3});
  RecordingDeviceDriver blocked(RecordingDeviceKind::kAudio, root / "blocked");
  for (uint32_t code : {kIoctlWriteBuffered, kIoctlGetFrameInfo}) {
    const IoAnswer answer = CallRecording(blocked, code, kRecordingInfoInput);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, kDeviceErrorWriteFault);
  }

  RecordingDeviceDriver camera(RecordingDeviceKind::kCamera, root / "camera");
  fs::remove_all(root / "camera" / "frames");
  WriteRecordingBytes(root / "camera" / "frames", {1});
  const IoAnswer refused = CallRecording(camera, kIoctlWriteBuffered, PatternBytes(64, 1), kWriteBufferedOutputSize);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, kDeviceErrorWriteFault);
  EXPECT_TRUE(CallRecording(camera, kIoctlGetFrameInfo, kRecordingInfoInput).ok);
  const std::vector<RecordedCall> calls = ReadRecordedCalls(root / "camera");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].error, kDeviceErrorWriteFault);
  EXPECT_EQ(calls[0].payload, "-");
  EXPECT_EQ(calls[1].error, 0u);
}

// Installed, the two devices are found by their names and opened by path
// like the drivers; several threads writing at once keep each device's
// lines and bytes whole and in call order.
TEST_F(RecordingDeviceTest, InstalledDevicesTakeWritesFromSeveralThreads) {
  InstallRecordingDevices(root);
  std::vector<VideoInputDevice> devices;
  ASSERT_EQ(EnumerateVideoInputDevices(&devices), 0);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].friendlyName, "Tarnix Camera");
  EXPECT_EQ(devices[0].devicePath, kRecordingCameraPath);
  EXPECT_EQ(devices[1].friendlyName, "Tarnix Audio");
  EXPECT_EQ(devices[1].devicePath, kRecordingAudioPath);

  constexpr int kWritesPerThread = 50;
  constexpr uint32_t kChunk = 256;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      uint32_t error = 0;
      auto channel = OpenDeviceChannel(t % 2 == 0 ? kRecordingAudioPath : kRecordingCameraPath, &error);
      if (!channel) {
        ++failures;
        return;
      }
      // Each thread's bytes carry its number, so a torn write shows.
      const std::vector<uint8_t> bytes(kChunk, uint8_t(t + 1));
      uint8_t out[kWriteBufferedOutputSize];
      for (int i = 0; i < kWritesPerThread; ++i) {
        uint32_t returned = 0;
        if (!channel->IoControl(kIoctlWriteBuffered, bytes.data(), kChunk, out, sizeof(out), &returned, &error)) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  UninstallRecordingDevices();
  EXPECT_EQ(failures.load(), 0);

  const std::vector<RecordedCall> audio = ReadRecordedCalls(root / "audio");
  ASSERT_EQ(audio.size(), 2u * kWritesPerThread);
  const std::vector<uint8_t> stream = ReadRecordingBytes(root / "audio" / "stream.raw");
  ASSERT_EQ(stream.size(), size_t(2 * kWritesPerThread * kChunk));
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(audio[i].seq, i);
    if (i > 0) {
      EXPECT_GE(audio[i].timeNs, audio[i - 1].timeNs);
    }
    EXPECT_EQ(audio[i].payload, std::to_string(i * kChunk));
    const uint8_t owner = stream[i * kChunk];
    for (uint32_t j = 0; j < kChunk; ++j) ASSERT_EQ(stream[i * kChunk + j], owner) << "write " << i;
  }
  const std::vector<RecordedCall> camera = ReadRecordedCalls(root / "camera");
  ASSERT_EQ(camera.size(), 2u * kWritesPerThread);
  for (size_t i = 0; i < camera.size(); ++i) EXPECT_EQ(camera[i].seq, i);
  size_t frames = 0;
  for (const auto& entry : fs::directory_iterator(root / "camera" / "frames")) frames += entry.is_regular_file();
  EXPECT_EQ(frames, 2u);

  // Uninstalled, the paths are gone and the system's list is back.
  uint32_t error = 0;
  EXPECT_EQ(OpenDeviceChannel(kRecordingCameraPath, &error), nullptr);
}
