#pragma once
// TTimestampWriteTranslatorSocket (push): re-stamps the presentation time
// stamps of the tags written with the frames onto a time base of the
// receiver's choice. A stamp t becomes (t - era) / unit rounded to the
// nearest whole unit; the written tags themselves are never changed: a
// re-stamped tag travels as a copy made by the tag manager, and a tag that
// cannot be re-stamped (not a PTS tag, a time that would become negative)
// travels as it came. The frames pass untouched.
//
//   TTimestampWriteTranslatorSocket<CDataForwardPushSocket> s(target, timeBase, manager);
//
// The time base comes from the phone: a unit that is 0, negative or not a
// finite number, and a stamp whose translation does not fit in 64 bits,
// leave the stamps as they are rather than divide by zero or convert an
// out-of-range double to an integer.
#include <cmath>
#include <cstdint>

#include "media/bitstream_tag_manager.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/filters/filter_socket.h"

// The translation of one stamp: false when t is to stay as it is (no
// usable unit, or a result outside the range of 64-bit time stamps).
bool TranslateTimestamp(const CTimeBase& base, const CTimeValue& t, CTimeValue& out);
// Whether the base maps every stamp onto itself (era 0, unit 1), or has a
// unit no stamp can be divided by: either way the stamps stay.
bool IsTimestampTranslationVoid(const CTimeBase& base);

template <class Base>
class TTimestampWriteTranslatorSocket : public TFilterSocket<Base> {
 public:
  using typename TFilterSocket<Base>::TargetPtr;

  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TTimestampWriteTranslatorSocket"; }

  // Either of timeBase and manager may be null: the socket then writes the
  // requests as they come.
  TTimestampWriteTranslatorSocket(const TargetPtr& target, const CBitstreamTimeBasePtr& timeBase,
                                  const CCountedPtr<CBitstreamTagManager>& manager)
      : TFilterSocket<Base>(target), mTimeBase(timeBase), mManager(manager) {}

  const CBitstreamTimeBasePtr& GetTimeBase() const { return mTimeBase; }
  const CCountedPtr<CBitstreamTagManager>& GetTagManager() const { return mManager; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override {
    if (mManager == nullptr || mTimeBase == nullptr) return Base::DoWrite(request);
    const CTimeBase base = mTimeBase->GetTimeBase();
    if (IsTimestampTranslationVoid(base)) return Base::DoWrite(request);

    CSidebandList stamped;
    for (const CSidebandListItem& item : request.GetSideband()) {
      stamped.Insert(Restamped(base, item.tag), item.position, item.band);
    }
    CDataSocketRequest sub(request, request.frames, request.requested, kCurPosition, &stamped);
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t written = Base::DoWrite(sub);
    request.MergeSubRequest(sub, -1, false);
    request.SetResult(kResultSuccess, written);
    return request.Finish();
  }

 private:
  // The copy of tag at its translated time, or tag itself when it keeps its
  // stamp.
  CCountedPtr<CBitstreamTag> Restamped(const CTimeBase& base, const CCountedPtr<CBitstreamTag>& tag) {
    const CTimeValue t = mManager->GetPresentationTime(tag);
    if (t == CTimeValue()) return tag;
    CTimeValue u;
    if (!TranslateTimestamp(base, t, u) || u == t) return tag;
    CCountedPtr<CBitstreamTag> copy = mManager->MakeRetimedTag(tag, &u, -1, true);
    return copy != nullptr ? copy : tag;
  }

  CBitstreamTimeBasePtr mTimeBase;
  CCountedPtr<CBitstreamTagManager> mManager;
};

extern template class TTimestampWriteTranslatorSocket<CDataForwardPushSocket>;
