// The parts every Layer I and II kernel shares: the bounded bit reader, the
// polyphase synthesis and the sample writers. Included by each kernel source
// inside its build's anonymous namespace, so that every build gets its own
// copy (nothing here may have a name outside that namespace).
//
// No include guard: each kernel source includes it once, inside a namespace.

// Reads the frame's bits most significant first; bits past end read as 0 and
// mark the frame as overrun, so a truncated or corrupt frame never reads
// outside the bytes the reader made readable.
struct CFrameBits {
  const uint8_t* data;
  int64_t pos;
  int64_t end;
  int64_t endByte;
  bool overrun;

  uint32_t Byte(int64_t i) const { return i < endByte ? data[i] : 0u; }
  // n: 1 to 16.
  uint32_t Get(int32_t n) {
    if (pos + n > end) {
      overrun = true;
      pos = end;
      return 0;
    }
    const int64_t byte = pos >> 3;
    const uint32_t word = Byte(byte) << 16 | Byte(byte + 1) << 8 | Byte(byte + 2);
    const uint32_t value = (word << (8 + (pos & 7))) >> (32 - n);
    pos += n;
    return value;
  }
};

// The reader's view from its position to the frame's end: the header (and
// CRC) are behind it.
CFrameBits FrameBits(const CBitSource& reader, const MADFrameHeader& h) {
  CFrameBits bits;
  bits.data = reader.data;
  bits.pos = reader.bitOffset;
  const int64_t frameEnd = bits.pos + static_cast<int64_t>(h.frameLength) * 8 - (h.crcPresent != 0 ? 48 : 32);
  const int64_t readable = reader.data != nullptr ? reader.bitCount : 0;
  bits.end = frameEnd < readable ? frameEnd : readable;
  if (bits.end < bits.pos) bits.end = bits.pos;
  bits.endByte = (bits.end + 7) >> 3;
  bits.overrun = false;
  return bits;
}

// One time slot of one channel: 32 subband samples in, 32 PCM samples out,
// through the history ring (newest 64 matrixed values first).
//
// Of the 64 matrixed values only 32 are distinct: with c = (2k + 1) pi / 64,
// cos((64 - m) c) = -cos(m c) and cos((128 - m) c) = cos(m c), so
// V[32 - i] = -V[i], V[16] = 0 and V[96 - i] = V[i]. The matrix rows' entries
// 0-15 and 48-63 give all of them.
void Synthesize(const MADTableBlock* t, float* history, int32_t* start, const float* subbands,
                float* out) {
  const int32_t offset = (*start - 64) & 1023;
  *start = offset;
  float low[16];
  float high[16];
  for (int32_t i = 0; i < 16; ++i) low[i] = high[i] = 0.0f;
  // Subbands k and 31 - k meet the same cosines, with the sign of the
  // entry's parity: cos(m (64 - (2k + 1)) pi / 64) = (-1)^m cos(m (2k + 1) pi / 64),
  // and m = 16 + i or 64 + i has the parity of i. Even entries take their
  // sum, odd ones their difference.
  for (int32_t k = 0; k < 16; ++k) {
    const float sum = subbands[k] + subbands[31 - k];
    const float difference = subbands[k] - subbands[31 - k];
    if (sum == 0.0f && difference == 0.0f) continue;
    float pick[16];
    for (int32_t i = 0; i < 16; ++i) pick[i] = (i & 1) != 0 ? difference : sum;
    const float* row = t->matrix[k];
    for (int32_t i = 0; i < 16; ++i) low[i] += pick[i] * row[i];
    for (int32_t i = 0; i < 16; ++i) high[i] += pick[i] * row[48 + i];
  }
  float v[64];
  for (int32_t i = 0; i < 16; ++i) {
    v[i] = low[i];
    v[32 - i] = -low[i];
    v[48 + i] = high[i];
  }
  v[16] = 0.0f;
  for (int32_t i = 1; i < 16; ++i) v[48 - i] = high[i];
  float* newest = history + offset;
  for (int32_t i = 0; i < 64; ++i) newest[i] = v[i];
  float sum[32];
  for (int32_t j = 0; j < 32; ++j) sum[j] = 0.0f;
  // The ring position is a multiple of 64, so no run of 32 values wraps.
  for (int32_t i = 0; i < 8; ++i) {
    const float* a = history + ((offset + 128 * i) & 1023);
    const float* b = history + ((offset + 128 * i + 96) & 1023);
    const float* da = t->window + 64 * i;
    const float* db = da + 32;
    for (int32_t j = 0; j < 32; ++j) sum[j] = sum[j] + da[j] * a[j] + db[j] * b[j];
  }
  for (int32_t j = 0; j < 32; ++j) out[j] = sum[j];
}

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }
uint32_t Swap32(uint32_t v) {
  return v << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24;
}

