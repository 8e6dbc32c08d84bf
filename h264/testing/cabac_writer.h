#pragma once
// The arithmetic encoder of ITU-T H.264 clause 9.3.4 (EncodeDecision,
// EncodeBypass, EncodeTerminate with EncodeFlush), for tests that write
// CABAC slice data bin by bin. Contexts start as clause 9.3.1.1 gives them
// for a table of (m, n) pairs and SliceQPY.
#include <cstdint>

#include "h264/tables/d2idurori_constants.h"
#include "h264/testing/h2_bit_writer.h"

class CCabacWriter {
 public:
  // table: 0-2 cabac_init_idc, 3 I slices.
  CCabacWriter(int32_t table, int32_t sliceQp) {
    const D2IduroriConstants& constants = D2IduroriSharedConstants();
    for (int32_t ctxIdx = 0; ctxIdx < 1024; ++ctxIdx) {
      const int32_t m = constants.cabacInit[table][ctxIdx][0];
      const int32_t n = constants.cabacInit[table][ctxIdx][1];
      int32_t pre = ((m * sliceQp) >> 4) + n;
      pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
      mState[ctxIdx] = uint8_t(pre <= 63 ? 63 - pre : pre - 64);
      mMps[ctxIdx] = uint8_t(pre <= 63 ? 0 : 1);
    }
  }

  void Decision(int32_t ctxIdx, int32_t bin) {
    const uint8_t(*rows)[6] = D2CabacTransitionRows();
    const uint8_t* row = rows[mState[ctxIdx]];
    const uint32_t rangeLps = row[(mRange >> 6) & 3];
    mRange -= rangeLps;
    if (uint32_t(bin != 0) != mMps[ctxIdx]) {
      mLow += mRange;
      mRange = rangeLps;
      if (mState[ctxIdx] == 0) mMps[ctxIdx] = uint8_t(1 - mMps[ctxIdx]);
      mState[ctxIdx] = uint8_t(row[4] / 2);
    } else {
      mState[ctxIdx] = uint8_t(row[5] / 2);
    }
    Renormalise();
  }

  // count bins of 1, then a 0 unless count reaches stopAt.
  void Unary(int32_t firstCtx, int32_t secondCtx, int32_t restCtx, int32_t count, int32_t stopAt = -1) {
    for (int32_t i = 0; i <= count; ++i) {
      if (i == count && count == stopAt) break;
      Decision(i == 0 ? firstCtx : i == 1 ? secondCtx : restCtx, i < count ? 1 : 0);
    }
  }

  void Bypass(int32_t bin) {
    mLow <<= 1;
    if (bin != 0) mLow += mRange;
    if (mLow >= 1024) {
      PutBit(1);
      mLow -= 1024;
    } else if (mLow < 512) {
      PutBit(0);
    } else {
      mLow -= 512;
      ++mOutstanding;
    }
  }

  // A 1 ends the arithmetic code (EncodeFlush): the last bit written is
  // the rbsp_stop_one_bit, so only alignment zeros may follow.
  void Terminate(int32_t bin) {
    mRange -= 2;
    if (bin == 0) {
      Renormalise();
      return;
    }
    mLow += mRange;
    mRange = 2;
    Renormalise();
    PutBit((mLow >> 9) & 1);
    mBits.U(2, ((mLow >> 7) & 3) | 1);
  }

  H2BitWriter& Bits() { return mBits; }

 private:
  void Renormalise() {
    while (mRange < 256) {
      if (mLow < 256) {
        PutBit(0);
      } else if (mLow >= 512) {
        mLow -= 512;
        PutBit(1);
      } else {
        mLow -= 256;
        ++mOutstanding;
      }
      mRange <<= 1;
      mLow <<= 1;
    }
  }

  void PutBit(uint32_t bit) {
    if (mFirstBit) {
      mFirstBit = false;
    } else {
      mBits.U(1, bit);
    }
    for (; mOutstanding > 0; --mOutstanding) mBits.U(1, 1 - bit);
  }

  H2BitWriter mBits;
  uint32_t mLow = 0;
  uint32_t mRange = 510;
  int32_t mOutstanding = 0;
  bool mFirstBit = true;
  uint8_t mState[1024];
  uint8_t mMps[1024];
};
