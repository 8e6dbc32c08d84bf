// Stream descriptions and tables: construction by value, the comparison and
// merge rules over "unset" values, table differences, revisions and totals.
#include "streaming/endpoint/stream_info.h"

#include <climits>
#include <initializer_list>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "streaming/endpoint/endpoint_time_base.h"
#include "streaming/endpoint/stream_info_table.h"

namespace {

constexpr CAtomUUID kZero{};

// The single bitrate argument fills both rate fields, which is why the totals test can expect the
// same sum for both.
ZPStreamInfoPtr Info(int32_t format, int32_t bitrate, int32_t timeScale, CAtomUUID mux,
                     int64_t streamClass = 0x20000) {
  return new ZPStreamInfo(CCodecFormat{format, bitrate, bitrate}, streamClass, timeScale, CTimeValue(int64_t{-1}),
                          mux, kZero, 1, CModuleOrigin(), 0);
}

// The frame rate has ratio 0/0 and carries its speed only in the value; the comparison cases below
// depend on that. Flags and Region are left unset and Track is 1.
CCountedPtr<ZPStreamInfoVideo> VideoInfo(CAtomUUID mux, double rate = 30.0, int32_t bitrate = 500000) {
  CImageTraits image;
  image.mWidth = 1280;
  image.mHeight = 720;
  return new ZPStreamInfoVideo(CCodecFormat{kCodecH264, bitrate, bitrate}, image, CFrameRate{0, 0, rate}, 90000,
                               CTimeValue(int64_t{-1}), 0, CImageRect(), 1, mux, kZero, 1, CModuleOrigin(), 0);
}

// The time scale stays at 48000 whatever sample rate is passed, so a duration test can vary the
// rate alone.
CCountedPtr<ZPStreamInfoAudio> AudioInfo(CAtomUUID mux, int32_t rate = 48000, int32_t track = 1) {
  return new ZPStreamInfoAudio(CCodecFormat{kCodecLinearPCM, 0, 0}, CSoundTraits(6, 2, rate), track, 48000,
                               CTimeValue(int64_t{-1}), 0, mux, kZero, 1, CModuleOrigin(), 0);
}

ZPStreamInfoTablePtr TableInfo() {
  return new ZPStreamInfoTable(90000, kZPMakeMuxChannelID, kZero, 1, CModuleOrigin(), 0);
}

// Copies through MakeInstance, the same path a table uses for its entries, and casts the result
// back to the handle's type.
template <class T>
CCountedPtr<T> Copy(const CCountedPtr<T>& p) {
  CCountedObjectPtr out;
  p->MakeInstance(out);
  return out.template DynamicCast<T>();
}

TEST(StreamInfo, ValueConstructionMasksTheClassAndHandlesMarkers) {
  // Class 0x80000 has no bit in common with 0x70003, so the stored class is 0 and the same bits of
  // the generated id are 0 too.
  const ZPStreamInfoPtr outside = Info(kCodecH264, 0, 90000, kZPMakeMuxChannelID, 0x80000);
  EXPECT_EQ(outside->StreamClass, 0);
  EXPECT_EQ(outside->MuxChannelID.low & 0x70003u, 0u);
  EXPECT_EQ(outside->StreamUUID, kZPNoMuxChannelID);

  // Track 2 shows in the low bits of the class, 0x30002, and the generated mux channel id repeats
  // them.
  const auto audio = AudioInfo(kZPMakeMuxChannelID, 48000, 2);
  EXPECT_EQ(audio->StreamClass, 0x30002);
  EXPECT_EQ(audio->MuxChannelID.low & 0x70003u, 0x30002u);

  // Asking for no mux channel id turns the roles round: that id is zero and the StreamUUID is
  // generated, where the first case had the marker in StreamUUID.
  const ZPStreamInfoPtr none = Info(kCodecH264, 0, 90000, kZPNoMuxChannelID);
  EXPECT_TRUE(none->MuxChannelID.IsZero());
  EXPECT_FALSE(none->StreamUUID.IsZero());
  EXPECT_FALSE(none->StreamUUID == kZPNoMuxChannelID);

  const ZPStreamInfoLog log(0, 1000, 1, kZPMakeMuxChannelID, kZero, 1, CModuleOrigin(), 0);
  EXPECT_NE(log.GetFlagBits(), 0u);
  EXPECT_EQ(log.Stream.format, kCodecLog);
  EXPECT_EQ(log.ApproxTS, -1);
  // The value constructor's time base is a wall clock; a lazily made one is not.
  EXPECT_TRUE(none->GetTranslationTB()->IsWallClock());
  // Once the time base is dropped, GetTranslationTimeBase creates one on demand, whereas
  // GetTranslationTB only answers what is there.
  none->SetTranslationTB(nullptr);
  EXPECT_FALSE(none->GetTranslationTimeBase()->IsWallClock());
}

TEST(StreamInfo, ComparisonRules) {
  const CAtomUUID mux{0x20000, 7};
  const auto base = VideoInfo(mux);
  struct Case {
    const char* what;
    ZPStreamInfoPtr other;
    bool equal, compatible;
  };
  // Each variant starts as a copy of base, so nothing but the fields changed here can cause a
  // different answer.
  auto later = Copy(base);
  later->ApproxTS = 99, later->TableRev = 4;
  later->SetTranslationTB(nullptr);
  // These differ from base only where base itself is unset, which the comparison lets pass even
  // for equality.
  auto flags = Copy(base);
  flags->Flags = 6, flags->Region = CImageRect(0, 0, 1, 1);
  // A bit rate of 0 means unset, so this one is compatible but not equal; 400000 against 500000
  // below are two set values and fail both.
  auto unsetRate = Copy(base);
  unsetRate->Stream.bitrate = 0;
  auto otherRate = Copy(base);
  otherRate->Stream.bitrate = 400000;
  // The values are 5e-7 apart, within the tolerance for compatibility, but the ratio 1/1 differs
  // from 0/0 and rules out equality.
  auto nearFps = Copy(base);
  nearFps->FrameRate = CFrameRate{1, 1, 30.0000005};
  auto otherFps = Copy(base);
  otherFps->FrameRate = CFrameRate{2997, 100, 29.97};
  // An empty frame rate has the same 0/0 ratio as base, so the two count as equal although the
  // values are 0 and 30.
  auto noFps = Copy(base);
  noFps->FrameRate = CFrameRate{};
  auto otherScale = Copy(base);
  otherScale->TimeScaleHz = 1000;
  const Case cases[] = {
      {"only ApproxTS, TableRev and time base differ", later, true, true},
      {"only Flags and Region differ (unset here)", flags, true, true},
      {"bit rate unset on one side", unsetRate, false, true},
      {"bit rates 400000 and 500000", otherRate, false, false},
      {"frame rates within 1e-6", nearFps, false, true},
      {"frame rates 30 and 29.97", otherFps, false, false},
      {"frame rate unset, same 0/0 ratio", noFps, true, true},
      {"time scales differ", otherScale, false, false},
      {"an audio description", AudioInfo(mux), false, false},
      {"a null description", nullptr, false, false},
  };
  for (const Case& c : cases) {
    // base is on the left in each case; the table tests cover the rule that direction can matter.
    EXPECT_EQ(base->IsEqual(c.other), c.equal) << c.what;
    EXPECT_EQ(base->IsCompatible(c.other), c.compatible) << c.what;
  }
  // A plain description with nothing set fits everything, and a video never
  // an audio description.
  const ZPStreamInfoPtr blank = new ZPStreamInfo(CCodecFormat{}, 0, 0, CTimeValue(int64_t{-1}), kZPNoMuxChannelID,
                                                 kZero, 0, CModuleOrigin(), 0);
  // The constructor generated a StreamUUID because no mux channel id was given. It has to be
  // cleared, or the description would not be entirely unset.
  blank->StreamUUID = kZero;
  EXPECT_TRUE(blank->IsCompatible(base));
  EXPECT_TRUE(blank->IsCompatible(AudioInfo(kZero)));
  EXPECT_FALSE(VideoInfo(kZero)->IsCompatible(AudioInfo(kZero)));
}

TEST(StreamInfo, MergeRules) {
  // Override from another kind changes nothing, base fields included.
  auto video = VideoInfo(CAtomUUID{0x20000, 1});
  const auto audio = AudioInfo(CAtomUUID{0x30001, 2});
  // A time scale unlike the video's 90000 would show up at once if the base fields were merged
  // before the kind is checked.
  audio->TimeScaleHz = 12345;
  video->OverrideFrom(audio);
  EXPECT_EQ(video->TimeScaleHz, 90000);
  EXPECT_EQ(video->MuxChannelID, (CAtomUUID{0x20000, 1}));

  // Override skips unset values; Complete never changes a set one.
  auto target = VideoInfo(CAtomUUID{0x20000, 1}, 30.0, 500000);
  target->Flags = 8;
  // Leaves the source with zero id, frame rate, bit rates, flags, time scale and track, so that
  // the checks after the merge see only the target's own values.
  auto source = VideoInfo(kZero, 0.0, 0);
  source->Flags = 0, source->TimeScaleHz = 0, source->Track = 0;
  target->OverrideFrom(source);
  EXPECT_EQ(target->Stream.bitrate, 500000);
  EXPECT_EQ(target->FrameRate.value, 30.0);
  EXPECT_EQ(target->Flags, 8u);
  EXPECT_EQ(target->TimeScaleHz, 90000);
  EXPECT_EQ(target->Track, 1);
  auto filler = VideoInfo(CAtomUUID{0x20000, 9}, 60.0, 900000);
  filler->Flags = 2;
  target->CompleteFrom(filler);
  EXPECT_EQ(target->MuxChannelID, (CAtomUUID{0x20000, 1}));
  EXPECT_EQ(target->Flags, 8u);
  EXPECT_EQ(target->FrameRate.value, 30.0);
  // The same filler that left target's set values alone now supplies the gaps in source: Flags 0
  // becomes 2, the frame rate 0 becomes 60 and the bit rate 0 becomes 900000.
  source->CompleteFrom(filler);
  EXPECT_EQ(source->Flags, 2u);
  EXPECT_EQ(source->FrameRate.value, 60.0);
  EXPECT_EQ(source->Stream.bitrate, 900000);

  // An identity time base is never carried over; another one is, by value.
  auto bare = VideoInfo(kZero);
  bare->SetTranslationTB(nullptr);
  // The other description has a newly made time base that was never set, so bare must still have
  // none afterwards.
  bare->OverrideFrom(VideoInfo(kZero));
  EXPECT_EQ(bare->GetTranslationTB(), nullptr);
  auto timed = VideoInfo(kZero);
  timed->GetTranslationTimeBase()->SetTimeBase(CTimeBase(5, 7));
  bare->OverrideFrom(timed);
  ASSERT_NE(bare->GetTranslationTB(), nullptr);
  // Different pointers with the same content show that the time base was carried over by value; a
  // later change to one does not reach the other.
  EXPECT_NE(bare->GetTranslationTB(), timed->GetTranslationTB());
  EXPECT_EQ(bare->GetTranslationTB()->GetTimeBase().unit.whole, 7);
}

TEST(StreamInfo, DurationOfUnits) {
  EXPECT_EQ(AudioInfo(kZero, 48000)->DurationOfUnits(480).ToDouble(), 480.0);  // 48000 Hz time scale
  // No sample rate, no duration (rather than a division by zero).
  EXPECT_EQ(AudioInfo(kZero, 0)->DurationOfUnits(480).ToDouble(), 0.0);
  EXPECT_EQ(AudioInfo(kZero, -5)->DurationOfUnits(480).ToDouble(), 0.0);
  // 3 frames at 30 per second last 0.1 s, which is 9000 ticks at 90000 Hz. The tolerant comparison
  // allows for rounding in the division.
  EXPECT_DOUBLE_EQ(VideoInfo(kZero, 30.0)->DurationOfUnits(3).ToDouble(), 9000.0);
  EXPECT_EQ(VideoInfo(kZero, 0.0)->DurationOfUnits(3).ToDouble(), 0.0);
}

TEST(StreamInfo, PrintFieldsShowsOnlyWhatApplies) {
  const ZPStreamInfoPtr info = Info(kCodecH264, 500000, 90000, CAtomUUID{0x2a, 0});
  // Without a time base and with the local origin, neither appears in the expected text. The zero
  // feed group and the revision 0 do not appear either.
  info->SetTranslationTB(nullptr);
  info->Origin = GetLocalModuleOrigin();
  CStringBuilder text;
  info->PrintFields(text);
  EXPECT_STREQ(text.GetText(),
               "MuxChannelID:<0x2a> Stream:[Format:H.264 Bitrate:500000 MaxBitrate:500000] ApproxTS:-1 "
               "TimeScaleHz:90000");
}

// ---- Tables

TEST(StreamInfoTable, AddFindRemove) {
  const auto table = TableInfo();
  const CAtomUUID mux{0x20000, 3};
  // Two separate objects with one id: the second is refused for the id alone, and the first stays
  // the one that lookups return.
  const auto first = VideoInfo(mux), second = VideoInfo(mux);
  EXPECT_TRUE(table->AddStream(first));
  EXPECT_FALSE(table->AddStream(second));
  EXPECT_FALSE(table->AddStream(nullptr));
  const auto z1 = VideoInfo(kZero), z2 = VideoInfo(kZero);
  EXPECT_TRUE(table->AddStream(z1));
  EXPECT_TRUE(table->AddStream(z2));
  // Three entries: first, z1 and z2. A zero id does not count as a duplicate, and looking it up
  // gives the earlier of the two.
  EXPECT_EQ(table->GetStreamCount(), 3);
  EXPECT_EQ(table->FindByMuxChannelID(kZero), z1);
  EXPECT_EQ(table->FindByMuxChannelID(mux), first);
  EXPECT_FALSE(table->RemoveStream(second));  // equal, but not listed
  EXPECT_TRUE(table->RemoveStream(first));
  EXPECT_EQ(table->GetStreamCount(), 2);
}

TEST(StreamInfoTable, SetTableRevPropagatesThroughChannels) {
  const auto table = TableInfo();
  const ZPStreamInfoChannelPtr channel = new ZPStreamInfoChannel(1, kZero, kZero, "Cam", nullptr, 0, 90000, nullptr,
                                                                 kZPMakeMuxChannelID, kZero, 1, CModuleOrigin(), 0);
  const auto a = VideoInfo(kZPMakeMuxChannelID);
  const auto b = AudioInfo(kZPMakeMuxChannelID);
  channel->AddStream(a);
  channel->AddStream(b);
  // The streams now sit two levels down, table to channel to a and b, which the propagation and
  // deep copy checks rely on.
  table->AddStream(channel);
  // Without propagation only the table changes; the channel keeps revision 0.
  table->SetTableRev(7, false);
  EXPECT_EQ(table->TableRev, 7);
  EXPECT_EQ(channel->TableRev, 0);
  table->SetTableRev(7, true);
  // The handles have different types, so the casts bring them to one pointer type for the list.
  for (const ZPStreamInfo* d : {static_cast<ZPStreamInfo*>(table), static_cast<ZPStreamInfo*>(channel),
                                static_cast<ZPStreamInfo*>(a), static_cast<ZPStreamInfo*>(b)}) {
    EXPECT_EQ(d->TableRev, 7);
  }
  // A deep copy duplicates every description, the nested ones too.
  const auto copy = Copy(table);
  const auto copiedChannel = copy->GetStreams().front().DynamicCast<ZPStreamInfoChannel>();
  ASSERT_NE(copiedChannel, nullptr);
  EXPECT_NE(copiedChannel, channel);
  // Equal content in a different object, and the next check on the front streams shows that the
  // duplication went down to the inner list.
  EXPECT_TRUE(copiedChannel->IsEqual(channel));
  EXPECT_NE(copiedChannel->GetStreams().front(), channel->GetStreams().front());
}

TEST(StreamInfoTable, CompareStreams) {
  const auto v = VideoInfo(CAtomUUID{0x20000, 1});
  const auto a = AudioInfo(CAtomUUID{0x30001, 2});
  const auto before = TableInfo(), reordered = TableInfo();
  before->AddStream(v), before->AddStream(a);
  const auto v2 = Copy(v);
  const auto a2 = Copy(a);
  v2->TableRev = 3;  // republished only
  // Added in the opposite order, so the result must not depend on position.
  reordered->AddStream(a2), reordered->AddStream(v2);
  ZPStreamInfoList added, removed;
  ZPStreamInfoChangeList changes;
  EXPECT_TRUE(before->CompareStreams(reordered, added, removed, &changes));
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(removed.empty());
  ASSERT_EQ(changes.size(), 2u);
  // The pairs follow the order of before, so v comes first although reordered lists its audio
  // stream first.
  EXPECT_EQ(changes.front().mFirst, v);
  EXPECT_EQ(changes.front().mSecond, v2);

  // A changed time scale is a new stream and a removed one, never a pair.
  const auto changed = TableInfo();
  const auto v3 = Copy(v);
  // The time scale counts for equality, so the copy no longer matches v, while the untouched audio
  // stream still forms the one pair expected below.
  v3->TimeScaleHz = 1000;
  changed->AddStream(v3), changed->AddStream(Copy(a));
  // CompareStreams only appends to changes, so the two pairs from the first call have to be
  // cleared. It empties added and removed itself.
  changes.clear();
  EXPECT_FALSE(before->CompareStreams(changed, added, removed, &changes));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added.front(), v3);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed.front(), v);
  EXPECT_EQ(changes.size(), 1u);

  // Against no table: an empty reference is the same, a full one lost all.
  EXPECT_TRUE(TableInfo()->CompareStreams(nullptr, added, removed, nullptr));
  EXPECT_FALSE(before->CompareStreams(nullptr, added, removed, nullptr));
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_FALSE(TableInfo()->CompareStreams(before, added, removed, nullptr));
  EXPECT_EQ(added.size(), 2u);
  // removed held two entries from the previous call, so this also shows that the list is emptied
  // on entry.
  EXPECT_TRUE(removed.empty());
}

