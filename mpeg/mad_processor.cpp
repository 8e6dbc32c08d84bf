#include "mpeg/mad_processor.h"

#include <cstring>

#include "codec/bit_source_search.h"

namespace {

// Room for the largest frame's samples (1152 x 2 channels x 4 bytes) when the
// caller's buffer is not 16-byte aligned.
constexpr int32_t kScratchBytes = 9232;

int32_t OutputVariant(int32_t sampleType) {
  switch (sampleType) {
    case 2: return 0;
    case 14: return 1;
    case 25: return 2;
    case 26: return 3;
    case 6: return 4;
    default: return -1;
  }
}

}  // namespace

MADProcessor::MADProcessor(const CBitSourceManagerPtr& manager, const XDAudioEmitterPtr& emitter,
                           int32_t forceStereo, const int32_t& sampleType)
    : XDAudioDecoder(manager, emitter),
      mHeader(),
      mForceStereo(forceStereo),
      mLayer1(1, &mHeader, &mForceStereo),
      mLayer2(2, &mHeader, &mForceStereo),
      mSampleType(sampleType) {}

int32_t MADProcessor::OutputChannels() const {
  return mHeader.channels == 1 && (mForceStereo & 0xFF) != 0 ? 2 : mHeader.channels;
}

int32_t MADProcessor::PeekFrame(CSoundTraits* traits) {
  CBitSource& reader = mBitSource;
  for (;;) {
    const uint32_t word = UBitSource::SeekSync(reader, 0xFFE00000u, 0xFFE00000u);
    if (word == 0 || reader.EnsureBits(32) < 32) break;
    const uint32_t high = reader.PeekBits(16);
    reader.bitOffset += 16;
    const uint32_t header = high << 16 | reader.PeekBits(16);
    reader.bitOffset -= 16;
    if (ParseMADHeader(header, &mHeader)) {
      // The result is not checked, so a last frame cut short by the end of input is still
      // reported.
      reader.EnsureBits(mHeader.GetBytesToFrameEnd() * 8);
      if (traits != nullptr) *traits = CSoundTraits(mSampleType, OutputChannels(), mHeader.samplingRate);
      return mHeader.samplesPerFrame;
    }
    // A false sync: moving on one byte keeps the search from finding the same word again.
    reader.bitOffset += 8;
  }
  if (traits != nullptr) *traits = CSoundTraits(0, 0, 0);
  return 0;
}

int32_t MADProcessor::DecodeInto(const XDAudioBufferInfo& info, int32_t frames) {
  const int64_t frameBytes = static_cast<int64_t>(BytesPerSample(mSampleType)) * OutputChannels();
  if (frameBytes <= 0 || info.bytes <= 0) return 0;
  const int64_t room = info.bytes / frameBytes;
  return DecodeFrame(info.data, static_cast<int32_t>(room < frames ? room : frames));
}

int32_t MADProcessor::DecodeFrame(void* data, int32_t capacity) {
  CBitSource& reader = mBitSource;
  const int32_t channels = OutputChannels();
  // With too small a buffer nothing is decoded and the reader stays on the header.
  if (data == nullptr || mHeader.samplesPerFrame <= 0 || mHeader.samplesPerFrame > capacity) return 0;
  // The reader always leaves the header, even when the input ends inside
  // its CRC word: a frame search from the same place would find the same
  // header again, and the frame loop would never end.
  const int32_t headerBits = mHeader.HasCRC() ? 48 : 32;
  const int32_t readable = reader.EnsureBits(headerBits);
  reader.bitOffset += readable;
  if (readable < headerBits) return 0;
  // One readable bit is enough to go on. A 576-byte frame with a CRC asks for 4608 - 48 = 4560
  // bits.
  if (reader.EnsureBits(mHeader.frameLength * 8 - headerBits) <= 0) return 0;
  const int32_t variant = OutputVariant(mSampleType);
  if (variant < 0) return 0;
  // PeekFrame also accepts Layer III headers. Those end here with 0, but the header is already
  // consumed, so the next search starts beyond it.
  MADLayerDecoder* layer = mHeader.layer == 2 ? &mLayer2 : mHeader.layer == 3 ? &mLayer1 : nullptr;
  if (layer == nullptr) return 0;
  alignas(16) uint8_t scratch[kScratchBytes];
  const bool aligned = (reinterpret_cast<uintptr_t>(data) & 15) == 0;
  if (!layer->LayerDecode(&reader, aligned ? data : scratch, variant)) return 0;
  if (!aligned) {
    std::memcpy(data, scratch, static_cast<size_t>(GetBytesPerSample()) * mHeader.samplesPerFrame * channels);
  }
  return mHeader.samplesPerFrame;
}

// Both decoders get the gains, so a stream that changes layer keeps its volume.
void MADProcessor::SetGains(double left, double right) {
  mLayer1.SetGains(left, right);
  mLayer2.SetGains(left, right);
}
