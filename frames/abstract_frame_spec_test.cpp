/*
 * Tests CAbstractFrameSpec through its public interface, mostly with tables whose rows name the
 * rule they check. Fake adapters stand in for the CPU and two GPUs, and PictureTraits builds
 * layouts from a format and a size. Expected results come either from literals or from the helpers
 * the spec itself delegates to, such as CompareAdapterIDs and AppendImageTraitsChanges, so that
 * those tests pin the delegation and not the helpers' own details. Two fixed digests also tie
 * UpdateHash to an exact byte sequence.
 */
#include "frames/abstract_frame_spec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "frames/testing/fake_adapter_id.h"
#include "media/media_trait_names.h"
#include "media/testing/picture_traits.h"

namespace {

using Spec = CAbstractFrameSpec;

// Also used for failure messages, where it shows both the actual and the expected spec.
std::string Text(const Spec& spec) {
  CStringBuilder text;
  spec.Print(text);
  return text.GetText();
}

// Starts from a fresh hash on each call, so the result depends on this one spec alone; it is the
// digest as 32 upper-case hex digits.
std::string Digest(const Spec& spec) {
  CMD5Hash hash;
  spec.UpdateHash(hash);
  CStringBuilder text;
  text << hash;
  return text.GetText();
}

// Two GPUs and the CPU, as the frame-library statics would know them.
class FrameSpecTest : public testing::Test {
 protected:
  // googletest builds a new fixture for every test, so reference counts do not carry over from one
  // test to the next. The last argument marks this adapter as the CPU; the two GPUs leave it at
  // its default.
  CAbstractAdapterIDPtr mCPU = new CFakeAdapterID(kGPUManufacturerCPU, "CPU", 1, true);
  CAbstractAdapterIDPtr mGPU = new CFakeAdapterID(kGPUManufacturerNVIDIA, "RTX 3080", 2);
  CAbstractAdapterIDPtr mOtherGPU = new CFakeAdapterID(kGPUManufacturerIntel, "UHD 630", 3);
};

// Uses modes with bits above the low four, because those would spill into the traits flag if the
// constructors stored them unmasked.
TEST_F(FrameSpecTest, ConstructionKeepsTheMapModeTo4BitsAndMarksTraits) {
  // 17 is 0x11: the low four bits give 1, which is Read, and the dropped bit 0x10 is exactly
  // kTraitsPresentFlag.
  const Spec plain(kFrameTypeMemoryBuffer, mCPU, CAbstractFrameMapMode(17), kFrameSubtypeDefault);
  EXPECT_EQ(plain.GetFrameType(), kFrameTypeMemoryBuffer);
  EXPECT_EQ(plain.GetSubtype(), kFrameSubtypeDefault);
  EXPECT_EQ(plain.GetAdapterID().Get(), mCPU.Get());
  EXPECT_EQ(plain.GetMapMode(), kMapModeRead);
  EXPECT_FALSE(plain.HasTraits());
  // GetTraits may be called without traits present; it then returns default values.
  EXPECT_EQ(Spec::CompareImageTraits(plain.GetTraits(), CImageTraits()), 0);

  // Here the flag must be set and the mode must still come back as 15, so neither half of the word
  // disturbs the other.
  const Spec withTraits(kFrameTypeDirect3D11, mGPU, PictureTraits(kFormatYUV420P, 1920, 1080), CAbstractFrameMapMode(0x1F));
  EXPECT_TRUE(withTraits.HasTraits());
  EXPECT_EQ(withTraits.GetMapMode(), CAbstractFrameMapMode(15));
  EXPECT_EQ(withTraits.GetTraits().GetWidth(), 1920);
  EXPECT_EQ(withTraits.GetSubtype(), kFrameSubtypeAny);

  // The default arguments leave every part unset, which is what makes an empty spec a wildcard in
  // Matches and a blank target for MergeFrom.
  const Spec empty;
  EXPECT_EQ(empty.GetFrameType(), kFrameTypeAny);
  EXPECT_EQ(empty.GetAdapterID().Get(), nullptr);
  EXPECT_EQ(empty.GetMapMode(), kMapModeAny);
}

// Counts references after each step, since a leaked or doubly released one would not show in the
// specs' values.
TEST_F(FrameSpecTest, CopiesAndMovesOwnOneAdapterReferenceEach) {
  // The fixture's own pointer is already counted here, so the steps below are measured relative to
  // it.
  const int32_t base = mGPU->GetReferenceCount();
  {
    Spec a(kFrameTypeCuda, mGPU);
    EXPECT_EQ(mGPU->GetReferenceCount(), base + 1);
    Spec b(a);
    EXPECT_EQ(mGPU->GetReferenceCount(), base + 2);
    // The count stays at base + 2 because the reference passes from b to c; b must end up with a
    // null adapter.
    Spec c(std::move(b));
    EXPECT_EQ(mGPU->GetReferenceCount(), base + 2);
    EXPECT_EQ(b.GetAdapterID().Get(), nullptr);
    Spec d(kFrameTypeCuda, mOtherGPU);
    // d lets go of the other GPU and adds a reference to this one, making three holders: a, c and
    // d.
    d = c;
    EXPECT_EQ(mGPU->GetReferenceCount(), base + 3);
    // d drops the reference it got from c's value and takes over the one a held, leaving c and d
    // as the two holders.
    d = std::move(a);
    EXPECT_EQ(mGPU->GetReferenceCount(), base + 2);
    EXPECT_EQ(a.GetAdapterID().Get(), nullptr);
    // Assigning through a reference makes it a true self-assignment; releasing the old adapter
    // before adding the new reference could lose it.
    const auto& self = d;
    d = self;  // self-assignment keeps the reference
    EXPECT_EQ(mGPU->GetReferenceCount(), base + 2);
    EXPECT_EQ(d.GetAdapterID().Get(), mGPU.Get());
  }
  // With all specs out of scope, the count must be back where it began.
  EXPECT_EQ(mGPU->GetReferenceCount(), base);
}

// Rows come in pairs where possible: the same parts once agreeing or unset, and once in conflict.
TEST_F(FrameSpecTest, MatchesComparesOnlyThePartsSetOnBothSides) {
  // A size of 0 by 0 stands for an unset size, which the default rules let match 1920 by 1080.
  const CImageTraits hd = PictureTraits(kFormatYUV420P, 1920, 1080), sd = PictureTraits(kFormatYUV420P, 640, 480), anySize = PictureTraits(kFormatYUV420P, 0, 0);
  // Each row is checked in one direction only, a.Matches(b). That matters for the Abstract rows:
  // Cuda against Abstract matches with the flag, Abstract against Cuda does not.
  const struct {
    const char* what;
    Spec a;
    Spec b;
    bool abstractMatchesAll;
    bool expected;
  } cases[] = {
      {"any type matches any subtype", Spec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeD3D9Software),
       Spec(kFrameTypeDirect3D11, nullptr, kMapModeAny, kFrameSubtypeD3D11VideoDecoder), false, true},
      {"other unset type", Spec(kFrameTypeCuda, nullptr, kMapModeAny, kFrameSubtypeDefault),
       Spec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeCudaD3D9Aliased), false, true},
      {"subtypes differ", Spec(kFrameTypeDirect3D11, nullptr, kMapModeAny, kFrameSubtypeDefault),
       Spec(kFrameTypeDirect3D11, nullptr, kMapModeAny, kFrameSubtypeD3D11VideoDecoder), false, false},
      {"unset subtype", Spec(kFrameTypeDirect3D11, nullptr, kMapModeAny, kFrameSubtypeDefault),
       Spec(kFrameTypeDirect3D11), false, true},
      {"types differ", Spec(kFrameTypeDirect3D11), Spec(kFrameTypeDirect3D9), false, false},
      {"abstract matches all", Spec(kFrameTypeCuda, nullptr, kMapModeAny, kFrameSubtypeDefault),
       Spec(kFrameTypeAbstract, nullptr, kMapModeAny, kFrameSubtypeInvalid), true, true},
      {"abstract without the flag", Spec(kFrameTypeCuda), Spec(kFrameTypeAbstract), false, false},
      {"the flag looks at the other spec only", Spec(kFrameTypeAbstract), Spec(kFrameTypeCuda), true, false},
      {"same adapter", Spec(kFrameTypeCuda, mGPU), Spec(kFrameTypeCuda, mGPU), false, true},
      {"other adapter", Spec(kFrameTypeCuda, mGPU), Spec(kFrameTypeCuda, mOtherGPU), false, false},
      {"abstract still needs the adapter", Spec(kFrameTypeCuda, mGPU), Spec(kFrameTypeAbstract, mOtherGPU), true,
       false},
      {"unset adapter", Spec(kFrameTypeCuda), Spec(kFrameTypeCuda, mGPU), false, true},
      {"read and any mode", Spec(kFrameTypeAny, nullptr, kMapModeRead), Spec(), false, true},
      {"read and read-write", Spec(kFrameTypeAny, nullptr, kMapModeRead),
       Spec(kFrameTypeAny, nullptr, kMapModeReadWrite), false, false},
      {"traits on one side only", Spec(kFrameTypeAny, nullptr, hd), Spec(), false, true},
      {"traits of another size", Spec(kFrameTypeAny, nullptr, hd), Spec(kFrameTypeAny, nullptr, sd), false, false},
      {"traits of unset size", Spec(kFrameTypeAny, nullptr, hd), Spec(kFrameTypeAny, nullptr, anySize), false,
       true},
  };
  // The rules argument is left out, so the whole table runs under the default match rules.
  for (const auto& c : cases) EXPECT_EQ(c.a.Matches(c.b, c.abstractMatchesAll), c.expected) << c.what;

  // The rules reach the traits unchanged.
  CImageTraitsMatchRules exact;
  // This pair matched in the last row of the table. Demanding equal sizes turns the result to
  // false, which can happen only if Matches hands the rules on.
  exact.mSizeRule = MatchEqual;
  EXPECT_FALSE(Spec(kFrameTypeAny, nullptr, hd).Matches(Spec(kFrameTypeAny, nullptr, anySize), false, exact));
}

