/*
 * Runs the plain, forward and pump sound sockets over small fakes that hold the frames they give
 * out or receive. The first tests fix the arithmetic the later ones lean on: a frame is sample
 * bytes times channels, refused when the product is negative or beyond int32. Then sound is
 * followed through a pump that mixes and converts for its target, and through forward sockets
 * whose hooks log the steps of a transfer. Failures show up in two forms: codes thrown by
 * constructors and setters, and results left in the request by transfers.
 */
#include "audio/sockets/sound_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/sockets/sound_buffer.h"
#include "audio/sockets/sound_converter_socket.h"
#include "audio/sockets/sound_forward_socket.h"
#include "audio/testing/sound_socket_fakes.h"

namespace {

using sound_test::CBytesSoundSource;
using sound_test::CRecordingSoundTarget;

// Unit sizes of streams by traits; -1: refused with 0x8C000004.
TEST(SoundSocketTest, FrameSizeFollowsTheTraits) {
  // Type 7 takes 8 bytes a sample, so 0x0FFFFFFF channels give 0x7FFFFFF8, the last multiple of 8
  // that fits int32, and one channel more gives 0x80000000 and is refused. A count of -1 is
  // refused for type 2 because the product is negative, while type 0 has no sample size and gives
  // 0 even for -5 channels.
  const struct {
    CSoundSampleType type;
    int32_t channels;
    int32_t unit;
  } cases[] = {
      {0, 2, 0},      {27, 6, 0},         {28, 2, 0},  {-3, 2, 0},  {6, 2, 8},
      {3, 5, 15},     {7, 0x0FFFFFFF, 0x7FFFFFF8},     {7, 0x10000000, -1},
      {2, -1, -1},    {0, -5, 0},         {2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " channels " << c.channels);
    const CSoundTraits traits(c.type, c.channels, 48000);
    if (c.unit < 0) {
      EXPECT_EQ(socket_test::CodeThrownBy([&] { CSoundPullSocket s(traits); }), kSocketParameterError);
      EXPECT_EQ(socket_test::CodeThrownBy([&] { CSoundPushSocket s(traits); }), kSocketParameterError);
      continue;
    }
    CCountedPtr<CSoundPullSocket> pull(new CSoundPullSocket(traits));
    CCountedPtr<CSoundPushSocket> push(new CSoundPushSocket(traits));
    EXPECT_EQ(pull->unitSize, c.unit);
    EXPECT_EQ(push->unitSize, c.unit);
    // The stream counts as raw even where its unit size is 0.
    EXPECT_NE(pull->raw, 0);
  }
  // A buffer's faces and frames agree.
  CSoundBufferPtr buffer(new CSoundBuffer(CSoundTraits(6, 2, 48000), 10));
  EXPECT_EQ(buffer->GetPullFace()->unitSize, 8);
  EXPECT_EQ(buffer->GetPushFace()->unitSize, 8);
  EXPECT_EQ(buffer->GetFrames().traits.unitSize, 8);
}

TEST(SoundSocketTest, SettersRecomputeTheFrameSize) {
  CCountedPtr<CSoundPullSocket> pull(new CSoundPullSocket(CSoundTraits(2, 2, 48000)));
  // Type 2 has 2 bytes a sample, so six channels make 12; the switch to type 7 below keeps the six
  // channels and makes 6 x 8 = 48.
  pull->SetChannelCount(6);
  EXPECT_EQ(pull->unitSize, 12);
  pull->SetSampleType(7);
  EXPECT_EQ(pull->unitSize, 48);
  // A count whose frames would not fit is refused and changes nothing.
  EXPECT_EQ(socket_test::CodeThrownBy([&] { pull->SetChannelCount(0x40000000); }), kSocketParameterError);
  // 0x40000000 channels of 8 bytes need 0x200000000 bytes. The check has to come before the store,
  // or the old count of 6 would be lost here.
  EXPECT_EQ(pull->GetChannelCount(), 6);
  EXPECT_EQ(pull->unitSize, 48);

  // A pump's traits are plain values: its frames stay its source's.
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(CSoundTraits(2, 2, 48000), {}));
  CSoundPumpSocketPtr pump(new CSoundPumpSocket(source, nullptr, CSampleRateConverterPars(), 16, nullptr, nullptr));
  pump->SetChannelCount(6);
  EXPECT_EQ(pump->unitSize, 4);
  EXPECT_EQ(pump->GetChannelCount(), 6);
}

