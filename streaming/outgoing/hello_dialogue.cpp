#include "streaming/outgoing/hello_dialogue.h"

#include <cmath>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/handshake/atom_handshake.h"

ZPHelloDialogue::ZPHelloDialogue(const ZPHelloAnswers& answers) : mAnswers(answers) {
  mOwnOverride.mReserved1 = 0.0;
  mOwnOverride.mServiceLevelSigmas = 0.000001;
  mOwnOverride.mMaxOverride = 0.0;
  mOwnOverride.mFixedDelay = 0.0;
  mOwnOverride.mIncreaseSigmas = 0.03;
  mOwnOverride.mDecreaseSigmas = -0.5;
  mOwnOverride.mDecayFactor = 3.0;
  mOwnOverride.mShortTermQuantile = 0.95;
  mTimeBase = CTimeBase(0, 1);
}

double ZPClockOffset(int64_t t, int64_t p) {
  // The difference fits unless the signs differ and the result would leave
  // the range.
  if ((t >= 0) == (p >= 0) || (p < 0 && t <= INT64_MAX + p) || (p > 0 && t >= INT64_MIN + p)) {
    return static_cast<double>(t - p);
  }
  return static_cast<double>(t) - static_cast<double>(p);
}

bool ZPHelloDialogue::HandleRequest(CSerAtomRef request, CSerAtomPlainBuffer& reply, int64_t now) {
  ++mRequests;
  mSamplePending = false;
  const uint32_t code = request.IsNull() ? 0 : request.GetCode();
  CSerAtomCursor cursor(request);
  switch (code) {
    case kZPHelloTargetDelayRequest:
      mPeerOverride = ReadTargetDelayProfile(cursor);
      reply.InitAtom(kZPHelloTargetDelayReply);
      if (mAnswers.hasController) {
        mOwnOverride = mAnswers.controllerProfile;
        AppendTargetDelayProfile(reply, mOwnOverride);
      }
      return true;
    case kZPHelloMetadataRequest: {
      const CSerAtomRef child = cursor.NextItem(true);
      mMetadata = ZPMetadataBlock();
      if (!child.IsNull()) {
        mMetadata.type = child.GetCode();
        const uint8_t* bytes = child.GetPayload();
        mMetadata.payload.assign(bytes, bytes + child.GetPayloadSize());
      }
      reply.InitAtom(kZPHelloMetadataReply);
      if (mAnswers.hasController) {
        const ZPMetadataBlock& block = mAnswers.controllerMetadata;
        CSerAtomPlainBuffer atom;
        if (!atom.AssignAtom(block.type, static_cast<uint32_t>(block.payload.size()),
                             block.payload.empty() ? nullptr : block.payload.data(), false)) {
          ThrowIfFailed(kResultOutOfMemory);
        }
        reply.AppendChild(atom.GetRef());
      }
      return true;
    }
    case kZPHelloTableRequest:
      mTable = ReadStreamTableObject(cursor);
      reply.InitAtom(kZPHelloTableReply);
      if (mAnswers.hasSendEndpoint) {
        AppendStreamTableObject(reply, mAnswers.sendTable);
        mTableSent = mAnswers.sendTable;
      }
      return true;
    case kZPHelloSourceTypeRequest:
      mPeerSource = ReadSourceDescription(cursor);
      if (!cursor.NextItem(false).IsNull()) {
        mPeerSpecs = ReadCommunicatorSpecList(cursor);
        mHavePeerSpecs = true;
        if (!cursor.NextItem(false).IsNull()) mReverseDestination = ReadDestinationDescription(cursor);
      }
      reply.InitAtom(kZPHelloSourceTypeReply);
      AppendDestinationDescription(reply, mAnswers.destination);
      AppendCommunicatorSpecList(reply, mAnswers.ownSpecs);
      if (mAnswers.hasSendEndpoint) AppendSourceDescription(reply, mAnswers.sendSource);
      return true;
    case kZPHelloTimeBase: {
      const ZPTimeBaseRecord record = ReadTimeBaseRecord(cursor);
      mTimeBase = record.timeBase;
      mTimeBaseFinite = record.finite;
      mTimeBaseArrived = record.timeBase.era.whole != 0 || record.timeBase.era.fraction != 0.0;
      reply.InitAtom(kZPHelloTimeBase);
      if (mAnswers.hasSendEndpoint) AppendTimeBaseRecord(reply, mAnswers.sendTimeBase);
      return true;
    }
    case kZPHelloClockTimeBase:
      mClock = ReadClockTimeBase(cursor);
      mClockArrived = mClock.era != 0;
      reply.InitAtom(kZPHelloClockTimeBase);
      return true;
    case kZPHelloTimeSync: {
      const int64_t phone = ReadClockStamp(cursor);
      mPendingOffset = ZPClockOffset(now, phone);
      mSamplePending = true;
      reply.InitAtom(kZPHelloTimeSync);
      AppendClockStamp(reply, now);
      return true;
    }
    case kZPHelloDone:
    case kZPHelloWakeUp:
      mOver = true;
      mWakeUp = code == kZPHelloWakeUp;
      return false;
    default:
      reply.InitAtom(kZPHelloUnknownReply);
      return true;
  }
}

