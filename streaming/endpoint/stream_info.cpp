#include "streaming/endpoint/stream_info.h"

#include <cstring>

#include "atoms/registry/counted_serialization.h"
#include "base/objects/result.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "media/media_trait_names.h"
#include "streaming/endpoint/endpoint_time_base.h"

namespace {

bool IsIdentityTimeBase(const CTimeBase& tb) {
  return tb.era.whole == 0 && tb.era.fraction == 0.0 && tb.unit.whole == 1 &&
         tb.unit.fraction == 0.0;
}

int64_t MaskedStreamClass(int64_t streamClass) {
  return (streamClass & ~kZPStreamClassMask) != 0 ? 0 : streamClass;
}

bool ZeroOrEqual(const CAtomUUID& a, const CAtomUUID& b) { return a == b || a.IsZero() || b.IsZero(); }
bool ZeroOrEqual(int64_t a, int64_t b) { return a == b || a == 0 || b == 0; }
bool PositiveOrEqual(int64_t a, int64_t b) { return a == b || a <= 0 || b <= 0; }

bool SameOriginExactly(const CModuleOrigin& a, const CModuleOrigin& b) {
  return std::memcmp(a.bootId, b.bootId, sizeof(a.bootId)) == 0 &&
         std::memcmp(a.processId, b.processId, sizeof(a.processId)) == 0 &&
         std::memcmp(a.moduleId, b.moduleId, sizeof(a.moduleId)) == 0 && a.bootHops == b.bootHops &&
         a.processHops == b.processHops && a.moduleHops == b.moduleHops;
}

void HashUUID(CMD5Hash& hash, const CAtomUUID& id) {
  uint8_t bytes[16];
  std::memcpy(bytes, &id.low, 8);
  std::memcpy(bytes + 8, &id.high, 8);
  hash.UpdateUUID(bytes);
}

void HashOriginId(CMD5Hash& hash, const uint64_t words[2]) {
  HashUUID(hash, CAtomUUID{words[0], words[1]});
}

// Field-by-field equality of two picture records (what a three-way
// comparison answers 0 for).
bool SameImageTraits(const CImageTraits& a, const CImageTraits& b) {
  if (&a == &b) return true;
  for (int32_t i = 0; i < 4; ++i) {
    if (a.mPlaneAllocWidth[i] != b.mPlaneAllocWidth[i] ||
        a.mPlaneAllocHeight[i] != b.mPlaneAllocHeight[i]) {
      return false;
    }
  }
  return a.mOverscan == b.mOverscan && a.mForcedAllocWidth == b.mForcedAllocWidth &&
         a.mForcedAllocHeight == b.mForcedAllocHeight && a.mColorSpec == b.mColorSpec &&
         a.mGeometry == b.mGeometry && a.mDeinterlaceModes == b.mDeinterlaceModes &&
         a.mPixelAspectRatio == b.mPixelAspectRatio && a.mFormat == b.mFormat &&
         a.mWidth == b.mWidth && a.mHeight == b.mHeight && a.mFlags == b.mFlags &&
         a.mWidthAlignBits == b.mWidthAlignBits && a.mHeightAlignBits == b.mHeightAlignBits;
}

// The picture record's digest: every field in declared order.
void UpdateImageTraitsHash(CMD5Hash& hash, const CImageTraits& t) {
  hash.UpdateDouble(t.mOverscan.left);
  hash.UpdateDouble(t.mOverscan.top);
  hash.UpdateDouble(t.mOverscan.right);
  hash.UpdateDouble(t.mOverscan.bottom);
  hash.UpdateInt32(&t.mForcedAllocWidth);
  hash.UpdateInt32(&t.mForcedAllocHeight);
  hash.UpdateInt32(&t.mColorSpec.mSpec);
  hash.UpdateInt32(&t.mGeometry);
  hash.UpdateInt32(&t.mDeinterlaceModes.mStandardMode);
  hash.UpdateInt32(&t.mDeinterlaceModes.mHighDefinitionMode);
  hash.UpdateDouble(t.mPixelAspectRatio);
  hash.UpdateInt32(&t.mFormat.mFormat);
  hash.UpdateInt32(&t.mFormat.mPlaneOrder);
  hash.UpdateInt32(&t.mWidth);
  hash.UpdateInt32(&t.mHeight);
  hash.UpdateInt32(&t.mFlags);
  const uint32_t alignment = t.mWidthAlignBits | (uint32_t{t.mHeightAlignBits} << 16);
  hash.UpdateInt32(&alignment);
  for (int32_t i = 0; i < 4; ++i) hash.UpdateInt32(&t.mPlaneAllocWidth[i]);
  for (int32_t i = 0; i < 4; ++i) hash.UpdateInt32(&t.mPlaneAllocHeight[i]);
}

// Bytes per sample of the sample format ids 0-27 (0 above).
constexpr int32_t kBytesPerSample[28] = {0, 1, 2, 3, 4, 4, 4, 8, 1, 2, 3, 4, 4, 1,
                                         2, 3, 4, 4, 4, 8, 1, 2, 3, 4, 4, 4, 4, 0};

}  // namespace