TEST(SoundSocketTest, Descriptions) {
  const CSoundTraits traits(14, 2, 44100);
  CCountedPtr<CSoundPullSocket> pull(new CSoundPullSocket(traits));
  CCountedPtr<CSoundPushSocket> push(new CSoundPushSocket(traits));
  const std::string pullText = socket_test::PrintOf(*pull);
  const std::string pushText = socket_test::PrintOf(*push);
  // The text stops at the second "Type:", where the data socket's own fields begin, so their
  // values are left open. The searches with rfind at 0 are prefix tests: they match at the very
  // start or not at all.
  const std::string fields = "Type:16 bit swapped Channels:2 SampleRate:44100 Type:";
  EXPECT_EQ(pullText.rfind("[SoundPull " + fields, 0), 0u) << pullText;
  EXPECT_EQ(pushText.rfind("[SoundPush " + fields, 0), 0u) << pushText;

  CCountedPtr<CSoundForwardPullSocket> forward(new CSoundForwardPullSocket(pull));
  EXPECT_EQ(socket_test::PrintOf(*forward).rfind("[SoundForwardPull Target: " + pullText + " " + fields, 0), 0u)
      << socket_test::PrintOf(*forward);
  CSoundPumpSocketPtr pump(new CSoundPumpSocket(pull, nullptr, CSampleRateConverterPars(), 16, nullptr, nullptr));
  EXPECT_EQ(socket_test::PrintOf(*pump).rfind("[SoundPump " + fields, 0), 0u);
}

TEST(SoundSocketTest, PlainSocketsTakeNoNewEnds) {
  CCountedPtr<CSoundPullSocket> pull(new CSoundPullSocket(CSoundTraits(2, 2, 48000)));
  CCountedPtr<CSoundPushSocket> push(new CSoundPushSocket(CSoundTraits(2, 2, 48000)));
  // Even a valid, non-null socket is turned down, so the refusal does not depend on the argument.
  EXPECT_FALSE(pull->ReplaceSource(pull));
  EXPECT_FALSE(push->ReplaceTarget(push));
}

// MakePumpSocket adapts only to sound targets; a sound pump reads the
// source converted to the target's format and channels.
TEST(SoundSocketTest, PumpsFitTheSourceToTheTarget) {
  std::vector<float> stereo = {0.5f, 0.25f, -0.5f, -1.0f, 1.0f, 1.0f};
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(CSoundTraits(6, 2, 48000), sound_test::BytesOf(stereo)));

  CCountedPtr<socket_test::CRecordingTarget> plain(new socket_test::CRecordingTarget);
  CCountedPtr<CDataPumpSocket> unadapted = source->MakePumpSocket(CDataPushSocketPtr(plain.Get()), 16, nullptr, 0, nullptr, false);
  ASSERT_NE(unadapted, nullptr);
  // A plain data target has no sound traits to fit to, so the pump must hold the source itself and
  // not a converter around it.
  EXPECT_EQ(unadapted->GetSource().Get(), static_cast<CDataPullSocket*>(source.Get()));

  CCountedPtr<CRecordingSoundTarget> mono(new CRecordingSoundTarget(CSoundTraits(2, 1, 48000)));
  CCountedPtr<CDataPumpSocket> pump = source->MakePumpSocket(CDataPushSocketPtr(mono.Get()), 16, nullptr, 0, nullptr, false);
  ASSERT_NE(pump, nullptr);
  CDataSocketRequest r(CFramePointer(), 3, 0, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(pump->Pump(r, 0), 3);
  // Each stereo pair is averaged and then scaled by 32768: (0.5 + 0.25) / 2 = 0.375 gives 12288,
  // and (-0.5 - 1.0) / 2 = -0.75 gives -24576. The last pair averages 1.0, which would be 32768,
  // and is held at the int16 maximum.
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(mono->bytes), (std::vector<int16_t>{12288, -24576, 32767}));

  // A pump that cannot be made (no rate converter goes to an unset rate)
  // ends PumpTo with 0x8C000005.
  CCountedPtr<CRecordingSoundTarget> sixToFour(new CRecordingSoundTarget(CSoundTraits(2, 4, 0)));
  CDataSocketRequest s(CFramePointer(), 3, 0, nullptr, CSocketDeadline(), nullptr, 0);
  source->PumpTo(CDataPushSocketPtr(sixToFour.Get()), s, 0, 16, nullptr, 0, nullptr);
  // The failure is read from the request, because PumpTo reports it there and does not throw.
  EXPECT_EQ(s.result, kSocketStateError);
}

// ---- forward sockets

using CHookedPull = socket_test::TRecordingHooks<CSoundForwardPullSocket>;
using CHookedPush = socket_test::TRecordingHooks<CSoundForwardPushSocket>;

TEST(SoundForwardSocketTest, PullHooksSeeTheDeliveredFrames) {
  // 400 bytes at 4 bytes a frame are 100 frames. The read below asks for 256, so the hooks must be
  // told the delivered count and not the requested one.
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(CSoundTraits(2, 2, 48000), std::vector<uint8_t>(400)));
  CCountedPtr<CHookedPull> forward(new CHookedPull(CSoundPullSocketPtr(source)));
  std::vector<uint8_t> out;
  EXPECT_EQ(sound_test::ReadFrames(*forward, out, 256, kCurPosition).count, 100);
  EXPECT_EQ(forward->Log(), "Begin Input Process:100 End:100");
  // The read was made at kCurPosition, yet the pull hook is given kSeqPosition; the push hook in
  // the next test gets kCurPosition as it was passed.
  EXPECT_EQ(forward->processPositions, (std::vector<int64_t>{kSeqPosition}));

  // A failing process hook ends the read with its count and failure.
  forward->log.clear();
  // The hook now accepts 10 of the 50 frames and fails, and both facts have to reach the caller:
  // the count of 10 beside the failure code.
  forward->processLimit = 10;
  forward->processCode = kResultFail;
  const sound_test::Transfer t = sound_test::ReadFrames(*forward, out, 50, 0);
  EXPECT_EQ(t.result, kResultFail);
  EXPECT_EQ(t.count, 10);
}

