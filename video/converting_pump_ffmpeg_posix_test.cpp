// Pictures made by ffmpeg go through a converting video pump into memory
// frames and come out byte for byte as they went in; into a smaller picture
// of the same format as python's model of the same file says: the automatic
// scaling halves each side of the source that does not fit, so the
// converter's one-fourth reduction of the same format serves, and it covers
// the destination up to half the source's size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "video/testing/video_test_sockets.h"
#include "video/video_pump_socket.h"
#include "media/testing/picture_traits.h"

using namespace video_test;
using memory_hub_test::MemorySpec;

namespace {

constexpr int32_t kWidth = 96, kHeight = 64, kFrames = 3;

// A folder of this process's own: ctest runs the cases as parallel processes.
std::string ScratchDir() {
  const char* dir = std::getenv("TARNIX_BINARY_DIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/video-test-data/" + std::to_string(getpid());
}

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The raw frames ffmpeg makes of its testsrc2 pattern in pixFmt.
std::string MakeRawFrames(const char* pixFmt) {
  const std::string path = ScratchDir() + "/testsrc2-" + pixFmt + ".raw";
  RunCommand("mkdir -p '" + ScratchDir() + "'");
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + ":rate=10 -frames:v " + std::to_string(kFrames) + " -pix_fmt " +
                              pixFmt + " -f rawvideo '" + path + "'";
  if (RunCommand(command) != 0) return std::string();
  return ReadFile(path);
}

// The same frames cropped to width x height from the top-left corner, by
// python3's slicing of the file; with quarter first reduced to half width
// and half height as the one-fourth kernel of the same format does it on
// 16-byte aligned planes: of each row pair the bytes of whole 16-byte
// (1-byte elements) or 32-byte (2-byte elements, the interleaved chroma)
// source blocks take avg(avg(a, c), avg(b, d)) of the upper pair a, b and
// the lower pair c, d, the rest (a + b + c + d + 2) >> 2.
std::string PythonCrop(const char* pixFmt, int32_t width, int32_t height, bool quarter) {
  const std::string in = ScratchDir() + "/testsrc2-" + pixFmt + ".raw";
  const std::string out = in + (quarter ? ".quarter" : ".crop");
  const std::string script =
      "import sys\n"
      "W,H,w,h,n,fmt,q=int(sys.argv[1]),int(sys.argv[2]),int(sys.argv[3]),int(sys.argv[4]),int(sys.argv[5]),"
      "sys.argv[6],sys.argv[9]=='1'\n"
      "data=open(sys.argv[7],'rb').read()\n"
      "planes=[(W,H,1,w,h)]+([(W,H//2,2,w,h//2)] if fmt=='nv12' else [(W//2,H//2,1,w//2,h//2)]*2)\n"
      "size=sum(pw*ph for pw,ph,_,_,_ in planes)\n"
      "avg=lambda a,b:(a+b+1)>>1\n"
      "def quarter(rows,pw,e):\n"
      "  block=16*e\n"
      "  out=[]\n"
      "  for i in range(len(rows)//2):\n"
      "    up,lo=rows[2*i],rows[2*i+1]\n"
      "    r=bytearray()\n"
      "    for j in range(pw//(2*e)):\n"
      "      for k in range(e):\n"
      "        a,b=up[2*e*j+k],up[2*e*j+e+k]\n"
      "        c,d=lo[2*e*j+k],lo[2*e*j+e+k]\n"
      "        cascade=2*e*j+2*e<=pw//block*block\n"
      "        r.append(avg(avg(a,c),avg(b,d)) if cascade else (a+b+c+d+2)>>2)\n"
      "    out.append(bytes(r))\n"
      "  return out\n"
      "res=bytearray()\n"
      "for f in range(n):\n"
      "  at=f*size\n"
      "  for pw,ph,e,cw,ch in planes:\n"
      "    rows=[data[at+y*pw:at+(y+1)*pw] for y in range(ph)]\n"
      "    if q: rows=quarter(rows,pw,e)\n"
      "    for y in range(min(ch,len(rows))): res+=rows[y][:cw]\n"
      "    at+=pw*ph\n"
      "open(sys.argv[8],'wb').write(bytes(res))\n";
  const std::string command = "python3 -c \"$TARNIX_CROP_SCRIPT\" " + std::to_string(kWidth) + " " +
                              std::to_string(kHeight) + " " + std::to_string(width) + " " + std::to_string(height) +
                              " " + std::to_string(kFrames) + " " + pixFmt + " '" + in + "' '" + out + "' " +
                              (quarter ? "1" : "0");
  setenv("TARNIX_CROP_SCRIPT", script.c_str(), 1);
  if (RunCommand(command) != 0) return std::string();
  return ReadFile(out);
}

// Rows of every plane of the frame's picture, each plane's pitch honoured,
// at most width x height pixels of it: filled from in (from offset at on)
// when it is given, else appended to out.
void MovePlanes(CMemoryBufferFrame& frame, const std::string* in, std::string* out, size_t& at,
                int32_t width = INT32_MAX, int32_t height = INT32_MAX) {
  const CImageBufferSpec& b = frame.GetBufferSpec();
  for (int32_t p = 0; p < b.GetPlaneCount(); ++p) {
    const int64_t rows = b.GetPlaneElementHeight(std::min(b.GetHeight(), height), p, true);
    const int64_t rowBytes = b.GetPlaneRowBytes(std::min(b.GetWidth(), width), p, true);
    for (int64_t y = 0; y < rows; ++y) {
      uint8_t* row = b.GetPlane(p) + y * b.GetPlanePitch(p);
      if (in != nullptr) {
        std::memcpy(row, in->data() + at, size_t(rowBytes));
      } else {
        out->append(reinterpret_cast<const char*>(row), size_t(rowBytes));
      }
      at += size_t(rowBytes);
    }
  }
}

struct PumpCase {
  const char* pixFmt;
  int32_t format;
  int32_t width, height;  // the destination's
  int32_t allocWidth;     // the destination's forced allocation width, 0 none
  bool quarter;           // the source does not fit: reduced to one fourth
};

// Every plane's start and pitch on 16 bytes: the one-fourth model's premise.
bool PlanesOn16Bytes(const CImageBufferSpec& b) {
  for (int32_t p = 0; p < b.GetPlaneCount(); ++p) {
    if (((reinterpret_cast<uintptr_t>(b.GetPlane(p)) | uintptr_t(b.GetPlanePitch(p))) & 15u) != 0) return false;
  }
  return true;
}

class ConvertingPump : public testing::TestWithParam<PumpCase> {};

TEST_P(ConvertingPump, FramesComeOutAsPythonSlicesThem) {
  const PumpCase& c = GetParam();
  const std::string raw = MakeRawFrames(c.pixFmt);
  ASSERT_FALSE(raw.empty()) << "ffmpeg made no frames";
  // The part of the destination the conversion covers: all of it, or the
  // half-size picture where that is smaller.
  const int32_t coveredWidth = c.quarter ? std::min(c.width, kWidth / 2) : c.width;
  const int32_t coveredHeight = c.quarter ? std::min(c.height, kHeight / 2) : c.height;
  const std::string expected = c.width == kWidth && c.height == kHeight
                                   ? raw
                                   : PythonCrop(c.pixFmt, coveredWidth, coveredHeight, c.quarter);
  ASSERT_FALSE(expected.empty());

  // The memory back-end's own conversion steps, as the program registers them.
  InitFrameLibraryStatics();
  memory_hub_test::CMemoryHub memory;
  const CAbstractFrameConverterPtr& converter = memory.hub->GetConverter();
  CCountedPtr<CListSource> source(new CListSource({}, memory.logger));
  size_t at = 0;
  for (int32_t i = 0; i < kFrames; ++i) {
    CAbstractFramePtr frame = converter->GetDeviceSet()->MakeFrame(MemorySpec(PictureTraits(c.format, kWidth, kHeight)));
    auto* memoryFrame = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
    ASSERT_NE(memoryFrame, nullptr);
    ASSERT_LE(at + raw.size() / kFrames, raw.size());
    MovePlanes(*memoryFrame, &raw, nullptr, at);
    source->frames.push_back(frame);
  }
  ASSERT_EQ(at, raw.size());

  CCountedPtr<CListSink> sink(new CListSink(memory.logger));
  CImageTraits wanted = PictureTraits(c.format, c.width, c.height);
  if (c.allocWidth != 0) wanted.SetForcedAllocSize(c.allocWidth, 0);
  sink->answer = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, MemorySpec(wanted));
  CVideoPumpSocketPtr pump =
      source->MakeVideoPumpSocket(sink, converter, GetDefaultVideoConversion(), nullptr, "ffmpeg", true);
  ASSERT_TRUE(pump);
  CDataSocketRequest r(CFramePointer(), -1, 0, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(pump->Pump(r, 0), kFrames);
  EXPECT_EQ(r.result, kResultSuccess) << memory.logger->Joined();

  ASSERT_EQ(sink->frames.size(), size_t(kFrames));
  std::string out;
  const bool identity = c.width == kWidth && c.height == kHeight && c.allocWidth == 0;
  for (size_t i = 0; i < sink->frames.size(); ++i) {
    const CAbstractFramePtr& frame = sink->frames[i];
    auto* memoryFrame = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
    ASSERT_NE(memoryFrame, nullptr);
    // A frame that already is what the destination wants passes as itself.
    EXPECT_EQ(frame.Get() == source->frames[i].Get(), identity);
    EXPECT_EQ(memoryFrame->GetBufferSpec().GetWidth(), c.width);
    if (c.quarter) {
      EXPECT_TRUE(PlanesOn16Bytes(memoryFrame->GetBufferSpec()));
      EXPECT_TRUE(PlanesOn16Bytes(dynamic_cast<CMemoryBufferFrame&>(*source->frames[i]).GetBufferSpec()));
    }
    size_t ignored = 0;
    MovePlanes(*memoryFrame, nullptr, &out, ignored, coveredWidth, coveredHeight);
  }
  RunCommand("rm -rf '" + ScratchDir() + "'");
  EXPECT_TRUE(out == expected) << "frames differ from the reference (" << out.size() << " vs " << expected.size()
                               << " bytes)";
}

INSTANTIATE_TEST_SUITE_P(Formats, ConvertingPump,
                         testing::Values(PumpCase{"nv12", kFormatNV12, kWidth, kHeight, 0, false},
                                         PumpCase{"yuv420p", kFormatYUV420P, kWidth, kHeight, 0, false},
                                         PumpCase{"nv12", kFormatNV12, kWidth, kHeight, 160, false},
                                         PumpCase{"yuv420p", kFormatYUV420P, kWidth, kHeight, 144, false},
                                         PumpCase{"nv12", kFormatNV12, 58, 30, 0, true},
                                         PumpCase{"yuv420p", kFormatYUV420P, 64, 48, 0, true}),
                         [](const testing::TestParamInfo<PumpCase>& info) {
                           return std::string(info.param.pixFmt) + "_" + std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) + "_" + std::to_string(info.param.allocWidth) +
                                  (info.param.quarter ? "_quarter" : "");
                         });

}  // namespace
