#pragma once
// Time-stamped tags: CTSPlayerComputedPTS holds the presentation time computed
// for the player, its scale, flags, the latency tracker and the time base that
// event times are read from; CBitstreamTagPTS adds the coded stream's time
// stamps (PTS, DTS, QTS), position, seed and sequence number.
//
// Time stamps count units of the tag's scale (units per second). A negative
// time stamp is unset; -1 is what is stored for an unset one.
#include <cstddef>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/text/md5_hash.h"
#include "base/objects/result.h"
#include "media/bitstream_tag.h"

class CStringBuilder;
class CTimeBase;
class CTimeValue;
class CTagIntervalStats;

// A source of event times: the time base of an endpoint, for instance.
// Windows' headers define GetCurrentTime() as a macro; a file that includes
// them and calls this must #undef it.
class CBitstreamTimeBase : public virtual CCountedObject {
 public:
  virtual CTimeBase GetTimeBase() const = 0;
  // Writes the current time in the source's units into now and returns it.
  virtual CTimeValue& GetCurrentTime(CTimeValue& now) = 0;

 protected:
  ~CBitstreamTimeBase() override = default;
};
using CBitstreamTimeBasePtr = CCountedPtr<CBitstreamTimeBase>;

// Flags of CTSPlayerComputedPTS.
inline constexpr uint64_t kComputedPTSFinal = 1;
inline constexpr uint64_t kComputedPTSSynthesized = 2;
inline constexpr uint64_t kComputedPTSCreationTimeWithheld = 4;

// The time RecordEvent stores when neither a time nor a time base is given.
inline constexpr int64_t kNoTimeBaseEventTime = -12345;

class CTSPlayerComputedPTS : public CBitstreamTag {
 public:
  static constexpr int32_t kBlockWords = 5;

  // Computed and adjusted PTS = value; tracker element 0 = 1000 / scale;
  // records TagCreated at once.
  CTSPlayerComputedPTS(int64_t value, int64_t scale, const CBitstreamTimeBasePtr& timeBase);
  // Copies every field; the copy shares the time base with its own reference.
  CTSPlayerComputedPTS(const CTSPlayerComputedPTS& other);

  // Tag operations.
  void Print(CStringBuilder& out) const override;
  bool GetCreationTime(int32_t& creationTime) const override;

  virtual int64_t GetComputedPTS() const;
  // Sets the computed and the adjusted PTS.
  virtual void SetComputedPTS(int64_t value);
  virtual int64_t GetAdjustedPTS() const;
  virtual void SetAdjustedPTS(int64_t value);
  virtual void MarkFinal();
  virtual bool IsFinal() const;
  // Moves the set time stamps by delta (and recorded event times when asked).
  // False, with nothing changed, when a set time stamp would become negative.
  virtual bool OffsetBy(int64_t delta, bool shiftEventTimes);
  virtual void PrintFields(CStringBuilder& out, bool withTracker) const;
  // Records event at time (null: the time base's current time, or -12345
  // without a time base), honouring kTagEventNotBeforePrevious and
  // kTagEventPushNext. The bool is not read.
  virtual void RecordEvent(CBitstreamTagEvent event, uint32_t flags, bool unused,
                           const CTimeValue* time);
  virtual void PrintLatency(CStringBuilder& out) const;
  virtual void AddToIntervalStats(CTagIntervalStats& stats) const;
  virtual void SetTimeBase(const CBitstreamTimeBasePtr& timeBase);

  int64_t GetScale() const { return mScale; }
  uint64_t GetFlags() const { return mFlags; }
  bool IsSynthesized() const { return (mFlags & kComputedPTSSynthesized) != 0; }
  void SetSynthesized(bool on);
  bool IsCreationTimeWithheld() const { return (mFlags & kComputedPTSCreationTimeWithheld) != 0; }
  void SetCreationTimeWithheld(bool on);
  const CLatencyTracker& GetTracker() const { return mTracker; }
  CLatencyTracker& GetTracker() { return mTracker; }
  CBitstreamTimeBase* GetTimeBase() const { return mTimeBase.Get(); }

  // The computed-PTS block: computed PTS, adjusted PTS, scale, flags,
  // reserved word.
  void GetComputedPTSBlock(uint64_t words[kBlockWords]) const;
  // Sets the five fields of the block as they are (a tag read back from its
  // stored form).
  void SetComputedPTSBlock(const uint64_t words[kBlockWords]);
  // Feeds the computed-PTS block, then the 17 tracker doubles.
  void UpdateHash(CMD5Hash& hash) const;

