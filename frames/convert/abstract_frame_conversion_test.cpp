/*
 * Checks the conversion request as a value: how its source half, destination half, transform and
 * time-out are printed, ordered, matched, merged, completed from frames and hashed into a key.
 * Small helpers turn a value or a key into text so that tables can compare it. One group of tests
 * contrasts three notions of sameness, Compare, the key and HasSameHashInput, which do not agree
 * on every field. The fixture at the end repeats the main operations for requests that hold
 * references to stores.
 */
#include "frames/convert/abstract_frame_conversion.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include "atoms/testing/atom_vectors.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame_device.h"
#include "frames/abstract_frame_store.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/testing/fake_adapter_id.h"

namespace {

using Conversion = CAbstractFrameConversion;
using Source = CAbstractFrameConversionSource;
using Dest = CAbstractFrameConversionDest;
using Spec = CAbstractFrameSpec;

// Works for the source half, the destination half and the whole conversion alike, since each has a
// Print that takes a string builder.
template <class T>
std::string ConversionText(const T& value) {
  CStringBuilder text;
  value.Print(text);
  return text.GetText();
}

std::string ConversionDigest(const CMD5Hash& hash) {
  uint64_t high = 0, low = 0;
  hash.GetHashHalves(high, low);
  // Two halves of 16 hex digits each and the closing null character. The zero padding keeps a half
  // with leading zeros at full width, so the text lines up with the stored vectors.
  char text[33];
  std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, high, low);
  return text;
}

std::string KeyOf(const Conversion& conversion) { return ConversionDigest(CAbstractFrameConversionKey(conversion)); }

// Sets the visible size and the format only; the plane sizes stay at their defaults unless a test
// fills them in.
CImageTraits ConversionPicture(int32_t width, int32_t height, int32_t format) {
  CImageTraits traits;
  traits.mFormat = CImageFormat(format);
  traits.mWidth = width;
  traits.mHeight = height;
  return traits;
}

// The map modes differ on purpose: Read shows up in the printed text and can be passed on to a
// destination, while Any is left out of the text and counts as not set.
const Spec kMemoryRead(kFrameTypeMemoryBuffer, nullptr, kMapModeRead, kFrameSubtypeDefault);
const Spec kD3D11Spec(kFrameTypeDirect3D11, nullptr, kMapModeAny, kFrameSubtypeDefault);

