// The WAV and AIFF-C sockets against independent readers and writers:
// python3's wave module both ways, sox and a python3 chunk parser for the
// AIFF-C files we write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/sockets/sound_file_sockets.h"
#include "audio/testing/sound_socket_fakes.h"
#include "sockets/io/data_file_socket.h"

namespace {

namespace fs = std::filesystem;

const std::string kOracle = std::string(TARNIX_SOURCE_DIR) + "/audio/testdata/sound_file_oracle.py";

// What a command prints, or "" when it cannot be run.
std::string RunCommand(const std::string& command) {
  // The shell runs the command and only its standard output comes through the pipe, so a caller
  // that wants error text as well adds 2>&1.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  // The number is the wait status as pclose gives it, not the bare exit code: on Linux, exit code
  // 1 shows as 256. The prefix makes a failed command differ from an expected "" even when it
  // printed nothing.
  return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

std::vector<uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class SoundFileOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    // Tests within one process share the path, one after another, as TearDown removes it.
    mDir = fs::temp_directory_path() / ("tarnix_sound_files_" + std::to_string(::getpid()));
    fs::create_directories(mDir);
  }
  void TearDown() override { fs::remove_all(mDir); }
  fs::path mDir;
};

TEST_F(SoundFileOracleTest, ReadsWhatPythonWrites) {
  // This is an ASSERT because the loops below open the files that this command makes.
  ASSERT_EQ(RunCommand(std::string(TARNIX_PYTHON) + " " + kOracle + " wavs " + mDir.string()), "");
  for (int32_t bits : {8, 16, 24, 32}) {
    for (int32_t channels = 1; channels <= 6; ++channels) {
      const std::string stem = (mDir / ("w" + std::to_string(bits) + "_" + std::to_string(channels))).string();
      CCountedPtr<CDataFILESocket> file(new CDataFILESocket((stem + ".wav").c_str(), "rb", 1, false));
      CCountedPtr<CWAVSoundInputSocket> in(new CWAVSoundInputSocket(file));
      const int32_t type = bits == 8 ? 8 : bits == 16 ? 2 : bits == 24 ? 3 : 5;
      EXPECT_EQ(in->GetSampleType(), type) << stem;
      EXPECT_EQ(in->GetChannelCount(), channels) << stem;
      // The rate differs for each pair, so a file or field mixed up with another shows: 16 bits
      // and 2 channels give 10016 Hz and 39 frames.
      EXPECT_EQ(in->GetSampleRate(), 8000 + 1000 * channels + bits) << stem;
      EXPECT_EQ(in->GetLength(), 37 + channels) << stem;
      std::vector<uint8_t> frames;
      EXPECT_EQ(sound_test::ReadFrames(*in, frames, 37 + channels).count, 37 + channels);
      EXPECT_EQ(frames, FileBytes(stem + ".raw")) << stem;
    }
  }
}

TEST_F(SoundFileOracleTest, PythonReadsWhatWeWrite) {
  // A fixed seed makes the sample bytes the same in every run.
  std::mt19937 random(93);
  // Type 14 has the same expectations as type 2: the writer relabels it as 2 and the bytes go out
  // in the order they were given.
  for (int32_t type : {2, 3, 5, 14}) {
    for (int32_t channels = 1; channels <= 6; ++channels) {
      const int32_t width = type == 3 ? 3 : type == 5 ? 4 : 2;
      const int32_t rate = 11025 * channels;
      std::vector<uint8_t> data(size_t(50 * channels * width));
      for (uint8_t& b : data) b = uint8_t(random());
      const fs::path path = mDir / ("ours" + std::to_string(type) + "_" + std::to_string(channels) + ".wav");
      {
        // The inner block ends the sockets' lives before python opens the file. The header is
        // written by the output socket's destructor, so without the block there would be none to
        // read.
        CCountedPtr<CDataFILESocket> file(new CDataFILESocket(path.c_str(), "wb+", 1, false));
        CCountedPtr<CWAVSoundOutputSocket> out(
            new CWAVSoundOutputSocket(file, CSoundTraits(type, channels, rate), false));
        // Two writes, the second one positioned.
        const size_t cut = size_t(20 * channels * width);
        // The cut falls on a frame boundary, counted in bytes: 20 frames of 2 channels and 3 bytes
        // are 120. The remaining 30 frames then start at frame 20.
        sound_test::WriteFrames(*out, std::vector<uint8_t>(data.begin(), data.begin() + long(cut)));
        sound_test::WriteFrames(*out, std::vector<uint8_t>(data.begin() + long(cut), data.end()), 20);
      }
      // The frame count must be 50, the end of the second write. A header that counted only that
      // write would say 30.
      const std::string expected = std::to_string(channels) + " " + std::to_string(width) + " " +
                                   std::to_string(rate) + " 50\n" + HexOf(data) + "\n";
      EXPECT_EQ(RunCommand(std::string(TARNIX_PYTHON) + " " + kOracle + " wavinfo " + path.string()), expected)
          << type << " " << channels;
    }
  }
}

// Samples that every AIFF-C format holds exactly: multiples of 1/128 in
// [-1, 1), stored in the socket's own format.
std::vector<double> TestValues(size_t n) {
  std::vector<double> v(n);
  // 37 is odd, so the remainders run through all 256 steps before one repeats, and the 120 values
  // used here all differ. The first is 11 - 128 = -117, or -0.9140625.
  for (size_t i = 0; i < n; ++i) v[i] = (int32_t((i * 37 + 11) % 256) - 128) / 128.0;
  return v;
}