// Rounds half away from zero; the halves are added in double, where they
// are exact for every sample the clamp lets through.
int32_t RoundClamp(float x, float low, float high) {
  if (!(x > low)) return static_cast<int32_t>(low);  // NaN too
  if (x > high) return static_cast<int32_t>(high);
  const double d = x;
  return static_cast<int32_t>(d >= 0.0 ? d + 0.5 : d - 0.5);
}

// Writes n samples of one channel (of channels interleaved) at frame index
// first, scaled by gain.
template <int Variant>
void WriteSamples(void* output, int32_t channels, int32_t channel, int32_t first, const float* pcm,
                  int32_t n, float gain) {
  for (int32_t j = 0; j < n; ++j) {
    const float x = pcm[j] * gain;
    const int64_t at = static_cast<int64_t>(first + j) * channels + channel;
    if constexpr (Variant == 0 || Variant == 1) {
      uint16_t v = static_cast<uint16_t>(RoundClamp(x * 32768.0f, -32768.0f, 32767.0f));
      if constexpr (Variant == 1) v = Swap16(v);
      static_cast<uint16_t*>(output)[at] = v;
    } else if constexpr (Variant == 2 || Variant == 3) {
      uint32_t v = static_cast<uint32_t>(RoundClamp(x * 16777216.0f, -16777216.0f, 16777215.0f));
      if constexpr (Variant == 3) v = Swap32(v);
      static_cast<uint32_t*>(output)[at] = v;
    } else {
      static_cast<float*>(output)[at] = x;
    }
  }
}

// The frame's slot of 32 samples per decoded channel into the output of
// channel variant Cv (0 mono, 1 stereo, 2 mono on both channels).
template <int Cv, int Variant>
void WriteSlot(void* output, int32_t slot, const float (*pcm)[32], const MADWorkArea* work) {
  if constexpr (Cv == 0) {
    WriteSamples<Variant>(output, 1, 0, slot * 32, pcm[0], 32, work->gainLeft);
  } else if constexpr (Cv == 1) {
    WriteSamples<Variant>(output, 2, 0, slot * 32, pcm[0], 32, work->gainLeft);
    WriteSamples<Variant>(output, 2, 1, slot * 32, pcm[1], 32, work->gainRight);
  } else {
    WriteSamples<Variant>(output, 2, 0, slot * 32, pcm[0], 32, work->gainLeft);
    WriteSamples<Variant>(output, 2, 1, slot * 32, pcm[0], 32, work->gainRight);
  }
}

// Leaves the reader at the frame's end (or the end of what is readable).
void FinishFrame(CBitSource* reader, const MADFrameHeader& h) {
  const int64_t frameEnd = static_cast<int64_t>(reader->bitOffset) + static_cast<int64_t>(h.frameLength) * 8 -
                           (h.crcPresent != 0 ? 48 : 32);
  const int64_t readable = reader->bitCount;
  const int64_t to = frameEnd < readable ? frameEnd : readable;
  if (to > reader->bitOffset) reader->bitOffset = static_cast<int32_t>(to);
}

#define MAD_KERNEL_TABLE(Fn)                                                             \
  {Fn<0, 0>, Fn<1, 0>, Fn<2, 0>, Fn<0, 1>, Fn<1, 1>, Fn<2, 1>, Fn<0, 2>, Fn<1, 2>,     \
   Fn<2, 2>, Fn<0, 3>, Fn<1, 3>, Fn<2, 3>, Fn<0, 4>, Fn<1, 4>, Fn<2, 4>}