// Every row runs one operation on a copy of start and compares the outcome with a complete
// expected spec, so a part changed by mistake fails as surely as one left out.
TEST_F(FrameSpecTest, OverrideAndMergeFillTheParts) {
  // The third layout has neither format nor size, so completing it from another has gaps to fill,
  // while the 640 by 480 one already has its own size to defend.
  const CImageTraits hd = PictureTraits(kFormatYUV420P, 1920, 1080), sd = PictureTraits(kFormatYUV420P, 640, 480), unsized = PictureTraits(kFormatAny, 0, 0);
  // The traits are laid over or completed by the picture-traits rules.
  const auto Laid = [](CImageTraits traits, const CImageTraits& other, bool override) {
    if (override)
      traits.OverrideLayoutFrom(other);
    else
      traits.CompleteLayoutFrom(other);
    return traits;
  };
  // Checks the helper before the table relies on it. If completing or overriding left the traits
  // untouched, the rows built with Laid could agree with a spec that did nothing. ASSERT ends the
  // test at once in that case.
  ASSERT_EQ(Laid(unsized, hd, false).GetWidth(), 1920);
  ASSERT_EQ(Laid(sd, hd, false).GetWidth(), 640);
  ASSERT_EQ(Laid(sd, hd, true).GetWidth(), 1920);
  // Has type, subtype, adapter and map mode set but no traits, so one spec can exercise all the
  // other parts in both operations.
  const Spec d3dDecoder(kFrameTypeDirect3D11, mGPU, kMapModeRead, kFrameSubtypeD3D11VideoDecoder);
  enum Op { kOverride, kMerge };
  // Among the merge rows, the adapter cases turn on the type after merging. MemoryBuffer with a
  // GPU adapter yields MemoryBuffer without one, while a spec already of type MemoryBuffer takes
  // the CPU adapter even from a Cuda spec.
  const struct {
    const char* what;
    Op op;
    Spec start;
    Spec other;
    Spec expected;
  } cases[] = {
      {"override takes every set part", kOverride, Spec(kFrameTypeCuda, mOtherGPU, kMapModeWrite), d3dDecoder,
       d3dDecoder},
      {"override keeps the subtype when the other type is unset", kOverride,
       Spec(kFrameTypeCuda, nullptr, kMapModeAny, kFrameSubtypeCudaHostMapAliased),
       Spec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault),
       Spec(kFrameTypeCuda, nullptr, kMapModeAny, kFrameSubtypeCudaHostMapAliased)},
      {"override takes an unset subtype with the type", kOverride,
       Spec(kFrameTypeCuda, nullptr, kMapModeAny, kFrameSubtypeDefault), Spec(kFrameTypeDirect3D9),
       Spec(kFrameTypeDirect3D9)},
      {"override keeps what the other leaves unset", kOverride, d3dDecoder, Spec(), d3dDecoder},
      {"override copies traits into a spec without", kOverride, Spec(kFrameTypeCuda),
       Spec(kFrameTypeAny, nullptr, hd), Spec(kFrameTypeCuda, nullptr, hd)},
      {"override lays the other traits over these", kOverride, Spec(kFrameTypeAny, nullptr, sd),
       Spec(kFrameTypeAny, nullptr, hd), Spec(kFrameTypeAny, nullptr, Laid(sd, hd, true))},

      {"merge into an empty spec takes every part", kMerge, Spec(), d3dDecoder, d3dDecoder},
      {"merge keeps its own type and unset subtype", kMerge, Spec(kFrameTypeDirect3D11), d3dDecoder,
       Spec(kFrameTypeDirect3D11, mGPU, kMapModeRead)},
      {"merge keeps set parts", kMerge, Spec(kFrameTypeCuda, mOtherGPU, kMapModeWrite), d3dDecoder,
       Spec(kFrameTypeCuda, mOtherGPU, kMapModeWrite)},
      {"memory takes no GPU adapter", kMerge, Spec(), Spec(kFrameTypeMemoryBuffer, mGPU),
       Spec(kFrameTypeMemoryBuffer)},
      {"memory takes the CPU adapter", kMerge, Spec(), Spec(kFrameTypeMemoryBuffer, mCPU),
       Spec(kFrameTypeMemoryBuffer, mCPU)},
      {"a GPU type takes no CPU adapter", kMerge, Spec(), Spec(kFrameTypeDirect3D11, mCPU),
       Spec(kFrameTypeDirect3D11)},
      {"QXAV default lives in memory", kMerge, Spec(),
       Spec(kFrameTypeQXAV, mCPU, kMapModeAny, kFrameSubtypeDefault),
       Spec(kFrameTypeQXAV, mCPU, kMapModeAny, kFrameSubtypeDefault)},
      {"QXAV over Direct3D 11 takes no CPU adapter", kMerge, Spec(),
       Spec(kFrameTypeQXAV, mCPU, kMapModeAny, kFrameSubtypeQXAVD3D11),
       Spec(kFrameTypeQXAV, nullptr, kMapModeAny, kFrameSubtypeQXAVD3D11)},
      {"the adapter fits this spec's own type", kMerge, Spec(kFrameTypeMemoryBuffer), Spec(kFrameTypeCuda, mCPU),
       Spec(kFrameTypeMemoryBuffer, mCPU)},
      {"merge copies traits into a spec without", kMerge, Spec(kFrameTypeCuda), Spec(kFrameTypeAny, nullptr, hd),
       Spec(kFrameTypeCuda, nullptr, hd)},
      {"merge fills unset traits parts only", kMerge, Spec(kFrameTypeAny, nullptr, unsized),
       Spec(kFrameTypeAny, nullptr, hd), Spec(kFrameTypeAny, nullptr, Laid(unsized, hd, false))},
      {"merge keeps set traits parts", kMerge, Spec(kFrameTypeAny, nullptr, sd), Spec(kFrameTypeAny, nullptr, hd),
       Spec(kFrameTypeAny, nullptr, Laid(sd, hd, false))},
  };
  // Both operations change the spec in place, so each works on a copy and the constant table stays
  // as written.
  for (const auto& c : cases) {
    Spec spec = c.start;
    if (c.op == kOverride)
      spec.OverrideFrom(c.other);
    else
      spec.MergeFrom(c.other);
    // Compare covers all parts at once; the printed specs in the message show which one is off.
    EXPECT_EQ(Spec::Compare(spec, c.expected), 0) << c.what << ": " << Text(spec) << " vs " << Text(c.expected);
    // Beyond being equal in the order, the adapter must be the very object the row names, or null
    // where none may be taken.
    EXPECT_EQ(spec.GetAdapterID().Get(), c.expected.GetAdapterID().Get()) << c.what;
  }
}

