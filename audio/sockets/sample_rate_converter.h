#pragma once
// Pull-side sample-rate converters: float32 sound at L/M times the source's
// rate through the polyphase filters of audio/resampling_filter.h.
//
//   CSampleRateConverterExact    any output position, computed exactly from
//                                the input frames around its instant, read
//                                through a window cache over the source
//   CSampleRateConverterChunky   whole chunks of input at a time through a
//                                chunky input buffer, clamped to [-1, 1];
//                                lags the exact converter by T - (T - 1) / 2
//                                input frames
//   CSampleRateConverter         the one consumers get: an inner converter
//                                chosen from the options, with a read
//                                position of its own for sequential readers
//
//   CSoundPullSocketPtr c(new CSampleRateConverter(source, 48000, pars, BlackmanWindow,
//                                                  kSoundNoTimeOffset));
#include <cstdint>
#include <memory>

#include "audio/resampling_filter.h"
#include "audio/sockets/sound_socket.h"

class CDataCachingBuffer;
class CSoundChunkyInputBuffer;

class CSampleRateConverterBase : public CSoundPullSocket {
 public:
  // A null source throws E_POINTER.
  CSampleRateConverterBase(const CSoundPullSocketPtr& source, const CSoundTraits& traits);

  virtual bool SetFilterSpec(const CResamplingFilterSpec& spec, bool useDouble, int64_t offset);
  virtual bool SetOutputSampleRate(int32_t rate, int64_t offset);
  virtual int64_t GetTimeOffset();

  const CSoundPullSocketPtr& GetSource() const { return mSource; }

 protected:
  CSoundPullSocketPtr mSource;
};
using CSampleRateConverterBasePtr = CCountedPtr<CSampleRateConverterBase>;

// The filter state shared by the exact pull and push converters: the filter description
// and exactly one of the two shared tables.
class CSampleRateConverterExactBase : public CResamplingFilterSpec {
 public:
  CSampleRateConverterExactBase(const CResamplingFilterSpec& spec, bool useDouble);

  bool UsesDouble() const { return mDoubleTable != nullptr; }
  // Filters through whichever table is set.
  void Filter(float* output, const void* input, const CSoundTraits& inTraits, int32_t p0, int64_t n) const;

 protected:
  CCountedPtr<CSoundFilterTableF> mFloatTable;
  CCountedPtr<CSoundFilterTableD> mDoubleTable;
};

class CSampleRateConverterExact : public CSampleRateConverterBase, public CSampleRateConverterExactBase {
 public:
  // The cache holds capacity frames with T frames of silent head and tail
  // room; sources other than 16-bit and float32 are read through a float
  // converter. Bad rates or specs throw 0x8C000004.
  CSampleRateConverterExact(const CSoundPullSocketPtr& source, const CResamplingFilterSpec& spec, bool useDouble,
                            int64_t capacity, int32_t cacheOption, int64_t offset);
  ~CSampleRateConverterExact() override;

  bool ReplaceSource(const CSoundPullSocketPtr& source) override;
  // A filter description whose T exceeds the room the cache was built with is refused
  // (false, nothing changed).
  bool SetFilterSpec(const CResamplingFilterSpec& spec, bool useDouble, int64_t offset) override;
  bool SetOutputSampleRate(int32_t rate, int64_t offset) override;
  int64_t GetTimeOffset() override { return mOffset; }

  int64_t GetCacheCapacity() const;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;

 private:
  void BuildCache(int64_t capacity);
  // Filters or copies chunk frames of a step from the window at frame
  // first into out.
  void RunStep(float* out, const uint8_t* window, int32_t phase, int64_t chunk) const;

  std::unique_ptr<CDataCachingBuffer> mCache;
  CSoundPullSocketPtr mCacheSource;  // the source or its float converter
  int64_t mOffset;
  int64_t mRoom;  // head and tail room of the cache
  int32_t mCacheOption;
};

class CSampleRateConverterChunky : public CSampleRateConverterBase, public CResamplingFilterSpec {
 public:
  // Bad rates or specs, and chunk sizes beyond int32, throw 0x8C000004.
  CSampleRateConverterChunky(const CSoundPullSocketPtr& source, const CResamplingFilterSpec& spec,
                             int32_t bufferSize, bool preload);
  ~CSampleRateConverterChunky() override;

  int32_t GetInputChunk() const { return mInputChunk; }
  int32_t GetOutputChunk() const { return mOutputChunk; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;

 private:
  void FilterChunk(float* out, const float* chunk) const;

  int32_t mInputChunk;
  int32_t mOutputChunk;
  CCountedPtr<CSoundChunkyInputBuffer> mBuffer;
  CCountedPtr<CSoundFilterTableD> mTable;
};

// The inner converter for the options' mode (CSampleRateConverterPars):
// exact with double or float tables, exact with float and at most 16,384
// frames cached, chunky without a time offset (else exact with float), any
// other exact with double tables exactly when the processor has AVX2. The exact
// converter caches bufferSize / the source's frame size frames, at least
// 1,024.
CSampleRateConverterBasePtr ChooseSampleRateConverter(const CSoundPullSocketPtr& source,
                                                      const CResamplingFilterSpec& spec,
                                                      const CSampleRateConverterPars& pars, int64_t offset);

class CSampleRateConverter : public CSampleRateConverterBase {
 public:
  // To targetRate with T from the options' quality.
  CSampleRateConverter(const CSoundPullSocketPtr& source, int32_t targetRate, const CSampleRateConverterPars& pars,
                       WindowFunction window, int64_t offset);
  // With a ready filter description.
  CSampleRateConverter(const CSoundPullSocketPtr& source, const CResamplingFilterSpec& spec,
                       const CSampleRateConverterPars& pars, int64_t offset);

  bool ReplaceSource(const CSoundPullSocketPtr& source) override { return mInner->ReplaceSource(source); }
  bool SetFilterSpec(const CResamplingFilterSpec& spec, bool useDouble, int64_t offset) override;
  bool SetOutputSampleRate(int32_t rate, int64_t offset) override;
  int64_t GetTimeOffset() override { return mInner->GetTimeOffset(); }

  const CSampleRateConverterBasePtr& GetInner() const { return mInner; }
  int64_t GetReadPosition() const { return mReadPosition; }
  int64_t GetLengthPadding() const { return mPadding; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;

 private:
  void Init(const CResamplingFilterSpec& spec, const CSampleRateConverterPars& pars, int64_t offset);

  CSampleRateConverterBasePtr mInner;
  int64_t mReadPosition = 0;
  int64_t mPadding = 0;
};