const char* ZPStreamKindName(int32_t kind) {
  switch (kind) {
    case kZPStreamKindVideo: return "Video";
    case kZPStreamKindMainAudio: return "MainAudio";
    case kZPStreamKindMicAudio: return "MicAudio";
    case kZPStreamKindClock: return "Clock";
    default: return "None";
  }
}

const char* ZPProxyModeName(int32_t mode) {
  switch (mode) {
    case kZPProxyModeNone: return "None";
    case kZPProxyModeUnproxied: return "Unproxied";
    case kZPProxyModeRelist: return "Relist";
    case kZPProxyModeTranscode: return "Transcode";
    case kZPProxyModePlayServe: return "PlayServe";
    default: return "<Unknown>";
  }
}

// ---- ZPStreamInfo

ZPStreamInfo::ZPStreamInfo(const CCodecFormat& stream, int64_t streamClass, int32_t timeScaleHz,
                           const CTimeValue& approxTS, const CAtomUUID& muxChannelID,
                           const CAtomUUID& feedGroup, int32_t proxyMode,
                           const CModuleOrigin& origin, int64_t tableRev)
    : StreamClass(MaskedStreamClass(streamClass)),
      Stream(stream),
      ApproxTS(approxTS.whole),
      TimeScaleHz(timeScaleHz),
      FeedGroup(feedGroup),
      ProxyMode(proxyMode),
      Origin(origin),
      TableRev(tableRev) {
  if (muxChannelID == kZPMakeMuxChannelID) {
    MakeMuxChannelID();
  } else if (!(muxChannelID == kZPNoMuxChannelID)) {
    MuxChannelID = muxChannelID;
  }
  if (muxChannelID == kZPNoMuxChannelID) {
    const CAtomUUID keep = MuxChannelID;
    MakeMuxChannelID();
    StreamUUID = MuxChannelID;
    MuxChannelID = keep;
  } else {
    StreamUUID = kZPNoMuxChannelID;
  }
  SetTranslationTB(ZPEndpointTimeBasePtr(new ZPEndpointTimeBase(CTimeBase(), true)));
}

ZPStreamInfo::ZPStreamInfo(const ZPStreamInfo& other)
    : CCountedObject(),
      StreamClass(other.StreamClass),
      Stream(other.Stream),
      ApproxTS(other.ApproxTS),
      TimeScaleHz(other.TimeScaleHz),
      MuxChannelID(other.MuxChannelID),
      StreamUUID(other.StreamUUID),
      FeedGroup(other.FeedGroup),
      ProxyMode(other.ProxyMode),
      Origin(other.Origin),
      TableRev(other.TableRev) {
  SetTranslationTB(other.GetTranslationTB());
}

ZPStreamInfo& ZPStreamInfo::operator=(const ZPStreamInfo& other) {
  if (this == &other) return *this;
  StreamClass = other.StreamClass;
  Stream = other.Stream;
  ApproxTS = other.ApproxTS;
  TimeScaleHz = other.TimeScaleHz;
  MuxChannelID = other.MuxChannelID;
  StreamUUID = other.StreamUUID;
  FeedGroup = other.FeedGroup;
  ProxyMode = other.ProxyMode;
  Origin = other.Origin;
  TableRev = other.TableRev;
  SetTranslationTB(other.GetTranslationTB());
  return *this;
}

