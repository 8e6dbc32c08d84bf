/*
 * Checks the arithmetic, ordering and printed text of time values, intervals, time bases and
 * mappings. One test replays a file of exact results, one operation a line; the others use small
 * hand-made numbers that pin down rounding, unset marks and edge values. The tests share no
 * objects, but inside a test one object is often changed step after step, so an expectation
 * depends on the calls above it. The last test stands apart and covers the window functions used
 * for resampling.
 */
#include "base/time/time_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "base/math/window_function.h"

namespace {

// Goes through the stream operator, while PrintedValue calls the Print member, so both routes to
// the text get exercised. The result is copied into a std::string because the builder dies on
// return.
std::string Text(const CTimeValue& v) {
  CStringBuilder text;
  text << v;
  return text.GetText();
}

// For the types that have a Print member but no stream operator in the header: intervals, time
// bases and mappings.
template <class T>
std::string PrintedValue(const T& v) {
  CStringBuilder text;
  v.Print(text);
  return text.GetText();
}

// Checks nothing, so tests can also build unset ends (-1) and reversed spans with it.
CTimeInterval Interval(int64_t b, int64_t e) { return CTimeInterval(CTimeValue(b), CTimeValue(e)); }

// ---- Against exact rational arithmetic (python's fractions.Fraction)

double FromBits(int64_t b) {
  // The vectors store doubles as the signed 64-bit integer with the same bits, so no decimal
  // rounding gets in. The memcpy reinterprets those bits without breaking aliasing rules.
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

// The result must be the exact value within tol, in normal form, and its
// whole part must be the exact value's nearest integer.
void ExpectNear(const CTimeValue& got, int64_t expectWhole, double expectFraction, double tol,
                const std::string& line) {
  // The range checks come on top of the comparison because (2, 0.5) and (3, -0.5) are the same
  // number, yet just the second is in normal form. The whole part gets no tolerance: being one
  // unit off fails even if the fraction would make up for it.
  EXPECT_GE(got.fraction, -0.5) << line;
  EXPECT_LT(got.fraction, 0.5) << line;
  EXPECT_EQ(got.whole, expectWhole) << line;
  EXPECT_NEAR(got.fraction, expectFraction, tol) << line;
}

TEST(TimeValueVectors, MatchExactFractions) {
  // The directory macro has to expand to a string literal, since it is joined to the file name by
  // literal concatenation.
  std::ifstream in(TARNIX_TEST_DATA_DIR "/time_value_vectors.txt");
  // ASSERT rather than EXPECT: without the file the loop would have nothing to read.
  ASSERT_TRUE(in) << "vectors missing";
  std::string line;
  int32_t cases = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string op;
    fields >> op;
    // Integers and double bit patterns are both read as int64_t; the operation name decides which
    // fields pass through FromBits. A blank line matches no operation and ends as an unknown case.
    int64_t a = 0, b = 0, c = 0, d = 0, w = 0, f = 0, tol = 0;
    if (op == "add" || op == "sub") {
      fields >> a >> b >> c >> d >> w >> f >> tol;
      const CTimeValue x(a, FromBits(b));
      const CTimeValue y(c, FromBits(d));
      ExpectNear(op == "add" ? x + y : x - y, w, FromBits(f), FromBits(tol), line);
    } else if (op == "muli" || op == "divi" || op == "muld") {
      // The third field is a plain integer for muli and divi but the bits of a double for muld.
      // Its type selects the overload, so x * c runs the integer product and x * FromBits(c) the
      // split product.
      fields >> a >> b >> c >> w >> f >> tol;
      const CTimeValue x(a, FromBits(b));
      const CTimeValue got = op == "muli" ? x * c : op == "divi" ? x / c : x * FromBits(c);
      ExpectNear(got, w, FromBits(f), FromBits(tol), line);
    } else if (op == "tick" || op == "ctov") {
      fields >> a >> b >> c >> w >> f >> tol;
      // Same formula, (c - a) / b, by two routes: CTimeBase divides in double, the clock function
      // divides integers and carries the remainder in the fraction.
      const CTimeValue got = op == "tick" ? CTimeBase(a, b).TicksToUnits(c)
                                          : ClockTicksToTimeValue(CClockTimeBase{a, b}, c);
      ExpectNear(got, w, FromBits(f), FromBits(tol), line);
    } else if (op == "back" || op == "vtoc") {
      // No tolerance field here, as the result is a whole tick count and must match exactly. The
      // two directions differ in rounding: UnitsToTicks takes the nearest tick,
      // TimeValueToClockTicks truncates the fractional part.
      fields >> a >> b >> c >> d >> w;
      const CTimeValue position(c, FromBits(d));
      const int64_t got = op == "back" ? CTimeBase(a, b).UnitsToTicks(position)
                                       : TimeValueToClockTicks(CClockTimeBase{a, b}, position);
      EXPECT_EQ(got, w) << line;
    } else {
      ADD_FAILURE() << "unknown case " << line;
    }
    ++cases;
  }
  // Keeps an empty or cut-off vector file from passing with next to nothing checked.
  EXPECT_GT(cases, 1000);
}

// ---- Time values

TEST(TimeValue, NormalizeKeepsFractionInHalfOpenRange) {
  // The edges of the range are the point: -0.5 stays where it is, while 0.5 is carried, so 5 + 0.5
  // becomes (6, -0.5). Negative values follow the same rule: -2.6 has nearest integer -3, which
  // leaves 0.4.
  struct Case {
    int64_t whole;
    double fraction;
    int64_t expectWhole;
    double expectFraction;
  } cases[] = {
      {5, 0.75, 6, -0.25}, {5, -0.5, 5, -0.5}, {5, 0.5, 6, -0.5},
      {0, -2.6, -3, 0.4},  {0, 2.5, 3, -0.5},  {-1, 0.0, -1, 0.0},
  };
  for (const Case& c : cases) {
    const CTimeValue v(c.whole, c.fraction);
    EXPECT_EQ(v.whole, c.expectWhole) << c.whole << " " << c.fraction;
    // A tolerance is needed because -2.6 has no exact binary form, so the fraction left after the
    // carry is not exactly the double 0.4.
    EXPECT_NEAR(v.fraction, c.expectFraction, 1e-12) << c.whole << " " << c.fraction;
  }
  EXPECT_EQ(CTimeValue().whole, -1);
  EXPECT_EQ(CTimeValue().fraction, 0.0);
  EXPECT_FALSE(CTimeValue().IsSet());
}

TEST(TimeValue, NonFiniteFractionsAreClampedNotUndefined) {
  // A NaN fraction counts as 0; an infinite or huge one holds the whole part
  // at its limit instead of an undefined conversion.
  EXPECT_EQ(CTimeValue(int64_t{4}, std::nan("")).whole, 4);
  EXPECT_EQ(CTimeValue(int64_t{0}, std::numeric_limits<double>::infinity()).whole,
            std::numeric_limits<int64_t>::max());
  CTimeValue v(int64_t{3});
  v *= std::numeric_limits<double>::infinity();  // an infinite speed
  // Checks the normal form alone; which whole part comes out of an infinite product is left open.
  EXPECT_GE(v.fraction, -0.5);
  EXPECT_LT(v.fraction, 0.5);
}

TEST(TimeValue, IntegerDivisionRoundsTowardZeroThenNormalises) {
  CTimeValue a(int64_t{7});
  // 7 / 2 gives 3 with remainder 1, so the fraction is 0.5, which is out of range and carries to
  // (4, -0.5). Below, -7 / 2 gives -3 with remainder -1, and the resulting -0.5 is in range and
  // stays.
  a /= 2;
  EXPECT_EQ(a.whole, 4);
  EXPECT_EQ(a.fraction, -0.5);
  CTimeValue b(int64_t{-7});
  b /= 2;
  EXPECT_EQ(b.whole, -3);
  EXPECT_EQ(b.fraction, -0.5);
}

TEST(TimeValue, SplitProductKeepsWholeUnitsNear2To62) {
  // An integral factor multiplies the whole part in integer arithmetic: no
  // unit is lost to a double's 53 bits.
  const CTimeValue big(int64_t{(int64_t{1} << 62) - 1}, 0.25);
  // The factor is a double, so this takes the split product. Converting 2^62 - 1 to double would
  // round it up to 2^62, and the comparison of whole parts would fail.
  const CTimeValue same = big * 1.0;
  EXPECT_EQ(same.whole, big.whole);
  EXPECT_EQ(same.fraction, 0.25);
  // The whole part doubles to 2^62 + 2 and the fraction to -0.75. Normalising takes one unit back,
  // giving (2^62 + 1, 0.25).
  const CTimeValue doubled = CTimeValue(int64_t{(int64_t{1} << 61) + 1}, -0.375) * 2.0;
  EXPECT_EQ(doubled.whole, (int64_t{1} << 62) + 1);
  EXPECT_EQ(doubled.fraction, 0.25);
}

TEST(TimeValue, ProductByOneIsTheNormalisedValue) {
  // Normalised values come back with the same bits, a zero fraction as +0
  // (what the split product makes of -0).
  const CTimeValue kept[] = {
      CTimeValue(int64_t{0}),
      CTimeValue(int64_t{-1}),
      CTimeValue(int64_t{1'234'567'890'123}, 0.3),
      CTimeValue(int64_t{-42}, -0.5),
      CTimeValue(std::numeric_limits<int64_t>::max(), 0.0),
      CTimeValue(std::numeric_limits<int64_t>::min(), 0.4999999999999999),
      CTimeValue(int64_t{7}, std::numeric_limits<double>::denorm_min()),
  };
  for (const CTimeValue& v : kept) {
    SCOPED_TRACE(Text(v));
    const CTimeValue p = v * 1.0;
    EXPECT_EQ(p.whole, v.whole);
    // Compared byte by byte, as == would accept -0 for +0.
    EXPECT_EQ(std::memcmp(&p.fraction, &v.fraction, sizeof p.fraction), 0);
  }
  CTimeValue negativeZero(int64_t{5});
  negativeZero.fraction = -0.0;
  const CTimeValue p = negativeZero * 1.0;
  EXPECT_EQ(p.whole, 5);
  EXPECT_FALSE(std::signbit(p.fraction));

  // A fraction stored out of range, or not a number, comes out normalised.
  CTimeValue raw(int64_t{5});
  // Writing the member directly skips the normalising constructor. The value is 6.75, which the
  // product has to return as (7, -0.25).
  raw.fraction = 1.75;
  const CTimeValue carried = raw * 1.0;
  EXPECT_EQ(carried.whole, 7);
  EXPECT_EQ(carried.fraction, -0.25);
  raw.fraction = std::numeric_limits<double>::quiet_NaN();
  const CTimeValue cleared = raw * 1.0;
  EXPECT_EQ(cleared.whole, 5);
  EXPECT_EQ(cleared.fraction, 0.0);
}

TEST(TimeValue, OrderingByWholeThenFraction) {
  EXPECT_LT(CTimeValue(int64_t{2}, -0.25), CTimeValue(int64_t{2}, 0.25));
  // 1.25 against 1.5. Comparing whole parts first agrees with numeric order because both fractions
  // are in normal form.
  EXPECT_LT(CTimeValue(int64_t{1}, 0.25), CTimeValue(int64_t{2}, -0.5));
  EXPECT_EQ(CTimeValue(2.5), CTimeValue(int64_t{3}, -0.5));
  // Equality has no tolerance, so a difference of 1e-9 counts.
  EXPECT_NE(CTimeValue(int64_t{3}), CTimeValue(int64_t{3}, 1e-9));
}

TEST(TimeValue, PrintForms) {
  // The stored whole part is the nearest integer, so printing has to work out sign and magnitude
  // anew: (-3, 0.25) is -2.750, and (0, -0.25) needs a minus sign its whole part does not supply.
  // 1.99951 is stored as (2, -0.00049) and its decimals, 0.99951, round up to 2.000. The last case
  // has magnitude 2^63 - 0.25, although 2^63 itself does not fit in int64_t.
  struct Case {
    CTimeValue value;
    const char* text;
  } cases[] = {
      {CTimeValue(int64_t{3}), "3"},
      {CTimeValue(int64_t{2}, 0.25), "2.250"},
      {CTimeValue(int64_t{-3}, 0.25), "-2.750"},
      {CTimeValue(int64_t{0}, -0.25), "-0.250"},
      {CTimeValue(1.99951), "2.000"},
      {CTimeValue(int64_t{-3}, -0.25), "-3.250"},
      {CTimeValue(-0.99999), "-1.000"},
      {CTimeValue(int64_t{-1}), "-1"},
      {CTimeValue(std::numeric_limits<int64_t>::min(), 0.25), "-9223372036854775807.750"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.value), c.text);
  CStringBuilder text;
  PrintTimeValue(text, CTimeValue(2.5));
  EXPECT_STREQ(text.GetText(), "2.500");
}

// ---- Intervals

TEST(TimeInterval, PrintIntersectUnion) {
  EXPECT_EQ(PrintedValue(Interval(10, 10)), "10");
  EXPECT_EQ(PrintedValue(Interval(10, 12)), "10..12");
  EXPECT_EQ(PrintedValue(Interval(-1, 12)), "InvalidInterval");
  EXPECT_EQ(PrintedValue(Interval(12, 10)), "InvalidInterval");
  EXPECT_EQ(PrintedValue(CTimeInterval()), "InvalidInterval");

  CTimeInterval a = Interval(10, 20);
  a.Intersect(Interval(15, 30));
  EXPECT_EQ(a, Interval(15, 20));
  CTimeInterval b = Interval(10, 20);
  // The later begin, 25, lies past the earlier end, 20, so the overlap is empty.
  b.Intersect(Interval(25, 30));
  EXPECT_FALSE(b.IsValid());
  CTimeInterval c = Interval(10, 20);
  c.Intersect(CTimeInterval());
  EXPECT_FALSE(c.IsValid());
  CTimeInterval invalid;  // an invalid interval stays as it is
  invalid.Intersect(Interval(1, 2));
  EXPECT_EQ(invalid, CTimeInterval());

  // Starting from the invalid default lets a union be accumulated: the first valid interval is
  // taken over as it is.
  CTimeInterval u;
  u.Union(Interval(15, 30));
  EXPECT_EQ(u, Interval(15, 30));
  u.Union(Interval(5, 20));
  EXPECT_EQ(u, Interval(5, 30));
  u.Union(CTimeInterval());
  EXPECT_EQ(u, Interval(5, 30));
}

TEST(TimeInterval, DurationForms) {
  EXPECT_EQ(CTimeInterval::FromDuration(CTimeValue(int64_t{10}), CTimeValue(int64_t{5})),
            Interval(10, 15));
  // An unset begin leaves the end unset.
  EXPECT_EQ(CTimeInterval::FromDuration(CTimeValue(), CTimeValue(int64_t{5})), CTimeInterval());
  CTimeInterval i = Interval(10, 15);
  i += CTimeValue(int64_t{3});
  EXPECT_EQ(i, Interval(13, 18));
  i.ExtendEnd(CTimeValue(int64_t{2}));
  // The interval is 13..20 by now: moved by 3, then its end extended by 2.
  EXPECT_EQ(i.GetDuration(), CTimeValue(int64_t{7}));
  i.SetDuration(CTimeValue(int64_t{1}));
  EXPECT_EQ(i, Interval(13, 14));
}

// ---- Time bases

TEST(TimeBase, TicksAndPositions) {
  const CTimeBase base(1000, 40);
  // (1100 - 1000) / 40 = 2.5, held as (3, -0.5). The way back is 1000 + 40 x 2.5 = 1100.
  const CTimeValue position = base.TicksToUnits(1100);
  EXPECT_EQ(Text(position), "2.500");
  EXPECT_EQ(base.UnitsToTicks(position), 1100);
  EXPECT_EQ(base.UnitsToTicks(CTimeValue(2.5)), 1100);
  EXPECT_EQ(base.DurationToUnits(int64_t{100}), CTimeValue(2.5));
  EXPECT_EQ(base.DurationToUnitsByProduct(100), CTimeValue(2.5));
  EXPECT_EQ(base.UnitsToDuration(CTimeValue(2.5)), 100);
  EXPECT_EQ(base.GetTicks(), std::make_pair(int64_t{1000}, int64_t{40}));
  EXPECT_EQ(PrintedValue(base), "[TimeBase Era:1000 Unit:40]");

  EXPECT_EQ(base.TicksToUnits(1000, 1100), CTimeInterval(CTimeValue(int64_t{0}), CTimeValue(2.5)));
  // The second argument is a duration here but an end tick in the two-argument TicksToUnits above;
  // both are plain int64_t, so the compiler cannot catch a mix-up.
  EXPECT_EQ(base.TickSpanToUnits(1100, 40), CTimeInterval(CTimeValue(2.5), CTimeValue(3.5)));
  // A begin before the era is unset; its end stays unset with it.
  const CTimeInterval early = base.TickSpanToUnits(900, 400);
  // (900 - 1000) / 40 = -2.5 has whole part -2, which reads as unset. Adding the 10 units of
  // duration anyway would give a set end of 7.5 behind an unset begin.
  EXPECT_FALSE(early.begin.IsSet());
  EXPECT_EQ(early.end, early.begin);
  const CTimeInterval span(CTimeValue(2.5), CTimeValue(3.5));
  EXPECT_EQ(base.UnitsToTicks(span), std::make_pair(int64_t{1100}, int64_t{1140}));
  EXPECT_EQ(base.UnitsToTickSpan(span), std::make_pair(int64_t{1100}, int64_t{40}));
}

TEST(TimeBase, ProgramClockBaseTruncatesTheFraction) {
  const CClockTimeBase clock{500, 3};
  const CTimeValue v = ClockTicksToTimeValue(clock, 510);  // 10 / 3 = 3 + 1/3
  EXPECT_EQ(v.whole, 3);
  EXPECT_NEAR(v.fraction, 1.0 / 3.0, 1e-15);
  const CClockTimeBase tens{500, 10};
  // 500 + 10 x 2 + 4 = 524, where rounding to the nearest tick would give 525. The next line
  // truncates toward zero as well: 520 - 4 = 516.
  EXPECT_EQ(TimeValueToClockTicks(tens, CTimeValue(int64_t{2}, 0.47)), 524);   // trunc(4.7)
  EXPECT_EQ(TimeValueToClockTicks(tens, CTimeValue(int64_t{2}, -0.47)), 516);  // trunc(-4.7)
  EXPECT_EQ(TimeValueToClockDuration(clock, CTimeValue(int64_t{2}, -0.5)), 5);  // 6 + trunc(-1.5)
  EXPECT_EQ(ClockDurationToTimeValue(clock, 7), CTimeValue(int64_t{2}) + CTimeValue(1.0 / 3.0));
}

// ---- Mappings

CTimeMapping Mapping(int64_t sb, int64_t se, int64_t pb, int64_t pe) {
  // Arguments are sample begin and end, then presentation begin and end. Both time stamps keep
  // their default and so stay unset until a test assigns them.
  CTimeMapping m;
  m.sample = Interval(sb, se);
  m.presentation = Interval(pb, pe);
  return m;
}

TEST(TimeMapping, SpeedAndConversions) {
  CTimeMapping m = Mapping(0, 100, 0, 50);
  EXPECT_EQ(m.GetSpeed(), 2.0);
  EXPECT_EQ(PrintedValue(m), "[Sample:0..100 Presentation:0..50 Speed:2.000]");
  EXPECT_EQ(m.SampleToPresentation(CTimeValue(int64_t{40})), CTimeValue(int64_t{20}));
  EXPECT_EQ(m.PresentationToSample(CTimeValue(int64_t{20})), CTimeValue(int64_t{40}));
  EXPECT_EQ(m.SampleDurationToPresentation(CTimeValue(int64_t{10})), CTimeValue(int64_t{5}));
  EXPECT_EQ(m.PresentationDurationToSample(CTimeValue(int64_t{5})), CTimeValue(int64_t{10}));
  EXPECT_EQ(m.SampleToPresentation(Interval(40, 60)), Interval(20, 30));
  EXPECT_EQ(m.PresentationToSample(Interval(20, 30)), Interval(40, 60));
  // An unset begin maps unset (the end copies it).
  const CTimeInterval unset = m.SampleToPresentation(Interval(-200, 60));
  // At speed 2 the begin maps to -100, whose whole part is below 0, so the end copies it and the
  // length of 260 is not applied.
  EXPECT_FALSE(unset.begin.IsSet());
  EXPECT_EQ(unset.end, unset.begin);

  EXPECT_EQ(Mapping(0, 100, 0, 0).GetSpeed(), std::numeric_limits<double>::infinity());
  const CTimeMapping still = Mapping(0, 0, 0, 0);
  // Both lengths are 0, so the speed falls back to 1 and the printed form leaves it out.
  EXPECT_EQ(still.GetSpeed(), 1.0);
  EXPECT_EQ(PrintedValue(still), "[Sample:0 Presentation:0]");

  // Equal lengths: a plain offset.
  const CTimeMapping shifted = Mapping(100, 200, 1000, 1100);
  EXPECT_EQ(shifted.SampleToPresentation(CTimeValue(int64_t{150})), CTimeValue(int64_t{1050}));
  EXPECT_EQ(shifted.SampleToPresentation(Interval(150, 160)), Interval(1050, 1060));
  EXPECT_EQ(shifted.GetPresentationOffset(), CTimeValue(int64_t{900}));

  // The sample side stays at 0..100 and the presentation end becomes 0 + 100 / 4 = 25. Speed 0
  // then gives an empty presentation.
  m.SetSpeed(4.0);
  EXPECT_EQ(m.presentation, Interval(0, 25));
  m.SetSpeed(0.0);
  EXPECT_EQ(m.presentation, Interval(0, 0));
}

TEST(TimeMapping, ShiftsAndExtensions) {
  CTimeMapping m = Mapping(0, 100, 10, 60);
  m.dts = CTimeValue(int64_t{5});
  // The speed is 2 here, yet the plain forms ignore it and move both sides by the same d.
  m.Shift(CTimeValue(int64_t{10}));
  EXPECT_EQ(m.sample, Interval(10, 110));
  EXPECT_EQ(m.presentation, Interval(20, 70));
  EXPECT_EQ(m.dts, CTimeValue(int64_t{15}));
  m.ExtendStart(CTimeValue(int64_t{4}));
  EXPECT_EQ(m.sample, Interval(6, 110));
  EXPECT_EQ(m.presentation, Interval(16, 70));
  EXPECT_EQ(m.dts, CTimeValue(int64_t{11}));
  m.ExtendEnd(CTimeValue(int64_t{2}));
  EXPECT_EQ(m.sample.end, CTimeValue(int64_t{112}));
  EXPECT_EQ(m.presentation.end, CTimeValue(int64_t{72}));

  // Scaled, speed 2: sample side x2, presentation side x0.5; the scaled
  // shift leaves DTS alone, the scaled start extension moves it by d.
  CTimeMapping s = Mapping(0, 100, 0, 50);
  s.dts = CTimeValue(int64_t{30});
  s.Shift(CTimeValue(int64_t{10}), true);
  EXPECT_EQ(s.sample, Interval(20, 120));
  EXPECT_EQ(s.presentation, Interval(5, 55));
  EXPECT_EQ(s.dts, CTimeValue(int64_t{30}));
  // Sample begin goes back by 4 x 2 = 8 and presentation begin by 4 / 2 = 2. The speed has to be
  // read before either side changes: after the sample side has moved it would be 108 / 50 = 2.16,
  // and the presentation begin would miss 3.
  s.ExtendStart(CTimeValue(int64_t{4}), true);
  EXPECT_EQ(s.sample.begin, CTimeValue(int64_t{12}));
  EXPECT_EQ(s.presentation.begin, CTimeValue(int64_t{3}));
  EXPECT_EQ(s.dts, CTimeValue(int64_t{26}));
  CTimeMapping e = Mapping(0, 100, 0, 50);
  e.ExtendEnd(CTimeValue(int64_t{10}), true);
  EXPECT_EQ(e.sample.end, CTimeValue(int64_t{120}));
  EXPECT_EQ(e.presentation.end, CTimeValue(int64_t{55}));

  // An unset DTS is never moved.
  CTimeMapping u = Mapping(0, 10, 0, 10);
  // Moving the mark like an ordinary value would turn -1 into 4, which reads as a set time stamp.
  u.Shift(CTimeValue(int64_t{5}));
  u.ExtendStart(CTimeValue(int64_t{1}));
  EXPECT_EQ(u.dts, CTimeValue());
}

TEST(TimeMapping, MergeAndIntersectKeepEarlierDtsOnlyWhenBothSet) {
  CTimeMapping a = Mapping(0, 10, 100, 110);
  a.dts = CTimeValue(int64_t{50});
  a.qts = CTimeValue(int64_t{7});
  CTimeMapping b = Mapping(5, 20, 105, 120);
  b.dts = CTimeValue(int64_t{40});
  b.qts = CTimeValue(int64_t{3});
  CTimeMapping merged = a;
  merged.Merge(b);
  EXPECT_EQ(merged.sample, Interval(0, 20));
  EXPECT_EQ(merged.presentation, Interval(100, 120));
  EXPECT_EQ(merged.dts, CTimeValue(int64_t{40}));
  EXPECT_EQ(merged.qts, CTimeValue(int64_t{7}));
  // Both sides are 20 long, so the speed is 1 and does not appear in the text.
  EXPECT_EQ(PrintedValue(merged), "[Sample:0..20 Presentation:100..120 DTS:40 QTS:7]");

  CTimeMapping cut = a;
  cut.Intersect(b);
  EXPECT_EQ(cut.sample, Interval(5, 10));
  EXPECT_EQ(cut.presentation, Interval(105, 110));
  EXPECT_EQ(cut.dts, CTimeValue(int64_t{40}));

  CTimeMapping unsetDts = Mapping(0, 10, 0, 10);
  unsetDts.Merge(b);
  // The other mapping's DTS of 40 is not adopted: a merge can make a set DTS earlier but does not
  // fill in an unset one.
  EXPECT_FALSE(unsetDts.dts.IsSet());
  CTimeMapping later = a;
  b.dts = CTimeValue(int64_t{60});
  later.Merge(b);
  EXPECT_EQ(later.dts, CTimeValue(int64_t{50}));
}

// ---- Resampling functions

TEST(WindowFunction, SincWindowsAndIdentifiers) {
  EXPECT_EQ(Sinc(0.0), 1.0);
  // sin(pi/2) / (pi/2) = 2/pi, so the argument is in radians and is not multiplied by pi inside.
  EXPECT_DOUBLE_EQ(Sinc(std::acos(-1.0) / 2), 2.0 / std::acos(-1.0));
  EXPECT_DOUBLE_EQ(HannWindow(0.0), 1.0);
  EXPECT_DOUBLE_EQ(HammingWindow(0.0), 1.0);
  EXPECT_DOUBLE_EQ(BlackmanWindow(0.0), 1.0);
  // At 3.5, just beyond pi, the windows must be exactly 0, hence EXPECT_EQ. The rectangular window
  // has no such cut and is still 1 at 100.
  EXPECT_EQ(HannWindow(3.5), 0.0);
  EXPECT_EQ(BlackmanWindow(-3.5), 0.0);
  EXPECT_EQ(SincWindow(4.0), 0.0);
  EXPECT_EQ(RectangularWindow(100.0), 1.0);

  EXPECT_EQ(GetWindowFunctionId(&HannWindow), 1);
  EXPECT_EQ(GetWindowFunctionId(&HammingWindow), 2);
  EXPECT_EQ(GetWindowFunctionId(&BlackmanWindow), 3);
  EXPECT_EQ(GetWindowFunctionId(&RectangularWindow), 4);
  EXPECT_EQ(GetWindowFunctionId(&SincWindow), 5);
  // Other functions: derived from the address, so never one of 1 to 5.
  const WindowFunction other = [](double x) { return x; };
  const int32_t id = GetWindowFunctionId(other);
  // Bits 1 and 2 must both be set. None of 1 to 5 has both (3 is 011, 5 is 101), so a derived
  // identifier cannot collide with a fixed one. The next line checks that asking again gives the
  // same number.
  EXPECT_EQ(id & 6, 6);
  EXPECT_EQ(GetWindowFunctionId(other), id);
}

}  // namespace
