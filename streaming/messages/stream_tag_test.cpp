// The stream sample tag and the notification tag against vectors written by
// testdata/tag_vectors.py (over tests/oracles/zp_atoms.py and hashlib), and
// the stream tag's own behaviour.
#include "streaming/messages/stream_tag.h"

#include <map>
#include <string>
#include <vector>
#include <utility>

#include "atoms/testing/atom_vectors.h"
#include "atoms/testing/serialized_bytes.h"
#include "base/objects/signature_id.h"
#include "base/system/mem_utils.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "base/time/time_value.h"
#include "gtest/gtest.h"
#include "streaming/messages/notification_tag.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ThrownCode;
using atom_test::ToHex;
using serializer_test::DigestHex;
using serializer_test::Serialized;

// The two field sets of the vectors (tag_a and tag_b).
struct Fields {
  uint64_t computed[5];
  double latency[17];
  uint64_t pts[6];
};

Fields FieldsA() {
  Fields f{{1000, 1001, 90000, 5, 0x1122334455667788ull}, {}, {1000, 7, 990, static_cast<uint64_t>(-1),
                                                               (uint64_t{9} << 32) | 3, 0xA5}};
  for (int i = 0; i < 17; ++i) f.latency[i] = i * 1.5;
  return f;
}

Fields FieldsB() {
  Fields f{{123456789, 123456700, 1000, 2, 0},
           {},
           {123456789, static_cast<uint64_t>(-2), static_cast<uint64_t>(-1), 77,
            (uint64_t{0x7FFFFFFF} << 32) | 0xFFFFFFFCu, ~uint64_t{0}}};
  for (int i = 0; i < 17; ++i) f.latency[i] = 0.25 * i - 1;
  return f;
}

void Fill(CBitstreamTagPTS& tag, const Fields& f) {
  tag.SetComputedPTSBlock(f.computed);
  for (int i = 0; i < 17; ++i) tag.GetTracker().SetElement(i, f.latency[i]);
  tag.SetPTSBlock(f.pts);
}

CCountedPtr<CBitstreamTagPTS> PlainTag(const Fields& f) {
  CCountedPtr<CBitstreamTagPTS> tag;
  EXPECT_EQ(SafeNew(tag, int64_t{0}, int32_t{0}, int64_t{0}, int64_t{-1}, int64_t{-1}, int64_t{90000},
                    CBitstreamTimeBasePtr()),
            0);
  Fill(*tag, f);
  return tag;
}

CCountedPtr<ZPTag> Restamp(int64_t pts, int64_t dts, const CCountedPtr<CBitstreamTag>& orig) {
  CCountedPtr<ZPTag> tag;
  EXPECT_EQ(SafeNew(tag, pts, dts, orig), 0);
  return tag;
}

// A time base that answers one fixed time.
class FixedTimeBase : public CBitstreamTimeBase {
 public:
  explicit FixedTimeBase(int64_t now) : mNow(now) {}
  CTimeBase GetTimeBase() const override { return CTimeBase(); }
  CTimeValue& GetCurrentTime(CTimeValue& now) override { return now = CTimeValue(mNow); }

 private:
  int64_t mNow;
};

// The fixtures the vectors name.
std::map<std::string, CCountedObjectPtr> Fixtures() {
  std::map<std::string, CCountedObjectPtr> out;
  CCountedPtr<ZPTag> empty;
  SafeNew(empty);
  Fill(*empty, FieldsA());
  out["t_empty"] = empty;
  const CCountedPtr<CBitstreamTag> b(PlainTag(FieldsB()));
  out["t_pts"] = Restamp(-1, -1, b);
  out["t_restamp"] = Restamp(5000, 4000, b);
  out["t_keep"] = Restamp(-1, 5, b);
  out["t_nested"] = Restamp(-1, -1, CCountedPtr<CBitstreamTag>(Restamp(-1, -1, b)));

  CCountedPtr<ZPNotificationTag> n;
  const CStringBuilder par3("Update the app.");
  SafeNew(n, int32_t{0x501}, "Peer too old", int64_t{3}, 1.23456, -2.5, &par3);
  out["n_basic"] = n;
  SafeNew(n, int32_t{0x700}, static_cast<const char*>(nullptr), int64_t{0}, 0.0, 0.0,
          static_cast<const CStringBuilder*>(nullptr));
  out["n_null"] = n;
  SafeNew(n, int32_t{4000}, int64_t{-5}, 0.0, 1e6, "x", "");
  out["n_unknown"] = n;
  SafeNew(n, int32_t{-1}, int64_t{1} << 40, 0.0005, 2.0, "Successfully connected to server.", "p3");
  out["n_minus1"] = n;
  SafeNew(n, int32_t{0x70A}, int64_t{0}, 0.0, 0.0, static_cast<const char*>(nullptr),
          static_cast<const char*>(nullptr));
  out["n_last"] = n;
  return out;
}