  ~CTSPlayerComputedPTS() override;

 private:
  int64_t mComputedPTS;
  int64_t mAdjustedPTS;
  int64_t mScale;
  uint64_t mFlags = 0;
  int64_t mReserved = 0;
  CLatencyTracker mTracker;
  CBitstreamTimeBasePtr mTimeBase;
};

class CBitstreamTagPTS : public CTSPlayerComputedPTS {
 public:
  static constexpr int32_t kBlockWords = 6;

  CBitstreamTagPTS(int64_t pts, int32_t seed, int64_t position, int64_t dts, int64_t qts,
                   int64_t scale, const CBitstreamTimeBasePtr& timeBase);
  CBitstreamTagPTS(const CBitstreamTagPTS& other) = default;

  void Print(CStringBuilder& out) const override;
  void SetSequenceNumber(int32_t sequenceNumber) override;
  int32_t GetSequenceNumber() const override;
  // Also moves the set PTS and DTS; position, QTS and seed never move.
  bool OffsetBy(int64_t delta, bool shiftEventTimes) override;

  virtual int64_t GetPTS() const;
  virtual int64_t GetDTS() const;
  virtual int64_t GetQTS() const;
  virtual int32_t GetSeed() const;
  virtual int64_t GetPosition() const;
  // Stores the PTS, then SetComputedPTS and SetAdjustedPTS with it.
  virtual void SetPTS(int64_t pts);
  virtual void SetDTS(int64_t dts);
  virtual void SetPosition(int64_t position);
  virtual void PrintPTSFields(CStringBuilder& out, bool withTracker) const;

  // A copy of source (as a CBitstreamTagPTS) made by SafeNew. On success out
  // holds the copy and 0 is returned; on failure out is unchanged.
  static UlqResult Clone(const CBitstreamTagPTS& source, CCountedPtr<CBitstreamTagPTS>& out);
  // The copy, or null on failure.
  static CCountedPtr<CBitstreamTagPTS> Clone(const CBitstreamTagPTS& source);

  // The PTS block: PTS, position, DTS, QTS, seed (low half) with the sequence
  // number (high half), reserved word.
  void GetPTSBlock(uint64_t words[kBlockWords]) const;
  // Sets the fields of the PTS block as they are; the computed-PTS fields
  // are left alone.
  void SetPTSBlock(const uint64_t words[kBlockWords]);
  // Feeds the computed-PTS block, the 17 tracker doubles and the PTS block.
  void UpdateHash(CMD5Hash& hash) const;

  ~CBitstreamTagPTS() override = default;

 private:
  int64_t mPTS;
  int64_t mPosition;
  int64_t mDTS;
  int64_t mQTS;
  int32_t mSeed;
  int32_t mSequenceNumber = 0;
  int64_t mReserved = 0;
};

// A tag narrowed by its run-time type; null when it is of another class. The
// result holds its own reference.
CCountedPtr<CTSPlayerComputedPTS> ToComputedPTSTag(const CCountedPtr<CBitstreamTag>& tag);
CCountedPtr<CBitstreamTagPTS> ToPTSTag(const CCountedPtr<CBitstreamTag>& tag);
bool ToComputedPTSTag(const CCountedPtr<CBitstreamTag>& tag,
                      CCountedPtr<CTSPlayerComputedPTS>& out);
bool ToPTSTag(const CCountedPtr<CBitstreamTag>& tag, CCountedPtr<CBitstreamTagPTS>& out);
// The same without a reference, for a caller that holds the tag.
const CTSPlayerComputedPTS* AsComputedPTSTag(const CBitstreamTag* tag);
CTSPlayerComputedPTS* AsComputedPTSTag(CBitstreamTag* tag);
const CBitstreamTagPTS* AsPTSTag(const CBitstreamTag* tag);
CBitstreamTagPTS* AsPTSTag(CBitstreamTag* tag);

// Feeds N consecutive 64-bit values to hash.UpdateInt64, first to last.
// These belong with CMD5Hash; they live here beside their only users.
template <size_t N>
void UpdateArray(const uint64_t* values, CMD5Hash& hash) {
  for (size_t i = 0; i < N; ++i) hash.UpdateInt64(&values[i]);
}
template <size_t N>
CMD5Hash& UpdateArrayChained(const uint64_t* values, CMD5Hash& hash) {
  UpdateArray<N>(values, hash);
  return hash;
}
