// The sound path's per-block work, on one thread and without waits.
//
//   BM_AudioBlockChain  10 s of 48 kHz stereo 16-bit sound in runs of 10 ms
//        (one PTS tag each, as the consumer hands them to a live playback)
//        through what the playback and pump threads do with every block:
//        the playback's conditioning filler under a steady governor, the
//        conversion to the mix's float, a one-source mixer, the conversion
//        back, the 256-frame cut, "Fixed-sized Audio Buffer Filler" and the
//        pump into the output bufferizer and a sink that takes its sound
//        buffers, the reads carrying an agent as the pump's operation's do.
//        The governor's clock is past all of the sound, so nothing waits:
//        every cost is per block.
//
// Counters: "blocks_per_s" output buffers (256 frames) per second;
// "ns_per_block" the time of one. The chain is built outside the timing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio/sockets/sound_buffer.h"
#include "audio/sockets/sound_bufferizers.h"
#include "audio/sockets/sound_mixer_socket.h"
#include "audio/sockets/sound_pull_filler_socket.h"
#include "audio/testing/sound_buffer_fakes.h"
#include "base/tasks/cancelable_operation.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/delay/testing/scripted_auto_governor.h"
#include "streaming/receive/audio_receiver.h"

namespace audio_block_chain_bench {

constexpr CSoundTraits kStereo16At48k(2, 2, 48000);
constexpr CSoundTraits kMixTraits(6, 2, 48000);
constexpr int64_t kRunFrames = 480;
constexpr int64_t kRuns = 1000;
constexpr int64_t kBlockFrames = 256;
constexpr int64_t kSecond = 1'000'000'000;
const CSampleRateConverterPars kConverterPars{0.5, 4194304, 1, false};

// Counts the sound buffers written to it.
class CCountingBufferSink : public CDataPushSocket {
 public:
  CCountingBufferSink() : CDataPushSocket(CSoundBuffer::GetDataTraits()) {}
  int64_t buffers = 0;
  int64_t frames = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    auto* const* slots = reinterpret_cast<CSoundBuffer* const*>(r.frames.data);
    for (int64_t i = 0; i < r.requested; ++i) {
      if (slots[i] == nullptr) continue;
      ++buffers;
      frames += slots[i]->GetDataLength();
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

std::vector<CSoundBufferPtr> Runs(int64_t t) {
  std::vector<CSoundBufferPtr> runs;
  std::vector<int16_t> samples(2 * kRunFrames);
  for (int64_t run = 0; run < kRuns; ++run) {
    for (int64_t i = 0; i < kRunFrames; ++i) {
      const int64_t frame = run * kRunFrames + i;
      samples[2 * i] = static_cast<int16_t>(1 + (frame * 37) % 20000);
      samples[2 * i + 1] = static_cast<int16_t>(-1 - (frame * 11) % 16000);
    }
    CSidebandList tags;
    tags.Insert(CCountedPtr<CBitstreamTag>(MakeTestTag(t + run * kSecond / 100).Get()), 0);
    runs.push_back(CSoundBufferPtr(new CSoundBuffer(
        kStereo16At48k, kRunFrames,
        CFramePointer(SoundDataTraits(kStereo16At48k), reinterpret_cast<uint8_t*>(samples.data())), 0, &tags)));
  }
  return runs;
}

struct CChain {
  CCountedPtr<CCountingBufferSink> sink{new CCountingBufferSink()};
  CSoundMixerSocketPtr mixer;
  CCountedPtr<CSoundPumpSocket> pump;
};

CChain MakeChain(const ZPDelayGovernorPtr& governor, int64_t t, const CRelayLoggerPtr& log) {
  CChain chain;
  const CSoundPullSocketPtr conditioning(new CSoundPullFillerSocket(
      CDataPullSocketPtr(new sound_test::CSoundBufferSource(Runs(t))), kStereo16At48k,
      CCountedPtr<CBitstreamTagManager>(governor.Get()), log, governor->GetOwnEra(), CTimeValue(int64_t{1}),
      kSeqPosition, "ZP Main Audio Conditioning", 0.001, false, CPhaseVocoderSpec{2048, 32}, 4096, -0.1));
  // The playback's output reaches the mix as float, as through its pipe.
  const CSoundPullSocketPtr asMix = conditioning->MakeAdaptedSocket(kMixTraits, kConverterPars, 4096);
  chain.mixer = new CSoundMixerSocket(kMixTraits, 1, -0.1, 4096, 0, nullptr, 1, -60.0);
  chain.mixer->AddSource(CSoundMixerSourcePtr(new CSoundMixerSource(kMixTraits, asMix, 0, 1, 0.0, false)), 0);
  const CSoundPullSocketPtr mixed =
      static_cast<CSoundPullSocket&>(*chain.mixer).MakeAdaptedSocket(kStereo16At48k, kConverterPars, 4096);
  const CDataPullSocketPtr cut(
      static_cast<CDataPullSocket*>(new CSoundTagBufferizerPullSocket(mixed, nullptr, kBlockFrames, 0, false)));
  const CSoundPullSocketPtr filler =
      ZPAutoReceiverAudioMixer::MakeFixedSizeBufferFiller(cut, kStereo16At48k, governor, log);
  const CSoundPushSocketPtr output(new CSoundBufferizerPushSocket(
      kStereo16At48k, CDataPushSocketPtr(chain.sink.Get()), kSeqPosition, false));
  chain.pump = new CSoundPumpSocket(filler, output, kConverterPars, kBlockFrames, nullptr, "ZP Audio Pump");
  return chain;
}

void BM_AudioBlockChain(benchmark::State& state) {
  const int64_t t0 = 1000 * kSecond;
  const CScriptedGovernorRig rig = MakeScriptedGovernorRig(1000.0, t0);
  CScriptedAutoGovernor* scripted = rig.governor.Get();
  if (!scripted->VerifyStreamSpec(NanosecondSpec(1), false)) {
    state.SkipWithError("the governor refused the stream");
    return;
  }
  scripted->ResyncTo(995'000'000);
  scripted->Advance(100 * kSecond);  // all of the sound is in the past
  const ZPDelayGovernorPtr governor(scripted);
  const CRelayLoggerPtr log(rig.logger.Get());

  // The last blocks' worth may still be held in the cut when the runs end.
  const int64_t wanted = (kRuns * kRunFrames / kBlockFrames - 4) * kBlockFrames;
  // The pump's reads carry the mixer's agent, as its operation's do.
  const CCountedPtr<CAbstractControlAgent> agent(new CCancelableOperationAgent());
  int64_t blocks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CChain chain = MakeChain(governor, t0 + 2 * kSecond, log);
    state.ResumeTiming();
    CDataSocketRequest r(CFramePointer(), wanted, 0, nullptr, CSocketDeadline::Forever(), agent, 0);
    const int64_t pumped = chain.pump->Pump(r, 0);
    state.PauseTiming();
    if (pumped != wanted || chain.sink->frames != wanted) {
      state.SkipWithError("the chain moved fewer frames than asked");
      break;
    }
    blocks += chain.sink->buffers;
    chain = CChain();
    state.ResumeTiming();
  }
  state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
  state.counters["ns_per_block"] = benchmark::Counter(static_cast<double>(blocks) * 1e-9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AudioBlockChain)->Unit(benchmark::kMillisecond);

}  // namespace audio_block_chain_bench
