// Stream consumers over a real receive endpoint: what the input chain holds
// per stream kind, the pump target with and without a watched queue, the
// pipe's cap, the silent audio fill frame ahead of the stream's first
// samples, and a finished consumer letting go of its pipeline.
#include "streaming/receive/stream_consumers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "media/bitstream_tag_pts.h"
#include "media/image_format.h"
#include "base/tasks/cancelable_operation.h"
#include "sockets/buffers/data_bufferizer.h"
#include "sockets/buffers/log_buffer.h"
#include "sockets/filters/balance_meter_socket.h"
#include "sockets/filters/measuring_sockets.h"
#include "sockets/filters/timestamp_write_translator_socket.h"
#include "frames/testing/memory_hub.h"
#include "h264/socket/h2_video_decoder_socket.h"
#include "h264/processor/processor.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"
#include "streaming/messages/tagged_to_atom_push_socket.h"
#include "streaming/receive/regulator_socket.h"
#include "streaming/session/module_spec.h"
#include "video/testing/video_pipeline_fixtures.h"
#include "video/testing/video_test_sockets.h"

namespace {

// A sound sink that the consumer thread writes while the test reads.
class CLockedSoundTarget : public CSoundPushSocket {
 public:
  explicit CLockedSoundTarget(const CSoundTraits& traits) : CSoundPushSocket(traits) {}

  int64_t Frames() {
    std::lock_guard<std::mutex> hold(mLock);
    return unitSize > 0 ? static_cast<int64_t>(mBytes.size()) / unitSize : 0;
  }
  std::vector<uint8_t> Bytes() {
    std::lock_guard<std::mutex> hold(mLock);
    return mBytes;
  }
  std::vector<CCountedPtr<CBitstreamTag>> Tags() {
    std::lock_guard<std::mutex> hold(mLock);
    return mTags;
  }
  std::vector<int64_t> Positions() {
    std::lock_guard<std::mutex> hold(mLock);
    return mPositions;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> hold(mLock);
    if (r.requested > 0 && r.frames.data != nullptr) {
      mBytes.insert(mBytes.end(), r.frames.data, r.frames.data + r.requested * unitSize);
    }
    for (const CSidebandListItem& item : r.GetSideband()) mTags.push_back(item.tag);
    mPositions.push_back(r.position);
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  std::mutex mLock;
  std::vector<uint8_t> mBytes;
  std::vector<CCountedPtr<CBitstreamTag>> mTags;
  std::vector<int64_t> mPositions;
};

// Keeps the text of every log buffer it is given.
class CLogSink : public CDataPushSocket {
 public:
  CLogSink() : CDataPushSocket(MakeDataBufferTraits<CLogBuffer>()) {}
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> hold(mLock);
    return mTexts;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> hold(mLock);
    auto** buffers = reinterpret_cast<CLogBuffer**>(r.frames.data);
    for (int64_t i = 0; buffers != nullptr && i < r.requested; ++i) {
      mTexts.push_back(buffers[i] != nullptr ? buffers[i]->GetText() : "(none)");
    }
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  std::mutex mLock;
  std::vector<std::string> mTexts;
};

int64_t WriteFrame(CDataPushSocket& socket, std::vector<uint8_t>& frame) {
  CDataSocketRequest r(CFramePointer(socket.GetTraits(), frame.data()), 1, kSeqPosition, nullptr,
                       CSocketDeadline::Forever(), nullptr, 0);
  return socket.Write(r);
}

class StreamConsumers : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint = new ZPReceiveEndpoint(
        ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                         kZPModuleSubtypeStandardReceiveEndpoint),
        CRelayLoggerPtr(recorder.Get()), ZPDestinationDescription());
  }

  // A sending end on the endpoint's incoming side for stream's channel.
  CCountedPtr<CTaggedToAtomPushSocket> SenderFor(const ZPStreamInfoPtr& stream, const CDataTraits& traits) {
    CCountedPtr<CTaggedToAtomPushSocket> sender(new CTaggedToAtomPushSocket(
        CDataPushSocketPtr(endpoint->GetIncomingDemux().Get()), traits, kSeqPosition));
    sender->SetMuxChannelID(stream->MuxChannelID);
    return sender;
  }

  size_t LinesWith(const std::string& text) {
    size_t n = 0;
    for (const auto& line : recorder->Lines()) n += line.text.find(text) != std::string::npos;
    return n;
  }

  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger()};
  ZPReceiveEndpointPtr endpoint;
};

