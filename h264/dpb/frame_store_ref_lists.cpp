// Reference picture lists of a slice (H.264 8.2.4): picture numbers, the
// initial lists for P and B frames and fields, and their modification.
#include <algorithm>

#include "h264/dpb/frame_store.h"
#include "h264/syntax/slice_header.h"

namespace {

int32_t SliceStructure(const H2Slice& slice) {
  if (!slice.field_pic_flag) return kH2Frame;
  return slice.bottom_field_flag ? kH2BottomField : kH2TopField;
}

// One matching field is enough, so a frame with one short-term and one long-term field answers
// true for both markings.
bool HasFieldMarked(const H2Frame& frame, int32_t marking) {
  return frame.TopMarking() == marking || frame.BottomMarking() == marking;
}

// Relies on the order of the marking values: short-term and everything above it count as
// reference.
bool HoldsReferenceField(const H2Frame& frame) {
  return frame.TopMarking() >= kH2MarkingShortTerm || frame.BottomMarking() >= kH2MarkingShortTerm;
}

// Stable sort of counted frame or picture pointers by a key.
template <class T, class Less>
void SortCounted(TCountedPtrArray<T>& items, Less less) {
  // Stability matters for equal keys: such items keep their DPB order, so the lists come out the
  // same on each run.
  std::stable_sort(items.GetItems(), items.GetItems() + items.GetCount(), less);
}

template <class T>
void AppendAll(TCountedPtrArray<T>& to, const TCountedPtrArray<T>& from) {
  for (int32_t i = 0; i < from.GetCount(); ++i) to.Append(from[i].Get());
}

// The picture (frame or field) the slice predicts from, for its POC.
int32_t CurrentPoc(const H2Slice& slice, int32_t structure) {
  if (structure == kH2TopField) return slice.topFieldOrderCnt;
  if (structure == kH2BottomField) return slice.bottomFieldOrderCnt;
  return std::min(slice.topFieldOrderCnt, slice.bottomFieldOrderCnt);
}

}  // namespace

// Writes the numbers that the rest of list building reads: the sorts in BuildInitialLists and the
// comparisons in ModifyRefList use them. They are relative to the current slice, so they must be
// refreshed before either runs.
void H2FrameStore::NumberPictures(const H2Slice& slice, int32_t structure) {
  const int32_t maxFrameNum = slice.sps->maxFrameNum;
  const int32_t frameNum = slice.frame_num;
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    H2Frame& frame = *mFrames[i];
    // A frame_num above the current one belongs to the time before the counter wrapped. With
    // maxFrameNum 16 and a current frame_num of 2, a stored 15 becomes -1 and so ranks as older
    // than 0.
    const int32_t wrap = frame.frameNum > frameNum ? frame.frameNum - maxFrameNum : frame.frameNum;
    if (structure != kH2Frame) {
      if (!HoldsReferenceField(frame)) continue;
      // A record without a short-term field keeps the frameNumWrap it had before.
      if (HasFieldMarked(frame, kH2MarkingShortTerm)) frame.frameNumWrap = wrap;
      for (H2Picture* field : {frame.top.Get(), frame.bottom.Get()}) {
        if (field == nullptr) continue;
        // Fields of the current parity get the odd number: for a wrapped frame_num of 3 the
        // same-parity field is 7 and the opposite one 6. Long-term indices are numbered in the
        // same way.
        const int32_t sameParity = field->structure == structure ? 1 : 0;
        if (field->marking == kH2MarkingShortTerm) {
          field->picNum = 2 * wrap + sameParity;
        } else if (field->marking == kH2MarkingLongTerm) {
          field->longTermPicNum = 2 * field->longTermFrameIdx + sameParity;
        }
      }
    } else {
      H2Picture* picture = frame.framePicture.Get();
      // Frame decoding can only refer to complete frames, so a lone field is left unnumbered here
      // and is also passed over in BuildInitialLists.
      if (!frame.HasBothFields() || picture == nullptr) continue;
      if (picture->marking == kH2MarkingShortTerm) {
        frame.frameNumWrap = wrap;
        picture->picNum = wrap;
      } else if (picture->marking == kH2MarkingLongTerm) {
        picture->longTermPicNum = picture->longTermFrameIdx;
      }
    }
  }
}