ZPStreamInfo::~ZPStreamInfo() { SetTranslationTB(nullptr); }

void ZPStreamInfo::MakeInstance(CCountedPtr<CCountedObject>& out) const {
  out = new ZPStreamInfo(*this);
}

ZPEndpointTimeBasePtr ZPStreamInfo::GetTranslationTB() const {
  return ZPEndpointTimeBasePtr(mTranslationTB.load(std::memory_order_acquire));
}

void ZPStreamInfo::SetTranslationTB(ZPEndpointTimeBase* timeBase) {
  if (timeBase != nullptr) static_cast<CCountedObject*>(timeBase)->AddRef();
  ZPEndpointTimeBase* old = mTranslationTB.exchange(timeBase, std::memory_order_acq_rel);
  if (old != nullptr) static_cast<CCountedObject*>(old)->Release();
}

ZPEndpointTimeBasePtr ZPStreamInfo::GetTranslationTimeBase() {
  ZPEndpointTimeBase* current = mTranslationTB.load(std::memory_order_acquire);
  if (current != nullptr) return ZPEndpointTimeBasePtr(current);
  ZPEndpointTimeBasePtr made(new ZPEndpointTimeBase(CTimeBase(), false));
  ZPEndpointTimeBase* expected = nullptr;
  // The list's reference is a new one; the loser of a race keeps only its own.
  static_cast<CCountedObject*>(made.Get())->AddRef();
  if (mTranslationTB.compare_exchange_strong(expected, made.Get(), std::memory_order_acq_rel)) {
    return made;
  }
  static_cast<CCountedObject*>(made.Get())->Release();
  return ZPEndpointTimeBasePtr(expected);
}

int32_t ZPStreamInfo::GetTrack() const { return 1; }
uint64_t ZPStreamInfo::GetFlagBits() const { return 0; }
CTimeValue ZPStreamInfo::DurationOfUnits(int64_t) const { return CTimeValue(int64_t{0}); }
bool ZPStreamInfo::IsLogStream() const { return false; }

bool ZPStreamInfo::IsEqual(const ZPStreamInfo* other) const {
  if (other == nullptr) return false;
  if (other == this) return true;
  return MuxChannelID == other->MuxChannelID && TimeScaleHz == other->TimeScaleHz &&
         StreamUUID == other->StreamUUID && Stream == other->Stream &&
         FeedGroup == other->FeedGroup && ProxyMode == other->ProxyMode &&
         SameOriginExactly(Origin, other->Origin);
}

bool ZPStreamInfo::IsCompatible(const ZPStreamInfo* other) const {
  if (other == nullptr) return false;
  return ZeroOrEqual(MuxChannelID, other->MuxChannelID) &&
         ZeroOrEqual(StreamClass, other->StreamClass) && Stream.IsCompatible(other->Stream) &&
         PositiveOrEqual(TimeScaleHz, other->TimeScaleHz) &&
         ZeroOrEqual(StreamUUID, other->StreamUUID) && ZeroOrEqual(FeedGroup, other->FeedGroup) &&
         ZeroOrEqual(ProxyMode, other->ProxyMode) && IsSameOrigin(Origin, other->Origin);
}

void ZPStreamInfo::OverrideFrom(const ZPStreamInfo* other) {
  if (other == nullptr) return;
  if (other->StreamClass != 0) StreamClass = other->StreamClass;
  Stream.OverrideFrom(other->Stream);
  if (other->TimeScaleHz > 0) TimeScaleHz = other->TimeScaleHz;
  if (!other->StreamUUID.IsZero()) StreamUUID = other->StreamUUID;
  if (!other->MuxChannelID.IsZero()) MuxChannelID = other->MuxChannelID;
  if (!other->FeedGroup.IsZero()) FeedGroup = other->FeedGroup;
  if (other->ProxyMode != 0) ProxyMode = other->ProxyMode;
  MergeOriginFrom(Origin, other->Origin);
  OverrideCommonFrom(other);
}