TEST(StreamInfoTable, CompatibilityAndOverrideOfLists) {
  const auto x1 = VideoInfo(kZero, 30.0), x2 = VideoInfo(kZero, 30.0);
  const auto full = TableInfo(), empty = TableInfo();
  full->AddStream(x1), full->AddStream(x2);
  // With their ids at zero the tables' base fields cannot cause a mismatch, and the answers below
  // depend on the lists alone.
  empty->StreamUUID = full->StreamUUID = kZero;
  empty->MuxChannelID = full->MuxChannelID = kZero;
  EXPECT_TRUE(full->IsCompatible(empty));
  // The reverse of the line above: the argument may have an empty list, the asking table may not.
  EXPECT_FALSE(empty->IsCompatible(full));
  const auto one = TableInfo();
  one->StreamUUID = one->MuxChannelID = kZero;
  one->AddStream(VideoInfo(kZero));
  // One stream against two fails on the count, although either of the two would fit it.
  EXPECT_FALSE(one->IsCompatible(full));

  // Into an empty table the other's objects are shared.
  const auto into = TableInfo();
  // No compatibility between the tables themselves is needed for a merge; being a table is enough,
  // so the generated id of into does no harm.
  into->OverrideFrom(full);
  ASSERT_EQ(into->GetStreamCount(), 2);
  EXPECT_EQ(into->GetStreams().front(), x1);

  // An old description nothing fits is dropped; the other's are appended
  // (an appended one is never paired again).
  const auto old = TableInfo();
  const auto misfit = AudioInfo(kZero);
  old->AddStream(misfit);
  old->OverrideFrom(full);
  // The audio entry goes and both videos are appended. x2 would fit the newly added x1, so a count
  // of 1 would mean that appended entries were being paired.
  ASSERT_EQ(old->GetStreamCount(), 2);
  EXPECT_EQ(old->GetStreams().front(), x1);
  EXPECT_EQ(old->GetStreams().back(), x2);

  // Paired descriptions stay in place and are updated.
  const auto kept = TableInfo();
  // A frame rate of 0 is unset, so this one fits the 25 frames per second video below and takes
  // that value.
  const auto mine = VideoInfo(kZero, 0.0);
  kept->AddStream(mine);
  const auto theirs = TableInfo();
  theirs->AddStream(VideoInfo(kZero, 25.0));
  kept->OverrideFrom(theirs);
  ASSERT_EQ(kept->GetStreamCount(), 1);
  // The object is still the same one, so the new rate can be read through mine as well as through
  // the table.
  EXPECT_EQ(kept->GetStreams().front(), mine);
  EXPECT_EQ(mine->FrameRate.value, 25.0);
}

