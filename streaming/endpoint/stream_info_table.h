#pragma once
// Stream tables: the list of stream descriptions that one end of a session
// publishes. A table is itself a description (its base fields carry its own
// mux channel id, time scale, origin and, above all, its revision TableRev);
// a channel is a table that also names one source channel and can be listed
// inside another table like any stream.
#include <list>

#include "base/text/string_builder.h"
#include "streaming/endpoint/stream_info.h"

class CRelayLogger;
class ZPStreamSelectionFilter;
class ZPStreamInfoChannel;

// A description of one table and its equal in another.
struct ZPStreamInfoChange {
  ZPStreamInfoPtr mFirst;
  ZPStreamInfoPtr mSecond;
};
using ZPStreamInfoList = std::list<ZPStreamInfoPtr>;
using ZPStreamInfoChangeList = std::list<ZPStreamInfoChange>;

// A table holds at most this many streams in one list: comparing two tables
// costs the product of their counts, so a peer's longer list is refused when
// it is read.
inline constexpr int32_t kZPMaxStreamsPerTable = 1024;

class ZPStreamInfoTable : public ZPStreamInfo {
 public:
  // Stream {'oTab', 0, -1}, class 0x10000, ApproxTS -1, no streams.
  ZPStreamInfoTable(int32_t timeScaleHz, const CAtomUUID& muxChannelID, const CAtomUUID& feedGroup,
                    int32_t proxyMode, const CModuleOrigin& origin, int64_t tableRev);
  // Deep: every listed description is duplicated.
  ZPStreamInfoTable(const ZPStreamInfoTable& other);
  ZPStreamInfoTable(ZPStreamInfoTable&& other) noexcept;
  ZPStreamInfoTable& operator=(const ZPStreamInfoTable& other);
  ZPStreamInfoTable& operator=(ZPStreamInfoTable&& other) noexcept;
  // Reads the children of an 'sITa' atom.
  explicit ZPStreamInfoTable(CSerAtomCursor& cursor);
  ~ZPStreamInfoTable() override;

  void MakeInstance(CCountedPtr<CCountedObject>& out) const override;
  bool IsEqual(const ZPStreamInfo* other) const override;
  bool IsCompatible(const ZPStreamInfo* other) const override;
  void OverrideFrom(const ZPStreamInfo* other) override;
  void CompleteFrom(const ZPStreamInfo* other) override;
  void Print(CStringBuilder& text) const override;
  // With propagate, every listed description (and their lists) too.
  void SetTableRev(int64_t revision, bool propagate) override;

  // Lookups answer a new reference or null.
  virtual ZPStreamInfoPtr FindByMuxChannelID(const CAtomUUID& id) const;
  virtual ZPStreamInfoPtr FindByStreamUUID(const CAtomUUID& id) const;
  // x itself, or the first listed y with x->IsEqual(y) / x->IsCompatible(y).
  virtual ZPStreamInfoPtr FindEqual(const ZPStreamInfo* x) const;
  virtual ZPStreamInfoPtr FindCompatible(const ZPStreamInfo* x) const;
  // The first listed stream of the kind whose number (Track; a channel's
  // Num) is n, or the first of the kind at all when n < 0; null when none.
  // No lock: the caller owns the table or holds its owner's lock.
  CCountedPtr<ZPStreamInfoVideo> FindVideo(int32_t n) const;
  CCountedPtr<ZPStreamInfoAudio> FindAudio(int32_t n) const;
  CCountedPtr<ZPStreamInfoLog> FindLog(int32_t n) const;
  CCountedPtr<ZPStreamInfoChannel> FindChannel(int32_t n) const;
  // Appends d unless it is null or its non-zero MuxChannelID is listed.
  virtual bool AddStream(const ZPStreamInfoPtr& d);
  // Removes this very object (identity, not equality).
  virtual bool RemoveStream(const ZPStreamInfo* d);
  virtual int32_t GetStreamCount() const;
  // Called on the reference table with the new one: fills added and removed
  // (cleared first) and appends the pairs of equal descriptions to changes;
  // true when nothing was added or removed.
  virtual bool CompareStreams(const ZPStreamInfoTable* other, ZPStreamInfoList& added,
                              ZPStreamInfoList& removed, ZPStreamInfoChangeList* changes) const;
  // Sums of the positive rates, saturated at INT32_MAX.
  virtual int32_t GetTotalBitrate() const;
  virtual int32_t GetTotalMaxBitrate() const;
  virtual void PrintStreams(CStringBuilder& text) const;

