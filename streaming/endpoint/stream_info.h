#pragma once
// Stream descriptions: what one stream of a streaming session is (its coding
// format and bit rates, time scale, the mux channel that carries it, the feed
// group and module it comes from, the table revision that published it, and a
// translation time base), with the video, audio and log kinds.
//
// Every comparison and merge shares one notion of "unset": ids, codes and
// flags are unset at zero; rates, bit rates, tracks, revisions and time stamps
// only count when positive.
//
//   IsEqual       exact equality of what identifies the stream (ApproxTS,
//                 TableRev and the translation time base take no part, so a
//                 description republished later is still equal)
//   IsCompatible  every field equal or unset on either side
//   OverrideFrom  take the other's set values
//   CompleteFrom  fill only this description's unset values
//
// The kinds answer false (comparisons) or do nothing (merges) when the other
// description is of another kind.
#include <atomic>
#include <cstdint>

#include "atoms/core/atom_uuid.h"
#include "atoms/core/ser_atom_cursor.h"
#include "base/objects/counted_object.h"
#include "base/system/module_origin.h"
#include "base/time/time_value.h"
#include "media/codec_format.h"
#include "media/image_rect.h"
#include "media/image_traits.h"
#include "media/sound_traits.h"

class CMD5Hash;

class CStringBuilder;
class ZPEndpointTimeBase;
using ZPEndpointTimeBasePtr = CCountedPtr<ZPEndpointTimeBase>;

// The track roles a delay governor synchronises on.
enum ZPStreamKind : int32_t {
  kZPStreamKindVideo = 0,
  kZPStreamKindMainAudio = 1,
  kZPStreamKindMicAudio = 2,
  kZPStreamKindClock = 3,
};
// "Video", "MainAudio", "MicAudio", "Clock"; "None" for any other value.
const char* ZPStreamKindName(int32_t kind);

enum ZPProxyMode : int32_t {
  kZPProxyModeNone = 0,
  kZPProxyModeUnproxied = 1,
  kZPProxyModeRelist = 2,
  kZPProxyModeTranscode = 3,
  kZPProxyModePlayServe = 4,
};
// "None", "Unproxied", "Relist", "Transcode", "PlayServe"; "<Unknown>" otherwise.
const char* ZPProxyModeName(int32_t mode);

// StreamClass: (category << 16) + track, category in bits 16-18, track in
// bits 0-1. Any other bit makes the class 0.
inline constexpr int64_t kZPStreamClassMask = 0x70003;
inline constexpr int64_t kZPStreamClassTable = 0x10000;
inline constexpr int64_t kZPStreamClassVideo = 0x20000;
inline constexpr int64_t kZPStreamClassAudio = 0x30000;
inline constexpr int64_t kZPStreamClassLog = 0x40001;

// Marker values of the mux-channel argument of the value constructors: make a
// fresh id, or leave the mux channel id zero (and give the stream a fresh
// StreamUUID instead).
inline constexpr CAtomUUID kZPMakeMuxChannelID{3, 0};
inline constexpr CAtomUUID kZPNoMuxChannelID{4, 0};

// GetFlagBits: the flag bits 48-62 that the kinds expose.
inline constexpr uint64_t kZPStreamFlagBitsMask = 0x7FFF000000000000ull;
// Set by the log value constructor.
inline constexpr uint64_t kZPLogStreamFlag = 0x4000000000000000ull;

class ZPStreamInfo : public virtual CCountedObject {
 public:
  // Value constructor: the class is stored only when it has no bit outside
  // kZPStreamClassMask; the mux channel id may be one of the two markers; the
  // translation time base starts as the identity with WallClock true.
  ZPStreamInfo(const CCodecFormat& stream, int64_t streamClass, int32_t timeScaleHz,
               const CTimeValue& approxTS, const CAtomUUID& muxChannelID,
               const CAtomUUID& feedGroup, int32_t proxyMode, const CModuleOrigin& origin,
               int64_t tableRev);
  // Copies every field; the copy shares the translation time base object.
  ZPStreamInfo(const ZPStreamInfo& other);
  ZPStreamInfo& operator=(const ZPStreamInfo& other);
  // Reads the children of a 'zpsI' level atom (throws a result code on a
  // malformed level).
  explicit ZPStreamInfo(CSerAtomCursor& cursor);
  ~ZPStreamInfo() override;

