#pragma once
// The AMF sessions on top of CAMFComponentSession: the H.264 and HEVC
// hardware encoders (frame size, GOP, aspect ratio, frame rate and bit rates,
// encoded output buffers) and the video converter, which turns AMF surfaces
// into AMF frames of another format, size, memory type or colour profile.
#include <cstdint>

#include "frames/amf/amf_component_session.h"

// The wide property names of one encoder: the component id, then frame size,
// IDR spacing, GOP length, aspect ratio, frame rate, average and peak bit
// rate.
struct CAMFEncoderPropertyNames {
  const wchar_t* names[8];
};
extern const CAMFEncoderPropertyNames kAMFH264PropertyNames;
extern const CAMFEncoderPropertyNames kAMFHEVCPropertyNames;

// The ratio the encoder is given for the input's pixels, as pixel-aspect
// numerator and denominator in lowest terms; 1:1 when the traits give no
// size or no pixel aspect.
void ComputeAMFAspectRatio(const CImageTraits& traits, uint32_t& numerator, uint32_t& denominator);

class CAMFEncodingSession : public CAMFComponentSession {
 public:
  ~CAMFEncodingSession() override;

  void MakeOutputBuffer(CCountedPtr<XDVideoEncoderOutputBuffer>& out) override;
  using CAMFComponentSession::Configure;
  // Sets what differs of frame rate and bit rates (peak: 1.5 x the average
  // when maximumBitRate is 0 or less), then the component form.
  UlqResult Configure(int32_t frameRateNumerator, int32_t frameRateDenominator, int32_t averageBitRate,
                      int32_t maximumBitRate, bool reset, CColorSpec colorSpec) override;
  UlqResult ReceiveOutputBuffer(XDVideoEncoderOutputBufferPtr& out, const UlqTimeout<0>* deadline) override;
  void Print(CStringBuilder& text) const override;
  virtual void PrintEncodingFields(CStringBuilder& text) const;

  const CTimeValue& GetFrameDuration() const { return mFrameDuration; }

 protected:
  // Sets size, GOP length and IDR spacing (throwing their failure) and the
  // aspect ratio (a failure only logged).
  CAMFEncodingSession(const CAMFEncoderPropertyNames& names, const CAMFContextPtr& context, const CImageTraits& traits,
                      int32_t gopLength);
  void PrintAs(CStringBuilder& text, const char* className) const;
  // Sets a 64-bit integer property of the component.
  AMF_RESULT SetInt64(const wchar_t* name, int64_t value);

 private:
  AMFVariantStruct mFrameRate{};
  AMFVariantStruct mBitrate{};
  AMFVariantStruct mMaxBitrate{};
  const CAMFEncoderPropertyNames* mPropertyNames;
};

class CAMFEncodingSessionH264 final : public CAMFEncodingSession {
 public:
  CAMFEncodingSessionH264(const CAMFContextPtr& context, const CImageTraits& traits, int32_t profile, int32_t level,
                          int32_t scanType, int32_t rateControl, int32_t bFrames, int32_t gopLength,
                          int32_t unused = 0);
  // The creator's form; the last argument is not used.
  CAMFEncodingSessionH264(const CAMFContextPtr& context, const CImageTraits& traits,
                          AMF_VIDEO_ENCODER_PROFILE_ENUM profile, int32_t level, AMF_VIDEO_ENCODER_SCANTYPE_ENUM scanType,
                          AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD_ENUM rateControl, int32_t bFrames, int32_t gopLength,
                          int32_t unused = 0);
  ~CAMFEncodingSessionH264() override;
  void Print(CStringBuilder& text) const override;
};

class CAMFEncodingSessionH265 final : public CAMFEncodingSession {
 public:
  CAMFEncodingSessionH265(const CAMFContextPtr& context, const CImageTraits& traits, int32_t tier, int32_t level,
                          int32_t rateControl, int32_t gopLength);
  CAMFEncodingSessionH265(const CAMFContextPtr& context, const CImageTraits& traits,
                          AMF_VIDEO_ENCODER_HEVC_TIER_ENUM tier, AMF_VIDEO_ENCODER_LEVEL_ENUM level,
                          AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_ENUM rateControl, int32_t gopLength);
  ~CAMFEncodingSessionH265() override;
  void Print(CStringBuilder& text) const override;
};

class CAMFConversionSession final : public CAMFComponentSession {
 public:
  // colorProfile -1 leaves the converter's profile unset.
  CAMFConversionSession(const CAMFContextPtr& context, int32_t memoryType, const CImageTraits& inputTraits,
                        const CImageTraits& outputTraits, int32_t colorProfile);
  CAMFConversionSession(const CAMFContextPtr& context, amf::AMF_MEMORY_TYPE memoryType,
                        const CImageTraits& inputTraits, const CImageTraits& outputTraits,
                        AMF_VIDEO_CONVERTER_COLOR_PROFILE_ENUM colorProfile);
  ~CAMFConversionSession() override;

  using CAMFComponentSession::Configure;
  UlqResult Configure(bool reinitialise) override;
  // The next converted picture as an AMF frame, with its picture's times and
  // tag for the out arguments given.
  UlqResult ReceiveOutputFrame(CAbstractFramePtr& frame, const UlqTimeout<0>* deadline, CTimeValue* secondTime,
                               CTimeValue* timestamp, CCountedPtr<CBitstreamTag>* tag) override;
  void Print(CStringBuilder& text) const override;

  int32_t GetOutputFormat() const;
  // The output traits' first-plane allocation, or the input size when that
  // is not positive.
  int32_t GetOutputWidth() const;
  int32_t GetOutputHeight() const;

 private:
  CImageTraits mOutputTraits;
  AMFVariantStruct mMemoryType{};
  AMFVariantStruct mColorProfile{};
};