TEST_F(StreamConsumers, InputChainAndPumpTargetPerStreamKind) {
  // Log stream: the atom socket writes straight into the pipe, one buffer a
  // step, no regulator even when asked for one.
  const ZPStreamInfoPtr log(new ZPStreamInfoLog(0, 1000, 1, CAtomUUID{0x40001, 0x10}, CAtomUUID(), 1,
                                                CModuleOrigin(), 0));
  CCountedPtr<CLogSink> sink(new CLogSink());
  CCountedPtr<ZPLogConsumer> logConsumer(new ZPLogConsumer(endpoint, log, CDataPushSocketPtr(sink.Get())));
  EXPECT_EQ(logConsumer->GetInputSocket()->GetTarget().Get(),
            static_cast<CDataPushSocket*>(logConsumer->GetSamplePipe()->GetOutputSocket().Get()));
  EXPECT_EQ(logConsumer->GetChunkSize(), 1);
  EXPECT_EQ(logConsumer->MakePumpTarget().Get(),
            static_cast<CDataPushSocket*>(logConsumer->GetDeencapSocket().Get()));

  // PCM audio: a rate measurement starting at the sample rate; the regulator
  // only with a watched queue.
  const ZPStreamInfoPtr audio = MakeTestAudioStream(0x20);
  CCountedPtr<CLockedSoundTarget> sound(new CLockedSoundTarget(CSoundTraits(6, 2, 48000)));
  CCountedPtr<CDataPipe> watched(new CDataPipe(CDataTraits::Raw(1)));
  for (const bool watching : {false, true}) {
    SCOPED_TRACE(watching);
    CRegulatorSpec regulator;
    if (watching) regulator.mWatchedOutput = watched->GetOutputSocket();
    CCountedPtr<ZPAudioConsumer> consumer(
        new ZPAudioConsumer(endpoint, audio, CSoundPushSocketPtr(sound.Get()), 32, regulator));
    auto* meter = dynamic_cast<TFrameRateMeasuringSocket<CDataForwardPushSocket>*>(
        consumer->GetInputSocket()->GetTarget().Get());
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->GetEstimate(), 48000.0);
    // Behind the meter the samples are re-stamped onto the stream's
    // translation time base, then enter the pipe.
    auto* translator =
        dynamic_cast<TTimestampWriteTranslatorSocket<CDataForwardPushSocket>*>(meter->GetTarget().Get());
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(translator->GetTimeBase().Get(),
              static_cast<CBitstreamTimeBase*>(audio->GetTranslationTimeBase().Get()));
    EXPECT_NE(translator->GetTagManager(), nullptr);
    EXPECT_EQ(translator->GetTarget().Get(),
              static_cast<CDataPushSocket*>(consumer->GetSamplePipe()->GetOutputSocket().Get()));
    const CDataPushSocketPtr target = consumer->MakePumpTarget();
    const bool regulated =
        dynamic_cast<TRegulatorSocket<CDataForwardPushSocket, CDataQueueOutputSocket>*>(target.Get()) != nullptr;
    EXPECT_EQ(regulated, watching);
  }

  // Any other stream: one eighth of the bit rate (bytes per second).
  const ZPStreamInfoPtr aac(new ZPStreamInfoAudio(CCodecFormat{MakeCodecFourCC("aAAC"), 128000, 0},
                                                  CSoundTraits(6, 2, 48000), 1, 48000, CTimeValue(),
                                                  0, CAtomUUID{0x30001, 0x30}, CAtomUUID(), 1,
                                                  CModuleOrigin(), 0));
  CCountedPtr<ZPAudioConsumer> aacConsumer(
      new ZPAudioConsumer(endpoint, aac, CSoundPushSocketPtr(sound.Get()), 32, CRegulatorSpec()));
  auto* meter = dynamic_cast<TFrameRateMeasuringSocket<CDataForwardPushSocket>*>(
      aacConsumer->GetInputSocket()->GetTarget().Get());
  ASSERT_NE(meter, nullptr);
  EXPECT_EQ(meter->GetEstimate(), 16000.0);

  // Construction errors.
  EXPECT_THROW(ZPLogConsumer(nullptr, log, CDataPushSocketPtr(sink.Get())), int);
  EXPECT_THROW(ZPAudioConsumer(endpoint, log, CSoundPushSocketPtr(sound.Get()), 32, CRegulatorSpec()), int);
}