// The list is arranged so that a higher-ranked part beats lower ones. Large traits without an
// adapter sort before an adapter without traits, and any adapter without a subtype sorts before
// subtype Default without an adapter.
TEST_F(FrameSpecTest, CompareIsATotalOrderInFieldPriority) {
  // Ascending: every spec orders after all before it.
  const std::vector<Spec> ascending = {
      Spec(),
      Spec(kFrameTypeAny, nullptr, kMapModeRead),
      Spec(kFrameTypeAny, nullptr, PictureTraits(kFormatYUV420P, 0, 0)),
      Spec(kFrameTypeAny, nullptr, PictureTraits(kFormatYUV420P, 640, 480), kMapModeAny),
      Spec(kFrameTypeAny, nullptr, PictureTraits(kFormatYUV420P, 640, 480), kMapModeWrite),
      Spec(kFrameTypeAny, nullptr, PictureTraits(kFormatYUV420P, 1920, 1080)),
      Spec(kFrameTypeAny, mGPU),
      Spec(kFrameTypeAny, mGPU, PictureTraits(kFormatYUV420P, 640, 480)),
      Spec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault),
      Spec(kFrameTypeAbstract, mGPU, PictureTraits(kFormatYUV420P, 1920, 1080), kMapModeTarget),
      Spec(kFrameTypeMemoryBuffer),
      Spec(kFrameTypeMemoryBuffer, nullptr, kMapModeAny, kFrameSubtypeDefault),
      Spec(kFrameTypeInvalid),
  };
  // Compares all 13 by 13 pairs, not just neighbours, so both antisymmetry and transitivity are
  // checked over the list.
  for (size_t i = 0; i < ascending.size(); ++i) {
    EXPECT_EQ(Spec::Compare(ascending[i], ascending[i]), 0);
    for (size_t j = 0; j < ascending.size(); ++j) {
      // The position in the list is the expected order. The exact values -1 and 1 are required,
      // not merely the sign.
      const int32_t expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(Spec::Compare(ascending[i], ascending[j]), expected) << i << " vs " << j;
    }
  }
  // Equal values in different objects, and the adapter order.
  EXPECT_TRUE(Spec(kFrameTypeCuda, mGPU, PictureTraits(kFormatYUV420P, 64, 64)) == Spec(kFrameTypeCuda, mGPU, PictureTraits(kFormatYUV420P, 64, 64)));
  EXPECT_TRUE(Spec(kFrameTypeCuda, mGPU) != Spec(kFrameTypeCuda, mOtherGPU));
  // Expects whatever CompareAdapterIDs returns rather than a fixed sign, so the test holds however
  // the adapters themselves are ordered.
  EXPECT_EQ(Spec::Compare(Spec(kFrameTypeCuda, mGPU), Spec(kFrameTypeCuda, mOtherGPU)),
            CompareAdapterIDs(mGPU, mOtherGPU));
}

