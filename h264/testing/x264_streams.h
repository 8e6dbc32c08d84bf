#pragma once
// POSIX tests only: raw H.264 streams made with Debian's ffmpeg and libx264
// in a scratch folder, and ffmpeg's own per-frame MD5s (framemd5) of a
// stream or of raw 4:2:0 frames, so that our decoder's output can be held
// against libavcodec's.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/cached_command.h"
#include "base/testing/command_output.h"
#include "h264/testing/decoded_frames.h"

class CX264StreamFolder {
 public:
  CX264StreamFolder() {
    char pattern[] = "/tmp/h264_x264_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~CX264StreamFolder() {
    if (!path.empty()) std::system(("rm -rf " + path).c_str());
  }
  CX264StreamFolder(const CX264StreamFolder&) = delete;
  CX264StreamFolder& operator=(const CX264StreamFolder&) = delete;

  // name.264 made from `frames` testsrc2 frames of `size` (after `filters`,
  // e.g. ",fade=in:0:8") with the x264 parameters and extra encoder options
  // (e.g. "-profile:v baseline"); its path, or "" when ffmpeg failed.
  std::string Make(const std::string& name, const std::string& params, const std::string& size,
                   int32_t frames, const std::string& filters = "", const std::string& options = "") const {
    const std::string file = path + "/" + name + ".264";
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                                size + ":rate=25" + filters + " -frames:v " + std::to_string(frames) +
                                " -pix_fmt yuv420p -c:v libx264 " + options + " -x264-params '" + params +
                                "' -f h264 " + file;
    return RunCachedCommand(command, file).Succeeded() ? file : std::string();
  }

  // A file of this folder for other tools.
  std::string File(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

inline std::vector<uint8_t> ReadWholeFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The MD5 column of ffmpeg's framemd5 output for `input` (ffmpeg input
// options and file); empty when ffmpeg failed. One decoding thread and one
// filter thread: a pixel format conversion that swscale cuts into slices
// per processor gives other bytes with 4 or 6 processors than with one.
inline std::vector<std::string> FfmpegFrameMd5s(const std::string& input) {
  const CCommandOutput output = RunCachedCommand("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 "
                                                 "-filter_threads 1 " + input + " -f framemd5 -");
  std::vector<std::string> md5s;
  if (!output.Succeeded()) return md5s;
  std::istringstream lines(output.text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.find_last_of(',');
    if (comma == std::string::npos) continue;
    const size_t start = line.find_first_not_of(' ', comma + 1);
    if (start != std::string::npos) md5s.push_back(line.substr(start));
  }
  return md5s;
}

// libavcodec's decode of a raw stream, one thread.
inline std::vector<std::string> FfmpegStreamMd5s(const std::string& file) {
  return FfmpegFrameMd5s("-i " + file);
}

// The MD5s of our frames as ffmpeg's framemd5 gives them for raw yuv420p:
// one per frame, of its bytes. Frames whose bytes are not one tight yuv420p
// picture are written to scratch and hashed by ffmpeg itself.
inline std::vector<std::string> DecodedFrameMd5s(const std::vector<H2DecodedFrame>& frames,
                                                 const std::string& scratch) {
  if (frames.empty()) return {};
  std::vector<std::string> md5s;
  for (const H2DecodedFrame& frame : frames) {
    const size_t chroma = size_t((frame.width + 1) / 2) * size_t((frame.height + 1) / 2);
    if (frame.width != frames[0].width || frame.height != frames[0].height ||
        frame.samples.size() != size_t(frame.width) * size_t(frame.height) + 2 * chroma) {
      md5s.clear();
      break;
    }
    CMD5Hash hash;
    hash.UpdateBytes(frame.samples.data(), frame.samples.size());
    md5s.push_back(DigestHex(hash));
  }
  if (!md5s.empty()) return md5s;
  {
    std::ofstream out(scratch, std::ios::binary);
    for (const H2DecodedFrame& frame : frames) {
      out.write(reinterpret_cast<const char*>(frame.samples.data()), std::streamsize(frame.samples.size()));
    }
  }
  return FfmpegFrameMd5s("-f rawvideo -pix_fmt yuv420p -s " + std::to_string(frames[0].width) + "x" +
                         std::to_string(frames[0].height) + " -i " + scratch);
}

// ffmpeg's whole framemd5 text of a raw stream, as h264_framemd5 prints it
// (bitexact leaves out the line naming ffmpeg's library version); empty
// when ffmpeg failed.
inline std::string FfmpegFrameMd5Text(const std::string& file) {
  const CCommandOutput output = RunCachedCommand("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 "
                                                 "-filter_threads 1 -i " + file + " -fflags +bitexact -f framemd5 -");
  return output.Succeeded() ? output.text : std::string();
}

// libavcodec's frames of a raw stream as tight yuv420p, frame after frame.
inline std::vector<uint8_t> FfmpegRawFrames(const std::string& file, const std::string& scratch) {
  const CCommandOutput output = RunCachedCommand("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i " +
                                                 file + " -f rawvideo -pix_fmt yuv420p -y " + scratch, scratch);
  return output.Succeeded() ? ReadWholeFile(scratch) : std::vector<uint8_t>();
}
