// The phone peer against our own receive side over loopback TCP: the PC's
// outgoing connection runs the hello with it, our receive endpoint takes its
// table, and the consumer's head (atoms to tagged samples, de-encapsulation)
// receives the H.264 access units with their PTS tags and the PCM, compared
// byte for byte with what was sent. The access units are counted against
// ffprobe, the hello's bytes are checked by the python atom model (a second
// test starts the program itself), and a PC with the wrong key is refused.
#include "tests/peer/phone_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/command_output.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "media/bitstream_tag_pts.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/outgoing/outgoing_connection.h"
#include "streaming/outgoing/outgoing_session.h"
#include "streaming/receive/atom_to_tagged_push_socket.h"

namespace {

constexpr const char* kPeerTestKey = "peer-k3y-1";
constexpr int32_t kPeerTestFrames = 15;  // half a second at 30 fps

// What one stream's consumer head handed on: the bytes, and each tag's PTS
// with the stream offset of the byte it was attached to.
class CPeerStreamCapture : public CDataPushSocket {
 public:
  struct Tag {
    int64_t pts;
    int64_t offset;
    friend bool operator==(const Tag&, const Tag&) = default;
  };
  CPeerStreamCapture() : CDataPushSocket(CDataTraits::Raw(1)) {}

  std::vector<uint8_t> Bytes() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBytes;
  }
  std::vector<Tag> Tags() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTags;
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBytes.size();
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // Sideband positions are stream positions (bytes here).
    for (const CSidebandListItem& item : r.GetSideband()) {
      auto* pts = dynamic_cast<CBitstreamTagPTS*>(item.tag.Get());
      mTags.push_back({pts != nullptr ? pts->GetPTS() : -1, item.position});
    }
    if (r.requested > 0 && r.frames.data != nullptr) {
      mBytes.insert(mBytes.end(), r.frames.data, r.frames.data + r.requested);
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  mutable std::mutex mMutex;
  std::vector<uint8_t> mBytes;
  std::vector<Tag> mTags;
};

// The receive side's head for one stream, subscribed on the endpoint.
struct CPeerStreamHead {
  CCountedPtr<CPeerStreamCapture> capture{new CPeerStreamCapture()};
  CCountedPtr<ZPConsumerDeencapSocket> deencap;
  CCountedPtr<CAtomToTaggedPushSocket> head;
  CDemuxDestinationControllerPtr subscription;

  bool Subscribe(const ZPReceiveEndpointPtr& endpoint, const CAtomUUID& channel, const CRelayLoggerPtr& logger) {
    deencap = new ZPConsumerDeencapSocket(CDataPushSocketPtr(capture.Get()), logger);
    head = new CAtomToTaggedPushSocket(CDataPushSocketPtr(deencap.Get()), 0, logger, false, nullptr);
    subscription = endpoint->SubscribeToIncoming(channel, CDataPushSocketPtr(head.Get()));
    return subscription != nullptr;
  }
};

// A clip and a PCM file made for the test in a scratch folder.
class CPeerMedia {
 public:
  CPeerMedia() {
    char pattern[] = "/tmp/phone_peer_XXXXXX";
    if (mkdtemp(pattern) != nullptr) folder = pattern;
  }
  ~CPeerMedia() {
    if (!folder.empty()) std::system(("rm -rf " + folder).c_str());
  }
  CPeerMedia(const CPeerMedia&) = delete;
  CPeerMedia& operator=(const CPeerMedia&) = delete;

