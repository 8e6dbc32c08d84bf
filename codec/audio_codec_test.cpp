#include "codec/audio_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/bit_source_managers.h"
#include "media/bitstream_tag.h"

namespace {

class FakeBuffer : public XDAudioBuffer {
 public:
  // One spare byte: an empty buffer still has an address.
  explicit FakeBuffer(int32_t bytes) : mMemory(static_cast<size_t>(bytes) + 1), mBytes(bytes) {}
  void GetBufferInfo(XDAudioBufferInfo* info) override {
    info->data = mMemory.data();
    info->bytes = mBytes;
  }
  std::vector<uint8_t> mMemory;
  int32_t mBytes;
};

// Records every call as text; asks to stop after a number of emits or
// discards (or at once).
class FakeEmitter : public XDAudioEmitter {
 public:
  void AllocateAudioBuffer(XDAudioBufferPtr* out, const CSoundTraits& traits, int32_t frames,
                           int32_t bytes) override {
    calls.push_back("allocate " + std::to_string(frames) + " " + std::to_string(bytes));
    if (!refuse) *out = XDAudioBufferPtr(new FakeBuffer(bytes));
  }
  void EmitAudioBuffer(const XDAudioBufferPtr& buffer, const CSoundTraits& traits, int32_t frames,
                       const CCountedPtr<CBitstreamTag>& tag) override {
    calls.push_back("emit " + std::to_string(frames) + (tag != nullptr ? " tagged" : ""));
    ++passes;
  }
  void DiscardAudioBuffer(const XDAudioBufferPtr& buffer) override {
    calls.push_back(buffer != nullptr ? "discard" : "discard null");
    ++passes;
  }
  bool IsStopRequested() override {
    ++stopQueries;
    return stopAfter >= 0 && passes >= stopAfter;
  }

  std::vector<std::string> calls;
  int32_t passes = 0;
  int32_t stopAfter = -1;  // -1: never
  int32_t stopQueries = 0;
  bool refuse = false;  // hands out no buffers
};

// Hands out scripted frame counts and decode results.
class FakeDecoder : public XDAudioDecoder {
 public:
  FakeDecoder(const CBitSourceManagerPtr& manager, const XDAudioEmitterPtr& emitter)
      : XDAudioDecoder(manager, emitter) {}

  int32_t PrepareOutput(CSoundTraits* out) override {
    if (next >= ready.size()) return 0;
    *out = traits;
    return ready[next];
  }
  int32_t DecodeInto(const XDAudioBufferInfo& info, int32_t frames) override {
    EXPECT_NE(info.data, nullptr);
    return written[next++];
  }
  void AudioDecoderHook() override {}
  void HoldTag(const CCountedPtr<CBitstreamTag>& tag) { mHeldTag = tag; }

