#pragma once
// Stream selection: which of the video or audio descriptions that a peer lists
// in a stream table best fits what a consumer wants.
//
// The appropriate searches put every candidate in one of two groups, those at
// least as large as wanted (video: either side, whatever the orientation;
// audio: the channel count) and those smaller, and keep the best of each: the
// smallest of the equal-or-larger group, the largest of the smaller one; ties
// go to the frame rate (video) or the sample rate (audio), then to a strictly
// higher filter score, else the first listed. An equal-or-larger choice beats
// a smaller one. The default searches make the wanted traits out of the
// candidates themselves (their largest size, frame rate, channel count, sample
// rate) and then search as above.
//
// Candidates: descriptions of the search's kind (tables, channels and other
// kinds are skipped) of the wanted track (a negative track: any), feed group
// (zero: any) and proxy mode (0: any), at or above the playback frame rate
// when one is given (video), that the filter, if any, scores above 0.
//
// The searches keep no state and take no lock: the caller holds the table and
// keeps it unchanged while they walk it. Answers are new references or null.
#include <cstdint>

#include "atoms/core/atom_uuid.h"
#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "media/codec_format.h"
#include "media/image_traits.h"
#include "media/sound_traits.h"
#include "streaming/endpoint/stream_info.h"

class ZPStreamInfoTable;

// Scores a candidate stream for a consumer: 0 or below excludes it; among
// candidates that are otherwise equally good a strictly higher score wins.
class ZPStreamSelectionFilter : public virtual CCountedObject {
 public:
  virtual int32_t ScoreStream(const ZPStreamInfoPtr& stream) = 0;

 protected:
  ~ZPStreamSelectionFilter() override = default;
};
using ZPStreamSelectionFilterPtr = CCountedPtr<ZPStreamSelectionFilter>;

// The search size is the allocation rectangle of search; when it has no area
// the first candidate is answered and nothing is logged. With a playback rate
// (value above 0) and no candidate at all, the search is made once more
// without the playback rate and with any proxy mode. One information line per
// search goes to logger when one is given.
CCountedPtr<ZPStreamInfoVideo> FindAppropriateVideoStream(
    const ZPStreamInfoTable& table, const CImageTraits& search, int32_t track,
    const CFrameRate& playback, ZPStreamSelectionFilter* filter, CRelayLogger* logger,
    const CAtomUUID& feedGroup, int32_t proxyMode);

// Without a wanted channel count the first candidate is answered and nothing
// is logged. Equal channel counts are decided by the sample rate that fits the
// wanted one best (0.3 x gcd(wanted, rate) + 0.7 x rate; without a wanted rate
// the higher one), then by the score.
CCountedPtr<ZPStreamInfoAudio> FindAppropriateAudioStream(
    const ZPStreamInfoTable& table, const CSoundTraits& search, int32_t track,
    ZPStreamSelectionFilter* filter, CRelayLogger* logger, const CAtomUUID& feedGroup,
    int32_t proxyMode);

// With fewer than two candidates the first one (or null), unlogged; otherwise
// the appropriate search for the largest width and height listed, at the
// highest frame rate listed, with any proxy mode.
CCountedPtr<ZPStreamInfoVideo> FindDefaultVideoStream(const ZPStreamInfoTable& table,
                                                      int32_t track,
                                                      ZPStreamSelectionFilter* filter,
                                                      CRelayLogger* logger,
                                                      const CAtomUUID& feedGroup,
                                                      int32_t proxyMode);

// The same for audio: the first candidate's sample type with the largest
// channel count and sample rate listed.
CCountedPtr<ZPStreamInfoAudio> FindDefaultAudioStream(const ZPStreamInfoTable& table,
                                                      int32_t track,
                                                      ZPStreamSelectionFilter* filter,
                                                      CRelayLogger* logger,
                                                      const CAtomUUID& feedGroup,
                                                      int32_t proxyMode);

// Whether sample rate a fits the wanted rate better than b (see above; a rate
// of 0 or below never fits better and loses to any positive one).
bool IsBetterSampleRate(int32_t wanted, int32_t a, int32_t b);
