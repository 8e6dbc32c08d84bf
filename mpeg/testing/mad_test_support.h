#pragma once
// What the MPEG audio tests share: an emitter that keeps every emitted
// sample, and a decoder run over bytes held in memory.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/audio_codec.h"
#include "codec/bit_source_managers.h"
#include "mpeg/mad_processor.h"

class CMADTestBuffer : public XDAudioBuffer {
 public:
  CMADTestBuffer(int32_t bytes, int32_t misalign)
      : mMemory(static_cast<size_t>(bytes) + 32), mBytes(bytes), mMisalign(misalign) {}
  void GetBufferInfo(XDAudioBufferInfo* info) override {
    // Aligned to 16, then moved by the wanted misalignment.
    const uintptr_t base = reinterpret_cast<uintptr_t>(mMemory.data());
    info->data = mMemory.data() + ((16 - (base & 15)) & 15) + mMisalign;
    info->bytes = mBytes;
  }
  std::vector<uint8_t> mMemory;
  int32_t mBytes;
  int32_t mMisalign;
};

class CMADTestEmitter : public XDAudioEmitter {
 public:
  void AllocateAudioBuffer(XDAudioBufferPtr* out, const CSoundTraits& traits, int32_t frames,
                           int32_t bytes) override {
    *out = XDAudioBufferPtr(new CMADTestBuffer(bytes, misalign));
  }
  void EmitAudioBuffer(const XDAudioBufferPtr& buffer, const CSoundTraits& traits, int32_t frames,
                       const CCountedPtr<CBitstreamTag>&) override {
    XDAudioBufferInfo info;
    buffer->GetBufferInfo(&info);
    const auto* p = static_cast<const uint8_t*>(info.data);
    bytes.insert(bytes.end(), p, p + info.bytes);
    this->traits.push_back(traits);
    emitted.push_back(frames);
  }
  void DiscardAudioBuffer(const XDAudioBufferPtr&) override { ++discarded; }

  template <class T>
  std::vector<T> Samples() const {
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }

  int32_t misalign = 0;
  std::vector<uint8_t> bytes;
  std::vector<CSoundTraits> traits;
  std::vector<int32_t> emitted;
  int32_t discarded = 0;
};

// A decoder over a copy of the stream (with zero bytes behind it for the
// reader's word loads) and its emitter.
struct CMADTestRun {
  CMADTestRun(const std::vector<uint8_t>& stream, int32_t sampleType, int32_t forceStereo = 0)
      : data(stream), emitter(new CMADTestEmitter) {
    data.resize(stream.size() + 64, 0);
    manager = CCountedPtr<CBitSourceInlineManager>(
        new CBitSourceInlineManager(data.data(), static_cast<int32_t>(stream.size()), nullptr));
    decoder = CCountedPtr<MADProcessor>(new MADProcessor(CBitSourceManagerPtr(manager),
                                                         XDAudioEmitterPtr(emitter), forceStereo, sampleType));
  }
  std::vector<uint8_t> data;
  CCountedPtr<CBitSourceInlineManager> manager;
  CCountedPtr<CMADTestEmitter> emitter;
  CCountedPtr<MADProcessor> decoder;
};
