// The video consumer with the real decoder, as the video receiver builds it
// (the regulator and its balance meters in the chain), fed through the
// receive endpoint one access unit per sample with its tag, as a phone
// sends them. A phone's end-of-picture marker (an SEI after the access unit)
// ends the picture at once: each picture reaches the sink before the next
// access unit is sent. Without markers the stream decodes all the same, each
// picture ended by the next one's first slice once that has been cut. The pictures hash as ffmpeg's
// decode of the same stream (libx264 makes it at test time).
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "atoms/serializers/tag_serialization.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "frames/testing/sideband_source_tag.h"
#include "codec/picture_end_marker.h"
#include "h264/testing/x264_streams.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/accounting/balance_account.h"
#include "sockets/queues/data_pipe.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"
#include "streaming/messages/stream_tag.h"
#include "streaming/messages/tagged_to_atom_push_socket.h"
#include "streaming/receive/stream_consumers.h"

namespace {

// The visible picture of a memory frame, plane after plane, rows tight.
std::vector<uint8_t> VisiblePicture(const CAbstractFramePtr& frame) {
  std::vector<uint8_t> out;
  auto* memory = dynamic_cast<CMemoryBufferFrame*>(frame.Get());
  if (memory == nullptr) return out;
  const CImageBufferSpec& b = memory->GetBufferSpec();
  const CImageRect visible = b.GetVisibleRect();
  const int64_t left = int64_t(visible.left), top = int64_t(visible.top);
  const int64_t width = int64_t(visible.right - visible.left), height = int64_t(visible.bottom - visible.top);
  for (int32_t p = 0; p < b.GetPlaneCount(); ++p) {
    const int64_t rows = b.GetPlaneElementHeight(height, p, true);
    const int64_t rowBytes = b.GetPlaneRowBytes(width, p, true);
    const uint8_t* origin = b.GetPlane(p) + b.GetPlaneElementHeight(top, p, false) * b.GetPlanePitch(p) +
                            b.GetPlaneRowBytes(left, p, false);
    for (int64_t y = 0; y < rows; ++y) {
      const uint8_t* row = origin + y * b.GetPlanePitch(p);
      out.insert(out.end(), row, row + rowBytes);
    }
  }
  return out;
}

// Keeps every picture and the PTS of the sample it was decoded from.
class CPictureSink : public CVideoPushSocket {
 public:
  CPictureSink() : CVideoPushSocket(CRelayLoggerPtr()) {}
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPictures.size();
  }
  std::vector<std::vector<uint8_t>> Pictures() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPictures;
  }
  std::vector<int64_t> Stamps() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStamps;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    const auto* source = FirstSidebandSourceTag<CBitstreamTagPTS>(r);
    const int64_t pts = source != nullptr ? source->GetPTS() : -1;
    std::lock_guard<std::mutex> lock(mMutex);
    for (int64_t i = 0; i < r.requested; ++i) {
      mPictures.push_back(VisiblePicture(VideoFrameSlot(r.frames, i)));
      mStamps.push_back(pts);
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  std::mutex mMutex;
  std::vector<std::vector<uint8_t>> mPictures;
  std::vector<int64_t> mStamps;
};

// Where each access unit of an Annex B stream begins: a non-VCL unit after
// a slice, or a slice with first_mb_in_slice 0 after a slice.
std::vector<size_t> AccessUnitStarts(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  bool afterSlice = false;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const size_t at = i > 0 && s[i - 1] == 0 ? i - 1 : i;
    const int32_t type = s[i + 3] & 0x1F;
    const bool slice = type == 1 || type == 5;
    const bool opens = slice ? (s[i + 4] & 0x80) != 0 : (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
    if (starts.empty() || (afterSlice && opens)) starts.push_back(at);
    afterSlice = slice;
    i += 2;
  }
  return starts;
}

// The marker unit as a phone writes it: start code, SEI header, type 5,
// size 16, the UUID, the trailing bits.
std::vector<uint8_t> MarkerUnit() {
  std::vector<uint8_t> unit = {0, 0, 0, 1, 0x06, 0x05, 0x10};
  unit.insert(unit.end(), std::begin(kPictureEndMarkerUuid), std::end(kPictureEndMarkerUuid));
  unit.push_back(0x80);
  return unit;
}

memory_hub_test::CMemoryHub* gMarkerHub = nullptr;

struct CMarkerCase {
  const char* name;
  bool markers;
};

class VideoConsumerMarker : public testing::TestWithParam<CMarkerCase> {};