TEST(SoundForwardSocketTest, PushHooksRunBeforeTheTarget) {
  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(CSoundTraits(2, 1, 48000)));
  CCountedPtr<CHookedPush> forward(new CHookedPush(CSoundPushSocketPtr(target)));
  CDataSocketRequest r(CFramePointer(target->CDataPushSocket::GetTraits(), nullptr), 4, kCurPosition,
                       nullptr, CSocketDeadline(), nullptr, 0);
  // Four mono frames of 2 bytes each.
  std::vector<uint8_t> frames(8);
  r.frames.data = frames.data();
  EXPECT_EQ(forward->Write(r), 4);
  EXPECT_EQ(forward->processPositions, (std::vector<int64_t>{kCurPosition}));
  forward->processCode = kResultFail;
  EXPECT_EQ(sound_test::WriteFrames(*forward, std::vector<uint8_t>(8)).result, kResultFail);
  // Still the one call from the first write: a failing process hook stops the second write before
  // the target sees it.
  EXPECT_EQ(target->calls.size(), 1u);

  // The target's flush is reached once, but its failure does not come back through the forward
  // socket.
  target->flushCode = kResultFail;
  EXPECT_EQ(forward->Flush(true), kResultSuccess);
  EXPECT_EQ(target->flushes, 1);
}

TEST(SoundForwardSocketTest, ReplacementAdoptsTheNewTraits) {
  CCountedPtr<CBytesSoundSource> stereo(new CBytesSoundSource(CSoundTraits(2, 2, 48000), {}));
  CCountedPtr<CBytesSoundSource> six(new CBytesSoundSource(CSoundTraits(6, 6, 44100), {}));
  CCountedPtr<CSoundForwardPullSocket> forward(new CSoundForwardPullSocket(CSoundPullSocketPtr(stereo)));
  EXPECT_FALSE(forward->ReplaceSource(nullptr));
  // The refused null leaves the old source's traits in place, 2 channels x 2 bytes.
  EXPECT_EQ(forward->unitSize, 4);
  ASSERT_TRUE(forward->ReplaceSource(six));
  EXPECT_EQ(forward->GetChannelCount(), 6);
  EXPECT_EQ(forward->GetSampleType(), 6);
  EXPECT_EQ(forward->GetSampleRate(), 44100);
  // Type 6 has 4 bytes a sample, so six channels give 24. The unit size must change together with
  // the traits, or positions in frames would map to wrong bytes.
  EXPECT_EQ(forward->unitSize, 24);
  EXPECT_EQ(forward->GetTarget().Get(), six.Get());
}

TEST(SoundForwardSocketTest, ForwardPumpNeedsASoundSource) {
  CCountedPtr<socket_test::CRecordingSource> dataSource(new socket_test::CRecordingSource(10));
  CCountedPtr<socket_test::CRecordingTarget> dataTarget(new socket_test::CRecordingTarget);
  CDataPumpSocketPtr dataPump(new CDataPumpSocket(dataSource, dataTarget, 4, nullptr, false, nullptr));
  // The pump itself is valid, but its source has no sound face to take traits from, and the
  // constructor answers with a thrown pointer error.
  EXPECT_EQ(socket_test::CodeThrownBy([&] { CSoundForwardPumpSocket s(dataPump); }), kResultPointer);

  // Over a pump into a plain data target: no target, no adaptation, and
  // pumping runs the target pump.
  std::vector<int32_t> values = {1, 2, 3};
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(CSoundTraits(5, 1, 8000), sound_test::BytesOf(values)));
  // The source goes in as a data socket, so the forward pump has to find the sound face behind it.
  // Type 5 mono frames are 4 bytes, which is why the int32 values arrive whole at the data target.
  CDataPumpSocketPtr pump(new CDataPumpSocket(CDataPullSocketPtr(source.Get()), dataTarget, 4, nullptr, false, nullptr));
  CCountedPtr<CSoundForwardPumpSocket> forward(new CSoundForwardPumpSocket(pump));
  EXPECT_EQ(forward->GetPumpTarget(), nullptr);
  EXPECT_EQ(forward->GetSource().Get(), static_cast<CDataPullSocket*>(source.Get()));
  CDataSocketRequest r(CFramePointer(), 3, 0, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(forward->Pump(r, 0), 3);
  EXPECT_EQ(dataTarget->written, values);
}

}  // namespace