void ZPStreamInfo::OverrideCommonFrom(const ZPStreamInfo* other) {
  if (other == nullptr) return;
  if (other->ApproxTS > 0) ApproxTS = other->ApproxTS;
  if (other->TableRev > 0) TableRev = other->TableRev;
  const ZPEndpointTimeBasePtr theirs = other->GetTranslationTB();
  if (theirs == nullptr) return;
  const CTimeBase tb = theirs->GetTimeBase();
  if (!IsIdentityTimeBase(tb)) GetTranslationTimeBase()->SetTimeBase(tb);
}

void ZPStreamInfo::CompleteFrom(const ZPStreamInfo* other) {
  if (other == nullptr) return;
  if (StreamClass == 0) StreamClass = other->StreamClass;
  Stream.CompleteFrom(other->Stream);
  if (TimeScaleHz <= 0) TimeScaleHz = other->TimeScaleHz;
  if (StreamUUID.IsZero()) StreamUUID = other->StreamUUID;
  if (MuxChannelID.IsZero()) MuxChannelID = other->MuxChannelID;
  if (FeedGroup.IsZero()) FeedGroup = other->FeedGroup;
  if (ProxyMode == 0) ProxyMode = other->ProxyMode;
  FillOriginFrom(Origin, other->Origin);
  CompleteCommonFrom(other);
}

void ZPStreamInfo::CompleteCommonFrom(const ZPStreamInfo* other) {
  if (other == nullptr) return;
  if (ApproxTS <= 0) ApproxTS = other->ApproxTS;
  if (TableRev <= 0) TableRev = other->TableRev;
  if (GetTranslationTB() != nullptr) return;
  const ZPEndpointTimeBasePtr theirs = other->GetTranslationTB();
  if (theirs == nullptr) return;
  const CTimeBase tb = theirs->GetTimeBase();
  if (!IsIdentityTimeBase(tb)) GetTranslationTimeBase()->SetTimeBase(tb);
}

void ZPStreamInfo::Print(CStringBuilder& text) const {
  text << "[ZPStreamInfo ";
  PrintFields(text);
  text << "]";
}

void ZPStreamInfo::SetMuxChannelID(const CAtomUUID& id) { MuxChannelID = id; }

void ZPStreamInfo::MakeMuxChannelID() {
  CAtomUUID id = GenerateRandomUUID();
  id.low &= ~static_cast<uint64_t>(kZPStreamClassMask);
  id.low |= static_cast<uint64_t>(MaskedStreamClass(StreamClass));
  MuxChannelID = id;
}

void ZPStreamInfo::SetProxyMode(int32_t mode) { ProxyMode = mode; }
void ZPStreamInfo::SetOrigin(const CModuleOrigin& origin) { Origin = origin; }
void ZPStreamInfo::SetTableRev(int64_t revision, bool) { TableRev = revision; }

void ZPStreamInfo::PrintFields(CStringBuilder& text) const {
  const uint64_t mux[2] = {MuxChannelID.low, MuxChannelID.high};
  text << "MuxChannelID:";
  text.AppendUUID128(mux);
  text << " Stream:";
  AppendCodecFormat(text, Stream);
  text.AppendFormat(32, " ApproxTS:%lld", static_cast<long long>(ApproxTS));
  text.AppendFormat(32, " TimeScaleHz:%d", TimeScaleHz);
  if (!FeedGroup.IsZero()) {
    const uint64_t group[2] = {FeedGroup.low, FeedGroup.high};
    text << " FeedGroup:";
    text.AppendUUID128(group);
  }
  if (const ZPEndpointTimeBasePtr tb = GetTranslationTB(); tb != nullptr) {
    const CTimeBase value = tb->GetTimeBase();
    if (!IsIdentityTimeBase(value)) {
      text << " TranslationTB:";
      value.Print(text);
    }
  }
  if (TableRev > 0) text.AppendFormat(32, " TableRev:%lld", static_cast<long long>(TableRev));
  const CModuleOrigin& local = GetLocalModuleOrigin();
  const bool known = (Origin.moduleId[0] | Origin.moduleId[1]) != 0;
  if (known && (Origin.moduleId[0] != local.moduleId[0] || Origin.moduleId[1] != local.moduleId[1])) {
    text << " OriginModule:";
    text.AppendUUID128(Origin.moduleId);
    text.AppendFormat(32, " OriginDistance:%.3f", OriginDistance(Origin));
  }
}

