// The marker units as an independent H.264 parser reads them: an access
// unit made by ffmpeg goes through the encoder socket (marker and filler
// mode) and ffmpeg's trace_headers must find, after it, a user-data SEI with
// our 16-byte identifier and a filler SEI of 153 bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "video/testing/byte_store.h"
#include "video/testing/fake_video_encoder.h"
#include "video/testing/video_buffer_helpers.h"
#include "video/testing/video_test_sockets.h"
#include "video/video_encoder_socket.h"

using namespace video_test;

namespace {

// The process id keeps runs that happen at the same time out of each other's files.
std::string EncoderScratchDir() {
  const char* dir = std::getenv("TARNIX_BINARY_DIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/video-encoder-test-data/" + std::to_string(getpid());
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(VideoEncoderSocketFfmpeg, TraceHeadersFindsTheMarkerAndTheFiller) {
  const std::string dir = EncoderScratchDir();
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string unitPath = dir + "/unit.h264";
  // A single 64x64 frame, so the whole file can stand for one access unit.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x64:rate=1 -frames:v 1 "
                         "-c:v libx264 -f h264 '" + unitPath + "'").c_str()),
            0);
  const std::vector<uint8_t> unit = ReadBytes(unitPath);
  ASSERT_FALSE(unit.empty());

  CCountedPtr<CFakeVideoEncoder> encoder(new CFakeVideoEncoder(FakeFrameSpec()));
  // The fake encoder hands out these bytes for the frame written below, whose own content
  // therefore does not matter.
  encoder->units = {unit};
  CCountedPtr<CByteStore> output(new CByteStore);
  // Marker mode 2 is the lowest that adds both units.
  CVideoEncoderSocketPtr socket(
      new CVideoEncoderSocket(output, encoder, nullptr, 0, CEncoderParameterOverride(), 2, false));
  CFrameArray frames = FramesWithIds({1});
  CDataSocketRequest r(frames, 1, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  socket->Write(r);
  ASSERT_EQ(r.result, kResultSuccess);
  ASSERT_EQ(socket->ForwardOutput(UlqTimeout<0>(0)), kResultSuccess);
  // 183 = 23 marker bytes + 160 filler bytes.
  ASSERT_EQ(output->bytes.size(), unit.size() + 183);
  const std::string streamPath = dir + "/marked.h264";
  {
    std::ofstream out(streamPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(output->bytes.data()), std::streamsize(output->bytes.size()));
  }
  const std::string tracePath = dir + "/trace.txt";
  // ffmpeg writes its trace to the error stream, hence the redirection into the file parsed below.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -i '" + streamPath + "' -c:v copy -bsf:v trace_headers -f null - 2> '" +
                         tracePath + "'").c_str()),
            0);
  std::ifstream in(tracePath);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("] ");
    // Keeps only the filter's own lines and drops the bracketed prefix, so the patterns can match
    // from the start of the text.
    if (line.find("[trace_headers") == 0 && at != std::string::npos) lines.push_back(line.substr(at + 2));
  }
  // A field line holds a bit position, a name, the bits and a decimal value; group 1 is the name
  // and group 2 the value. Headings do not match and are compared as plain text.
  const std::regex field(R"(^\d+\s+(\S+)\s+[01]+ = (\d+)$)");
  const uint8_t identifier[16] = {0xA1, 0xF6, 0x20, 0x82, 0xBB, 0x2C, 0x4D, 0x89,
                                  0xBA, 0xDA, 0x38, 0xF9, 0x5B, 0x2A, 0x45, 0x56};
  bool marker = false, filler = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, field) || m[1] != "last_payload_type_byte" || i + 1 >= lines.size()) continue;
    std::smatch size;
    if (!std::regex_match(lines[i + 1], size, field) || size[1] != "last_payload_size_byte") continue;
    if (m[2] == "5" && size[2] == "16" && i + 2 < lines.size() && lines[i + 2] == "User Data Unregistered") {
      // Line i holds the type, i + 1 the size, i + 2 the heading, and i + 3 to i + 18 the 16
      // identifier bytes, so line i + 18 must exist.
      bool same = i + 18 < lines.size();
      for (int k = 0; same && k < 16; ++k) {
        std::smatch b;
        same = std::regex_match(lines[i + 3 + k], b, field) &&
               b[1] == "uuid_iso_iec_11578[" + std::to_string(k) + "]" && std::stoi(b[2]) == identifier[k];
      }
      // Once found, the marker stays found: a later user-data SEI with another identifier does not
      // clear it.
      marker = marker || same;
    }
    if (m[2] == "3" && size[2] == "153") filler = true;
  }
  EXPECT_TRUE(marker) << "no user-data SEI with the identifier in " << tracePath;
  EXPECT_TRUE(filler) << "no 153-byte filler SEI in " << tracePath;
  std::system(("rm -rf '" + dir + "'").c_str());
}