TEST(StreamInfoTable, TotalsSkipUnsetRatesAndSaturate) {
  const auto table = TableInfo();
  table->AddStream(Info(kCodecH264, 500000, 90000, kZero));
  table->AddStream(Info(kCodecH264, 0, 90000, kZero));
  // A negative rate is skipped like a zero one; if it were added, the total would be 499999.
  table->AddStream(Info(kCodecH264, -1, 90000, kZero));
  EXPECT_EQ(table->GetTotalBitrate(), 500000);
  EXPECT_EQ(table->GetTotalMaxBitrate(), 500000);
  // 500000 + 2147483637 already passes INT32_MAX. The stream added next checks that a total
  // standing at the limit stays there.
  table->AddStream(Info(kCodecH264, INT32_MAX - 10, 90000, kZero));
  table->AddStream(Info(kCodecH264, INT32_MAX, 90000, kZero));
  EXPECT_EQ(table->GetTotalBitrate(), INT32_MAX);
  EXPECT_EQ(table->GetTotalMaxBitrate(), INT32_MAX);
}

// The empty list prints as "{ }" ahead of the base fields. The maximum bit rate of -1 set by the
// table's constructor does not appear in the text.
TEST(StreamInfoTable, PrintOfAnEmptyTable) {
  const ZPStreamInfoTablePtr table = new ZPStreamInfoTable(90000, CAtomUUID{0x10000, 0}, kZero, 1,
                                                           GetLocalModuleOrigin(), 0);
  table->SetTranslationTB(nullptr);
  CStringBuilder text;
  table->Print(text);
  EXPECT_STREQ(text.GetText(),
               "[ZPStreamInfoTable Streams:List<ZPStreamInfoPtr> = { } MuxChannelID:<0x10000> "
               "Stream:[Format:Table Bitrate:0] ApproxTS:-1 TimeScaleHz:90000]");
}