// Needs no adapters, hence the plain TEST without the fixture.
TEST(FrameSpecTraits, CompareImageTraitsFollowsTheRecordOrder) {
  // Takes default traits and applies one change, so a row differs from base in a single field and
  // no other field can hide a missing comparison.
  const auto with = [](auto change) {
    CImageTraits traits;
    change(traits);
    return traits;
  };
  const CImageTraits base;
  // The two unsigned rows use values with the top bit set: 0xF0000000 read as a signed number
  // would be negative and sort before base instead of after it. The alignment row sets height bits
  // 5, which land in the upper half of the alignment word.
  const struct {
    const char* what;
    CImageTraits larger;
  } cases[] = {
      {"overscan", with([](CImageTraits& t) { t.mOverscan.bottom = 2; })},
      {"forced width", with([](CImageTraits& t) { t.mForcedAllocWidth = 1; })},
      {"colour spec unsigned", with([](CImageTraits& t) { t.mColorSpec.mSpec = 0xF0000000u; })},
      {"geometry", with([](CImageTraits& t) { t.SetGeometry(kGeometryHalfHeight); })},
      {"deinterlace HD", with([](CImageTraits& t) { t.mDeinterlaceModes.mHighDefinitionMode = 3; })},
      {"pixel aspect ratio", with([](CImageTraits& t) { t.mPixelAspectRatio = 1.5; })},
      {"format unsigned", with([](CImageTraits& t) { t.mFormat.mFormat = int32_t(0x80000001u); })},
      {"plane order", with([](CImageTraits& t) { t.mFormat.mPlaneOrder = 0x132; })},
      {"width", with([](CImageTraits& t) { t.mWidth = 2; })},
      {"flags", with([](CImageTraits& t) { t.mFlags |= 4; })},
      {"alignment", with([](CImageTraits& t) { t.mHeightAlignBits = 5; })},
      {"plane height", with([](CImageTraits& t) { t.mPlaneAllocHeight[3] = 1; })},
  };
  // Swapping the sides must flip the result, which also rules out a field compared with itself.
  for (const auto& c : cases) {
    EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(base, c.larger), -1) << c.what;
    EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(c.larger, base), 1) << c.what;
  }
  // The earlier field decides; signed fields order negative values first.
  CImageTraits wide = with([](CImageTraits& t) { t.mWidth = 4000; });
  // Forced height ranks before width, and -1 must sort below the default; read as unsigned it
  // would be the largest value and give 1.
  CImageTraits flipped = with([](CImageTraits& t) { t.mForcedAllocHeight = -1; });
  EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(flipped, wide), -1);
  // An unordered pair of doubles is a difference both ways.
  CImageTraits nan = with([](CImageTraits& t) { t.mPixelAspectRatio = std::nan(""); });
  // NaN is neither equal to nor smaller than the default ratio, so CompareDoubles gives 1 here and
  // again with the sides swapped.
  EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(nan, base), 1);
  EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(base, nan), 1);
  // Equal only because both arguments are the same object, which CompareImageTraits recognises by
  // address before looking at any field.
  EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(nan, nan), 0);
}