  // testsrc2 through libx264 High, 30 fps, no B-frames, as the phone streams.
  bool MakeClip(int32_t frames) {
    h264 = folder + "/clip.264";
    return RunCommandOutput("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                            "testsrc2=size=320x240:rate=30 -frames:v " + std::to_string(frames) +
                            " -pix_fmt yuv420p -c:v libx264 -profile:v high -bf 0 -f h264 " + h264)
        .Succeeded();
  }
  // count bytes of a fixed pseudo-random pattern.
  bool MakePCM(size_t count) {
    pcm = folder + "/sound.raw";
    uint32_t state = 12345;
    std::vector<char> bytes(count);
    for (char& b : bytes) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<char>(state >> 24);
    }
    std::ofstream out(pcm, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  }
  // ffprobe's count of the clip's pictures: the oracle for the splitter.
  int64_t ProbeFrameCount() const {
    const CCommandOutput out = RunCommandOutput(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
        h264);
    return out.Succeeded() ? std::atoll(out.text.c_str()) : -1;
  }

  std::string folder;
  std::string h264;
  std::string pcm;
};

class PhonePeerOverLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    GetPOSIXSocketFactory();
    GetAtomOverSocketFactory();
    RegisterStreamInfoClasses();
    ZPSetHandshakeKey(CAtomHandshakeKey(kPeerTestKey));
    ASSERT_FALSE(media.folder.empty());
    ASSERT_TRUE(media.MakeClip(kPeerTestFrames)) << "ffmpeg with libx264 is needed";
    // A little more than the half second streamed, and not whole frames.
    ASSERT_TRUE(media.MakePCM(88200 + 6));
    options.port = 0;
    options.loopbackOnly = true;
    options.h264Path = media.h264;
    options.pcmPath = media.pcm;
    options.width = 320;
    options.height = 240;
    options.key = kPeerTestKey;
    options.listenerWaitSeconds = 60.0;

    ZPServiceInstructions instructions;
    instructions.mLogger = pcLogger;
    instructions.mMode = kZPInstructionCycleAll;
    session = new ZPOutgoingSession(instructions, ZPTimingProfile(), 0, versions, 0, ZPTimingProfile());
    endpoint = new ZPReceiveEndpoint(ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                                                      kZPModuleSubtypeStandardReceiveEndpoint),
                                     pcLogger, ZPDestinationDescription());
    ASSERT_TRUE(session->AddModule(ZPCommunicatorPtr(endpoint.Get())));
  }
  void TearDown() override {
    if (connection != nullptr) {
      connection->AbortOperation();
      WaitUntil([&] { return connection->GetState() == CCancelableOperation::kStateDone; });
      connection.Clear();
    }
    if (peer != nullptr) peer->Stop();
    video.subscription.Clear();
    audio.subscription.Clear();
    session->RemoveModule(ZPCommunicatorPtr(endpoint.Get()));
    ZPSetHandshakeKey(CAtomHandshakeKey());
    if (HasFailure()) {
      for (auto* recorder : {phoneRecorder.Get(), pcRecorder.Get()}) {
        for (const auto& line : recorder->Lines()) {
          std::printf("%s: %s\n", line.function.c_str(), line.text.substr(0, 300).c_str());
        }
      }
    }
  }

  void StartPeer() {
    peer = std::make_unique<CPhonePeer>(options, phoneLogger);
    ASSERT_EQ(peer->Start(), 0);
    ASSERT_NE(peer->GetPort(), 0);
  }
  void Connect() {
    CNetworkAddress address("127.0.0.1:0");
    address.SetPort(peer->GetPort());
    connection = new ZPOutgoingConnection(ZPSessionPtr(session.Get()), ZPServiceAddress(address, 0, 0),
                                          0x02000000, CNetworkAddress(), versions);
    connection->SetDefaultDeadline(UTimeBase::Now() + kGenerousNs);
    connection->StartOperation();
  }

  CCountedPtr<CRecordingLogger> phoneRecorder{new CRecordingLogger()};
  CCountedPtr<CRecordingLogger> pcRecorder{new CRecordingLogger()};
  CRelayLoggerPtr phoneLogger{phoneRecorder.Get()};
  CRelayLoggerPtr pcLogger{pcRecorder.Get()};
  CAtomHandshakeVersions versions{0x10000, 0x10000, 0x1FFFF, 0};
  CPeerMedia media;
  CPhonePeerOptions options;
  std::unique_ptr<CPhonePeer> peer;
  ZPOutgoingSessionPtr session;
  ZPReceiveEndpointPtr endpoint;
  ZPOutgoingConnectionPtr connection;
  CPeerStreamHead video;
  CPeerStreamHead audio;
};