void ZPStreamInfo::UpdateHash(CMD5Hash& hash) const {
  hash.UpdateInt64(&StreamClass);
  hash.UpdateInt32(&Stream.format);
  hash.UpdateInt32(&Stream.bitrate);
  hash.UpdateInt32(&Stream.maxBitrate);
  hash.UpdateInt64(&ApproxTS);
  hash.UpdateInt32(&TimeScaleHz);
  HashUUID(hash, MuxChannelID);
  HashUUID(hash, StreamUUID);
  const ZPEndpointTimeBasePtr tb = GetTranslationTB();
  if (tb == nullptr) {
    hash.UpdatePointer(nullptr);
  } else if (!HashCountedObject(hash, tb.Get())) {
    tb->UpdateHash(hash);
  }
  HashUUID(hash, FeedGroup);
  hash.UpdateInt32(&ProxyMode);
  HashOriginId(hash, Origin.bootId);
  HashOriginId(hash, Origin.processId);
  HashOriginId(hash, Origin.moduleId);
  hash.UpdateInt32(&Origin.bootHops);
  hash.UpdateInt32(&Origin.processHops);
  hash.UpdateInt32(&Origin.moduleHops);
  hash.UpdateInt64(&TableRev);
}

// ---- ZPStreamInfoVideo

ZPStreamInfoVideo::ZPStreamInfoVideo(const CCodecFormat& stream, const CImageTraits& image,
                                     const CFrameRate& frameRate, int32_t timeScaleHz,
                                     const CTimeValue& approxTS, uint64_t flags,
                                     const CImageRect& region, int32_t track,
                                     const CAtomUUID& muxChannelID, const CAtomUUID& feedGroup,
                                     int32_t proxyMode, const CModuleOrigin& origin,
                                     int64_t tableRev)
    : ZPStreamInfo(stream, kZPStreamClassVideo, timeScaleHz, approxTS, muxChannelID, feedGroup,
                   proxyMode, origin, tableRev),
      Image(image),
      FrameRate(frameRate),
      Flags(flags),
      Region(region),
      Track(track) {}

ZPStreamInfoVideo::ZPStreamInfoVideo(const ZPStreamInfoVideo& other) = default;
ZPStreamInfoVideo& ZPStreamInfoVideo::operator=(const ZPStreamInfoVideo& other) = default;
ZPStreamInfoVideo::~ZPStreamInfoVideo() = default;

void ZPStreamInfoVideo::MakeInstance(CCountedPtr<CCountedObject>& out) const {
  out = new ZPStreamInfoVideo(*this);
}

int32_t ZPStreamInfoVideo::GetTrack() const { return Track; }
uint64_t ZPStreamInfoVideo::GetFlagBits() const { return Flags & kZPStreamFlagBitsMask; }

CTimeValue ZPStreamInfoVideo::DurationOfUnits(int64_t count) const {
  const double rate = FrameRate.value;
  const CTimeValue perFrame(rate > 0.0 ? static_cast<double>(TimeScaleHz) / rate : 0.0);
  return perFrame * count;
}

bool ZPStreamInfoVideo::IsEqual(const ZPStreamInfo* other) const {
  const auto* o = dynamic_cast<const ZPStreamInfoVideo*>(other);
  if (o == nullptr || !ZPStreamInfo::IsEqual(other)) return false;
  if (!SameImageTraits(Image, o->Image)) return false;
  const bool sameRate = (FrameRate.numerator == o->FrameRate.numerator &&
                         FrameRate.denominator == o->FrameRate.denominator) ||
                        FrameRate.value == o->FrameRate.value;
  return sameRate && GetTrack() == o->GetTrack();
}