  // A copy of the object's own class.
  void MakeInstance(CCountedPtr<CCountedObject>& out) const override;

  virtual int32_t GetTrack() const;
  virtual uint64_t GetFlagBits() const;
  // count units of the stream as a duration in TimeScaleHz ticks.
  virtual CTimeValue DurationOfUnits(int64_t count) const;
  // other may be null (never equal, never compatible; merges do nothing).
  virtual bool IsEqual(const ZPStreamInfo* other) const;
  virtual bool IsLogStream() const;
  virtual bool IsCompatible(const ZPStreamInfo* other) const;
  virtual void OverrideFrom(const ZPStreamInfo* other);
  // The time part of the override: ApproxTS, TableRev and the translation
  // time base's current value (never the time base object itself).
  virtual void OverrideCommonFrom(const ZPStreamInfo* other);
  virtual void CompleteFrom(const ZPStreamInfo* other);
  virtual void CompleteCommonFrom(const ZPStreamInfo* other);
  virtual void Print(CStringBuilder& text) const;
  virtual void SetMuxChannelID(const CAtomUUID& id);
  // A fresh random id whose low word carries StreamClass in bits 0-1, 16-18.
  virtual void MakeMuxChannelID();
  // The translation time base, made (identity, WallClock false) on first use;
  // safe to call from several threads at once.
  virtual ZPEndpointTimeBasePtr GetTranslationTimeBase();
  virtual void SetProxyMode(int32_t mode);
  virtual void SetOrigin(const CModuleOrigin& origin);
  // Sets TableRev; propagate matters only to tables.
  virtual void SetTableRev(int64_t revision, bool propagate);
  virtual void PrintFields(CStringBuilder& text) const;

  // The stream-info digest of the base fields.
  void UpdateHash(CMD5Hash& hash) const;

  // The translation time base as it is, without making one (may be null).
  ZPEndpointTimeBasePtr GetTranslationTB() const;
  void SetTranslationTB(ZPEndpointTimeBase* timeBase);

  int64_t StreamClass = 0;
  CCodecFormat Stream;
  int64_t ApproxTS = -1;
  int32_t TimeScaleHz = 0;
  CAtomUUID MuxChannelID;
  CAtomUUID StreamUUID;
  CAtomUUID FeedGroup;
  int32_t ProxyMode = kZPProxyModeNone;
  CModuleOrigin Origin;
  int64_t TableRev = 0;

 protected:
  // Reads a kind's base level: the cursor on the children of its 'zpsI'
  // child.
  struct FromBaseLevel {};
  ZPStreamInfo(FromBaseLevel, CSerAtomCursor&& level) : ZPStreamInfo(level) {}

 private:
  // Holds one reference when set.
  std::atomic<ZPEndpointTimeBase*> mTranslationTB{nullptr};
};
using ZPStreamInfoPtr = CCountedPtr<ZPStreamInfo>;

class ZPStreamInfoVideo : public ZPStreamInfo {
 public:
  ZPStreamInfoVideo(const CCodecFormat& stream, const CImageTraits& image,
                    const CFrameRate& frameRate, int32_t timeScaleHz, const CTimeValue& approxTS,
                    uint64_t flags, const CImageRect& region, int32_t track,
                    const CAtomUUID& muxChannelID, const CAtomUUID& feedGroup, int32_t proxyMode,
                    const CModuleOrigin& origin, int64_t tableRev);
  ZPStreamInfoVideo(const ZPStreamInfoVideo& other);
  ZPStreamInfoVideo& operator=(const ZPStreamInfoVideo& other);
  // Reads the children of an 'sIVi' atom.
  explicit ZPStreamInfoVideo(CSerAtomCursor& cursor);
  ~ZPStreamInfoVideo() override;

