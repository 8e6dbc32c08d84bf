#pragma once
// Tag managers answer timing questions about the tags of one stream and make
// retimed copies of them, so that consumers treat every stream alike whatever
// kind of tag it carries. CBitstreamTagManager is the interface (the delay
// governors of live playback implement it with their own timing);
// CBitstreamPTSTagManager serves streams whose samples carry PTS tags.
//
// Managers hold no lock; a manager is used by its consumer's thread.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/time/time_value.h"

class CBitstreamTag;

// The times of one tag: sample span, playback span, decoding and QTS time.
// A time whose whole part is -1 is unset; the default is all unset.
struct CTagTiming {
  CTimeValue mSampleStart;
  CTimeValue mSampleEnd;
  CTimeValue mPlaybackStart;
  CTimeValue mPlaybackEnd;
  CTimeValue mDTS;
  CTimeValue mQTS;
};

class CBitstreamTagManager : public virtual CCountedObject {
public:
  // The owner (the consumer's stream context) is held for the manager's life
  // and not used otherwise.
  explicit CBitstreamTagManager(const CCountedObjectPtr& owner);
  CBitstreamTagManager(const CBitstreamTagManager&) = delete;
  CBitstreamTagManager& operator=(const CBitstreamTagManager&) = delete;

  // The stream's time units per second.
  virtual int32_t GetTimeScale() const = 0;
  // Whether the tag withholds its creation time (a delay governor then leaves
  // it out of its delivery-latency tracking). False in the base.
  virtual bool IsCreationTimeWithheld(const CCountedPtr<CBitstreamTag>& tag);
  // The tag's times; duration (optional) extends a set sample start. flag:
  // the duration is a span of samples (else a span of presentation), which
  // matters only to a manager that plays samples off their own rate.
  virtual void GetTagTiming(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue* duration,
                            bool flag, CTagTiming& timing) = 0;
  virtual CTimeValue GetPresentationTime(const CCountedPtr<CBitstreamTag>& tag) = 0;
  // The tag's sample was filled into its destination. Nothing in the base.
  virtual void TagFilled(const CCountedPtr<CBitstreamTag>& tag);
  // A new tag: the copy moved to newTime (when given and set), with the
  // tracker's times of events firstEventToForget..16 cleared (when that is
  // 1..16). Null when the tag cannot be retimed. The source never changes.
  virtual CCountedPtr<CBitstreamTag> MakeRetimedTag(const CCountedPtr<CBitstreamTag>& tag,
                                                    const CTimeValue* newTime,
                                                    int32_t firstEventToForget,
                                                    bool shiftEventTimes) = 0;
  // A plain copy, or null.
  virtual CCountedPtr<CBitstreamTag> MakeTagCopy(const CCountedPtr<CBitstreamTag>& tag) = 0;

  const CCountedObjectPtr& GetOwner() const { return mOwner; }

protected:
  ~CBitstreamTagManager() override;

private:
  CCountedObjectPtr mOwner;
};

// The manager of streams whose tags are CBitstreamTagPTS. Tags of any other
// class give null, false or unset answers.
class CBitstreamPTSTagManager : public CBitstreamTagManager {
public:
  CBitstreamPTSTagManager(const CCountedObjectPtr& owner, int32_t timeScale);

  int32_t GetTimeScale() const override;
  bool IsCreationTimeWithheld(const CCountedPtr<CBitstreamTag>& tag) override;
  // (PTS, PTS + duration, PTS, PTS + duration, DTS, QTS); the duration is not
  // added to an unset PTS. The flag is not read.
  void GetTagTiming(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue* duration, bool flag,
                    CTagTiming& timing) override;
  CTimeValue GetPresentationTime(const CCountedPtr<CBitstreamTag>& tag) override;
  // Records the Filled event on the tag at its time base's current time.
  void TagFilled(const CCountedPtr<CBitstreamTag>& tag) override;
  // Null also when the clone cannot be made or a set time stamp would become
  // negative.
  CCountedPtr<CBitstreamTag> MakeRetimedTag(const CCountedPtr<CBitstreamTag>& tag,
                                            const CTimeValue* newTime, int32_t firstEventToForget,
                                            bool shiftEventTimes) override;
  CCountedPtr<CBitstreamTag> MakeTagCopy(const CCountedPtr<CBitstreamTag>& tag) override;

  // The answers of this class, which read the tag alone: an owner that knows
  // its manager is of this very class asks them without a counted copy of
  // the manager.
  static bool IsPTSCreationTimeWithheld(const CBitstreamTag* tag);
  static void GetPTSTagTiming(const CBitstreamTag* tag, const CTimeValue* duration,
                              CTagTiming& timing);

protected:
  ~CBitstreamPTSTagManager() override = default;

private:
  int32_t mTimeScale;
};