// Takes fields in turn from two independent cursors over the same frames, starting with the given
// parity. For a top field and frames A (both fields), B (top only) and C (both), the result is A
// top, A bottom, B top, C bottom, C top.
void H2FrameStore::AlternateFields(const TCountedPtrArray<H2Frame>& frames, int32_t parity,
                                   int32_t marking, TCountedPtrArray<H2Picture>& out) {
  const int32_t count = frames.GetCount();
  auto fieldOf = [&](int32_t index, int32_t wantedParity) -> H2Picture* {
    H2Picture* field = wantedParity == kH2TopField ? frames[index]->top.Get()
                                                   : frames[index]->bottom.Get();
    // A missing field and one with another marking look alike to the loop: both are skipped
    // without losing that parity's turn.
    return field != nullptr && field->marking == marking ? field : nullptr;
  };
  const int32_t other = parity == kH2TopField ? kH2BottomField : kH2TopField;
  int32_t same = 0;
  int32_t opposite = 0;
  bool wantSame = true;
  // Once one parity runs out, its turns add nothing and the remaining fields of the other follow
  // in their order.
  while (same < count || opposite < count) {
    int32_t& index = wantSame ? same : opposite;
    const int32_t wanted = wantSame ? parity : other;
    while (index < count && fieldOf(index, wanted) == nullptr) ++index;
    if (index < count) {
      out.Append(fieldOf(index, wanted));
      ++index;
    }
    wantSame = !wantSame;
  }
}

void H2FrameStore::BuildInitialLists(const H2Slice& slice, int32_t structure,
                                     TCountedPtrArray<H2Picture>& list0,
                                     TCountedPtrArray<H2Picture>& list1) {
  // For slices other than B only list0 is filled, and list1 stays as passed in.
  const bool bSlice = slice.sliceType == kSliceB;
  TCountedPtrArray<H2Frame> shortFrames;
  TCountedPtrArray<H2Frame> longFrames;

  if (structure == kH2Frame) {
    TCountedPtrArray<H2Picture> shortTerm;
    TCountedPtrArray<H2Picture> longTerm;
    for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
      H2Frame& frame = *mFrames[i];
      H2Picture* picture = frame.framePicture.Get();
      if (!frame.HasBothFields() || picture == nullptr) continue;
      if (picture->marking == kH2MarkingShortTerm) shortTerm.Append(picture);
      if (picture->marking == kH2MarkingLongTerm) longTerm.Append(picture);
    }
    SortCounted(longTerm, [](const H2PicturePtr& a, const H2PicturePtr& b) {
      return a->longTermPicNum < b->longTermPicNum;
    });
    if (!bSlice) {
      // Descending picNum puts the most recently decoded reference first; wrapped, negative
      // numbers come last.
      SortCounted(shortTerm,
                  [](const H2PicturePtr& a, const H2PicturePtr& b) { return a->picNum > b->picNum; });
      AppendAll(list0, shortTerm);
      AppendAll(list0, longTerm);
      return;
    }
    // With current POC 4 and short-term frames 0, 2, 8 and 16, list0 becomes 2, 0, 8, 16 and list1
    // becomes 8, 16, 2, 0. An equal POC counts as before. Long-term pictures close both lists.
    const int32_t currentPoc = CurrentPoc(slice, structure);
    TCountedPtrArray<H2Picture> before;
    TCountedPtrArray<H2Picture> after;
    for (int32_t i = 0; i < shortTerm.GetCount(); ++i) {
      (shortTerm[i]->poc <= currentPoc ? before : after).Append(shortTerm[i].Get());
    }
    SortCounted(before, [](const H2PicturePtr& a, const H2PicturePtr& b) { return a->poc > b->poc; });
    SortCounted(after, [](const H2PicturePtr& a, const H2PicturePtr& b) { return a->poc < b->poc; });
    AppendAll(list0, before);
    AppendAll(list0, after);
    AppendAll(list0, longTerm);
    AppendAll(list1, after);
    AppendAll(list1, before);
    AppendAll(list1, longTerm);
    return;
  }

  // Fields: ordered frame lists, then alternation by parity.
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    H2Frame* frame = mFrames[i].Get();
    // A frame with mixed markings enters both arrays. AlternateFields checks the marking of each
    // field, so no field ends up in the wrong group.
    if (HasFieldMarked(*frame, kH2MarkingShortTerm)) shortFrames.Append(frame);
    if (HasFieldMarked(*frame, kH2MarkingLongTerm)) longFrames.Append(frame);
  }
  SortCounted(longFrames, [](const H2FramePtr& a, const H2FramePtr& b) {
    return a->longTermFrameIdx < b->longTermFrameIdx;
  });
  // These arrays are members reused from slice to slice, and Append adds to what they hold, so
  // they must start empty.
  mFieldList0.SetCount(0);
  mFieldList1.SetCount(0);
  if (!bSlice) {
    SortCounted(shortFrames, [](const H2FramePtr& a, const H2FramePtr& b) {
      return a->frameNumWrap > b->frameNumWrap;
    });
    AlternateFields(shortFrames, structure, kH2MarkingShortTerm, list0);
    AlternateFields(longFrames, structure, kH2MarkingLongTerm, list0);
    return;
  }
  const int32_t currentPoc = CurrentPoc(slice, structure);
  TCountedPtrArray<H2Frame> after;
  for (int32_t i = 0; i < shortFrames.GetCount(); ++i) {
    (shortFrames[i]->poc <= currentPoc ? mFieldList0 : after).Append(shortFrames[i].Get());
  }
  SortCounted(mFieldList0, [](const H2FramePtr& a, const H2FramePtr& b) { return a->poc > b->poc; });
  SortCounted(after, [](const H2FramePtr& a, const H2FramePtr& b) { return a->poc < b->poc; });
  // mFieldList1 has to be completed before the later frames are appended to mFieldList0; in the
  // other order it would receive them twice.
  AppendAll(mFieldList1, after);
  AppendAll(mFieldList1, mFieldList0);
  AppendAll(mFieldList0, after);
  AlternateFields(mFieldList0, structure, kH2MarkingShortTerm, list0);
  AlternateFields(mFieldList1, structure, kH2MarkingShortTerm, list1);
  AlternateFields(longFrames, structure, kH2MarkingLongTerm, list0);
  AlternateFields(longFrames, structure, kH2MarkingLongTerm, list1);
  mFieldList0.SetCount(0);
  mFieldList1.SetCount(0);
}