  void MakeInstance(CCountedPtr<CCountedObject>& out) const override;
  int32_t GetTrack() const override;
  uint64_t GetFlagBits() const override;
  CTimeValue DurationOfUnits(int64_t count) const override;
  bool IsEqual(const ZPStreamInfo* other) const override;
  bool IsCompatible(const ZPStreamInfo* other) const override;
  void OverrideFrom(const ZPStreamInfo* other) override;
  void CompleteFrom(const ZPStreamInfo* other) override;
  void Print(CStringBuilder& text) const override;

  // The base digest, then the video fields.
  void UpdateHash(CMD5Hash& hash) const;

  CImageTraits Image;
  CFrameRate FrameRate;
  uint64_t Flags = 0;
  CImageRect Region;
  int32_t Track = 0;
};

class ZPStreamInfoAudio : public ZPStreamInfo {
 public:
  ZPStreamInfoAudio(const CCodecFormat& stream, const CSoundTraits& sound, int32_t track,
                    int32_t timeScaleHz, const CTimeValue& approxTS, uint64_t flags,
                    const CAtomUUID& muxChannelID, const CAtomUUID& feedGroup, int32_t proxyMode,
                    const CModuleOrigin& origin, int64_t tableRev);
  ZPStreamInfoAudio(const ZPStreamInfoAudio& other);
  ZPStreamInfoAudio& operator=(const ZPStreamInfoAudio& other);
  // Reads the children of an 'sIAu' atom.
  explicit ZPStreamInfoAudio(CSerAtomCursor& cursor);
  ~ZPStreamInfoAudio() override;

  void MakeInstance(CCountedPtr<CCountedObject>& out) const override;
  int32_t GetTrack() const override;
  uint64_t GetFlagBits() const override;
  // Zero when the sample rate is not positive.
  CTimeValue DurationOfUnits(int64_t count) const override;
  bool IsEqual(const ZPStreamInfo* other) const override;
  bool IsCompatible(const ZPStreamInfo* other) const override;
  void OverrideFrom(const ZPStreamInfo* other) override;
  void CompleteFrom(const ZPStreamInfo* other) override;
  void Print(CStringBuilder& text) const override;

  void UpdateHash(CMD5Hash& hash) const;

  CSoundTraits Sound;
  int32_t Track = 0;
  uint64_t Flags = 0;
};

class ZPStreamInfoLog : public ZPStreamInfo {
 public:
  // Stream {'oLog', 0, 0x20000}, class 0x40001, ApproxTS -1; Flags gets bit 62.
  ZPStreamInfoLog(uint64_t flags, int32_t timeScaleHz, int32_t track,
                  const CAtomUUID& muxChannelID, const CAtomUUID& feedGroup, int32_t proxyMode,
                  const CModuleOrigin& origin, int64_t tableRev);
  ZPStreamInfoLog(const ZPStreamInfoLog& other);
  ZPStreamInfoLog& operator=(const ZPStreamInfoLog& other);
  // Reads the children of an 'sILg' atom.
  explicit ZPStreamInfoLog(CSerAtomCursor& cursor);
  ~ZPStreamInfoLog() override;

  void MakeInstance(CCountedPtr<CCountedObject>& out) const override;
  int32_t GetTrack() const override;
  uint64_t GetFlagBits() const override;
  bool IsEqual(const ZPStreamInfo* other) const override;
  bool IsLogStream() const override;
  bool IsCompatible(const ZPStreamInfo* other) const override;
  void OverrideFrom(const ZPStreamInfo* other) override;
  void CompleteFrom(const ZPStreamInfo* other) override;
  void Print(CStringBuilder& text) const override;

  void UpdateHash(CMD5Hash& hash) const;

  uint32_t FlagsLow() const { return static_cast<uint32_t>(Flags); }
  uint32_t FlagsHigh() const { return static_cast<uint32_t>(Flags >> 32); }

  uint64_t Flags = 0;
  int32_t Track = 0;
};

// The Stream value of a video description: 'v264' for a zero code; a code of
// another category than custom or video throws 0x8C000004.
CCodecFormat MakeVideoStreamFormat(const CCodecFormat& format);
// The same for audio ('aPCM' for zero; custom or audio only); 'aPCM' gets
// both bit rates from the sound traits (rate x channels x bytes x 8).
CCodecFormat MakeAudioStreamFormat(const CCodecFormat& format, const CSoundTraits& sound);