// The rows go from a few set parts, to none, to values outside the enumerations, to every part at
// once.
TEST_F(FrameSpecTest, PrintNamesTheSetParts) {
  // The adapter and traits texts are produced by their own printers, so this test fixes only the
  // clause names, their order and the spacing.
  CStringBuilder gpu;
  mGPU->Print(gpu);
  CStringBuilder traits;
  traits << PictureTraits(kFormatYUV420P, 1920, 1080);
  const struct {
    Spec spec;
    std::string expected;
  } cases[] = {
      {Spec(kFrameTypeMemoryBuffer, nullptr, kMapModeRead, kFrameSubtypeDefault),
       "[Type:MemoryBuffer Subtype:Default MapMode:Read]"},
      {Spec(), "[Type:<AnyType> Subtype:<AnySubtype>]"},
      {Spec(CAbstractFrameType(42), nullptr, kMapModeAny, CAbstractFrameSubtype(22)),
       "[Type:<Unknown> Subtype:<Unknown>]"},
      {Spec(kFrameTypeDirect3D11, mGPU, PictureTraits(kFormatYUV420P, 1920, 1080), kMapModeTarget, kFrameSubtypeD3D11VideoDecoder),
       std::string("[Type:Direct3D11 Subtype:D3D11VideoDecoder AdapterID:") + gpu.GetText() +
           " Traits:" + traits.GetText() + " MapMode:Target]"},
  };
  // Type and subtype appear even when unset, as <AnyType> and <AnySubtype>; the other clauses
  // vanish entirely.
  for (const auto& c : cases) EXPECT_EQ(Text(c.spec), c.expected);
}