// Applies the slice's commands to a list already filled and numbered by MakeRefLists. It returns
// false at the first picture not found: earlier commands keep their effect and later ones don't
// run.
bool H2FrameStore::ModifyRefList(const H2Slice& slice, int32_t structure, int32_t list,
                                 H2RefPicLists& lists) {
  const H2RefPicListMod& mods = slice.listMods[list];
  // The cap is one below the array size, which leaves a spare slot for the shift when a picture is
  // inserted into a full list.
  const int32_t active = std::clamp(slice.numRefIdxActive[list], 0, H2RefPicLists::kMaxEntries - 1);
  const bool fieldDecoding = structure != kH2Frame;
  const int64_t maxFrameNum = slice.sps->maxFrameNum;
  const int64_t currPicNum = fieldDecoding ? 2 * int64_t(slice.frame_num) + 1 : slice.frame_num;
  const int64_t maxPicNum = fieldDecoding ? 2 * maxFrameNum : maxFrameNum;
  CCountedPtr<H2Picture>* entries = lists.entries[list];
  int32_t& count = lists.counts[list];
  int64_t picNumPred = currPicNum;
  int32_t refIdx = 0;

  const int32_t commands = std::clamp(mods.count, 0, 64);
  for (int32_t c = 0; c < commands; ++c) {
    const bool longTerm = mods.idc[c] == 2;
    int64_t number = 0;
    if (longTerm) {
      number = mods.value[c];
    } else {
      // The coded value is one less than the distance. With maxFrameNum 16 and frame_num 2, idc 0
      // and value 4 give 2 - 5 = -3, wrapped to 13. Since 13 is above 2, the number looked up is
      // 13 - 16 = -3, just what NumberPictures gives a stored frame_num of 13.
      const int64_t step = int64_t(mods.value[c]) + 1;
      int64_t noWrap = 0;
      if (mods.idc[c] == 0) {
        noWrap = picNumPred - step;
        if (noWrap < 0) noWrap += maxPicNum;
      } else {
        noWrap = picNumPred + step;
        if (noWrap >= maxPicNum) noWrap -= maxPicNum;
      }
      // The next command counts from this value, before the final subtraction of maxPicNum.
      // Long-term commands leave it alone.
      picNumPred = noWrap;
      number = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
    }
    H2PicturePtr picture;
    // The sums are 64-bit, so the range is checked before narrowing; otherwise an extreme value
    // could turn into the number of some other picture.
    if (number >= INT32_MIN && number <= INT32_MAX) {
      picture = FindPicture(int32_t(number), fieldDecoding, longTerm);
    } else {
      Fsdump(kLogError, "Failed to find %s=%lld.", longTerm ? "longTermPicNum" : "picNum",
             static_cast<long long>(number));
    }
    if (!picture) return false;
    // Commands never outnumber the active entries, so refIdx stays within
    // the list; a list shorter than refIdx takes the picture at its end.
    const int32_t at = std::min({refIdx, count, H2RefPicLists::kMaxEntries - 1});
    const int32_t last = std::min(count, H2RefPicLists::kMaxEntries - 1);
    // Moves from the end so that no entry is overwritten before it is copied. For A, B, C and a
    // command naming C, the shift and insertion give C, A, B, C, and the loop below removes the
    // second C.
    for (int32_t i = last; i > at; --i) entries[i] = entries[i - 1];
    entries[at] = picture;
    refIdx = at + 1;
    int32_t kept = refIdx;
    for (int32_t i = refIdx; i <= last; ++i) {
      H2Picture* entry = entries[i].Get();
      bool same = false;
      if (entry != nullptr) {
        // The marking is compared along with the number, because a short-term and a long-term
        // picture can carry the same value.
        same = longTerm ? (entry->marking == kH2MarkingLongTerm && entry->longTermPicNum == number)
                        : (entry->marking != kH2MarkingLongTerm && entry->picNum == number);
      }
      if (!same) {
        if (kept != i) entries[kept] = entries[i];
        ++kept;
      }
    }
    // A picture that was new to the list makes it one longer, up to the active count; beyond that
    // the last entry falls off. Clearing the tail also empties the spare slot.
    count = std::min(kept, active);
    for (int32_t i = count; i < H2RefPicLists::kMaxEntries; ++i) entries[i].Clear();
  }
  return true;
}

