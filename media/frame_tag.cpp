#include "media/frame_tag.h"

#include "base/objects/once_static.h"

namespace {

// The default PTS tag lives in static storage, not on the heap: it keeps one
// reference for itself so that no Release can ever reach zero and delete it.
struct CDefaultPTSTag {
  CBitstreamTagPTS tag{0, 0, 0, -1, -1, 90000, nullptr};
  CDefaultPTSTag() { tag.AddRef(); }
};

TOnceStatic<CDefaultPTSTag> sDefaultPTSTag;

}  // namespace

CCountedPtr<CBitstreamTagPTS> GetPTSTagOrDefault(const CCountedPtr<CBitstreamTag>& tag) {
  CCountedPtr<CBitstreamTagPTS> pts = ToPTSTag(tag);
  if (pts) return pts;
  return CCountedPtr<CBitstreamTagPTS>(&sDefaultPTSTag.Get().tag);
}

CFrameTag::CFrameTag(const CFrameTraits& traits, const CCountedPtr<CBitstreamTag>& sourceTag)
    : CBitstreamTagPTS(*GetPTSTagOrDefault(sourceTag)), CFrameTraits(traits), mSourceTag(sourceTag) {}

CFrameTag::CFrameTag(const CFrameTraits& traits, int64_t pts, int32_t seed, int64_t position,
                     int64_t dts, int64_t qts, int64_t scale,
                     const CBitstreamTimeBasePtr& timeBase)
    : CBitstreamTagPTS(pts, seed, position, dts, qts, scale, timeBase), CFrameTraits(traits) {}

CFrameTag::~CFrameTag() {
  // The source tag goes before the PTS part.
  mSourceTag.Clear();
}

void CFrameTag::RecordEvent(CBitstreamTagEvent event, uint32_t flags, bool unused,
                            const CTimeValue* time) {
  CTSPlayerComputedPTS::RecordEvent(event, flags, unused, time);
  CCountedPtr<CTSPlayerComputedPTS> source = ToComputedPTSTag(mSourceTag);
  if (source) source->RecordEvent(event, flags, true, time);
}