std::string DigestOf(CCountedObject* object) {
  CMD5Hash hash;
  EXPECT_TRUE(HashCountedObject(hash, object));
  return DigestHex(hash);
}

std::string Described(CCountedObject* object) {
  CStringBuilder text;
  EXPECT_TRUE(DescribeCountedObject(text, object));
  return text.GetText();
}

std::string Printed(const CBitstreamTag& tag) {
  CStringBuilder text;
  tag.Print(text);
  return text.GetText();
}

TEST(StreamTagVectors, AtomsAndDigestsMatchTheReferenceInAllStorages) {
  const auto fixtures = Fixtures();
  const auto atoms = atom_test::ReadVectors("tag_vectors", "atom", 2, false);
  ASSERT_EQ(atoms.size(), fixtures.size());
  for (const auto& line : atoms) {
    SCOPED_TRACE(line.fields[0]);
    const CCountedObjectPtr& object = fixtures.at(line.fields[0]);
    const Bytes atom = Serialized(object.Get());
    EXPECT_EQ(ToHex(atom.data(), atom.size()), line.fields[1]);
    // Reading the atom back gives a tag that writes and hashes the same.
    const CCountedObjectPtr read = DeserializeCountedObject(CSerAtomRef(atom.data()), true);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Serialized(read.Get()), atom);
    EXPECT_EQ(DigestOf(read.Get()), DigestOf(object.Get()));
  }
  for (const auto& line : atom_test::ReadVectors("tag_vectors", "digest", 2, false)) {
    SCOPED_TRACE(line.fields[0]);
    EXPECT_EQ(DigestOf(fixtures.at(line.fields[0]).Get()), line.fields[1]);
  }
  EXPECT_EQ(Serialized(fixtures.at("t_empty").Get()).size(), 300u);
  EXPECT_EQ(Serialized(fixtures.at("n_null").Get()).size(), 94u);
}

TEST(StreamTagVectors, ReaderTable) {
  const auto lines = atom_test::ReadVectors("tag_vectors", "read", 5, false);
  ASSERT_GT(lines.size(), 30u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    const Bytes atom = FromHex(line.fields[4]);
    const int32_t expected = static_cast<int32_t>(std::stoul(line.fields[1], nullptr, 16));
    CCountedObjectPtr read;
    EXPECT_EQ(ThrownCode([&] { read = DeserializeCountedObject(CSerAtomRef(atom.data()), true); }), expected);
    if (expected != 0) {
      EXPECT_EQ(read, nullptr);
      continue;
    }
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(GetObjectTypeName(*read).GetText(), line.fields[2].c_str());
    const Bytes rewritten = Serialized(read.Get());
    EXPECT_EQ(ToHex(rewritten.data(), rewritten.size()), line.fields[3]);
  }
}

TEST(StreamTagVectors, NotificationTextsMatchTheReference) {
  const auto fixtures = Fixtures();
  const auto lines = atom_test::ReadVectors("tag_vectors", "text", 1, true);
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    EXPECT_EQ(Described(fixtures.at(line.fields[0]).Get()), line.rest);
  }
}

TEST(StreamTag, DescribeNestsThroughTheRegistry) {
  const auto fixtures = Fixtures();
  const CCountedObjectPtr& empty = fixtures.at("t_empty");
  const std::string emptyPrint = Printed(*empty.DynamicCast<ZPTag>());
  EXPECT_EQ(Described(empty.Get()), "[ZPTag @CBitstreamTagPTS:" + emptyPrint + " mOrigTag:(null)]");

  const CCountedPtr<ZPTag> nested = fixtures.at("t_nested").DynamicCast<ZPTag>();
  const CCountedPtr<ZPTag> inner = nested->GetOrigTag().DynamicCast<ZPTag>();
  ASSERT_NE(inner, nullptr);
  const std::string plain = Printed(*inner->GetOrigTag());  // a plain PTS tag describes as its Print
  const std::string innerText = "[ZPTag @CBitstreamTagPTS:" + Printed(*inner) + " mOrigTag:" + plain + "]";
  EXPECT_EQ(Described(inner.Get()), innerText);
  EXPECT_EQ(Described(nested.Get()), "[ZPTag @CBitstreamTagPTS:" + Printed(*nested) + " mOrigTag:" + innerText + "]");
}