bool ZPStreamInfoVideo::IsCompatible(const ZPStreamInfo* other) const {
  const auto* o = dynamic_cast<const ZPStreamInfoVideo*>(other);
  if (o == nullptr || !ZPStreamInfo::IsCompatible(other)) return false;
  const CImageTraitsMatchRules rules{MatchEqualOrEitherUnset, MatchEqualOrEitherUnset,
                                     MatchEqualOrEitherUnset};
  return Image.Matches(o->Image, rules) && FrameRate.IsCompatible(o->FrameRate) &&
         PositiveOrEqual(Track, o->Track) && ZeroOrEqual(static_cast<int64_t>(Flags), static_cast<int64_t>(o->Flags)) &&
         Region.EqualsOrEitherEmpty(o->Region);
}

void ZPStreamInfoVideo::OverrideFrom(const ZPStreamInfo* other) {
  const auto* o = dynamic_cast<const ZPStreamInfoVideo*>(other);
  if (o == nullptr) return;
  ZPStreamInfo::OverrideFrom(other);
  Image.OverrideLayoutFrom(o->Image);
  FrameRate.OverrideFrom(o->FrameRate);
  if (o->Flags != 0) Flags = o->Flags;
  if (o->Track > 0) Track = o->Track;
  if (!o->Region.IsEmpty()) Region = o->Region;
}

void ZPStreamInfoVideo::CompleteFrom(const ZPStreamInfo* other) {
  const auto* o = dynamic_cast<const ZPStreamInfoVideo*>(other);
  if (o == nullptr) return;
  ZPStreamInfo::CompleteFrom(other);
  Image.CompleteLayoutFrom(o->Image);
  FrameRate.CompleteFrom(o->FrameRate);
  if (Flags == 0) Flags = o->Flags;
  if (Track <= 0) Track = o->Track;
  if (Region.IsEmpty()) Region = o->Region;
}

void ZPStreamInfoVideo::Print(CStringBuilder& text) const {
  text << "[ZPStreamInfoVideo ";
  PrintFields(text);
  text << " Image:" << Image;
  text << " FrameRate:";
  AppendFrameRate(text, FrameRate);
  text.AppendFormat(32, " Track:%d", Track);
  text.AppendFormat(48, " Flags:%llu", static_cast<unsigned long long>(Flags));
  text << "]";
}

void ZPStreamInfoVideo::UpdateHash(CMD5Hash& hash) const {
  ZPStreamInfo::UpdateHash(hash);
  UpdateImageTraitsHash(hash, Image);
  hash.UpdateInt32(&FrameRate.numerator);
  hash.UpdateInt32(&FrameRate.denominator);
  hash.UpdateDouble(FrameRate.value);
  hash.UpdateInt64(&Flags);
  hash.UpdateDouble(Region.left);
  hash.UpdateDouble(Region.top);
  hash.UpdateDouble(Region.right);
  hash.UpdateDouble(Region.bottom);
  hash.UpdateInt32(&Track);
}

// ---- ZPStreamInfoAudio

ZPStreamInfoAudio::ZPStreamInfoAudio(const CCodecFormat& stream, const CSoundTraits& sound,
                                     int32_t track, int32_t timeScaleHz,
                                     const CTimeValue& approxTS, uint64_t flags,
                                     const CAtomUUID& muxChannelID, const CAtomUUID& feedGroup,
                                     int32_t proxyMode, const CModuleOrigin& origin,
                                     int64_t tableRev)
    : ZPStreamInfo(stream, kZPStreamClassAudio + track, timeScaleHz, approxTS, muxChannelID,
                   feedGroup, proxyMode, origin, tableRev),
      Sound(sound),
      Track(track),
      Flags(flags) {}

ZPStreamInfoAudio::ZPStreamInfoAudio(const ZPStreamInfoAudio& other) = default;
ZPStreamInfoAudio& ZPStreamInfoAudio::operator=(const ZPStreamInfoAudio& other) = default;
ZPStreamInfoAudio::~ZPStreamInfoAudio() = default;

void ZPStreamInfoAudio::MakeInstance(CCountedPtr<CCountedObject>& out) const {
  out = new ZPStreamInfoAudio(*this);
}