TEST_F(PhonePeerOverLoopback, TableSamplesTagsAndAudioArriveUnchanged) {
  ASSERT_NO_FATAL_FAILURE(StartPeer());
  // One access unit per picture, as ffprobe counts them.
  ASSERT_EQ(static_cast<int64_t>(peer->GetAccessUnits().size()), media.ProbeFrameCount());
  ASSERT_EQ(peer->GetAccessUnits().size(), static_cast<size_t>(kPeerTestFrames));
  ASSERT_NO_FATAL_FAILURE(Connect());

  // The hello hands the phone's table to our endpoint: one default channel
  // with the H.264 stream and the first PCM track.
  ASSERT_TRUE(WaitUntil([&] { return endpoint->GetStreamTable() != nullptr && endpoint->IsLinked(); }));
  const ZPStreamInfoTablePtr table = endpoint->GetStreamTable();
  ASSERT_EQ(table->GetStreamCount(), 1);
  auto* channel = dynamic_cast<ZPStreamInfoChannel*>(table->GetStreams().front().Get());
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->Num, 1);
  ZPStreamInfoVideo* picture = nullptr;
  ZPStreamInfoAudio* sound = nullptr;
  for (const ZPStreamInfoPtr& stream : channel->GetStreams()) {
    if (auto* v = dynamic_cast<ZPStreamInfoVideo*>(stream.Get())) picture = v;
    if (auto* a = dynamic_cast<ZPStreamInfoAudio*>(stream.Get())) sound = a;
  }
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(picture->Stream.format, kCodecH264);
  EXPECT_EQ(picture->Image.mWidth, 320);
  EXPECT_EQ(picture->Image.mHeight, 240);
  EXPECT_DOUBLE_EQ(picture->FrameRate.value, 30.0);
  EXPECT_EQ(picture->GetTrack(), 1);
  EXPECT_EQ(sound->Stream.format, kCodecLinearPCM);
  EXPECT_EQ(sound->Sound.GetSampleType(), 2);
  EXPECT_EQ(sound->Sound.GetChannelCount(), 2);
  EXPECT_EQ(sound->Sound.GetSampleRate(), 44100);
  EXPECT_EQ(sound->GetTrack(), 1);

  // The phone streams once we listen to both streams.
  ASSERT_TRUE(video.Subscribe(endpoint, picture->MuxChannelID, pcLogger));
  ASSERT_TRUE(audio.Subscribe(endpoint, sound->MuxChannelID, pcLogger));
  ASSERT_TRUE(peer->WaitServed(1, UTimeBase::Now() + 4 * kGenerousNs));
  const CPhonePeerConnectionReport report = peer->GetReports().at(0);
  EXPECT_EQ(report.helloResult, 0);
  EXPECT_EQ(report.pcClass, 0x02000000);

  const std::vector<uint8_t>& sent = peer->GetVideoBytes();
  ASSERT_TRUE(WaitUntil([&] { return video.capture->Size() >= sent.size() && audio.capture->Size() >= 88200; }))
      << video.capture->Size() << " video bytes, " << audio.capture->Size() << " PCM bytes";
  EXPECT_TRUE(video.capture->Bytes() == sent) << video.capture->Size() << " bytes of " << sent.size();
  // One tag per access unit at its first byte, 3000 ticks apart.
  std::vector<CPeerStreamCapture::Tag> expected;
  for (size_t i = 0; i < peer->GetAccessUnits().size(); ++i) {
    expected.push_back({report.firstVideoPTS + static_cast<int64_t>(i) * 3000,
                        static_cast<int64_t>(peer->GetAccessUnits()[i].offset)});
  }
  EXPECT_EQ(video.capture->Tags(), expected);

  // Half a second of the PCM, whole frames, as written; a tag per 10 ms.
  std::ifstream in(media.pcm, std::ios::binary);
  std::vector<uint8_t> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pcm.resize(88200);
  EXPECT_TRUE(audio.capture->Bytes() == pcm) << audio.capture->Size() << " PCM bytes";
  const auto audioTags = audio.capture->Tags();
  ASSERT_EQ(audioTags.size(), 50u);
  for (size_t i = 0; i < audioTags.size(); ++i) {
    EXPECT_EQ(audioTags[i].offset, static_cast<int64_t>(i) * 441 * 4);
    EXPECT_EQ(audioTags[i].pts, report.firstAudioPTS + static_cast<int64_t>(i) * 900);
  }
  // Both streams start at the same moment of the phone's clock.
  EXPECT_EQ(report.firstAudioPTS, report.firstVideoPTS);

  // The phone leaves after the clip: our connection ends.
  EXPECT_TRUE(WaitUntil([&] { return connection->GetState() == CCancelableOperation::kStateDone; }));
}