TEST(StreamTag, RestampCopiesAndKeepsTheSource) {
  const CCountedPtr<CBitstreamTagPTS> b = PlainTag(FieldsB());
  const CCountedPtr<ZPTag> keep = Restamp(-1, 5, CCountedPtr<CBitstreamTag>(b));
  EXPECT_EQ(keep->GetPTS(), 123456789);
  EXPECT_EQ(keep->GetComputedPTS(), 123456789);
  EXPECT_EQ(keep->GetAdjustedPTS(), 123456700);
  EXPECT_EQ(keep->GetDTS(), 5);
  EXPECT_EQ(keep->GetOrigTag().Get(), b.Get());

  // Later events reach both tags; a source that is not a PTS tag is refused.
  const CTimeValue at(int64_t{42});
  keep->RecordEvent(kTagEventEmitted, 0, false, &at);
  EXPECT_EQ(keep->GetTracker().GetElement(kTagEventEmitted), 42.0);
  EXPECT_EQ(b->GetTracker().GetElement(kTagEventEmitted), 42.0);

  CCountedPtr<ZPNotificationTag> note;
  SafeNew(note, int32_t{1}, int64_t{0}, 0.0, 0.0, "x", "y");
  const CCountedPtr<CBitstreamTag> other(note);
  CCountedPtr<ZPTag> refused;
  EXPECT_EQ(SafeNew(refused, int64_t{1}, int64_t{1}, other), kResultPointer);
  EXPECT_EQ(refused, nullptr);
}


TEST(StreamTag, ReadTagHasNoTrackerUntilOneIsSet) {
  const auto fixtures = Fixtures();
  const Bytes atom = Serialized(fixtures.at("t_pts").Get());
  const CCountedPtr<ZPTag> read = DeserializeCountedObject(CSerAtomRef(atom.data()), true).DynamicCast<ZPTag>();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetTimeBase(), nullptr);
  read->RecordEvent(kTagEventDeserialized, 0, false, nullptr);
  EXPECT_EQ(read->GetTracker().GetElement(kTagEventDeserialized), static_cast<double>(kNoTimeBaseEventTime));

  CCountedPtr<FixedTimeBase> fixed;
  SafeNew(fixed, int64_t{777});
  const CCountedPtr<CBitstreamTimeBase> base(fixed);
  read->SetTimeBase(base);
  EXPECT_EQ(read->GetTimeBase(), base.Get());
  EXPECT_EQ(read->GetOrigTag()->GetTimeBase(), base.Get());
}

TEST(StreamTag, WriterRefusesOtherClassesAndEmptiesTheSideTag) {
  CCountedPtr<ZPNotificationTag> note;
  SafeNew(note);
  CCountedObjectPtr side(note);
  CSerAtom storage;
  EXPECT_EQ(ThrownCode([&] {
              ZPTag::GetCountedSerializationEntryForAtom().writer(storage, note.Get(), &side);
            }),
            static_cast<int32_t>(kSerWrongSerialization));
  EXPECT_EQ(side, nullptr);
  CSerAtomPlainBuffer plain;
  EXPECT_EQ(ThrownCode([&] {
              ZPNotificationTag::GetCountedSerializationEntryForPlainBuffer().writer(plain, Fixtures().at("t_empty").Get(),
                                                                                  nullptr);
            }),
            static_cast<int32_t>(kSerWrongSerialization));
  // A companion object is refused by the readers.
  const Bytes atom = Serialized(Fixtures().at("t_empty").Get());
  CCountedObjectPtr out;
  EXPECT_EQ(ThrownCode([&] { ZPTag::GetCountedDeserializationEntry().reader(out, CSerAtomRef(atom.data()), &side); }),
            0);
  side = note;
  EXPECT_EQ(ThrownCode([&] { ZPTag::GetCountedDeserializationEntry().reader(out, CSerAtomRef(atom.data()), &side); }),
            static_cast<int32_t>(kResultFail));
}

TEST(StreamTagHelpers, AnswerForPTSTagsOnly) {
  CCountedPtr<ZPNotificationTag> made;
  SafeNew(made, int32_t{1}, int64_t{0}, 0.0, 0.0, "x", "y");
  const CCountedPtr<CBitstreamTag> note(made);
  CTimeValue pts(int64_t{11}), dts(int64_t{12});
  EXPECT_EQ(ZPGetTagSeed(note), -1);
  EXPECT_EQ(ZPGetTagPosition(note), 0);
  EXPECT_FALSE(ZPGetTagTimes(note, &pts, &dts));
  EXPECT_EQ(pts.whole, 11);
  EXPECT_EQ(dts.whole, 12);
  EXPECT_FALSE(ZPModifyTagPosition(note, 1, 6));
  ZPMarkTagSynthesized(note);

  const CCountedPtr<CBitstreamTag> tag(PlainTag(FieldsB()));
  EXPECT_EQ(ZPGetTagSeed(tag), -4);
  EXPECT_EQ(ZPGetTagPosition(tag), -2);
  EXPECT_TRUE(ZPGetTagTimes(tag, &pts, nullptr));
  EXPECT_EQ(pts.whole, 123456789);
  ToPTSTag(tag)->SetPosition(7);
  EXPECT_TRUE(ZPModifyTagPosition(tag, 1, 6));
  EXPECT_EQ(ZPGetTagPosition(tag), 1);
  ZPMarkTagSynthesized(tag);
  const CCountedPtr<CBitstreamTagPTS> marked = ToPTSTag(tag);
  EXPECT_TRUE(marked->IsSynthesized());
  EXPECT_TRUE(marked->IsCreationTimeWithheld());
  EXPECT_TRUE(marked->IsFinal());
  int32_t created = 0;
  EXPECT_FALSE(marked->GetCreationTime(created));
}