void ZPHelloDialogue::ReplyWritten() {
  if (!mSamplePending) return;
  mSamplePending = false;
  ++mSamples;
  mSum += mPendingOffset;
  mSumOfSquares += mPendingOffset * mPendingOffset;
}

UlqResult ZPHelloDialogue::Finish(CTimeBase& setup) {
  if (!(mTimeBaseArrived || mClockArrived) || mSamples < 2 || mTable == nullptr) {
    return kHandshakeFailed;
  }
  // Whichever form did not arrive is derived from the other.
  if (mClockArrived && !mTimeBaseArrived) {
    mTimeBase = CTimeBase(mClock.era, mClock.unit);
  } else if (mTimeBaseArrived && !mClockArrived) {
    mClock.era = mTimeBase.era.whole;
    mClock.unit = mTimeBase.unit.whole;
  }
  // The unit divides in every conversion (and in the log line): a unit of
  // 0 or less, or parts that are no numbers, make no time base.
  if (!mTimeBaseFinite || mClock.unit <= 0 || !(mTimeBase.unit.ToDouble() > 0.0)) {
    return kHandshakeFailed;
  }
  mMean = mSum / mSamples;
  if (!std::isfinite(mMean) || std::fabs(mMean) >= 9.2e18) return kHandshakeFailed;
  setup = mTimeBase;
  setup.era += CTimeValue(0, mMean);
  mComputedClock.era = mClock.era;
  const auto shift = static_cast<int64_t>(mMean);
  if ((shift > 0 && mClock.era <= INT64_MAX - shift) || (shift <= 0 && mClock.era >= INT64_MIN - shift)) {
    mComputedClock.era = mClock.era + shift;
  }
  mComputedClock.unit = mClock.unit;
  return kResultSuccess;
}

double ZPHelloDialogue::StandardDeviation() const {
  if (mSamples <= 1) return 0.0;
  const double numerator = mSumOfSquares - mSum * mSum / mSamples;
  if (!(numerator > 0.0)) return 0.0;
  return std::sqrt(numerator / (mSamples - 1));
}

void AppendHelloCode(CStringBuilder& text, uint32_t code) {
  char chars[7] = {'\'', 0, 0, 0, 0, '\'', 0};
  bool printable = true;
  for (int32_t i = 0; i < 4; ++i) {
    const auto c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    printable = printable && c >= 0x20 && c < 0x7F;
    chars[1 + i] = c;
  }
  if (printable) {
    text << chars;
  } else {
    text.AppendFormat(16, "0x%08X", code);
  }
}