TEST_P(VideoConsumerMarker, PicturesArriveWithFfmpegsPixels) {
  const CMarkerCase& c = GetParam();
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  // Large enough that the consumer writes each picture in several pieces.
  const std::string file = folder.Make("clip", "bframes=0:keyint=5", "352x288", 8);
  ASSERT_FALSE(file.empty()) << "ffmpeg made no stream";
  const std::vector<uint8_t> stream = ReadWholeFile(file);
  std::vector<size_t> starts = AccessUnitStarts(stream);
  ASSERT_EQ(starts.size(), 8u);
  starts.push_back(stream.size());
  const std::vector<std::string> expected = FfmpegStreamMd5s(file);
  ASSERT_EQ(expected.size(), 8u);

  InitFrameLibraryStatics();
  RegisterTagSerializations();
  ZPRegisterTagClasses();
  memory_hub_test::CMemoryHub hub;
  gMarkerHub = &hub;
  SetProcessHubGetter([] { return gMarkerHub->hub; });
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger());
  ZPReceiveEndpointPtr endpoint(new ZPReceiveEndpoint(
      ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                       kZPModuleSubtypeStandardReceiveEndpoint),
      CRelayLoggerPtr(recorder.Get()), ZPDestinationDescription()));
  const ZPStreamInfoPtr video = MakeTestVideoStream(0x27, 30.0);
  // The receiver's regulator: the live playback's pipe (here one that stays
  // empty) and the balance of samples inside the decoder.
  CCountedPtr<CDataPipe> playbackInput(new CDataPipe(CDataTraits::Raw(1)));
  const CRegulatorSpec regulator(CCountedPtr<CDataQueueOutputSocket>(playbackInput->GetOutputSocket().Get()), 20, 17,
                                 30'000'000, CCountedPtr<CJournaledAtomicBalanceAccount>(
                                                 new CJournaledAtomicBalanceAccount()),
                                 false, CRelayLoggerPtr(recorder.Get()), CRegulatorSpec::kDefaultStatsInterval,
                                 "ZP Video Regulator");
  CCountedPtr<CPictureSink> sink(new CPictureSink());
  CHardwareDecodingSpec software;
  CCountedPtr<ZPVideoConsumer> consumer(new ZPVideoConsumer(endpoint, video, CVideoPushSocketPtr(sink.Get()), software,
                                                            nullptr, false, true, regulator, nullptr));
  consumer->StartOperation();
  CCountedPtr<CTaggedToAtomPushSocket> sender(new CTaggedToAtomPushSocket(
      CDataPushSocketPtr(endpoint->GetIncomingDemux().Get()), CDataTraits::Raw(1), kSeqPosition));
  sender->SetMuxChannelID(video->MuxChannelID);

  const std::vector<uint8_t> marker = MarkerUnit();
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    std::vector<uint8_t> sample(stream.begin() + int64_t(starts[k]), stream.begin() + int64_t(starts[k + 1]));
    if (c.markers) sample.insert(sample.end(), marker.begin(), marker.end());
    CSidebandList sideband;
    CCountedPtr<CBitstreamTag> pts(new CBitstreamTagPTS(3000 * int64_t(k), 0, 0, -1, -1, 90000, nullptr));
    sideband.Insert(CCountedPtr<CBitstreamTag>(new ZPTag(-1, -1, pts)), 0);
    CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), sample.data()), int64_t(sample.size()), kSeqPosition,
                               &sideband, CSocketDeadline::Forever(), nullptr, 0);
    ASSERT_EQ(sender->Write(request), int64_t(sample.size()));
    // With its marker the picture is out before anything else is sent.
    if (c.markers) {
      ASSERT_TRUE(WaitUntil([&] { return sink->Count() == k + 1; })) << "picture " << k;
    }
  }
  if (!c.markers) {
    // Without, a picture ends with the next one's first slice, and a unit
    // ends only where the next one starts: the last two pictures wait for
    // what follows them. A lone marker ends both.
    ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 6; }));
    CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), const_cast<uint8_t*>(marker.data())),
                               int64_t(marker.size()), kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    ASSERT_EQ(sender->Write(request), int64_t(marker.size()));
    ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 8; }));
  }
  consumer->AbortOperation();
  consumer.Clear();

  std::vector<int64_t> stamps;
  for (int64_t k = 0; k < 8; ++k) stamps.push_back(3000 * k);
  EXPECT_EQ(sink->Stamps(), stamps);
  {
    std::ofstream out(folder.File("ours.yuv"), std::ios::binary);
    for (const std::vector<uint8_t>& picture : sink->Pictures()) {
      out.write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
    }
  }
  EXPECT_EQ(FfmpegFrameMd5s("-f rawvideo -pix_fmt yuv420p -s 352x288 -i " + folder.File("ours.yuv")), expected);
  SetProcessHubGetter(nullptr);
  gMarkerHub = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoConsumerMarker,
                         testing::Values(CMarkerCase{"with_markers", true}, CMarkerCase{"without_markers", false}),
                         [](const testing::TestParamInfo<CMarkerCase>& info) { return std::string(info.param.name); });

}  // namespace
