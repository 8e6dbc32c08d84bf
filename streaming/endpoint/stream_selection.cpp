#include "streaming/endpoint/stream_selection.h"

#include <algorithm>
#include <type_traits>

#include "base/text/string_builder.h"
#include "media/media_trait_names.h"
#include "streaming/endpoint/stream_info_table.h"

namespace {

constexpr int32_t kNoFilterScore = -1;

// The candidate test shared by the searches. Answers the candidate as its
// kind, or null; score receives the filter's score (kNoFilterScore without a
// filter).
template <class Kind>
Kind* AsCandidate(const ZPStreamInfoPtr& d, int32_t track, const CFrameRate* playback,
                  ZPStreamSelectionFilter* filter, const CAtomUUID& feedGroup, int32_t proxyMode,
                  int32_t& score) {
  Kind* kind = dynamic_cast<Kind*>(d.Get());
  if (kind == nullptr) return nullptr;
  if (track >= 0 && kind->GetTrack() != track) return nullptr;
  if (!feedGroup.IsZero() && !(kind->FeedGroup == feedGroup)) return nullptr;
  if (proxyMode != 0 && kind->ProxyMode != proxyMode) return nullptr;
  if constexpr (std::is_same_v<Kind, ZPStreamInfoVideo>) {
    if (playback != nullptr && playback->value > 0.0) {
      const CFrameRate& rate = kind->FrameRate;
      const bool sameRatio =
          rate.numerator == playback->numerator && rate.denominator == playback->denominator;
      if (!sameRatio && rate.value < playback->value) return nullptr;
    }
  }
  score = kNoFilterScore;
  if (filter != nullptr) {
    score = filter->ScoreStream(d);
    if (score <= 0) return nullptr;
  }
  return kind;
}

template <class Kind>
struct Choice {
  Kind* best = nullptr;
  int32_t score = 0;
};

// Negative: k stays; 0: a tie; positive: c is preferred.
int32_t CompareFrameRates(const CFrameRate& c, const CFrameRate& k, bool withPlayback) {
  if ((c.numerator == k.numerator && c.denominator == k.denominator) || c.value == k.value) return 0;
  // Every candidate left is at or above the playback rate, so the lower rate
  // is the nearest one; without playback the highest rate is wanted.
  const bool cWins = withPlayback ? c.value < k.value : c.value > k.value;
  return cWins ? 1 : -1;
}

int32_t Gcd(int32_t a, int32_t b) {
  while (b != 0) {
    const int32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

void AppendFound(CStringBuilder& text, const char* label, const ZPStreamInfo* found) {
  if (found == nullptr) return;
  text << label;
  found->Print(text);
}

void AppendSearchTail(CStringBuilder& text, const CAtomUUID& feedGroup,
                      const ZPStreamSelectionFilter* filter, const ZPStreamInfoTable& table) {
  text << " group ";
  AppendUUID128(text, feedGroup);
  text << (filter != nullptr ? " filtered from " : " unfiltered from ");
  table.Print(text);
}

}  // namespace

bool IsBetterSampleRate(int32_t wanted, int32_t a, int32_t b) {
  if (wanted <= 0) return a > b;
  if (a == b || a <= 0) return false;
  if (b <= 0) return true;
  const double scoreA = 0.3 * Gcd(wanted, a) + 0.7 * a;
  const double scoreB = 0.3 * Gcd(wanted, b) + 0.7 * b;
  return scoreA > scoreB;
}

CCountedPtr<ZPStreamInfoVideo> FindAppropriateVideoStream(
    const ZPStreamInfoTable& table, const CImageTraits& search, int32_t track,
    const CFrameRate& playback, ZPStreamSelectionFilter* filter, CRelayLogger* logger,
    const CAtomUUID& feedGroup, int32_t proxyMode) {
  const CImageRect size = search.GetAllocationRect();
  const double wantedWidth = size.Width(), wantedHeight = size.Height();
  const bool withPlayback = playback.value > 0.0;

  Choice<ZPStreamInfoVideo> larger, smaller;
  for (const ZPStreamInfoPtr& d : table.GetStreams()) {
    int32_t score = 0;
    ZPStreamInfoVideo* c =
        AsCandidate<ZPStreamInfoVideo>(d, track, &playback, filter, feedGroup, proxyMode, score);
    if (c == nullptr) continue;
    if (wantedWidth <= 0 || wantedHeight <= 0) return CCountedPtr<ZPStreamInfoVideo>(c);

    // Orientation does not matter: the larger side is matched to the width.
    const int32_t big = std::max(c->Image.GetWidth(), c->Image.GetHeight());
    const int32_t small = std::min(c->Image.GetWidth(), c->Image.GetHeight());
    const bool isSmaller = big < wantedWidth && small < wantedHeight;
    Choice<ZPStreamInfoVideo>& group = isSmaller ? smaller : larger;
    if (group.best == nullptr) {
      group = {c, score};
      continue;
    }
    const ZPStreamInfoVideo* k = group.best;
    const int32_t smallK = std::min(k->Image.GetWidth(), k->Image.GetHeight());
    bool replace = false;
    if (small != smallK) {
      replace = isSmaller ? small > smallK : small < smallK;
    } else {
      const int32_t preference = CompareFrameRates(c->FrameRate, k->FrameRate, withPlayback);
      replace = preference > 0 || (preference == 0 && score > group.score);
    }
    if (replace) group = {c, score};
  }

  if (logger != nullptr) {
    CStringBuilder text;
    text << "Auto-receiver: Searching for video: " << search;
    text.AppendFormat(16, " track %d", track);
    text << " playback ";
    AppendFrameRate(text, playback);
    AppendSearchTail(text, feedGroup, filter, table);
    AppendFound(text, ", found equal-or-larger ", larger.best);
    AppendFound(text, ", found smaller ", smaller.best);
    text << ".";
    // Fixed log tag: tests and log readers match it.
    LogText(logger, "ZPStreamInfoTable::FindAppropriateVideoStream", kLogInfo, text);
  }

  if (larger.best != nullptr) return CCountedPtr<ZPStreamInfoVideo>(larger.best);
  if (smaller.best == nullptr && withPlayback) {
    // Nothing runs at the playback rate: take the best stream at any rate.
    return FindAppropriateVideoStream(table, search, track, CFrameRate(), filter, logger,
                                      feedGroup, 0);
  }
  return CCountedPtr<ZPStreamInfoVideo>(smaller.best);
}

CCountedPtr<ZPStreamInfoAudio> FindAppropriateAudioStream(
    const ZPStreamInfoTable& table, const CSoundTraits& search, int32_t track,
    ZPStreamSelectionFilter* filter, CRelayLogger* logger, const CAtomUUID& feedGroup,
    int32_t proxyMode) {
  const int32_t wantedChannels = search.GetChannelCount();
  const int32_t wantedRate = search.GetSampleRate();

  Choice<ZPStreamInfoAudio> larger, smaller;
  for (const ZPStreamInfoPtr& d : table.GetStreams()) {
    int32_t score = 0;
    ZPStreamInfoAudio* c =
        AsCandidate<ZPStreamInfoAudio>(d, track, nullptr, filter, feedGroup, proxyMode, score);
    if (c == nullptr) continue;
    if (wantedChannels <= 0) return CCountedPtr<ZPStreamInfoAudio>(c);

    const int32_t channels = c->Sound.GetChannelCount();
    const bool isSmaller = channels < wantedChannels;
    Choice<ZPStreamInfoAudio>& group = isSmaller ? smaller : larger;
    if (group.best == nullptr) {
      group = {c, score};
      continue;
    }
    const ZPStreamInfoAudio* k = group.best;
    const int32_t channelsK = k->Sound.GetChannelCount();
    bool replace = false;
    if (channels != channelsK) {
      replace = isSmaller ? channels > channelsK : channels < channelsK;
    } else if (c->Sound.GetSampleRate() == k->Sound.GetSampleRate()) {
      replace = score > group.score;
    } else {
      replace = IsBetterSampleRate(wantedRate, c->Sound.GetSampleRate(), k->Sound.GetSampleRate());
    }
    if (replace) group = {c, score};
  }

  if (logger != nullptr) {
    CStringBuilder text;
    text << "Auto-receiver: Searching for audio: " << search;
    text.AppendFormat(16, " track %d", track);
    AppendSearchTail(text, feedGroup, filter, table);
    AppendFound(text, ", found equal-or-larger ", larger.best);
    AppendFound(text, ", found smaller ", smaller.best);
    text << ".";
    // Fixed log tag: tests and log readers match it.
    LogText(logger, "ZPStreamInfoTable::FindAppropriateAudioStream", kLogInfo, text);
  }

  return CCountedPtr<ZPStreamInfoAudio>(larger.best != nullptr ? larger.best : smaller.best);
}

CCountedPtr<ZPStreamInfoVideo> FindDefaultVideoStream(const ZPStreamInfoTable& table,
                                                      int32_t track,
                                                      ZPStreamSelectionFilter* filter,
                                                      CRelayLogger* logger,
                                                      const CAtomUUID& feedGroup,
                                                      int32_t proxyMode) {
  int32_t count = 0;
  ZPStreamInfoVideo* first = nullptr;
  int32_t width = 0, height = 0;
  CFrameRate highest;
  for (const ZPStreamInfoPtr& d : table.GetStreams()) {
    int32_t score = 0;
    ZPStreamInfoVideo* c =
        AsCandidate<ZPStreamInfoVideo>(d, track, nullptr, filter, feedGroup, proxyMode, score);
    if (c == nullptr) continue;
    if (count++ == 0) {
      first = c;
      width = c->Image.GetWidth();
      height = c->Image.GetHeight();
    } else {
      width = std::max(width, c->Image.GetWidth());
      height = std::max(height, c->Image.GetHeight());
    }
    const CFrameRate& rate = c->FrameRate;
    const bool sameRatio =
        rate.numerator == highest.numerator && rate.denominator == highest.denominator;
    if (!sameRatio && rate.value > highest.value) highest = rate;
  }
  if (count < 2) return CCountedPtr<ZPStreamInfoVideo>(first);

  // Exactly the largest size: no alignment, no overscan, the plane
  // allocations equal to the size.
  CImageTraits wanted;
  wanted.mWidth = width;
  wanted.mHeight = height;
  wanted.SetPlaneAllocSize(-1, width, height);
  wanted.mOverscan = CImageRect();
  wanted.SetForcedAllocSize(0, 0);
  wanted.mColorSpec = CColorSpec(kDefaultColorSpec);
  wanted.mGeometry = kDefaultGeometryWord;
  wanted.mDeinterlaceModes = CDeinterlaceMode();
  wanted.mPixelAspectRatio = 0.0;
  wanted.mFormat = CImageFormat(kFormatAny, kNormalPlaneOrder);
  wanted.mFlags = kDefaultImageFlags;
  wanted.SetAlignBits(0, 0);
  return FindAppropriateVideoStream(table, wanted, track, highest, filter, logger, feedGroup, 0);
}

CCountedPtr<ZPStreamInfoAudio> FindDefaultAudioStream(const ZPStreamInfoTable& table,
                                                      int32_t track,
                                                      ZPStreamSelectionFilter* filter,
                                                      CRelayLogger* logger,
                                                      const CAtomUUID& feedGroup,
                                                      int32_t proxyMode) {
  int32_t count = 0;
  ZPStreamInfoAudio* first = nullptr;
  int32_t channels = 0, rate = 0;
  for (const ZPStreamInfoPtr& d : table.GetStreams()) {
    int32_t score = 0;
    ZPStreamInfoAudio* c =
        AsCandidate<ZPStreamInfoAudio>(d, track, nullptr, filter, feedGroup, proxyMode, score);
    if (c == nullptr) continue;
    if (count++ == 0) {
      first = c;
      channels = c->Sound.GetChannelCount();
      rate = c->Sound.GetSampleRate();
    } else {
      channels = std::max(channels, c->Sound.GetChannelCount());
      rate = std::max(rate, c->Sound.GetSampleRate());
    }
  }
  if (count < 2) return CCountedPtr<ZPStreamInfoAudio>(first);
  return FindAppropriateAudioStream(table, CSoundTraits(first->Sound.GetSampleType(), channels, rate),
                                    track, filter, logger, feedGroup, 0);
}

// The table's own entries: the searches above.

CCountedPtr<ZPStreamInfoVideo> ZPStreamInfoTable::FindAppropriateVideoStream(
    const CImageTraits& search, int32_t track, const CFrameRate& playback,
    ZPStreamSelectionFilter* filter, CRelayLogger* logger, const CAtomUUID& feedGroup,
    int32_t proxyMode) const {
  return ::FindAppropriateVideoStream(*this, search, track, playback, filter, logger, feedGroup,
                                      proxyMode);
}

CCountedPtr<ZPStreamInfoAudio> ZPStreamInfoTable::FindAppropriateAudioStream(
    const CSoundTraits& search, int32_t track, ZPStreamSelectionFilter* filter,
    CRelayLogger* logger, const CAtomUUID& feedGroup, int32_t proxyMode) const {
  return ::FindAppropriateAudioStream(*this, search, track, filter, logger, feedGroup, proxyMode);
}

CCountedPtr<ZPStreamInfoVideo> ZPStreamInfoTable::FindDefaultVideoStream(
    int32_t track, ZPStreamSelectionFilter* filter, CRelayLogger* logger,
    const CAtomUUID& feedGroup, int32_t proxyMode) const {
  return ::FindDefaultVideoStream(*this, track, filter, logger, feedGroup, proxyMode);
}

CCountedPtr<ZPStreamInfoAudio> ZPStreamInfoTable::FindDefaultAudioStream(
    int32_t track, ZPStreamSelectionFilter* filter, CRelayLogger* logger,
    const CAtomUUID& feedGroup, int32_t proxyMode) const {
  return ::FindDefaultAudioStream(*this, track, filter, logger, feedGroup, proxyMode);
}