TEST(StreamTagHelpers, MakePTSTagRecordsSampleTaken) {
  CCountedPtr<FixedTimeBase> fixed;
  SafeNew(fixed, int64_t{555});
  const CCountedPtr<CBitstreamTimeBase> base(fixed);
  CCountedPtr<CBitstreamTagPTS> tag;
  ASSERT_EQ(ZPMakePTSTag(tag, 1000, int64_t{-7}, base, int64_t{20}, 9, int64_t{-3}, 4), 0);
  EXPECT_EQ(tag->GetPTS(), -1);
  EXPECT_EQ(tag->GetDTS(), 20);
  EXPECT_EQ(tag->GetQTS(), -1);
  EXPECT_EQ(tag->GetSeed(), 9);
  EXPECT_EQ(tag->GetPosition(), 4);
  EXPECT_EQ(tag->GetScale(), 1000);
  EXPECT_EQ(tag->GetTracker().GetElement(kTagEventSampleTaken), 555.0);
}

TEST(NotificationTag, CodeNames) {
  EXPECT_STREQ(ZPGetNotificationCodeName(0x100), "sncDisconnectUnknown");
  EXPECT_STREQ(ZPGetNotificationCodeName(0x207), "sncPerformanceLatencyDecreased");
  EXPECT_STREQ(ZPGetNotificationCodeName(0x502), "sncUserMessageGenericServerOnly");
  EXPECT_STREQ(ZPGetNotificationCodeName(0x600), "sncDebuggingLogLine");
  EXPECT_STREQ(ZPGetNotificationCodeName(0x70A), "sncConnectionAttemptEndedWithSuccess");
  for (const int32_t code : {0, 0x104, 0x208, 0x70B, 4000, -1}) {
    EXPECT_STREQ(ZPGetNotificationCodeName(code), "<unknown>") << code;
  }
}

TEST(NotificationTag, ConstructorsAgreeAndPar3Counts) {
  CCountedPtr<ZPNotificationTag> a, b, c;
  const CStringBuilder par3("p");
  SafeNew(a, int32_t{0x203}, "m", int64_t{1}, 2.0, 3.0, &par3);
  SafeNew(b, int32_t{0x203}, int64_t{1}, 2.0, 3.0, "m", "p");
  SafeNew(c, int32_t{0x203}, int64_t{1}, 2.0, 3.0, "m", "q");
  EXPECT_EQ(Serialized(a.Get()), Serialized(b.Get()));
  EXPECT_EQ(DigestOf(a.Get()), DigestOf(b.Get()));
  EXPECT_NE(DigestOf(a.Get()), DigestOf(c.Get()));
}

TEST(TagRegistration, EntriesAreRegisteredUnderTheirNames) {
  ZPRegisterTagClasses();
  const CCountedSerialization* tag = FindCountedSerializationByTypeName("ZPTag");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag, &ZPTag::GetCountedDeserializationEntry());
  EXPECT_EQ(tag->customCode, MakeAtomCode("zpTg"));
  const CCountedSerialization* note = FindCountedSerializationByTypeName("ZPNotificationTag");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->customCode, MakeAtomCode("zpNT"));
  EXPECT_STREQ(ZPNotificationTag::GetCountedSerializationEntryForExt8Buffer().className, "ZPNotificationTag");
}

template <int32_t... N>
std::vector<CCountedSerialization*> TagClassTails(std::integer_sequence<int32_t, N...>) {
  return {&ZPRegisterTagClassesTail<N + 1>()...};
}

TEST(StreamTag, EveryChainedRegistrationAnswersTheTagReader) {
  for (CCountedSerialization* entry :
       TagClassTails(std::make_integer_sequence<int32_t, kZPTagClassSteps>())) {
    ASSERT_EQ(entry, &ZPTag::GetCountedDeserializationEntry());
    EXPECT_STREQ(entry->className, "ZPTag");
  }
  EXPECT_NE(FindCountedSerializationByTypeName("ZPNotificationTag"), nullptr);
}

}  // namespace
