#include "streaming/delay/text_forms.h"

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/core/serialization_results.h"
#include "atoms/registry/counted_serialization.h"
#include "media/bitstream_tag_pts.h"
#include "media/frame_tag.h"
#include "media/frame_traits.h"

namespace {

void AppendStatistics(CStringBuilder& text, const double (&statistics)[kPictureStatisticCount]) {
  text.AppendFormat(24, "double[%d] = {", kPictureStatisticCount);
  for (int32_t i = 0; i < kPictureStatisticCount; ++i) {
    text.AppendFormat(40, i == 0 ? " %.3f" : ", %.3f", statistics[i]);
  }
  text << " }";
}

bool AppendAtomTreeAt(CStringBuilder& text, CSerAtomRef atom, int32_t depth) {
  if (!AppendAtomSummary(text, atom)) return false;
  CSerAtomCursor cursor(atom);
  if (depth < kAtomTreeMaxDepth) {
    for (CSerAtomRef child = cursor.NextItem(); !child.IsNull(); child = cursor.NextItem()) {
      const int32_t index = cursor.index - 1;
      text << (index == 0 ? " Children:[" : "] ");
      text.AppendFormat(16, "%d:[", index);
      AppendAtomTreeAt(text, child, depth + 1);
    }
    if (cursor.index > 0) text << "]]";
  }
  const uint32_t payloadSize = atom.GetPayloadSize();
  if (cursor.offset < payloadSize) {
    const uint32_t rest = payloadSize - cursor.offset;
    text.AppendFormat(32, " Unparsed:%u Data:", rest);
    AppendBytesOrHex(text, atom.GetPayload() + cursor.offset, rest, false);
  }
  return true;
}

}  // namespace

void PrintFields(CStringBuilder& text, const CPictureTraits& traits) {
  text.AppendFormat(96, " mInclusiveBitPos:%lld mSpecificBitPos:%lld",
                    static_cast<long long>(traits.mInclusiveBitPos),
                    static_cast<long long>(traits.mSpecificBitPos));
  text.AppendFormat(48, " mFlags:%u mID:%d", traits.mFlags, traits.mID);
  text.AppendFormat(120, " mOrder:%d mVBVDelay:%d mDependencyDepth:%d mDPBDepth:%d",
                    static_cast<int32_t>(traits.mOrder), static_cast<int32_t>(traits.mVBVDelay),
                    static_cast<int32_t>(traits.mDependencyDepth), static_cast<int32_t>(traits.mDPBDepth));
  text << " mStatistics:";
  AppendStatistics(text, traits.mStatistics);
}

void PrintFields(CStringBuilder& text, const CFrameTraits& traits) {
  text << " @CPictureTraits:";
  AppendPictureTraits(text, traits);
  text.AppendFormat(48, " mFieldContents:%u mStreamOrder:%u", traits.mFieldContents, traits.mStreamOrder);
  text << " mFieldTraits:";
  AppendPictureTraitsPair(text, traits.mFieldTraits);
}

void PrintFields(CStringBuilder& text, const CFrameTag& tag) {
  text << " @CBitstreamTagPTS:";
  tag.CBitstreamTagPTS::Print(text);
  text << " @CFrameTraits:";
  AppendFrameTraits(text, tag);
}

CStringBuilder& AppendPictureTraits(CStringBuilder& text, const CPictureTraits& traits) {
  text << "[CPictureTraits";
  PrintFields(text, traits);
  return text << "]";
}

CStringBuilder& AppendPictureTraitsPair(CStringBuilder& text, const CPictureTraits (&traits)[2]) {
  text << "CPictureTraits[2] = { ";
  AppendPictureTraits(text, traits[0]);
  text << ", ";
  AppendPictureTraits(text, traits[1]);
  return text << " }";
}

CStringBuilder& AppendFrameTraits(CStringBuilder& text, const CFrameTraits& traits) {
  text << "[CFrameTraits";
  PrintFields(text, traits);
  return text << "]";
}

CStringBuilder& AppendFrameTag(CStringBuilder& text, const CFrameTag& tag) {
  text << "[CFrameTag";
  PrintFields(text, tag);
  return text << "]";
}

CStringBuilder PictureTraitsText(const CPictureTraits& traits) {
  CStringBuilder text;
  AppendPictureTraits(text, traits);
  return text;
}

CStringBuilder FrameTraitsText(const CFrameTraits& traits) {
  CStringBuilder text;
  AppendFrameTraits(text, traits);
  return text;
}

CStringBuilder FrameTagText(const CFrameTag& tag) {
  CStringBuilder text;
  AppendFrameTag(text, tag);
  return text;
}

CStringBuilder& AppendCountedTag(CStringBuilder& text, const CBitstreamTag* tag) {
  if (tag == nullptr) return text << "(null)";
  // A frame tag always prints in its full form here (the registry's own
  // describer for the class is shorter).
  if (const auto* frameTag = dynamic_cast<const CFrameTag*>(tag)) return AppendFrameTag(text, *frameTag);
  if (DescribeCountedObject(text, const_cast<CBitstreamTag*>(tag))) return text;
  tag->Print(text);
  return text;
}

bool AppendAtomTree(CStringBuilder& text, CSerAtomRef atom) { return AppendAtomTreeAt(text, atom, 0); }

CStringBuilder& AppendBracketedAtomTree(CStringBuilder& text, CSerAtomRef atom) {
  text << "[";
  AppendAtomTree(text, atom);
  return text << "]";
}