// The kind lookups over a channel's streams: the first of the kind whose
// number matches, the first of the kind at all for a negative number.
TEST(StreamInfoTable, KindLookupsTakeTheFirstOfTheKindOnTheNumber) {
  auto video = [](int32_t track) {
    return CCountedPtr<ZPStreamInfoVideo>(new ZPStreamInfoVideo(
        CCodecFormat{kCodecH264, 1, 1}, CImageTraits(), CFrameRate{0, 0, 30.0}, 90000, CTimeValue(int64_t{-1}), 0,
        CImageRect(), track, kZero, kZero, 1, CModuleOrigin(), 0));
  };
  auto log = [](int32_t track) {
    return CCountedPtr<ZPStreamInfoLog>(new ZPStreamInfoLog(0, 1000, track, kZero, kZero, 1, CModuleOrigin(), 0));
  };
  auto channel = [](int32_t num) {
    return ZPStreamInfoChannelPtr(
        new ZPStreamInfoChannel(num, kZero, kZero, "Cam", nullptr, 0, 90000, nullptr, kZero, kZero, 1, CModuleOrigin(), 0));
  };
  // Audio on track 2 first: a lookup of another kind must not take it.
  const auto audio2 = AudioInfo(kZero, 48000, 2);
  const auto video2 = video(2), video3 = video(3), video3b = video(3);
  const auto log4 = log(4);
  // channel2 is listed ahead of channel1 below, so a lookup with -1 and one with 1 must give
  // different channels.
  const auto channel1 = channel(1), channel2 = channel(2);
  // Number 7 belongs to the searched channel itself and to none of its entries; the case expecting
  // null for it shows that a lookup does not consider its own table.
  const ZPStreamInfoChannelPtr cam = channel(7);
  // The element type is spelled out because handles of several types cannot deduce one. The
  // entries all have a zero id, so AddStream would have accepted them as well.
  for (const ZPStreamInfoPtr& d : std::initializer_list<ZPStreamInfoPtr>{
           audio2, channel2, video2, video3, video3b, log4, channel1}) {
    cam->AppendStream(d);
  }
  const struct {
    char kind;
    int32_t n;
    const ZPStreamInfo* expected;
  } cases[] = {
      {'v', -1, video2.Get()},  {'v', 2, video2.Get()},   {'v', 3, video3.Get()},   {'v', 1, nullptr},
      {'v', 4, nullptr},        {'a', 2, audio2.Get()},   {'a', -1, audio2.Get()},  {'a', 3, nullptr},
      {'l', 4, log4.Get()},     {'l', 2, nullptr},        {'c', 1, channel1.Get()}, {'c', -1, channel2.Get()},
      {'c', 7, nullptr},        {'c', 3, nullptr},
  };
  // The trace names the failing case by kind and number, for example "v-1" for any video.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + std::to_string(c.n));
    const ZPStreamInfo* got = nullptr;
    switch (c.kind) {
      // The temporary handle is gone after this statement, but the raw pointer stays valid because
      // cam and the local variables still hold the object.
      case 'v': got = cam->FindVideo(c.n).Get(); break;
      case 'a': got = cam->FindAudio(c.n).Get(); break;
      case 'l': got = cam->FindLog(c.n).Get(); break;
      default: got = cam->FindChannel(c.n).Get(); break;
    }
    // Compares objects, not values, which tells video3 from video3b: the two are built alike, and
    // only the first may be returned.
    EXPECT_EQ(got, c.expected);
  }
  // Only channels and audio: no video and no log whatever the number.
  const auto table = TableInfo();
  table->AppendStream(channel1);
  table->AppendStream(audio2);
  // Covers the first-of-kind request, an unused number, and the numbers of the channel (1) and the
  // audio stream (2), so a match on number alone would be noticed.
  for (int32_t n : {-1, 0, 1, 2}) {
    EXPECT_EQ(table->FindVideo(n), nullptr);
    EXPECT_EQ(table->FindLog(n), nullptr);
  }
  EXPECT_EQ(table->FindChannel(1).Get(), channel1.Get());
}

}  // namespace