// Covers both directions of a missing adapter, written as Null, and the order of the clauses when
// several parts change together.
TEST_F(FrameSpecTest, PrintDifferencesShowsOldAndNewOfEachChangedPart) {
  CImageTraits hd = PictureTraits(kFormatYUV420P, 1920, 1080);
  // The expected picture text is made by the same function PrintDifferences calls, with the older
  // traits first as there.
  CStringBuilder sizeChange;
  AppendImageTraitsChanges(sizeChange, PictureTraits(kFormatYUV420P, 640, 480), hd);
  const struct {
    Spec before;
    Spec after;
    std::string expected;
  } cases[] = {
      {Spec(kFrameTypeCuda, mGPU, kMapModeRead), Spec(kFrameTypeCuda, mGPU, kMapModeRead), ""},
      {Spec(kFrameTypeMemoryBuffer, mCPU, kMapModeRead, kFrameSubtypeDefault),
       Spec(kFrameTypeDirect3D11, mGPU, kMapModeWrite, kFrameSubtypeD3D11VideoDecoder),
       ", Type: MemoryBuffer -> Direct3D11, Subtype: Default -> D3D11VideoDecoder, Adapter: CPU -> RTX 3080"
       ", MapMode: Read -> Write"},
      {Spec(kFrameTypeCuda), Spec(kFrameTypeCuda, mOtherGPU), ", Adapter: Null -> UHD 630"},
      {Spec(kFrameTypeCuda, mGPU), Spec(kFrameTypeCuda), ", Adapter: RTX 3080 -> Null"},
      {Spec(kFrameTypeAny, nullptr, PictureTraits(kFormatYUV420P, 640, 480)), Spec(kFrameTypeAny, nullptr, hd), sizeChange.GetText()},
      // Default traits added: nothing of the picture changed.
      {Spec(), Spec(kFrameTypeAny, nullptr, CImageTraits()), ""},
  };
  // A fresh builder for each row, since PrintDifferences appends to whatever the text already
  // holds.
  for (const auto& c : cases) {
    CStringBuilder text;
    c.before.PrintDifferences(text, c.after);
    EXPECT_EQ(std::string(text.GetText()), c.expected);
  }
  // Without this, the size row could pass by comparing one empty text with another.
  EXPECT_FALSE(sizeChange.IsEmpty());
}