TEST_F(StreamConsumers, PipeCapDropsTheEarliestAndWarns) {
  const ZPStreamInfoPtr audio = MakeTestAudioStream(0x21);
  CCountedPtr<CLockedSoundTarget> sound(new CLockedSoundTarget(CSoundTraits(6, 2, 48000)));
  CCountedPtr<ZPAudioConsumer> consumer(
      new ZPAudioConsumer(endpoint, audio, CSoundPushSocketPtr(sound.Get()), 32, CRegulatorSpec()));
  auto sender = SenderFor(audio, sound->GetTraits());
  // Not started: a stalled consumer. Every write becomes one buffer.
  const int32_t writes = ZPConsumer::kMaxPipeBuffers + 6;
  std::vector<uint8_t> frame(8, 1);
  for (int32_t i = 0; i < writes; ++i) {
    frame[0] = static_cast<uint8_t>(i);
    ASSERT_EQ(WriteFrame(*sender, frame), 1);
  }
  EXPECT_EQ(consumer->GetSamplePipe()->GetCount(), ZPConsumer::kMaxPipeBuffers);
  EXPECT_EQ(LinesWith("ZPAudioConsumer buffer count exceeded, dropping earliest buffer."), 6u);
}

TEST_F(StreamConsumers, AudioFillFrameLeadsTheStreamAndTheFinishedConsumerLetsGo) {
  // 64 channels of float: 256-byte frames, wider than a fixed 128-byte fill
  // buffer (ASan would see that read).
  const CSoundTraits wide(6, 64, 48000);
  constexpr size_t kFrame = 256;
  const ZPStreamInfoPtr audio(new ZPStreamInfoAudio(CCodecFormat{kCodecLinearPCM, 0, 0}, wide, 1, 48000,
                                                    CTimeValue(int64_t{-1}), 0, CAtomUUID{0x30001, 0x22},
                                                    CAtomUUID(), 1, CModuleOrigin(), 0));
  CCountedPtr<CLockedSoundTarget> sound(new CLockedSoundTarget(wide));
  CCountedPtr<ZPAudioConsumer> consumer(
      new ZPAudioConsumer(endpoint, audio, CSoundPushSocketPtr(sound.Get()), 32, CRegulatorSpec()));
  ASSERT_TRUE(consumer->SetupInitialFillContent());
  EXPECT_EQ(consumer->GetDeencapSocket()->GetInputTotal(), 0);
  ASSERT_EQ(sound->Frames(), 1);
  EXPECT_EQ(sound->Bytes(), std::vector<uint8_t>(kFrame, 0));
  const auto fillTags = sound->Tags();
  ASSERT_EQ(fillTags.size(), 1u);
  auto* pts = dynamic_cast<CBitstreamTagPTS*>(fillTags[0].Get());
  ASSERT_NE(pts, nullptr);
  EXPECT_TRUE(pts->IsSynthesized());

  // The stream's own samples start at position 0 and are accepted there.
  consumer->StartOperation();
  auto sender = SenderFor(audio, sound->GetTraits());
  std::vector<uint8_t> samples(4 * kFrame);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i + 1);
  CDataSocketRequest r(CFramePointer(sender->GetTraits(), samples.data()), 4, kSeqPosition, nullptr,
                       CSocketDeadline::Forever(), nullptr, 0);
  ASSERT_EQ(sender->Write(r), 4);
  ASSERT_TRUE(WaitUntil([&] { return sound->Frames() == 5; }));
  const std::vector<uint8_t> got = sound->Bytes();
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + kFrame, got.end()), samples);
  EXPECT_EQ(LinesWith("ZPConsumerDeencapSocket"), 0u);

  consumer->AbortOperation();
  EXPECT_FALSE(consumer->IsSubscribed());
  EXPECT_EQ(consumer->GetSamplePipe(), nullptr);
  EXPECT_EQ(consumer->GetDestination(), nullptr);
  // Nothing listens on the channel any more.
  ASSERT_EQ(sender->Write(r), 4);
  EXPECT_EQ(sound->Frames(), 5);
}