TEST(ConversionKindNames, TablesAndFallback) {
  // Both name tables share the rows because both kinds run from 0 to 3. The value 4 lies just past
  // the end and -1 below the start, so the lookup has to check both bounds.
  const struct {
    int32_t kind;
    const char* alias;
    const char* op;
  } cases[] = {
      {0, "<NoAliasing>", "<NoOp>"},           {1, "Alias", "Assign"},        {2, "Blit", "Construct"},
      {3, "AliasOrBlit", "AssignOrConstruct"}, {4, "<Unknown>", "<Unknown>"}, {-1, "<Unknown>", "<Unknown>"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(GetAliasKindName(c.kind), c.alias) << c.kind;
    EXPECT_STREQ(GetOpKindName(c.kind), c.op) << c.kind;
  }
}

TEST(ConversionPrint, HalvesAndWholeConversions) {
  CImageConversionPars rotate;
  rotate.mRotation = kRotation90CW;
  // The time-out is untouched here and stays at -1, so the text ends in "<Infinite>".
  Conversion full(Source(kAliasKindBlit, kMemoryRead), kOpKindConstruct, kD3D11Spec, nullptr, rotate);
  Conversion instant(kAliasKindAlias, kOpKindAssign, kD3D11Spec, CImageConversionPars());
  // Printed as part of a conversion, a time-out of 0 is left out altogether, while
  // PrintAliasingTimeout on its own gives "<Instantaneous>" for it. The default transform leaves
  // no text either.
  instant.mAliasingTimeout = 0;
  Conversion expired(kAliasKindAlias, kOpKindAssign, kD3D11Spec, CImageConversionPars());
  expired.mAliasingTimeout = 1;  // a deadline long passed
  const struct {
    std::string text, expected;
  } cases[] = {
      // A spec equal to the default one is left out.
      {ConversionText(Source(kAliasKindBlit, GetDefaultConversionSpec())), "[Alias:Blit]"},
      {ConversionText(Source()), "[Alias:<NoAliasing>]"},
      {ConversionText(Source(CAbstractFrameAliasKind(9), kMemoryRead)),
       "[Alias:<Unknown> Source:[Type:MemoryBuffer Subtype:Default MapMode:Read]]"},
      // A spec that differs from the default only by its unset subtype still prints.
      {ConversionText(Dest(kOpKindAssign, Spec())), "[Op:Assign Dest:[Type:<AnyType> Subtype:<AnySubtype>]]"},
      {ConversionText(Dest()), "[Op:<NoOp>]"},
      {ConversionText(full),
       "[Alias:Blit Source:[Type:MemoryBuffer Subtype:Default MapMode:Read] Op:Construct "
       "Dest:[Type:Direct3D11 Subtype:Default] [Rotation:90CW] AliasingTimeout:<Infinite>]"},
      {ConversionText(instant), "[Alias:Alias Op:Assign Dest:[Type:Direct3D11 Subtype:Default]]"},
      {ConversionText(expired),
       "[Alias:Alias Op:Assign Dest:[Type:Direct3D11 Subtype:Default] AliasingTimeout:<Expired>]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);

  // The stream operator has to give the same text as Print, as log lines are composed with it.
  CStringBuilder inserted;
  inserted << full;
  EXPECT_EQ(std::string(inserted.GetText()), ConversionText(full));
}

// A time-out is an absolute time in nanoseconds on the UTimeBase clock, not a duration. Negative
// values mean no limit and 0 means no waiting; other values print as the milliseconds left until
// then.
TEST(ConversionPrint, TimeoutTexts) {
  const auto text = [](int64_t timeout) {
    CStringBuilder sb;
    PrintAliasingTimeout(sb, timeout);
    return std::string(sb.GetText());
  };
  EXPECT_EQ(text(-1), "<Infinite>");
  EXPECT_EQ(text(-5), "<Infinite>");
  EXPECT_EQ(text(0), "<Instantaneous>");
  EXPECT_EQ(text(1), "<Expired>");
  // An hour ahead: some whole number of milliseconds just below 3,600,000.
  const std::string ahead = text(UTimeBase::Now() + 3600ll * 1000000000ll);
  // Checked with ASSERT because the substr below would throw on a text shorter than its two-letter
  // unit.
  ASSERT_GE(ahead.size(), 3u);
  EXPECT_EQ(ahead.substr(ahead.size() - 2), "ms");
  const int64_t ms = std::stoll(ahead.substr(0, ahead.size() - 2));
  // The clock moves on between computing the deadline and printing it. The lower bound leaves 100
  // seconds for a slow run, and the upper one is the full hour.
  EXPECT_GT(ms, 3500000);
  EXPECT_LE(ms, 3600000);
  // Far beyond 32 bits of milliseconds the text stays a positive number.
  EXPECT_EQ(text(INT64_MAX), "2147483647ms");
}

// Each constructor has to set the time-out to -1 itself; a 0 left there would turn the request
// into one that does not wait.
TEST(ConversionConstruction, EveryFormSetsNoTimeLimit) {
  CImageConversionPars pars;
  pars.mScaling = kScalingResampleHigh;
  const Conversion plain;
  EXPECT_EQ(plain.mAliasingTimeout, -1);
  // The default spec is not the same as a plain Spec(): the latter has no subtype set, and that
  // difference shows when it is printed.
  EXPECT_EQ(Spec::Compare(plain.mSource.mSpec, GetDefaultConversionSpec()), 0);
  EXPECT_EQ(Spec::Compare(plain.mDest.mSpec, GetDefaultConversionSpec()), 0);

  // This form takes a finished destination half first and then the parts of the source half.
  const Conversion fromDest(Dest(kOpKindConstruct, kD3D11Spec), kAliasKindBlit, kMemoryRead, pars);
  EXPECT_EQ(fromDest.mAliasingTimeout, -1);
  EXPECT_EQ(fromDest.mSource.mKind, kAliasKindBlit);
  EXPECT_EQ(fromDest.mSource.mSpec, kMemoryRead);
  EXPECT_EQ(fromDest.mDest.mKind, kOpKindConstruct);
  EXPECT_EQ(fromDest.mTransform.mScaling, kScalingResampleHigh);

  const Conversion fromKinds(kAliasKindAlias, kOpKindAssign, kD3D11Spec, pars);
  EXPECT_EQ(fromKinds.mAliasingTimeout, -1);
  // No source spec was passed to this form, so the default one has to be in place for a frame to
  // fill in later.
  EXPECT_EQ(fromKinds.mSource.mSpec, GetDefaultConversionSpec());
  EXPECT_EQ(fromKinds.mDest.mSpec, kD3D11Spec);
}

// Compare goes through the source, the destination, the transform and the time-out in that order,
// and the first difference decides.
TEST(ConversionCompare, OrderOfFieldsAndTimeouts) {
  const auto withTimeout = [](int64_t timeout) {
    Conversion c(kAliasKindAlias, kOpKindAssign, kD3D11Spec, CImageConversionPars());
    c.mAliasingTimeout = timeout;
    return c;
  };
  // All negative time-outs mean the same thing, so -1 and -5 are equal here, although their hash
  // inputs differ.
  EXPECT_EQ(Conversion::Compare(withTimeout(-1), withTimeout(-5)), 0);
  EXPECT_TRUE(withTimeout(-1) == withTimeout(-5));
  EXPECT_EQ(Conversion::Compare(withTimeout(0), withTimeout(7)), -1);
  // No limit sorts after each finite deadline, so the order is 0, then 7, then -1, and not the
  // plain numeric one.
  EXPECT_EQ(Conversion::Compare(withTimeout(7), withTimeout(-1)), -1);
  EXPECT_EQ(Conversion::Compare(withTimeout(-1), withTimeout(0)), 1);
  EXPECT_EQ(Conversion::Compare(withTimeout(7), withTimeout(7)), 0);

  // Kinds compare unsigned: a stray negative kind orders after every real one.
  Conversion negative = withTimeout(-1);
  negative.mSource.mKind = CAbstractFrameAliasKind(-1);
  EXPECT_EQ(Conversion::Compare(withTimeout(-1), negative), -1);

  // The source decides before the destination, the destination before the
  // transform, the transform before the time-out.
  Conversion a = withTimeout(9), b = withTimeout(1);
  a.mSource.mSpec = kMemoryRead;  // MemoryBuffer (2) before Direct3D11 (5)
  b.mSource.mSpec = kD3D11Spec;
  EXPECT_EQ(Conversion::Compare(a, b), -1);
  b.mSource.mSpec = kMemoryRead;
  // The sources are equal now, so the destination kind decides: Assign is 1 and None is 0, which
  // puts a after b.
  b.mDest.mKind = kOpKindNone;
  EXPECT_EQ(Conversion::Compare(a, b), 1);
  b.mDest.mKind = kOpKindAssign;
  // With equal destinations the rotation decides, and the unrotated a comes first.
  b.mTransform.mRotation = kRotation180;
  EXPECT_EQ(Conversion::Compare(a, b), -1);
  // Nothing but the time-outs is left to differ, and 9 sorts after 1.
  b.mTransform.mRotation = 0;
  EXPECT_EQ(Conversion::Compare(a, b), 1);
  EXPECT_NE(a, b);
}

// Kinds are judged by the rule given for each, specs by the trait rules, where an unset type fits
// any type. The transform and the time-out have to be equal whatever the kind rules say.
TEST(ConversionMatch, KindsSpecsTransformsAndTimeouts) {
  const CImageTraitsMatchRules rules;
  const Conversion base(Source(kAliasKindBlit, kMemoryRead), kOpKindAssign, kD3D11Spec, nullptr,
                        CImageConversionPars());
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*change)(Conversion&);
    // Listed here with the alias rule first, while Matches takes the operation rule before the
    // alias rule. The call below swaps them, so keep that in mind when adding a row.
    int32_t aliasRule, opRule;
    bool expected;
  };
  const Case cases[] = {
      {"identical", [](Conversion&) {}, MatchEqual, MatchEqual, true},
      {"unset alias kind, equal-or-either-unset", [](Conversion& c) { c.mSource.mKind = kAliasKindNone; },
       MatchEqualOrEitherUnset, MatchEqual, true},
      {"unset alias kind, equal", [](Conversion& c) { c.mSource.mKind = kAliasKindNone; }, MatchEqual,
       MatchEqual, false},
      {"other op kind", [](Conversion& c) { c.mDest.mKind = kOpKindConstruct; }, MatchEqual,
       MatchEqualOrEitherUnset, false},
      {"any-type source spec", [](Conversion& c) { c.mSource.mSpec = Spec(); }, MatchEqual, MatchEqual, true},
      {"other destination type",
       [](Conversion& c) { c.mDest.mSpec = Spec(kFrameTypeDirect3D9, nullptr, kMapModeAny); }, MatchEqual,
       MatchEqual, false},
      {"other transform", [](Conversion& c) { c.mTransform.mRotation = kRotation180; }, MatchEqual,
       MatchEqual, false},
      {"other time-out", [](Conversion& c) { c.mAliasingTimeout = 0; }, MatchEqual, MatchEqual, false},
      {"always rules", [](Conversion& c) { c.mDest.mKind = kOpKindConstruct; }, MatchAlways, MatchAlways,
       true},
  };
  for (const Case& c : cases) {
    // Each row changes a new copy, so a change does not leak into the next row.
    Conversion other = base;
    c.change(other);
    EXPECT_EQ(base.Matches(other, false, c.opRule, c.aliasRule, rules, rules), c.expected) << c.name;
  }
  // The same object matches even under a rule that never matches.
  EXPECT_TRUE(base.Matches(base, false, MatchNever, MatchNever, rules, rules));
  EXPECT_TRUE(base.mSource.Matches(base.mSource, false, MatchNever, rules));
  // The abstract-matches-all flag reaches the specs.
  Conversion abstract = base;
  abstract.mDest.mSpec = Spec(kFrameTypeAbstract, nullptr, kMapModeAny, kFrameSubtypeDefault);
  // Without the flag the abstract type is an ordinary type that differs from Direct3D11; with it,
  // it stands for any.
  EXPECT_FALSE(base.Matches(abstract, false, MatchEqual, MatchEqual, rules, rules));
  EXPECT_TRUE(base.Matches(abstract, true, MatchEqual, MatchEqual, rules, rules));
}

// Both operations go field by field. OverrideFrom prefers the other request wherever that one has
// a value, while MergeFrom prefers this one and takes the other's value only for a field that is
// still unset.
TEST(ConversionMerge, OverrideTakesWhatIsSetMergeFillsWhatIsUnset) {
  Conversion target(Source(kAliasKindBlit, kMemoryRead), kOpKindNone, Spec(), nullptr,
                    CImageConversionPars());
  // A time-out of 0 counts as unset in both operations, so it neither overrides a value nor
  // resists one.
  target.mAliasingTimeout = 0;
  Conversion other(Source(kAliasKindNone, kD3D11Spec), kOpKindConstruct, kMemoryRead, nullptr,
                   CImageConversionPars());
  other.mTransform.mRotation = kRotation180;
  other.mAliasingTimeout = 0;

  Conversion overridden = target;
  overridden.OverrideFrom(other);
  EXPECT_EQ(overridden.mSource.mKind, kAliasKindBlit);  // the other's is unset
  EXPECT_EQ(overridden.mSource.mSpec.GetFrameType(), kFrameTypeDirect3D11);
  EXPECT_EQ(overridden.mDest.mKind, kOpKindConstruct);
  EXPECT_EQ(overridden.mTransform.mRotation, kRotation180);
  EXPECT_EQ(overridden.mAliasingTimeout, 0);  // the other's 0 is not taken
  other.mAliasingTimeout = 5;
  // The second call repeats the first with a time-out that is set, and only that field changes.
  overridden.OverrideFrom(other);
  EXPECT_EQ(overridden.mAliasingTimeout, 5);

  // Starts from the untouched target again, while the other request by now carries the time-out 5.
  Conversion merged = target;
  merged.MergeFrom(other);
  EXPECT_EQ(merged.mSource.mKind, kAliasKindBlit);
  EXPECT_EQ(merged.mSource.mSpec.GetFrameType(), kFrameTypeMemoryBuffer);  // set here, kept
  EXPECT_EQ(merged.mDest.mKind, kOpKindConstruct);
  EXPECT_EQ(merged.mDest.mSpec.GetFrameType(), kFrameTypeMemoryBuffer);  // unset here, filled
  EXPECT_EQ(merged.mTransform.mRotation, kRotation180);
  EXPECT_EQ(merged.mAliasingTimeout, 5);  // this one was 0
  other.mAliasingTimeout = 9;
  merged.MergeFrom(other);
  // The 5 taken over before counts as set now, so the 9 is ignored.
  EXPECT_EQ(merged.mAliasingTimeout, 5);
}

TEST(ConversionComplete, SpecsFromFramesAndKindsResolved) {
  const Spec picture(kFrameTypeMemoryBuffer, nullptr, ConversionPicture(640, 480, 5), kMapModeRead,
                     kFrameSubtypeDefault);

  // An invalid destination type takes the whole source spec.
  Conversion invalid(Source(kAliasKindNone, picture), kOpKindNone,
                     Spec(kFrameTypeInvalid, nullptr, kMapModeAny, kFrameSubtypeDefault), nullptr,
                     CImageConversionPars());
  // Both frame arguments are null, so the only information comes from the specs already in the
  // request.
  invalid.CompleteFromFrames(nullptr, nullptr);
  EXPECT_EQ(invalid.mDest.mSpec, picture) << ConversionText(invalid);
  // An unset kind is widened to the one that allows both ways, which leaves the choice to whoever
  // carries out the request. Kinds that are set stay, as the next block shows.
  EXPECT_EQ(invalid.mSource.mKind, kAliasKindAliasOrBlit);
  EXPECT_EQ(invalid.mDest.mKind, kOpKindAssignOrConstruct);

  // An invalid type keeps the parts the destination does set.
  Conversion invalidWithMode(Source(kAliasKindAlias, picture), kOpKindConstruct,
                             Spec(kFrameTypeInvalid, nullptr, kMapModeWrite), nullptr,
                             CImageConversionPars());
  invalidWithMode.CompleteFromFrames(nullptr, nullptr);
  EXPECT_EQ(invalidWithMode.mDest.mSpec.GetFrameType(), kFrameTypeMemoryBuffer);
  // Only the missing parts are taken over: type and traits come from the source, while the map
  // mode keeps its own Write instead of the source's Read.
  EXPECT_EQ(invalidWithMode.mDest.mSpec.GetMapMode(), kMapModeWrite);
  EXPECT_TRUE(invalidWithMode.mDest.mSpec.HasTraits());
  EXPECT_EQ(invalidWithMode.mSource.mKind, kAliasKindAlias);
  EXPECT_EQ(invalidWithMode.mDest.mKind, kOpKindConstruct);

  // Frames given fill the specs; a typed destination without traits takes
  // the source's traits; a typed destination with traits keeps its own.
  Conversion typed(kAliasKindBlit, kOpKindAssign, kD3D11Spec, CImageConversionPars());
  typed.CompleteFromFrames(&picture, nullptr);
  EXPECT_EQ(typed.mSource.mSpec, picture);
  EXPECT_EQ(typed.mDest.mSpec.GetFrameType(), kFrameTypeDirect3D11);
  EXPECT_EQ(typed.mDest.mSpec.GetTraits().GetWidth(), 640);
  // The destination's Any counts as unset, so it takes over Read from the source.
  EXPECT_EQ(typed.mDest.mSpec.GetMapMode(), kMapModeRead);

  const Spec destFrame(kFrameTypeDirect3D11, nullptr, ConversionPicture(320, 240, 5), kMapModeAny,
                       kFrameSubtypeDefault);
  Conversion withDest(kAliasKindBlit, kOpKindAssign, kD3D11Spec, CImageConversionPars());
  withDest.CompleteFromFrames(&picture, &destFrame);
  EXPECT_EQ(withDest.mDest.mSpec.GetTraits().GetWidth(), 320);
  // With a destination frame given, the traits are its own and the map mode stays Any; the
  // source's Read is not passed on this time.
  EXPECT_EQ(withDest.mDest.mSpec.GetMapMode(), kMapModeAny);
}

TEST(ConversionKey, DigestsOfTheDocumentedFeed) {
  // Keyed by the names used in the vector file, so a line of the file finds its request whatever
  // the order.
  std::map<std::string, Conversion> cases;
  cases["default"] = Conversion();
  {
    CImageTraits traits = ConversionPicture(1920, 1080, 5);
    // Plane sizes apart from the visible size: 1088 is 1080 rounded up to a multiple of 16, and
    // the fourth plane stays empty. They are part of the key and are set to values of their own
    // here.
    const int32_t widths[4] = {1920, 960, 960, 0}, heights[4] = {1088, 544, 544, 0};
    for (int i = 0; i < 4; ++i) {
      traits.mPlaneAllocWidth[i] = widths[i];
      traits.mPlaneAllocHeight[i] = heights[i];
    }
    CImageConversionPars pars;
    pars.mScaling = kScalingResampleMedium;
    pars.mDestRect = CImageRect(0, 0, 1280, 720);
    pars.mColorAdjustment = CColorAdjustment(0.25, 0.0, -0.5);
    pars.mRotation = kRotation90CW;
    // This field and the next get values other than the default on purpose. If either were fed to
    // the hash, the digest would no longer agree with the stored one.
    pars.mBlend = kBlendChromaKey;  // never fed
    pars.mReserved = 77;            // never fed
    Conversion c(Source(kAliasKindBlit, kMemoryRead), kOpKindAssign,
                 Spec(kFrameTypeDirect3D11, nullptr, traits, kMapModeReadWrite, kFrameSubtypeDefault),
                 nullptr, pars);
    c.mAliasingTimeout = 0;
    cases["resample"] = c;
  }
  {
    CImageConversionPars pars;
    pars.mDropField = kDropFieldEven;
    pars.mOverscanMode = kOverscanOverride;
    pars.mOverscan = CImageRect(8, 4, 8, 4);
    // Auto scaling is in effect here because mScaling is left alone. With other scaling modes the
    // rectangle does reach the hash, as in the case before this one.
    pars.mDestRect = CImageRect(1, 2, 3, 4);  // not fed under Auto scaling
    pars.mFlags = 0;
    Conversion c(Source(kAliasKindAliasOrBlit,
                        Spec(kFrameTypeCuda, nullptr, kMapModeTarget, kFrameSubtypeCudaD3D11Aliased)),
                 kOpKindAssignOrConstruct, GetDefaultConversionSpec(), nullptr, pars);
    c.mAliasingTimeout = 123456789;
    cases["overscan"] = c;
  }
  {
    // This case and the next both use unscaled copies, one with and one without a rectangle, since
    // the rectangle is fed depending on the scaling mode.
    CImageConversionPars pars;
    pars.mScaling = kScalingNone;
    pars.mDestRect = CImageRect(16, 16, 656, 496);
    pars.mFlags = kConversionFlagApproxColors;
    cases["none-with-rect"] = Conversion(kAliasKindAlias, kOpKindConstruct, GetDefaultConversionSpec(), pars);
  }
  {
    CImageConversionPars pars;
    pars.mScaling = kScalingNone;
    pars.mColorAdjustment = CColorAdjustment(0.0, 1.5, 0.0);
    pars.mFlags = kConversionFlagApproxScaling;
    cases["none-without-rect"] =
        Conversion(kAliasKindAlias, kOpKindConstruct, GetDefaultConversionSpec(), pars);
  }

  // Each line has two fields, the name of the case and its digest in hex.
  const auto lines = atom_test::ReadVectors("conversion_key_vectors", "key", 2, false);
  // Makes sure that no case goes unchecked: without it, a request missing from the file would pass
  // unnoticed.
  ASSERT_EQ(lines.size(), cases.size());
  for (const auto& line : lines) {
    const auto found = cases.find(line.fields[0]);
    ASSERT_NE(found, cases.end()) << line.fields[0];
    EXPECT_EQ(KeyOf(found->second), line.fields[1]) << line.fields[0] << " " << ConversionText(found->second);
  }
}

// The key leaves out fields that do not matter to it, so two requests may differ and still share
// one. Whoever needs proof that two inputs were identical has to use HasSameHashInput, tested
// below.
TEST(ConversionKey, EqualRequestsShareAKeyAndDistinctOnesDoNot) {
  const Conversion base(kAliasKindBlit, kOpKindAssign, kD3D11Spec, CImageConversionPars());
  Conversion blend = base;
  blend.mTransform.mBlend = kBlendAlphaLast;
  blend.mTransform.mFillColor = CColor4F{1.0f, 0.0f, 0.0f, 1.0f};
  EXPECT_EQ(KeyOf(base), KeyOf(blend));  // blend and mode word are not part of the key
  Conversion rect = base;
  rect.mTransform.mDestRect = CImageRect(0, 0, 10, 10);  // ignored under Auto scaling
  EXPECT_EQ(KeyOf(base), KeyOf(rect));

  Conversion timeout = base;
  // The base has no time limit, -1, so 0 is a different request and not merely another spelling of
  // the default.
  timeout.mAliasingTimeout = 0;
  Conversion kind = base;
  kind.mDest.mKind = kOpKindConstruct;
  Conversion adapter = base;
  CAbstractAdapterIDPtr gpu(new CFakeAdapterID(kGPUManufacturerNVIDIA, "GPU", 1));
  adapter.mDest.mSpec = Spec(kFrameTypeDirect3D11, gpu, kMapModeAny, kFrameSubtypeDefault);
  // Each of the three differs from the base in a single field, so a shared key would point
  // straight at the field that was not fed.
  for (const Conversion* other : {&timeout, &kind, &adapter})
    EXPECT_NE(KeyOf(base), KeyOf(*other)) << ConversionText(*other);
}

// A digest may stand for another request's only when both feed the hash the
// same bytes. Each case changes one thing of a memory-adapter request; those
// that Compare takes as equal (every negative time-out, 0.0 and -0.0) or
// that the digest leaves out (the blend) must still not pass when their
// digests differ.
TEST(ConversionKey, ASameHashInputHasTheSameKey) {
  CImageTraits traits = ConversionPicture(1280, 720, 5);
  traits.mPlaneAllocWidth[0] = 1280;
  // Uses the memory adapter because its identity can be relied on not to change. With the fake GPU
  // adapter even an unchanged copy would be turned down, as the end of this test shows.
  const Spec memory(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID(), traits, kMapModeReadWrite,
                    kFrameSubtypeDefault);
  CImageConversionPars pars;
  pars.mScaling = kScalingResampleLow;
  const Conversion base(Source(kAliasKindAliasOrBlit, memory), kOpKindAssignOrConstruct, memory, nullptr, pars);
  CAbstractAdapterIDPtr gpu(new CFakeAdapterID(kGPUManufacturerNVIDIA, "GPU", 1));
  CAbstractFrameDevicePtr device = new CAbstractFrameDevice(nullptr, kDefaultMarkerCheckInterval);
  // The store exists only so that one of the rows can attach it to the destination.
  CAbstractFrameStorePtr store = new CAbstractFrameStore(device, memory, "S");

  struct Case {
    const char* name;
    // The adapter and the store are passed as arguments because a lambda that captured them could
    // not be stored in a function pointer.
    void (*change)(Conversion&, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&);
    bool same;
  };
  // Only the untouched copy may pass. The check works towards the strict side: a wrong "different"
  // merely costs another hash, a wrong "same" would hand out the digest of another request.
  const Case cases[] = {
      {"copy", [](Conversion&, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&) {}, true},
      {"other negative time-out",
       [](Conversion& c, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&) { c.mAliasingTimeout = -2; },
       false},
      {"time-out 0",
       [](Conversion& c, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&) { c.mAliasingTimeout = 0; },
       false},
      {"source kind",
       [](Conversion& c, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&) { c.mSource.mKind = kAliasKindBlit; },
       false},
      {"dest kind",
       [](Conversion& c, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&) { c.mDest.mKind = kOpKindAssign; },
       false},
      {"negative zero overscan",
       [](Conversion& c, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&) {
         // -0.0 equals 0.0 as a number, but its sign bit differs, so the hash would be fed other
         // bytes.
         c.mDest.mSpec.GetMutableTraits().mOverscan.left = -0.0;
       },
       false},
      {"plane height",
       [](Conversion& c, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&) {
         c.mSource.mSpec.GetMutableTraits().mPlaneAllocHeight[3] = 2;
       },
       false},
      {"alignment",
       [](Conversion& c, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&) {
         c.mDest.mSpec.GetMutableTraits().mHeightAlignBits = 5;
       },
       false},
      {"map mode",
       [](Conversion& c, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&) {
         c.mDest.mSpec.SetMapMode(kMapModeRead);
       },
       false},
      {"rotation",
       [](Conversion& c, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&) {
         c.mTransform.mRotation = kRotation90CW;
       },
       false},
      {"blend (not fed)",
       [](Conversion& c, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr&) {
         // The key would be the same here, as the test before this one shows. The answer is still
         // no, which keeps the check simple and on the strict side.
         c.mTransform.mBlend = kBlendAlphaLast;
       },
       false},
      {"adapter whose hash may change",
       [](Conversion& c, const CAbstractAdapterIDPtr& a, const CAbstractFrameStorePtr&) {
         c.mDest.mSpec.SetAdapterID(a.Get());
       },
       false},
      {"store",
       [](Conversion& c, const CAbstractAdapterIDPtr&, const CAbstractFrameStorePtr& s) { c.mDest.mStore = s; },
       false},
  };
  for (const Case& test : cases) {
    Conversion changed = base;
    test.change(changed, gpu, store);
    // Asked in both directions, since the answer must not depend on which request came first.
    EXPECT_EQ(changed.HasSameHashInput(base), test.same) << test.name;
    EXPECT_EQ(base.HasSameHashInput(changed), test.same) << test.name;
    // This is the promise that matters: the same input implies the same key. The reverse is not
    // claimed, because the blend row shares the key of the base without passing.
    if (changed.HasSameHashInput(base)) {
      EXPECT_EQ(KeyOf(changed), KeyOf(base)) << test.name;
    }
  }
  // A request over an adapter whose hash may change never matches itself.
  Conversion overGpu = base;
  overGpu.mSource.mSpec.SetAdapterID(gpu.Get());
  // The copy has the same fields, yet the adapter's hash could have changed between two
  // computations, so equal fields prove nothing about equal digests.
  EXPECT_FALSE(overGpu.HasSameHashInput(Conversion(overGpu)));
}

// Conversions that name stores.
class ConversionStoreTest : public testing::Test {
 protected:
  // Absolute counts depend on who else holds the store, the fixture's own member among them, so
  // the tests compare with a count taken at the start.
  int32_t Count(const CAbstractFrameStorePtr& store) { return store->GetReferenceCount(); }

  // The picture and the device are declared before the stores because the stores are built from
  // them and members are initialised in declaration order.
  const Spec mPicture{kFrameTypeMemoryBuffer, nullptr, ConversionPicture(64, 48, 5), kMapModeRead,
                      kFrameSubtypeDefault};
  CAbstractFrameDevicePtr mDevice = new CAbstractFrameDevice(nullptr, kDefaultMarkerCheckInterval);
  CAbstractFrameStorePtr mStore = new CAbstractFrameStore(mDevice, mPicture, "A");
  // Its spec has a type but no picture traits, which the completion check at the end relies on.
  CAbstractFrameStorePtr mOther = new CAbstractFrameStore(mDevice, kD3D11Spec, "B");
};

TEST_F(ConversionStoreTest, CopiesReferenceStoresAndMovesTakeThemOver) {
  // The count before any conversion refers to the store; the figures below are relative to it.
  const int32_t alone = Count(mStore);
  {
    Conversion a(Source(kAliasKindBlit, kMemoryRead, mStore), kOpKindAssign, kD3D11Spec, mStore,
                 CImageConversionPars());
    // The source and the destination half each hold a reference of their own, although both name
    // the same store.
    EXPECT_EQ(Count(mStore), alone + 2);
    Conversion copy = a;
    EXPECT_EQ(Count(mStore), alone + 4);
    Conversion moved = std::move(copy);
    // A move hands over the two references without adding any, and leaves both pointers of the
    // moved-from request null.
    EXPECT_EQ(Count(mStore), alone + 4);
    EXPECT_EQ(copy.mSource.mStore.Get(), nullptr);
    EXPECT_EQ(copy.mDest.mStore.Get(), nullptr);
    EXPECT_EQ(moved.mSource.mStore.Get(), mStore.Get());
    moved.mDest = Dest(kOpKindAssign, kD3D11Spec, mOther);
    // Replacing the destination half releases the reference it held, so one of the four goes.
    EXPECT_EQ(Count(mStore), alone + 3);
    moved = a;  // the new store is referenced before the old one goes
    // The assignment drops the reference to the other store and takes this one again, which brings
    // the count back to four.
    EXPECT_EQ(Count(mStore), alone + 4);
  }
  // The end of the block has destroyed the three conversions, and with them all the references
  // they held.
  EXPECT_EQ(Count(mStore), alone);
}

TEST_F(ConversionStoreTest, StoresInMatchOverrideMergePrintCompareAndKey) {
  const CImageTraitsMatchRules rules;
  const Source withStore(kAliasKindBlit, kMemoryRead, mStore);
  const Source withOther(kAliasKindBlit, kMemoryRead, mOther);
  const Source without(kAliasKindBlit, kMemoryRead);
  // A missing store fits any store, from either side; only two different stores rule each other
  // out.
  EXPECT_TRUE(withStore.Matches(without, false, MatchEqual, rules));
  EXPECT_TRUE(without.Matches(withStore, false, MatchEqual, rules));
  EXPECT_FALSE(withStore.Matches(withOther, false, MatchEqual, rules));

  Source overridden = withStore;
  overridden.OverrideFrom(without);
  // A null store in the other request means "not set", so overriding with it does not clear the
  // one held here.
  EXPECT_EQ(overridden.mStore.Get(), mStore.Get());
  overridden.OverrideFrom(withOther);
  EXPECT_EQ(overridden.mStore.Get(), mOther.Get());
  Source merged = withStore;
  merged.MergeFrom(withOther);
  // The store already held wins in a merge, and the other one is taken over only once this half
  // has none.
  EXPECT_EQ(merged.mStore.Get(), mStore.Get());
  merged = without;
  merged.MergeFrom(withOther);
  EXPECT_EQ(merged.mStore.Get(), mOther.Get());

  CStringBuilder store;
  // The store prints itself for the expected text, so the test does not depend on what a store
  // prints.
  mStore->Print(store);
  EXPECT_EQ(ConversionText(withStore),
            "[Alias:Blit Source:[Type:MemoryBuffer Subtype:Default MapMode:Read] SourceStore:" +
                std::string(store.GetText()) + "]");
  // The default spec is left out of the text, so the store follows the operation directly.
  EXPECT_EQ(ConversionText(Dest(kOpKindConstruct, GetDefaultConversionSpec(), mStore)),
            "[Op:Construct DestStore:" + std::string(store.GetText()) + "]");

  // Stores order by address; the store is part of the key.
  const Conversion a(withStore, kOpKindAssign, kD3D11Spec, nullptr, CImageConversionPars());
  const Conversion b(withOther, kOpKindAssign, kD3D11Spec, nullptr, CImageConversionPars());
  // Which store has the lower address differs from run to run, so the expected sign is worked out
  // here instead of being fixed.
  const int32_t expected = mStore.Get() < mOther.Get() ? -1 : 1;
  EXPECT_EQ(Conversion::Compare(a, b), expected);
  EXPECT_EQ(Conversion::Compare(b, a), -expected);
  EXPECT_NE(KeyOf(a), KeyOf(b));
  // A copy refers to the same store and therefore has the same key; the key depends on the store
  // and not on the request object.
  EXPECT_EQ(KeyOf(a), KeyOf(Conversion(a)));

  // The store's spec completes the request.
  Conversion request(Source(kAliasKindNone, GetDefaultConversionSpec(), mStore), kOpKindNone,
                     GetDefaultConversionSpec(), mOther, CImageConversionPars());
  // No frames are passed, so the specs come from the two stores. The source becomes the 64 x 48
  // memory picture, and the destination gets the type Direct3D11 from the other store.
  request.CompleteFromFrames(nullptr, nullptr);
  EXPECT_EQ(request.mSource.mSpec.GetFrameType(), kFrameTypeMemoryBuffer);
  EXPECT_EQ(request.mSource.mSpec.GetTraits().GetWidth(), 64);
  EXPECT_EQ(request.mDest.mSpec.GetFrameType(), kFrameTypeDirect3D11);
  EXPECT_EQ(request.mDest.mSpec.GetTraits().GetWidth(), 64);  // no traits of its own: the source's
}

}  // namespace