// Checks fixed digests first, then that a change in any part alters the digest, then that equal
// adapters in different objects do not.
TEST_F(FrameSpecTest, HashIsStableAndCoversEveryPart) {
  // Independent digests (python3 hashlib over the fed bytes): a spec without
  // traits and adapter, and one with traits.
  EXPECT_EQ(Digest(Spec(kFrameTypeMemoryBuffer, nullptr, kMapModeRead, kFrameSubtypeDefault)),
            "8FC250B7976A43CFF0E03907DD34236A");
  // Any change to the order, width or number of the fields fed for the traits shows up here, even
  // one that would keep different specs apart.
  EXPECT_EQ(Digest(Spec(kFrameTypeDirect3D11, nullptr, PictureTraits(kFormatYUV420P, 1920, 1080), kMapModeReadWrite,
                        kFrameSubtypeDefault)),
            "3CBECF7C17F92D42CCC1416584E1F1C4");

  // Every part is set, so each variant below can change or remove exactly one of them.
  const Spec base(kFrameTypeCuda, mGPU, PictureTraits(kFormatYUV420P, 1280, 720), kMapModeRead, kFrameSubtypeDefault);
  const Spec copy = base;
  EXPECT_EQ(Digest(base), Digest(copy));
  // Hashing the same object twice must give the same result, so producing a digest may not alter
  // the spec or its adapter.
  EXPECT_EQ(Digest(base), Digest(base));

  // In order: type, subtype, another adapter, no adapter, height by one line, format, map mode,
  // and no traits. A part left out of UpdateHash would make its variant collide with base.
  const std::vector<Spec> variants = {
      Spec(kFrameTypeDirect3D9, mGPU, PictureTraits(kFormatYUV420P, 1280, 720), kMapModeRead, kFrameSubtypeDefault),
      Spec(kFrameTypeCuda, mGPU, PictureTraits(kFormatYUV420P, 1280, 720), kMapModeRead, kFrameSubtypeCudaD3D11Aliased),
      Spec(kFrameTypeCuda, mOtherGPU, PictureTraits(kFormatYUV420P, 1280, 720), kMapModeRead, kFrameSubtypeDefault),
      Spec(kFrameTypeCuda, nullptr, PictureTraits(kFormatYUV420P, 1280, 720), kMapModeRead, kFrameSubtypeDefault),
      Spec(kFrameTypeCuda, mGPU, PictureTraits(kFormatYUV420P, 1280, 721), kMapModeRead, kFrameSubtypeDefault),
      Spec(kFrameTypeCuda, mGPU, PictureTraits(kFormatRGB24, 1280, 720), kMapModeRead, kFrameSubtypeDefault),
      Spec(kFrameTypeCuda, mGPU, PictureTraits(kFormatYUV420P, 1280, 720), kMapModeWrite, kFrameSubtypeDefault),
      Spec(kFrameTypeCuda, mGPU, kMapModeRead, kFrameSubtypeDefault),
  };
  // The index in the message identifies the part that failed to reach the digest.
  for (size_t i = 0; i < variants.size(); ++i) EXPECT_NE(Digest(variants[i]), Digest(base)) << i;
  // The adapter part is the adapter's identity, not the object: another
  // object for the same adapter (as one read back from a peer) hashes alike.
  const CAbstractAdapterIDPtr sameGPU = new CFakeAdapterID(kGPUManufacturerNVIDIA, "RTX 3080", 2);
  // Only the adapter object differs from base, built from the same maker, name and number as the
  // fixture's first GPU.
  EXPECT_EQ(Digest(Spec(kFrameTypeCuda, sameGPU, PictureTraits(kFormatYUV420P, 1280, 720), kMapModeRead, kFrameSubtypeDefault)),
            Digest(base));
  // Default traits present differ from no traits by the flags word.
  EXPECT_NE(Digest(Spec(kFrameTypeCuda, nullptr, CImageTraits())), Digest(Spec(kFrameTypeCuda)));
}

}  // namespace