  CSoundTraits traits{7, 2, 48000};  // 8-byte samples, stereo
  std::vector<int32_t> ready;
  std::vector<int32_t> written;
  size_t next = 0;
};

struct Pump {
  explicit Pump(std::vector<int32_t> ready, std::vector<int32_t> written, int32_t stopAfter = -1)
      : emitter(new FakeEmitter),
        decoder(new FakeDecoder(nullptr, XDAudioEmitterPtr(emitter))) {
    decoder->ready = std::move(ready);
    decoder->written = std::move(written);
    emitter->stopAfter = stopAfter;
  }
  CCountedPtr<FakeEmitter> emitter;
  CCountedPtr<FakeDecoder> decoder;
};

TEST(AudioPumpTest, MovesDecodedBuffersIntoTheEmitter) {
  // Two decoded buffers, then nothing ready.
  Pump p({100, 10}, {100, 4});
  p.decoder->Pump();
  EXPECT_EQ(p.emitter->calls,
            (std::vector<std::string>{"allocate 100 1600", "emit 100", "allocate 10 160", "emit 4"}));
}

TEST(AudioPumpTest, NothingReadyAllocatesNothing) {
  Pump p({0}, {});
  p.decoder->Pump();
  EXPECT_TRUE(p.emitter->calls.empty());
}

TEST(AudioPumpTest, FailedDecodeDiscardsAndGoesOn) {
  Pump p({5, 5, 5}, {0, -1, 5});
  p.decoder->Pump();
  EXPECT_EQ(p.emitter->calls,
            (std::vector<std::string>{"allocate 5 80", "discard", "allocate 5 80", "discard",
                                      "allocate 5 80", "emit 5"}));
  // The emitter's stop ends the loop after the pass it answered.
  Pump q({5, 5, 5}, {0, 0, 0}, 1);
  q.decoder->Pump();
  EXPECT_EQ(q.emitter->calls, (std::vector<std::string>{"allocate 5 80", "discard"}));
}

// An emitter without buffers ends the pump: it asked again for ever, the
// input never moving, until the emitter asked to stop (here after 3 passes).
TEST(AudioPumpTest, AnEmitterWithoutBuffersEndsThePump) {
  Pump p({5, 5}, {5, 5}, 3);
  p.emitter->refuse = true;
  p.decoder->Pump();
  EXPECT_EQ(p.emitter->calls, (std::vector<std::string>{"allocate 5 80", "discard null"}));
  EXPECT_EQ(p.decoder->next, 0u);
}

TEST(AudioPumpTest, StopBeforeTheFirstPassAndNoEmitter) {
  Pump p({5}, {5}, 0);
  p.decoder->Pump();
  EXPECT_TRUE(p.emitter->calls.empty());
  EXPECT_EQ(p.emitter->stopQueries, 1);

  CCountedPtr<FakeDecoder> alone(new FakeDecoder(nullptr, nullptr));
  alone->ready = {5};
  alone->written = {5};
  alone->Pump();
  EXPECT_EQ(alone->next, 0u);
}

TEST(AudioPumpTest, BufferBytesBySampleType) {
  const struct {
    int32_t type;
    int32_t channels;
    const char* allocate;
  } cases[] = {
      {1, 1, "allocate 3 3"},     {3, 2, "allocate 3 18"},  {19, 1, "allocate 3 24"},
      {26, 6, "allocate 3 72"},   {27, 2, "allocate 3 0"},  {28, 2, "allocate 3 0"},
      {-1, 2, "allocate 3 0"},    {2, -4, "allocate 3 0"},
  };
  for (const auto& c : cases) {
    Pump p({3}, {3});
    p.decoder->traits = CSoundTraits(c.type, c.channels, 44100);
    p.decoder->Pump();
    ASSERT_FALSE(p.emitter->calls.empty());
    EXPECT_EQ(p.emitter->calls[0], c.allocate) << c.type;
  }
  // A size beyond the 32-bit byte count asks for no buffer at all.
  Pump big({INT32_MAX / 4}, {1});
  big.decoder->Pump();
  EXPECT_TRUE(big.emitter->calls.empty());
}

TEST(AudioDecoderTest, TagsAndInputReset) {
  static const uint8_t kBytes[16] = {1, 2, 3, 4};
  CCountedPtr<CBitSourceInlineManager> manager(new CBitSourceInlineManager(kBytes, 4, nullptr));
  CCountedPtr<CBitstreamTag> inputTag(new CBitstreamTag);
  manager->SetExternalRef(CCountedPtr<CCountedObject>(inputTag));
  CCountedPtr<FakeEmitter> emitter(new FakeEmitter);
  CCountedPtr<FakeDecoder> decoder(
      new FakeDecoder(CBitSourceManagerPtr(manager), XDAudioEmitterPtr(emitter)));

  // The input's tag at the reader's byte, unless the decoder holds one.
  CCountedPtr<CBitstreamTag> tag;
  decoder->GetTag(&tag);
  EXPECT_EQ(tag, inputTag.Get());
  CCountedPtr<CBitstreamTag> held(new CBitstreamTag);
  decoder->HoldTag(held);
  decoder->GetTag(&tag);
  EXPECT_EQ(tag, held.Get());
  decoder->HoldTag(nullptr);
  // A reference that is not a bitstream tag counts as none.
  manager->SetExternalRef(CCountedPtr<CCountedObject>(new CBitSourceInlineManager(kBytes, 1, nullptr)));
  decoder->GetTag(&tag);
  EXPECT_EQ(tag, nullptr);

  // The pump hands the input's tag along with each buffer.
  manager->SetExternalRef(CCountedPtr<CCountedObject>(inputTag));
  decoder->ready = {2};
  decoder->written = {2};
  decoder->Pump();
  EXPECT_EQ(emitter->calls.back(), "emit 2 tagged");

  // The inline manager has nothing to reset: its answer comes back.
  EXPECT_EQ(decoder->ResetInput(), -1);
}

}  // namespace
