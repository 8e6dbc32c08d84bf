#pragma once
// Builds small Annex-B H.264 streams for processor tests: a baseline SPS
// (profile, level and size chosen), a CAVLC PPS, slice headers of I, P and
// B slices followed by a few filler bytes, access unit delimiters and SEI
// messages. Emulation-prevention bytes are inserted.
#include <cstdint>
#include <vector>

#include "h264/testing/h2_bit_writer.h"

class H2StreamBuilder {
 public:
  struct SliceSpec {
    bool idr = false;
    int32_t nalRefIdc = 1;
    int32_t sliceType = 2;  // 0 P, 1 B, 2 I
    int32_t firstMb = 0;
    int32_t frameNum = 0;
    int32_t pocLsb = 0;
    int32_t idrPicId = 0;
  };

  // One NAL unit from its RBSP.
  H2StreamBuilder& Nal(int32_t nalRefIdc, int32_t nalUnitType, const std::vector<uint8_t>& rbsp) {
    const uint8_t start[4] = {0, 0, 0, 1};
    mBytes.insert(mBytes.end(), start, start + 4);
    mBytes.push_back(static_cast<uint8_t>((nalRefIdc << 5) | nalUnitType));
    int32_t zeros = 0;
    for (uint8_t b : rbsp) {
      if (zeros >= 2 && b <= 3) {
        mBytes.push_back(3);
        zeros = 0;
      }
      mBytes.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return *this;
  }

  // Baseline (or, for profile 100 and up, high with 4:2:0 and no scaling
  // matrices) with MaxFrameNum 16 and MaxPicOrderCntLsb 16.
  H2StreamBuilder& Sps(int32_t widthMbs = 2, int32_t heightMbs = 2, int32_t profile = 66,
                       int32_t level = 30, int32_t maxRefFrames = 1) {
    H2BitWriter w;
    w.U(8, profile), w.U(8, 0), w.U(8, level), w.Ue(0);
    if (profile >= 100) w.Ue(1), w.Ue(0), w.Ue(0), w.Flag(false), w.Flag(false);
    w.Ue(0), w.Ue(0), w.Ue(0), w.Ue(maxRefFrames), w.Flag(false);
    w.Ue(widthMbs - 1), w.Ue(heightMbs - 1), w.Flag(true), w.Flag(true), w.Flag(false), w.Flag(false);
    w.Trailing();
    return Nal(3, 7, w.Bytes());
  }

  H2StreamBuilder& Pps(int32_t id = 0) {
    H2BitWriter w;
    w.Ue(id), w.Ue(0), w.Flag(false), w.Flag(false), w.Ue(0), w.Ue(0), w.Ue(0), w.Flag(false);
    w.U(2, 0), w.Se(0), w.Se(0), w.Se(0), w.Flag(true), w.Flag(false), w.Flag(false);
    w.Trailing();
    return Nal(3, 8, w.Bytes());
  }

  H2StreamBuilder& Slice(const SliceSpec& s) {
    H2BitWriter w;
    w.Ue(s.firstMb), w.Ue(s.sliceType), w.Ue(0), w.U(4, s.frameNum);
    if (s.idr) w.Ue(s.idrPicId);
    w.U(4, s.pocLsb);
    if (s.sliceType == 1) w.Flag(true);
    if (s.sliceType != 2) w.Flag(false), w.Flag(false);
    if (s.sliceType == 1) w.Flag(false);
    if (s.nalRefIdc != 0) {
      if (s.idr) {
        w.Flag(false), w.Flag(false);
      } else {
        w.Flag(false);
      }
    }
    w.Se(0), w.Ue(1);
    w.U(8, 0xA5), w.U(8, 0x5A);
    w.Trailing();
    return Nal(s.nalRefIdc, s.idr ? 5 : 1, w.Bytes());
  }

  H2StreamBuilder& Delimiter(int32_t primaryPicType) {
    return Nal(0, 9, {static_cast<uint8_t>((primaryPicType << 5) | 0x10)});
  }

  // One SEI message (payload type and bytes), with the trailing bits.
  H2StreamBuilder& Sei(int32_t payloadType, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> rbsp;
    for (int32_t t = payloadType; t >= 0; t -= 255) rbsp.push_back(static_cast<uint8_t>(t >= 255 ? 255 : t));
    for (int32_t n = static_cast<int32_t>(payload.size()); n >= 0; n -= 255) {
      rbsp.push_back(static_cast<uint8_t>(n >= 255 ? 255 : n));
    }
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    rbsp.push_back(0x80);
    return Nal(0, 6, rbsp);
  }

  const std::vector<uint8_t>& Bytes() const { return mBytes; }

 private:
  std::vector<uint8_t> mBytes;
};