TEST_F(PhonePeerOverLoopback, ALongerRunRepeatsTheClipAndASecondPCIsServedAgain) {
  // Twice the clip's length: its access units go out twice, their PTS
  // running on.
  options.durationSeconds = 2.0 * kPeerTestFrames / 30.0;
  ASSERT_NO_FATAL_FAILURE(StartPeer());
  std::vector<uint8_t> twice = peer->GetVideoBytes();
  twice.insert(twice.end(), twice.begin(), twice.end());
  for (int32_t pc = 1; pc <= 2; ++pc) {
    SCOPED_TRACE(pc);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(WaitUntil([&] { return endpoint->GetStreamTable() != nullptr && endpoint->IsLinked(); }));
    CPeerStreamHead pictures;
    CPeerStreamHead sound;
    // Held here: the endpoint lets go of its table when the link ends.
    const ZPStreamInfoTablePtr table = endpoint->GetStreamTable();
    ASSERT_EQ(table->GetStreamCount(), 1);
    const ZPStreamInfoChannelPtr channel(dynamic_cast<ZPStreamInfoChannel*>(table->GetStreams().front().Get()));
    ASSERT_NE(channel, nullptr);
    for (const ZPStreamInfoPtr& stream : channel->GetStreams()) {
      CPeerStreamHead& head = dynamic_cast<ZPStreamInfoVideo*>(stream.Get()) != nullptr ? pictures : sound;
      ASSERT_TRUE(head.Subscribe(endpoint, stream->MuxChannelID, pcLogger));
    }
    ASSERT_TRUE(peer->WaitServed(pc, UTimeBase::Now() + 4 * kGenerousNs));
    const CPhonePeerConnectionReport report = peer->GetReports().at(static_cast<size_t>(pc - 1));
    EXPECT_EQ(report.accessUnitsSent, 2 * kPeerTestFrames);
    EXPECT_TRUE(pictures.capture->Bytes() == twice) << pictures.capture->Size() << " bytes of " << twice.size();
    const auto tags = pictures.capture->Tags();
    ASSERT_EQ(tags.size(), static_cast<size_t>(2 * kPeerTestFrames));
    EXPECT_EQ(tags[kPeerTestFrames].pts, report.firstVideoPTS + kPeerTestFrames * 3000);
    EXPECT_EQ(tags[kPeerTestFrames].offset, static_cast<int64_t>(peer->GetVideoBytes().size()));
    // The PCM file is shorter than the run: it goes out once, in whole frames.
    EXPECT_EQ(sound.capture->Size(), 88204u);
    ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == CCancelableOperation::kStateDone; }));
    pictures.subscription.Clear();
    sound.subscription.Clear();
    connection.Clear();
  }
}