int32_t ZPStreamInfoAudio::GetTrack() const { return Track; }
uint64_t ZPStreamInfoAudio::GetFlagBits() const { return Flags & kZPStreamFlagBitsMask; }

CTimeValue ZPStreamInfoAudio::DurationOfUnits(int64_t count) const {
  // A description without a sample rate has no duration per sample.
  if (Sound.mSampleRate <= 0) return CTimeValue(int64_t{0});
  CTimeValue duration(static_cast<int64_t>(TimeScaleHz));
  duration *= count;
  duration *= 1.0 / static_cast<double>(Sound.mSampleRate);
  return duration;
}

bool ZPStreamInfoAudio::IsEqual(const ZPStreamInfo* other) const {
  const auto* o = dynamic_cast<const ZPStreamInfoAudio*>(other);
  if (o == nullptr || !ZPStreamInfo::IsEqual(other)) return false;
  return Sound.mSampleType == o->Sound.mSampleType &&
         Sound.mChannelCount == o->Sound.mChannelCount &&
         Sound.mSampleRate == o->Sound.mSampleRate && Track == o->Track && Flags == o->Flags;
}

bool ZPStreamInfoAudio::IsCompatible(const ZPStreamInfo* other) const {
  const auto* o = dynamic_cast<const ZPStreamInfoAudio*>(other);
  if (o == nullptr || !ZPStreamInfo::IsCompatible(other)) return false;
  return Sound.IsCompatible(o->Sound) &&
         ZeroOrEqual(static_cast<int64_t>(Flags), static_cast<int64_t>(o->Flags)) &&
         PositiveOrEqual(Track, o->Track);
}

void ZPStreamInfoAudio::OverrideFrom(const ZPStreamInfo* other) {
  const auto* o = dynamic_cast<const ZPStreamInfoAudio*>(other);
  if (o == nullptr) return;
  ZPStreamInfo::OverrideFrom(other);
  Sound.OverrideFrom(o->Sound);
  if (o->Flags != 0) Flags = o->Flags;
  if (o->Track > 0) Track = o->Track;
}

void ZPStreamInfoAudio::CompleteFrom(const ZPStreamInfo* other) {
  const auto* o = dynamic_cast<const ZPStreamInfoAudio*>(other);
  if (o == nullptr) return;
  ZPStreamInfo::CompleteFrom(other);
  Sound.CompleteFrom(o->Sound);
  if (Flags == 0) Flags = o->Flags;
  if (Track <= 0) Track = o->Track;
}

void ZPStreamInfoAudio::Print(CStringBuilder& text) const {
  text.AppendFormat(48, "[ZPStreamInfoAudio Track:%d ", Track);
  PrintFields(text);
  text << " Sound:" << Sound;
  text.AppendFormat(48, " Flags:%llu", static_cast<unsigned long long>(Flags));
  text << "]";
}

void ZPStreamInfoAudio::UpdateHash(CMD5Hash& hash) const {
  ZPStreamInfo::UpdateHash(hash);
  hash.UpdateInt32(&Sound.mSampleType);
  hash.UpdateInt32(&Sound.mChannelCount);
  hash.UpdateInt32(&Sound.mSampleRate);
  hash.UpdateInt32(&Track);
  hash.UpdateInt64(&Flags);
}

// ---- ZPStreamInfoLog

ZPStreamInfoLog::ZPStreamInfoLog(uint64_t flags, int32_t timeScaleHz, int32_t track,
                                 const CAtomUUID& muxChannelID, const CAtomUUID& feedGroup,
                                 int32_t proxyMode, const CModuleOrigin& origin, int64_t tableRev)
    : ZPStreamInfo(CCodecFormat{kCodecLog, 0, 0x20000}, kZPStreamClassLog, timeScaleHz,
                   CTimeValue(int64_t{-1}), muxChannelID, feedGroup, proxyMode, origin, tableRev),
      Flags(flags | kZPLogStreamFlag),
      Track(track) {}

ZPStreamInfoLog::ZPStreamInfoLog(const ZPStreamInfoLog& other) = default;
ZPStreamInfoLog& ZPStreamInfoLog::operator=(const ZPStreamInfoLog& other) = default;
ZPStreamInfoLog::~ZPStreamInfoLog() = default;

