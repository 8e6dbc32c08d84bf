// MPEG audio streams come from files and peers. The frame search must get
// through any bytes, every header it accepts must describe a frame of
// sensible size, and every frame the kernels decode must fill exactly its
// samples without reading outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/bit_source_managers.h"
#include "mpeg/mad_frame_header.h"
#include "mpeg/mad_processor.h"

namespace {

class CFuzzBuffer : public XDAudioBuffer {
 public:
  CFuzzBuffer(int32_t bytes, bool misaligned) : mMemory(static_cast<size_t>(bytes) + 16), mBytes(bytes), mShift(misaligned) {}
  void GetBufferInfo(XDAudioBufferInfo* info) override {
    info->data = mMemory.data() + mShift;
    info->bytes = mBytes;
  }
  std::vector<uint8_t> mMemory;
  int32_t mBytes;
  int32_t mShift;
};

class CFuzzEmitter : public XDAudioEmitter {
 public:
  void AllocateAudioBuffer(XDAudioBufferPtr* out, const CSoundTraits& traits, int32_t frames,
                           int32_t bytes) override {
    if (frames != 384 && frames != 576 && frames != 1152) std::abort();
    if (traits.mChannelCount != 1 && traits.mChannelCount != 2) std::abort();
    *out = XDAudioBufferPtr(new CFuzzBuffer(bytes, misaligned));
  }
  void EmitAudioBuffer(const XDAudioBufferPtr&, const CSoundTraits&, int32_t frames,
                       const CCountedPtr<CBitstreamTag>&) override {
    if (frames != 384 && frames != 1152) std::abort();
    if (++emitted > 100000) std::abort();
  }
  bool misaligned = false;
  int32_t emitted = 0;
};

void CheckHeaders(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 4 <= size; ++i) {
    const uint32_t word = uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 8 | data[i + 3];
    MADFrameHeader h;
    if (!ParseMADHeader(word, &h)) continue;
    if (h.frameLength < 24 || h.frameLength > 2881) std::abort();
    if (h.samplesPerFrame != (h.layer == 3 ? 384 : h.layer == 1 && h.id != 3 ? 576 : 1152)) std::abort();
    if (h.channels != (h.mode == 3 ? 1 : 2)) std::abort();
    if (h.layer == 2 && h.id == 3 && h.bitRate != 64000 &&
        (h.mode == 3 ? h.bitRate > 192000 : h.bitRate < 96000)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  // The first byte picks the output: sample type, forced stereo, alignment.
  static constexpr int32_t kTypes[8] = {2, 14, 25, 26, 6, 6, 4, 2};
  const uint8_t options = data[0];
  CheckHeaders(data + 1, size - 1);
  // The reader's word loads may look behind the view; nothing else may.
  std::vector<uint8_t> stream(data + 1, data + size);
  stream.resize(stream.size() + 8, 0);
  CCountedPtr<CBitSourceInlineManager> manager(
      new CBitSourceInlineManager(stream.data(), static_cast<int32_t>(size - 1), nullptr));
  CCountedPtr<CFuzzEmitter> emitter(new CFuzzEmitter);
  emitter->misaligned = (options & 0x10) != 0;
  const int32_t type = kTypes[options & 7];
  CCountedPtr<MADProcessor> decoder(
      new MADProcessor(CBitSourceManagerPtr(manager), XDAudioEmitterPtr(emitter), (options >> 3) & 1, type));
  decoder->Pump();
  return 0;
}