TEST_F(StreamConsumers, SamplesAreRestampedOntoTheTranslationTimeBase) {
  const ZPStreamInfoPtr audio = MakeTestAudioStream(0x23);
  // The phone's base, set after the consumer was built: read on every write.
  CCountedPtr<CLockedSoundTarget> sound(new CLockedSoundTarget(CSoundTraits(6, 2, 48000)));
  CCountedPtr<ZPAudioConsumer> consumer(
      new ZPAudioConsumer(endpoint, audio, CSoundPushSocketPtr(sound.Get()), 32, CRegulatorSpec()));
  audio->GetTranslationTimeBase()->SetTimeBase(CTimeBase(1000, 2));
  consumer->StartOperation();
  auto sender = SenderFor(audio, sound->GetTraits());
  std::vector<uint8_t> samples(2 * 8, 3);
  CDataSocketRequest r(CFramePointer(sender->GetTraits(), samples.data()), 2, kSeqPosition, nullptr,
                       CSocketDeadline::Forever(), nullptr, 0);
  r.ownSideband.Insert(CCountedPtr<CBitstreamTag>(new CBitstreamTagPTS(5000, 0, 0, -1, -1, 48000, nullptr)), 0);
  ASSERT_EQ(sender->Write(r), 2);
  ASSERT_TRUE(WaitUntil([&] { return sound->Frames() == 2; }));
  std::vector<int64_t> stamps;
  for (const auto& tag : sound->Tags()) {
    if (auto* pts = dynamic_cast<CBitstreamTagPTS*>(tag.Get())) stamps.push_back(pts->GetPTS());
  }
  EXPECT_EQ(stamps, std::vector<int64_t>{2000});
  consumer->AbortOperation();
}

// An audio consumer whose pump looks for samples only once an hour when
// nothing wakes it.
class CHourlyAudioConsumer : public ZPAudioConsumer {
 public:
  using ZPAudioConsumer::ZPAudioConsumer;
  void SetHourlyLooks() { mPumpPollInterval = 3600LL * 1000 * 1000 * 1000; }
};

// The pipe's wake ends the consumer's idle wait: every sample put into an
// idle consumer reaches its destination long before the pump's next look.
TEST_F(StreamConsumers, AnIdleConsumerIsWokenByEachSample) {
  const ZPStreamInfoPtr audio = MakeTestAudioStream(0x26);
  CCountedPtr<CLockedSoundTarget> sound(new CLockedSoundTarget(CSoundTraits(6, 2, 48000)));
  CCountedPtr<CHourlyAudioConsumer> consumer(
      new CHourlyAudioConsumer(endpoint, audio, CSoundPushSocketPtr(sound.Get()), 32, CRegulatorSpec()));
  consumer->SetHourlyLooks();
  consumer->StartOperation();
  auto sender = SenderFor(audio, sound->GetTraits());
  std::vector<uint8_t> frame(8, 1);
  // After each arrival the pump finds the pipe empty and waits; the next
  // sample must end that wait.
  for (int32_t i = 0; i < 20; ++i) {
    frame[0] = static_cast<uint8_t>(i);
    ASSERT_EQ(WriteFrame(*sender, frame), 1);
    ASSERT_TRUE(WaitUntil([&] { return sound->Frames() == i + 1; })) << "sample " << i;
  }
  consumer->AbortOperation();
}