// Every access unit goes out followed by the end-of-picture marker, an SEI
// unit of user data with the marker's UUID; asked to leave it out, the
// phone sends the clip's bytes as they are.
TEST_F(PhonePeerOverLoopback, EveryUnitIsFollowedByTheEndMarkerUnlessLeftOut) {
  std::ifstream in(media.h264, std::ios::binary);
  const std::vector<uint8_t> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<uint8_t> marker = {0, 0, 0, 1, 0x06, 0x05, 0x10, 0xa1, 0xf6, 0x20, 0x82, 0xbb, 0x2c,
                                       0x4d, 0x89, 0xba, 0xda, 0x38, 0xf9, 0x5b, 0x2a, 0x45, 0x56, 0x80};
  for (const bool markers : {true, false}) {
    SCOPED_TRACE(markers);
    options.pictureEndMarkers = markers;
    CPhonePeer phone(options, phoneLogger);
    ASSERT_EQ(phone.Start(), 0);
    const std::vector<uint8_t>& sent = phone.GetVideoBytes();
    const std::vector<CAccessUnitSpan>& units = phone.GetAccessUnits();
    ASSERT_EQ(units.size(), static_cast<size_t>(kPeerTestFrames));
    std::vector<uint8_t> unmarked;
    for (const CAccessUnitSpan& unit : units) {
      const uint8_t* at = sent.data() + unit.offset;
      const size_t body = markers ? unit.size - marker.size() : unit.size;
      if (markers) {
        EXPECT_TRUE(std::equal(marker.begin(), marker.end(), at + body));
      }
      unmarked.insert(unmarked.end(), at, at + body);
    }
    EXPECT_TRUE(unmarked == clip);
    EXPECT_EQ(sent.size(), clip.size() + (markers ? units.size() * marker.size() : 0));
    phone.Stop();
  }
}

TEST_F(PhonePeerOverLoopback, APCWithAnotherKeyIsRefused) {
  options.key = "other-key!";
  ASSERT_NO_FATAL_FAILURE(StartPeer());
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(peer->WaitServed(1, UTimeBase::Now() + kGenerousNs));
  EXPECT_EQ(peer->GetReports().at(0).helloResult, kHandshakeAuthenticationFailed);
  ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == CCancelableOperation::kStateDone; }));
  EXPECT_EQ(connection->GetResult(), kHandshakeAuthenticationFailed);
  EXPECT_FALSE(endpoint->IsLinked());
}

TEST_F(PhonePeerOverLoopback, KeysAndMediaThatCannotServeAreRefusedAtStart) {
  struct Case {
    const char* what;
    std::string key;
    std::string h264;
  } const cases[] = {
      {"short key", "short", media.h264},
      {"key with a control character", std::string("tab\tkey-10"), media.h264},
      {"missing clip", kPeerTestKey, media.folder + "/none.264"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPhonePeerOptions bad = options;
    bad.key = c.key;
    bad.h264Path = c.h264;
    CPhonePeer refused(bad, phoneLogger);
    EXPECT_EQ(refused.Start(), kResultInvalidArg);
    EXPECT_EQ(refused.GetPort(), 0);
  }
}

// The program itself, driven by the python PC (tests/peer/check_hello.py):
// its hello's atoms are read by the independent atom model and held against
// the scripted phone's layouts.
TEST_F(PhonePeerOverLoopback, ProgramHelloBytesMatchTheAtomModel) {
  const std::string command = std::string(TARNIX_PYTHON) + " " + TARNIX_SOURCE_DIR +
                              "/tests/peer/check_hello.py --peer " + TARNIX_PHONE_PEER_PROGRAM + " --h264 " +
                              media.h264 + " --key " + kPeerTestKey + " 2>&1";
  const CCommandOutput out = RunCommandOutput(command);
  EXPECT_TRUE(out.Succeeded()) << out.text;
  EXPECT_NE(out.text.find("hello ok"), std::string::npos) << out.text;
}

}  // namespace
