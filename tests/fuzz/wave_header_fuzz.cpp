// WAV files come from anywhere. Reading one must accept only the canonical
// header, describe what it accepted exactly as the header says, read frames
// without leaving the input, and a header written for what was accepted must
// read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/sockets/sound_file_sockets.h"
#include "fuzz_byte_sockets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> exact(data, data + size);
  CWaveHeaderInfo info;
  const bool accepted = ParseWaveHeader(exact.data(), int64_t(exact.size()), info);
  if (accepted) {
    if (info.channelCount < 1 || info.sampleRate < 0 || info.length < 0) std::abort();
    if (info.sampleType == 2 || info.sampleType == 3 || info.sampleType == 5) {
      uint8_t header[kWaveHeaderSize];
      if (!BuildWaveHeader(CSoundTraits(info.sampleType, info.channelCount, info.sampleRate),
                           info.length, header)) {
        std::abort();
      }
      CWaveHeaderInfo back;
      if (!ParseWaveHeader(header, kWaveHeaderSize, back) || back.sampleType != info.sampleType ||
          back.channelCount != info.channelCount || back.sampleRate != info.sampleRate ||
          back.length != info.length) {
        std::abort();
      }
    }
  }
  CCountedPtr<CFuzzByteSource> file(new CFuzzByteSource(exact.data(), exact.size(), 1, int64_t(size)));
  try {
    CCountedPtr<CWAVSoundInputSocket> in(new CWAVSoundInputSocket(file));
    if (!accepted || in->GetChannelCount() != info.channelCount ||
        in->GetSampleRate() != info.sampleRate || in->GetSampleType() != info.sampleType ||
        in->GetLength() != info.length) {
      std::abort();
    }
    std::vector<uint8_t> frames(size_t(in->unitSize) * 16);
    for (int i = 0; i < 4; ++i) {
      CDataSocketRequest r(CFramePointer(in->GetTraits(), frames.data()), 16, kSeqPosition, nullptr,
                           CSocketDeadline(), nullptr, 0);
      if (in->Read(r) <= 0) break;
    }
  } catch (int code) {
    if (accepted || code != kSoundFileFormatError) std::abort();
  }
  return 0;
}