bool H2FrameStore::MakeRefLists(const H2Slice& slice, H2RefPicLists& lists) {
  lists.Clear();
  if (!slice.sps) return true;
  const int32_t structure = SliceStructure(slice);
  // Runs before the slice type is tested, so pictures are renumbered even for slices that get
  // empty lists.
  NumberPictures(slice, structure);
  const int32_t type = slice.sliceType;
  if (type != kSliceP && type != kSliceSP && type != kSliceB) return true;

  TCountedPtrArray<H2Picture> initial[2];
  BuildInitialLists(slice, structure, initial[0], initial[1]);
  const bool bSlice = type == kSliceB;
  // If all references lie before the current POC, both lists start out equal, say 2, 0; list1 then
  // becomes 0, 2. The comparison uses the full lists, before they are cut to the active counts.
  if (bSlice && initial[1].GetCount() > 1 && initial[1].GetCount() == initial[0].GetCount()) {
    bool identical = true;
    for (int32_t i = 0; i < initial[0].GetCount() && identical; ++i) {
      identical = initial[0][i].Get() == initial[1][i].Get();
    }
    if (identical) std::swap(initial[1][0], initial[1][1]);
  }

  bool ok = true;
  // List 1 is handled first for B slices. If its modification fails, the loop ends and list 0 is
  // not filled.
  for (int32_t list = bSlice ? 1 : 0; list >= 0 && ok; --list) {
    // Records the length before the cut to the active count.
    lists.available[list] = initial[list].GetCount();
    const int32_t active = std::clamp(slice.numRefIdxActive[list], 0, H2RefPicLists::kMaxEntries - 1);
    const int32_t count = std::min(initial[list].GetCount(), active);
    for (int32_t i = 0; i < count; ++i) lists.entries[list][i] = initial[list][i];
    lists.counts[list] = count;
    ok = ModifyRefList(slice, structure, list, lists);
  }
  return ok;
}