  // The stream that best fits wanted traits, and the one that fits the
  // largest listed traits (stream_selection.h holds the rules).
  virtual CCountedPtr<ZPStreamInfoVideo> FindAppropriateVideoStream(
      const CImageTraits& search, int32_t track, const CFrameRate& playback,
      ZPStreamSelectionFilter* filter, CRelayLogger* logger, const CAtomUUID& feedGroup,
      int32_t proxyMode) const;
  virtual CCountedPtr<ZPStreamInfoAudio> FindAppropriateAudioStream(
      const CSoundTraits& search, int32_t track, ZPStreamSelectionFilter* filter,
      CRelayLogger* logger, const CAtomUUID& feedGroup, int32_t proxyMode) const;
  virtual CCountedPtr<ZPStreamInfoVideo> FindDefaultVideoStream(
      int32_t track, ZPStreamSelectionFilter* filter, CRelayLogger* logger,
      const CAtomUUID& feedGroup, int32_t proxyMode) const;
  virtual CCountedPtr<ZPStreamInfoAudio> FindDefaultAudioStream(
      int32_t track, ZPStreamSelectionFilter* filter, CRelayLogger* logger,
      const CAtomUUID& feedGroup, int32_t proxyMode) const;

  // Carries ApproxTS, TableRev and the time base of each pair's second over
  // to its first (a missing second resets the first's time base).
  void ApplyCommonChanges(const ZPStreamInfoChangeList& changes);
  // The base digest, then each listed description by its class's digest.
  void UpdateHash(CMD5Hash& hash) const;

  const ZPStreamInfoList& GetStreams() const { return Streams; }
  void ClearStreams() { Streams.clear(); }
  // Appends without the duplicate check (readers and merges).
  void AppendStream(const ZPStreamInfoPtr& d) { Streams.push_back(d); }

 protected:
  // Reads a channel's base level: the cursor on its 'sITa' child.
  ZPStreamInfoTable(FromBaseLevel, CSerAtomCursor&& level) : ZPStreamInfoTable(level) {}

  ZPStreamInfoList Streams;

 private:
  void CopyStreamsFrom(const ZPStreamInfoTable& other);
};
using ZPStreamInfoTablePtr = CCountedPtr<ZPStreamInfoTable>;

class ZPStreamInfoChannel : public ZPStreamInfoTable {
 public:
  // Null texts give empty ones.
  ZPStreamInfoChannel(int32_t num, const CAtomUUID& channelUUID, const CAtomUUID& sourceUUID,
                      const char* name, const char* sourceSpecificID, uint64_t flags,
                      int32_t timeScaleHz, const char* metadata, const CAtomUUID& muxChannelID,
                      const CAtomUUID& feedGroup, int32_t proxyMode, const CModuleOrigin& origin,
                      int64_t tableRev);
  ZPStreamInfoChannel(const ZPStreamInfoChannel& other);
  ZPStreamInfoChannel(ZPStreamInfoChannel&& other) noexcept;
  ZPStreamInfoChannel& operator=(const ZPStreamInfoChannel& other);
  ZPStreamInfoChannel& operator=(ZPStreamInfoChannel&& other) noexcept;
  // Reads the children of an 'sICh' atom.
  explicit ZPStreamInfoChannel(CSerAtomCursor& cursor);
  ~ZPStreamInfoChannel() override;

  void MakeInstance(CCountedPtr<CCountedObject>& out) const override;
  int32_t GetTrack() const override;
  uint64_t GetFlagBits() const override;
  bool IsEqual(const ZPStreamInfo* other) const override;
  bool IsCompatible(const ZPStreamInfo* other) const override;
  void OverrideFrom(const ZPStreamInfo* other) override;
  void CompleteFrom(const ZPStreamInfo* other) override;
  void Print(CStringBuilder& text) const override;
  bool CompareStreams(const ZPStreamInfoTable* other, ZPStreamInfoList& added,
                      ZPStreamInfoList& removed, ZPStreamInfoChangeList* changes) const override;

  // The table digest, then the channel fields.
  void UpdateHash(CMD5Hash& hash) const;

  CAtomUUID ChannelUUID;
  CAtomUUID SourceUUID;
  uint64_t Flags = 0;
  CStringBuilder Name;
  CStringBuilder SourceSpecificID;
  CStringBuilder Metadata;
  int32_t Num = 0;

 private:
  bool ChannelFieldsEqual(const ZPStreamInfoChannel& other) const;
};
using ZPStreamInfoChannelPtr = CCountedPtr<ZPStreamInfoChannel>;