std::vector<uint8_t> Encode(const std::vector<double>& values, int32_t type) {
  std::vector<uint8_t> out;
  // Types from 13 up are encoded as the type 12 below and then reversed byte by byte, so 18 is a
  // reversed 6.
  const bool swapped = type >= 13;
  const int32_t base = swapped ? type - 12 : type;
  for (double v : values) {
    std::vector<uint8_t> s;
    if (base == 6) {
      const float f = float(v);
      s.resize(4);
      std::memcpy(s.data(), &f, 4);
    } else if (base == 7) {
      s.resize(8);
      std::memcpy(s.data(), &v, 8);
    } else if (base == 8) {
      // Type 8 is unsigned with its zero at 128: -1.0 becomes 0 and -0.625 becomes 48.
      s.push_back(uint8_t(int32_t(v * 128) + 128));
    } else {
      const int32_t width = base == 1 ? 1 : base == 2 ? 2 : base == 3 ? 3 : 4;
      // Full scale is 2 to the power of the sample's bits less one. For 16 bits, -0.625 x 32768 is
      // -20480, or 0xB000, stored as 00 B0. The 64-bit shift leaves room for the 2^31 of the
      // widest type.
      const int64_t scaled = int64_t(v * double(int64_t(1) << (8 * width - 1)));
      for (int32_t i = 0; i < width; ++i) s.push_back(uint8_t(uint64_t(scaled) >> (8 * i)));
    }
    if (swapped) std::reverse(s.begin(), s.end());
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

std::vector<double> DoublesIn(const fs::path& path) {
  return sound_test::ValuesOf<double>(FileBytes(path));
}

TEST_F(SoundFileOracleTest, AiffReadsBackEqual) {
  // Each row pairs a type with its swapped form. A line holds channels, frames, bits, rate,
  // compression type and the little-endian flag. "raw " ends in a space of its own, hence the two
  // spaces before its flag.
  struct Case {
    int32_t type;
    const char* line;  // what the chunk parser reports for 3 channels at 48 kHz, 40 frames
    bool sox;          // sox 14.4 decodes this compression type
  } cases[] = {
      {1, "3 40 8 48000.0 NONE 0\n", true},   {13, "3 40 8 48000.0 NONE 0\n", true},
      {2, "3 40 16 48000.0 sowt 1\n", true},  {14, "3 40 16 48000.0 twos 0\n", true},
      {3, "3 40 24 48000.0 in24 1\n", false}, {15, "3 40 24 48000.0 in24 0\n", false},
      {5, "3 40 32 48000.0 in32 1\n", false}, {17, "3 40 32 48000.0 in32 0\n", false},
      {6, "3 40 32 48000.0 fl32 1\n", false}, {18, "3 40 32 48000.0 fl32 0\n", true},
      {7, "3 40 64 48000.0 fl64 1\n", false}, {19, "3 40 64 48000.0 fl64 0\n", true},
      {8, "3 40 8 48000.0 raw  0\n", false},  {20, "3 40 8 48000.0 raw  0\n", false},
  };
  const std::vector<double> values = TestValues(3 * 40);
  for (const Case& c : cases) {
    const fs::path path = mDir / ("t" + std::to_string(c.type) + ".aifc");
    {
      CCountedPtr<CDataFILESocket> file(new CDataFILESocket(path.c_str(), "wb+", 1, false));
      CCountedPtr<CAIFFSoundOutputSocket> out(
          new CAIFFSoundOutputSocket(file, CSoundTraits(c.type, 3, 48000), false));
      sound_test::WriteFrames(*out, Encode(values, c.type));
    }
    const fs::path parsed = mDir / "parsed.f64";
    EXPECT_EQ(RunCommand(std::string(TARNIX_PYTHON) + " " + kOracle + " aiff " + path.string() + " " +
                  parsed.string()),
              c.line)
        << c.type;
    // Exact comparison of doubles works because multiples of 1/128 survive every format in the
    // table without rounding.
    EXPECT_EQ(DoublesIn(parsed), values) << c.type;
    if (!c.sox) continue;
    const fs::path decoded = mDir / "sox.f64";
    // With 2>&1, a complaint from sox also breaks the match with "". The output is asked for as
    // little-endian doubles, which DoublesIn takes as they lie in the file.
    EXPECT_EQ(RunCommand("sox -V1 " + path.string() + " -t f64 -e floating-point -L " + decoded.string() + " 2>&1"), "")
        << c.type;
    EXPECT_EQ(DoublesIn(decoded), values) << c.type;
  }
}

TEST_F(SoundFileOracleTest, ExtendedRateReadByPython) {
  // The rates run from 1 to the largest int32, so both a one-bit and a 31-bit mantissa pass
  // through the 80-bit encoding.
  for (int32_t rate : {1, 8000, 11025, 22050, 44100, 48000, 96000, 192000, 2147483647}) {
    const fs::path path = mDir / "rate.aifc";
    {
      CCountedPtr<CDataFILESocket> file(new CDataFILESocket(path.c_str(), "wb+", 1, false));
      // No frames are written: the constructor and destructor alone produce the header, which is
      // why the count below is 0.
      CCountedPtr<CAIFFSoundOutputSocket> out(new CAIFFSoundOutputSocket(file, CSoundTraits(2, 1, rate), false));
    }
    const std::string line = RunCommand(std::string(TARNIX_PYTHON) + " " + kOracle + " aiff " + path.string() +
                                 " " + (mDir / "none.f64").string());
    EXPECT_EQ(line, "1 0 16 " + std::to_string(rate) + ".0 sowt 1\n") << rate;
  }
}

}  // namespace