// The decoder socket's interface without a decoder: takes the bitstream and
// keeps it; its agent records the abort codes it is given.
class CRecordingDecoderAgent : public CCancelableOperationAgent {
 public:
  void Abort(int32_t code) override {
    lastCode.store(code);
    CCancelableOperationAgent::Abort(code);
  }
  std::atomic<int32_t> lastCode{0};
};

class CStandInDecoderSocket : public CVideoDecoderSocket {
 public:
  explicit CStandInDecoderSocket(const CCountedPtr<CRecordingDecoderAgent>& agent)
      : CVideoDecoderSocket(ParsOf(agent), false) {}
  int64_t Bytes() {
    std::lock_guard<std::mutex> hold(mLock);
    return mBytes;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> hold(mLock);
    mBytes += r.requested;
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  static CVideoDecoderSocketPars ParsOf(const CCountedPtr<CRecordingDecoderAgent>& agent) {
    CVideoDecoderSocketPars pars;
    pars.agent = CCancelableOperationAgentPtr(agent.Get());
    return pars;
  }
  std::mutex mLock;
  int64_t mBytes = 0;
};

TEST_F(StreamConsumers, VideoConsumerFeedsTheDecoderAndAbortsItsAgentWhenItEnds) {
  const ZPStreamInfoPtr video = MakeTestVideoStream(0x23, 30.0);
  CCountedPtr<CRecordingDecoderAgent> agent(new CRecordingDecoderAgent());
  CCountedPtr<CStandInDecoderSocket> decoder(new CStandInDecoderSocket(agent));
  CRegulatorSpec regulator;
  regulator.mBalanceAccount = new CJournaledAtomicBalanceAccount();
  // The decoder is found behind the input balance meter.
  CDataPushSocketPtr metered(new TBalanceMeterSocket<CDataForwardPushSocket>(
      CDataPushSocketPtr(decoder.Get()), regulator.mBalanceAccount, 1, 0, 0));
  CCountedPtr<ZPVideoConsumer> consumer(new ZPVideoConsumer(endpoint, video, metered, regulator));
  EXPECT_EQ(consumer->GetDecoderSocket().Get(), static_cast<CVideoDecoderSocket*>(decoder.Get()));
  EXPECT_EQ(consumer->GetChunkSize(), 4096);
  // A chain that ends anywhere else is refused.
  EXPECT_THROW(ZPVideoConsumer(endpoint, video, CDataPushSocketPtr(decoder.Get()), regulator), int);

  consumer->StartOperation();
  auto sender = SenderFor(video, CDataTraits::Raw(1));
  std::vector<uint8_t> bitstream(10000, 0x5A);
  CDataSocketRequest r(CFramePointer(CDataTraits::Raw(1), bitstream.data()), 10000, kSeqPosition,
                       nullptr, CSocketDeadline::Forever(), nullptr, 0);
  ASSERT_EQ(sender->Write(r), 10000);
  ASSERT_TRUE(WaitUntil([&] { return decoder->Bytes() == 10000; }));
  EXPECT_EQ(agent->lastCode.load(), 0);

  consumer->AbortOperation();
  EXPECT_EQ(agent->lastCode.load(), ZPVideoConsumer::kDecoderAbortCode);
  EXPECT_EQ(consumer->GetDecoderSocket(), nullptr);
  metered.Clear();
  EXPECT_EQ(decoder->GetReferenceCount(), 1);
}

// The real decoder on a memory hub (no adapters): a hardware API asks for a
// device, finds none and logs it; API None asks nothing.
memory_hub_test::CMemoryHub* gMemoryHub = nullptr;

TEST_F(StreamConsumers, DecoderSetUpLooksUpADeviceOnlyForAHardwareAPI) {
  memory_hub_test::CMemoryHub memory;
  gMemoryHub = &memory;
  SetProcessHubGetter([] { return gMemoryHub->hub; });
  const ZPStreamInfoPtr video = MakeTestVideoStream(0x24, 30.0);
  CCountedPtr<video_test::CLockedSink> output(new video_test::CLockedSink());
  struct Case {
    int32_t api;
    const char* line;  // the consumer's line about the device, or null
  } cases[] = {
      {kHardwareDecodingNone, nullptr},
      {kHardwareDecodingD3D11,
       "ZPVideoConsumer: Error locating device for requested hardware decoding spec [D3D11 [Primary]]."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api);
    const size_t before = memory.logger->Lines().size();
    CHardwareDecodingSpec spec;
    spec.api = c.api;
    spec.adapterChoice = kAdapterChoicePrimary;
    CCountedPtr<ZPVideoConsumer> consumer(new ZPVideoConsumer(
        endpoint, video, CVideoPushSocketPtr(output.Get()), spec, nullptr, false, true, CRegulatorSpec(),
        nullptr));
    EXPECT_NE(dynamic_cast<H2VideoDecoderSocket*>(consumer->GetDecoderSocket().Get()), nullptr);
    auto* processor = dynamic_cast<H2Processor*>(consumer->GetDecoderSocket()->GetDecoder().Get());
    ASSERT_NE(processor, nullptr);
    EXPECT_TRUE(processor->GetNudgeOnMarker());
    EXPECT_EQ(consumer->GetDecodingDevice(), nullptr);
    std::vector<std::string> lookUps, consumerLines;
    const auto lines = memory.logger->Lines();
    for (size_t i = before; i < lines.size(); ++i) {
      if (lines[i].function == "H2VideoDecoderSocket::GetDefaultDevice") lookUps.push_back(lines[i].text);
      if (lines[i].function == "ZPVideoConsumer::MakeVideoConsumerDest") consumerLines.push_back(lines[i].text);
    }
    if (c.line == nullptr) {
      EXPECT_TRUE(lookUps.empty());
      EXPECT_TRUE(consumerLines.empty());
    } else {
      EXPECT_EQ(consumerLines, std::vector<std::string>{c.line});
    }
    consumer.Clear();
  }
  SetProcessHubGetter(nullptr);
  gMemoryHub = nullptr;
}

// The black fill picture: YUV as it is, RGB as NV12 with the warning, a
// format the decoder cannot make as the decoder's own output format (NV12
// when that names none) with a warning, a size the decoder could never
// decode not at all; each consumer on its own sink.
TEST_F(StreamConsumers, VideoFillPictureFormatsAndTheDecoderSizeCap) {
  memory_hub_test::CMemoryHub memory;
  const memory_hub_test::CMemoryCopyEnabled copies;  // into the format an output asks for
  gMemoryHub = &memory;
  SetProcessHubGetter([] { return gMemoryHub->hub; });
  struct Case {
    const char* what;
    int32_t format, width, height;
    bool filled;
    int32_t outputFormat;
    const char* warning;
    int32_t decoderOutput = kFormatAny;  // the decoder's own output format
  } cases[] = {
      {"NV12", kFormatNV12, 640, 360, true, kFormatNV12, nullptr},
      {"BGRA", kFormatBGRA, 640, 360, true, kFormatNV12, "indicate a RGB format"},
      // A format the decoder cannot make: the fill is black NV12 all the same.
      {"format 0", kFormatAny, 640, 360, true, kFormatNV12,
       "Cannot make initial video fill content in the stream's format 0 ("},
      {"a four-character code as format", static_cast<int32_t>(FourCC("420v")), 640, 360, true, kFormatNV12,
       "Cannot make initial video fill content in the stream's format 875704438 ("},
      {"format 0 on a decoder writing planar 4:2:0", kFormatAny, 640, 360, true, kFormatYUV420P,
       "; using YUV 4:2:0 Planar.", kFormatYUV420P},
      {"too wide", kFormatNV12, 543 * 16 + 1, 64, false, 0, "beyond the decoder's picture size limit"},
      {"too many macroblocks", kFormatNV12, 4096, 4096, false, 0, "beyond the decoder's picture size limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CImageTraits image;
    image.SetSize(c.width, c.height);
    *image.GetFormatAddress() = CImageFormat(c.format);
    const ZPStreamInfoPtr video(new ZPStreamInfoVideo(
        CCodecFormat{kCodecH264, 500000, 0}, image, CFrameRate{30, 1, 30.0}, 90000, CTimeValue(int64_t{-1}), 0,
        CImageRect(), 1, CAtomUUID{0x20000, 0x25}, CAtomUUID(), 1, CModuleOrigin(), 0));
    CCountedPtr<video_test::CListSink> output(new video_test::CListSink());
    if (c.decoderOutput != kFormatAny) {
      // The decoder writes its pictures in the memory format its output asks for.
      CImageTraits wanted;
      wanted.mFormat = CImageFormat(c.decoderOutput);
      wanted.SetSize(c.width, c.height);
      wanted.SetPlaneAllocSize(-1, 640, 384);  // as the fill picture's, so the test's copy node takes it
      output->answer = CAbstractFrameConversionDest(kOpKindAssignOrConstruct, memory_hub_test::MemorySpec(wanted));
    }
    CHardwareDecodingSpec software;
    CCountedPtr<ZPVideoConsumer> consumer(new ZPVideoConsumer(endpoint, video, CVideoPushSocketPtr(output.Get()),
                                                              software, nullptr, false, true, CRegulatorSpec(),
                                                              nullptr));
    const size_t before = recorder->Lines().size();
    EXPECT_EQ(consumer->SetupInitialFillContent(), c.filled);
    std::vector<std::string> warnings;
    const auto lines = recorder->Lines();
    for (size_t i = before; i < lines.size(); ++i) {
      if (lines[i].level == kLogWarning && lines[i].text.find("alignments") == std::string::npos) {
        warnings.push_back(lines[i].text);
      }
    }
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
    if (!c.filled) {
      EXPECT_TRUE(output->frames.empty());
      continue;
    }
    ASSERT_EQ(output->frames.size(), 1u);
    const CImageTraits& made = output->frames[0]->GetSpec().GetTraits();
    EXPECT_EQ(made.GetFormatId(), c.outputFormat);
    EXPECT_EQ(made.GetPlaneAllocationWidth(0) % 64, 0);
    EXPECT_EQ(made.GetPlaneAllocationHeight(0) % 32, 0);
    // Black in limited-range YUV: luma 16, chroma 128.
    CFrameMapLock map;
    UlqResult mapped = kResultSuccess;
    output->frames[0]->Map(map, kMapModeRead, 0, &mapped);
    ASSERT_GE(mapped, 0);
    EXPECT_EQ(map.GetMapping().GetPlane(0)[0], 16);
    EXPECT_EQ(map.GetMapping().GetPlane(1)[0], 128);
  }
  SetProcessHubGetter(nullptr);
  gMemoryHub = nullptr;
}

// A phone's log line crosses as an object atom: the log consumer lets the
// log buffer class (and only object classes of that kind) be built from it.
TEST_F(StreamConsumers, LogLineReachesTheLogSink) {
  const ZPStreamInfoPtr log(new ZPStreamInfoLog(0, 1000, 1, CAtomUUID{0x40001, 0x26}, CAtomUUID(), 1,
                                                CModuleOrigin(), 0));
  CCountedPtr<CLogSink> sink(new CLogSink());
  CCountedPtr<ZPLogConsumer> consumer(new ZPLogConsumer(endpoint, log, CDataPushSocketPtr(sink.Get())));
  EXPECT_FALSE(consumer->SetupInitialFillContent());
  consumer->StartOperation();
  auto sender = SenderFor(log, MakeDataBufferTraits<CLogBuffer>());
  CCountedPtr<CLogBuffer> line(new CLogBuffer(kLogInfo, "camera warmed up", -1, "Phone::Log", true));
  CLogBuffer* slot = line.Get();
  CDataSocketRequest r(CFramePointer(sender->GetTraits(), reinterpret_cast<uint8_t*>(&slot)), 1, kSeqPosition,
                       nullptr, CSocketDeadline::Forever(), nullptr, 0);
  ASSERT_EQ(sender->Write(r), 1);
  ASSERT_TRUE(WaitUntil([&] { return !sink->Texts().empty(); }));
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{"camera warmed up"});
  consumer->AbortOperation();
  EXPECT_FALSE(consumer->IsSubscribed());
}

}  // namespace