void ZPStreamInfoLog::MakeInstance(CCountedPtr<CCountedObject>& out) const {
  out = new ZPStreamInfoLog(*this);
}

int32_t ZPStreamInfoLog::GetTrack() const { return Track; }
uint64_t ZPStreamInfoLog::GetFlagBits() const { return Flags & kZPStreamFlagBitsMask; }
bool ZPStreamInfoLog::IsLogStream() const { return true; }

bool ZPStreamInfoLog::IsEqual(const ZPStreamInfo* other) const {
  const auto* o = dynamic_cast<const ZPStreamInfoLog*>(other);
  return o != nullptr && ZPStreamInfo::IsEqual(other) && FlagsLow() == o->FlagsLow();
}

bool ZPStreamInfoLog::IsCompatible(const ZPStreamInfo* other) const {
  const auto* o = dynamic_cast<const ZPStreamInfoLog*>(other);
  if (o == nullptr || !ZPStreamInfo::IsCompatible(other)) return false;
  return ZeroOrEqual(FlagsLow(), o->FlagsLow()) && PositiveOrEqual(Track, o->Track);
}

void ZPStreamInfoLog::OverrideFrom(const ZPStreamInfo* other) {
  const auto* o = dynamic_cast<const ZPStreamInfoLog*>(other);
  if (o == nullptr) return;
  ZPStreamInfo::OverrideFrom(other);
  if (o->FlagsLow() != 0) Flags = (Flags & 0xFFFFFFFF00000000ull) | o->FlagsLow();
}

void ZPStreamInfoLog::CompleteFrom(const ZPStreamInfo* other) {
  const auto* o = dynamic_cast<const ZPStreamInfoLog*>(other);
  if (o == nullptr) return;
  ZPStreamInfo::CompleteFrom(other);
  if (FlagsLow() == 0) Flags = (Flags & 0xFFFFFFFF00000000ull) | o->FlagsLow();
}

void ZPStreamInfoLog::Print(CStringBuilder& text) const {
  text << "[ZPStreamInfoLog ";
  PrintFields(text);
  text.AppendFormat(32, " Track:%d", Track);
  text.AppendFormat(48, " Flags:%llu", static_cast<unsigned long long>(Flags));
  text << "]";
}

void ZPStreamInfoLog::UpdateHash(CMD5Hash& hash) const {
  ZPStreamInfo::UpdateHash(hash);
  const uint32_t low = FlagsLow();
  const uint32_t high = FlagsHigh();
  hash.UpdateInt32(&low);
  hash.UpdateInt32(&high);
  hash.UpdateInt32(&Track);
}

// ---- Stream formats

CCodecFormat MakeVideoStreamFormat(const CCodecFormat& format) {
  CCodecFormat out = format;
  if (out.format == 0) out.format = kCodecH264;
  const CodecStreamKind kind = GetCodecStreamKind(out.format);
  if (kind != kCodecStreamCustom && kind != kCodecStreamVideo) ThrowIfFailed(0x8C000004);
  return out;
}

CCodecFormat MakeAudioStreamFormat(const CCodecFormat& format, const CSoundTraits& sound) {
  CCodecFormat out = format;
  if (out.format == 0) out.format = kCodecLinearPCM;
  const CodecStreamKind kind = GetCodecStreamKind(out.format);
  if (kind != kCodecStreamCustom && kind != kCodecStreamAudio) ThrowIfFailed(0x8C000004);
  if (out.format == kCodecLinearPCM) {
    const int32_t type = sound.mSampleType;
    const int64_t bytes = (type >= 0 && type < 28) ? kBytesPerSample[type] : 0;
    const int64_t rate = int64_t{sound.mSampleRate} * sound.mChannelCount * bytes * 8;
    const int32_t clamped = static_cast<int32_t>(rate > INT32_MAX ? INT32_MAX : (rate < INT32_MIN ? INT32_MIN : rate));
    out.bitrate = clamped;
    out.maxBitrate = clamped;
  }
  return out;
}
