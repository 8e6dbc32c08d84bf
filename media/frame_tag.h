#pragma once
// Frame tags: the tag a decoded picture travels with. A PTS tag that also
// carries the frame and field traits of the picture and keeps the tag of the
// sample the picture was made from; latency events recorded on the frame tag
// are recorded on that source tag too, so the source sample's trace stays
// complete.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "media/bitstream_tag_pts.h"
#include "media/frame_traits.h"

class CFrameTag : public CBitstreamTagPTS, public CFrameTraits {
 public:
  // The PTS part is a copy of GetPTSTagOrDefault(sourceTag); sourceTag itself
  // (whatever its class) is kept with one reference.
  CFrameTag(const CFrameTraits& traits, const CCountedPtr<CBitstreamTag>& sourceTag);
  // The PTS part made from the values; no source tag.
  CFrameTag(const CFrameTraits& traits, int64_t pts, int32_t seed, int64_t position, int64_t dts,
            int64_t qts, int64_t scale, const CBitstreamTimeBasePtr& timeBase);

  // Records on this tag, then on the source tag when that is a computed-PTS
  // tag.
  void RecordEvent(CBitstreamTagEvent event, uint32_t flags, bool unused,
                   const CTimeValue* time) override;

  CBitstreamTag* GetSourceTag() const { return mSourceTag.Get(); }

  ~CFrameTag() override;

 private:
  CCountedPtr<CBitstreamTag> mSourceTag;
};

// The tag itself when it is a PTS tag, else the process-wide default PTS tag
// (PTS 0, seed 0, position 0, DTS -1, QTS -1, scale 90000, no time base),
// made on first need and kept until process exit. The default tag holds a
// permanent reference of its own, so releasing the pointers handed out never
// destroys it.
CCountedPtr<CBitstreamTagPTS> GetPTSTagOrDefault(const CCountedPtr<CBitstreamTag>& tag);
