/*
 * Does arithmetic on time values held as a 64-bit whole part plus a double fraction, so that large
 * positions keep their small digits. The arithmetic here ends in a normalising step that brings
 * the fraction into [-0.5, 0.5), and the conversions to ticks depend on that range. Intervals are
 * pairs of such values, a time base converts between ticks and units through an era and a unit
 * length, and a mapping ties a sample interval to a presentation interval. The mapping derives its
 * speed from the two lengths on demand instead of storing it.
 */
#include "base/time/time_value.h"

#include <cmath>
#include <limits>

#include "base/text/string_builder.h"
#include "base/time/time_base.h"

namespace {

// Whole-part arithmetic wraps like the machine's instead of being undefined
// when a caller feeds values beyond the range (an infinite speed, a garbage
// time stamp); in range the results are the ordinary ones.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// Multiplies as unsigned, where overflow is defined, and reads the low 64 bits back as signed.
int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// trunc(x) as int64, held at the type's limits (0 for NaN) instead of the
// undefined conversion of a value out of range.
int64_t TruncToInt64(double x) {
  // NaN has to be caught first: it fails both comparisons below and would reach the cast.
  if (std::isnan(x)) return 0;
  // The limits are 2^63 and -2^63, which a double holds exactly, while INT64_MAX is not
  // representable. 2^63 itself no longer fits, hence >=; -2^63 does fit, hence <.
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

}  // namespace

// Carries the integer part of fraction into whole, then moves by at most one more to reach [-0.5,
// 0.5). For example 3 and 2.75 become 5 and 0.75, then 6 and -0.25. The value is the same, and
// whole ends as the nearest integer.
int64_t CTimeValue::NormalizeOutOfRange() noexcept {
  if (std::isnan(fraction)) fraction = 0.0;
  const double integral = std::trunc(fraction);
  if (integral != 0.0) {
    whole = WrapAdd(whole, TruncToInt64(integral));
    // Infinity minus infinity would be NaN, so an infinite fraction is dropped after whole has
    // been moved by the limit value.
    fraction = std::isinf(fraction) ? 0.0 : fraction - integral;
  }
  // After the carry the fraction lies strictly between -1 and 1, so one step is enough. -0.5 stays
  // and 0.5 turns into -0.5 with whole one higher, which gives each value a single representation.
  if (fraction < -0.5) {
    fraction += 1.0;
    whole = WrapAdd(whole, -1);
  } else if (fraction >= 0.5) {
    fraction -= 1.0;
    whole = WrapAdd(whole, 1);
  }
  return whole;
}

CTimeValue& CTimeValue::MultiplyBy(double x) noexcept {
  // By 1 the split product below gives a normalised value back (every
  // partial product but the fraction's own is a zero), except that a zero
  // fraction comes out as +0. Mappings at speed 1 multiply by 1 on every
  // sound chunk.
  if (x == 1.0 && fraction >= -0.5 && fraction < 0.5) {
    // Replaces -0.0 with +0.0: the two compare equal, but the assignment clears the sign, as the
    // full calculation would.
    if (fraction == 0.0) fraction = 0.0;
    return *this;
  }
  // Splits x into an integer and a rest and sums four partial products, so that whole x xi stays
  // in integer arithmetic and is not rounded to the 53 bits of a double. With 10.25 x 2.5: 10 x 2
  // = 20, 10 x 0.5 = 5, 2 x 0.25 = 0.5 and 0.5 x 0.25 = 0.125, giving whole 25 and fraction 0.625,
  // normalised to 26 and -0.375.
  const int64_t xi = TruncToInt64(x);
  const double xf = x - static_cast<double>(xi);
  const double p1 = xf * fraction;
  const double p2 = static_cast<double>(whole) * xf;
  const double p2i = std::trunc(p2);
  const double p2f = p2 - p2i;
  const double p3 = static_cast<double>(xi) * fraction;
  const double p3i = std::trunc(p3);
  const double p3f = p3 - p3i;
  whole = WrapAdd(WrapAdd(WrapMul(whole, xi), TruncToInt64(p2i)), TruncToInt64(p3i));
  // The fractional parts can add up to more than one, so the result is valid only after Normalize.
  fraction = (p3f + p2f) + p1;
  Normalize();
  return *this;
}

CTimeValue& CTimeValue::MultiplyBy(int64_t n) noexcept {
  whole = WrapMul(whole, n);
  // The product may be far larger than one; Normalize moves its integer part over. 3.25 x 6 gives
  // 18 and 1.5, which ends as 20 and -0.5.
  fraction *= static_cast<double>(n);
  Normalize();
  return *this;
}

// Divides the whole part as integers and passes the remainder on to the fraction: 7 / 2 gives 3
// and (1 + 0) / 2 = 0.5, normalised to 4 and -0.5. n must not be 0, since the integer division is
// undefined for it.
CTimeValue& CTimeValue::DivideBy(int64_t n) noexcept {
  // INT64_MIN / -1 is the one quotient that does not fit; it wraps.
  const bool overflows = n == -1 && whole == std::numeric_limits<int64_t>::min();
  const int64_t quotient = overflows ? whole : whole / n;
  const int64_t remainder = overflows ? 0 : whole % n;
  whole = quotient;
  fraction = (static_cast<double>(remainder) + fraction) / static_cast<double>(n);
  Normalize();
  return *this;
}

// Multiplies by the reciprocal, so the rounding of 1 / x enters the result; for integer divisors
// the overload above avoids this.
CTimeValue& CTimeValue::DivideBy(double x) noexcept { return MultiplyBy(1.0 / x); }

// Rewrites the value as sign, magnitude and a part from 0 to 1, because whole and fraction may
// differ in sign. 3 and -0.25 becomes 2 and 0.75 and prints "2.750"; -3 and 0.25 prints "-2.750".
// Without a fraction only the integer is printed.
void CTimeValue::Print(CStringBuilder& text) const {
  if (fraction == 0.0) {
    text.AppendFormat(63, "%lld", static_cast<long long>(whole));
    return;
  }
  bool negative = false;
  uint64_t magnitude = 0;
  double part = 0.0;
  if (whole < 0) {
    negative = true;
    // Negates in unsigned arithmetic, so INT64_MIN gets its true magnitude as well.
    const uint64_t absolute = 0 - static_cast<uint64_t>(whole);
    if (fraction <= 0.0) {
      magnitude = absolute;
      part = -fraction;
    } else {
      magnitude = absolute - 1;
      part = 1.0 - fraction;
    }
  } else if (whole == 0 && fraction < 0.0) {
    negative = true;
    part = -fraction;
  } else if (whole > 0 && fraction < 0.0) {
    magnitude = static_cast<uint64_t>(whole) - 1;
    part = fraction + 1.0;
  } else {
    magnitude = static_cast<uint64_t>(whole);
    part = fraction;
  }
  int32_t thousandths = 0;
  // From 0.9995 on the value goes to the next integer; below that the digits are cut, not rounded,
  // so 0.9994 prints as .999.
  if (part >= 0.9995) {
    magnitude += 1;
  } else {
    thousandths = static_cast<int32_t>(part * 1000.0);
  }
  text.AppendFormat(63, "%s%llu.%.3d", negative ? "-" : "",
                    static_cast<unsigned long long>(magnitude), thousandths);
}

void PrintTimeValue(CStringBuilder& text, const CTimeValue& value) { value.Print(text); }

CStringBuilder& operator<<(CStringBuilder& text, const CTimeValue& value) {
  value.Print(text);
  return text;
}

// ---- CTimeInterval

CTimeInterval CTimeInterval::FromDuration(const CTimeValue& b, const CTimeValue& duration) noexcept {
  // An unset begin is used for the end too, since adding a duration to it would give a meaningless
  // end.
  return CTimeInterval(b, b.IsSet() ? b + duration : b);
}

// An invalid interval on either side makes the result invalid. Intervals that only touch are kept
// as an empty one: 0..10 and 10..20 give 10..10, while 0..10 and 12..20 give an invalid interval.
void CTimeInterval::Intersect(const CTimeInterval& other) noexcept {
  if (!IsValid()) return;
  if (!other.IsValid()) {
    Invalidate();
    return;
  }
  const CTimeValue b = begin < other.begin ? other.begin : begin;
  const CTimeValue e = other.end < end ? other.end : end;
  if (e < b) {
    Invalidate();
    return;
  }
  begin = b;
  end = e;
}

void CTimeInterval::Union(const CTimeInterval& other) noexcept {
  if (!other.IsValid()) return;
  if (!IsValid()) {
    *this = other;
    return;
  }
  if (other.begin < begin) begin = other.begin;
  if (end < other.end) end = other.end;
}

void CTimeInterval::Print(CStringBuilder& text) const {
  if (!IsValid()) {
    text << "InvalidInterval";
    return;
  }
  begin.Print(text);
  if (begin == end) return;
  text << "..";
  end.Print(text);
}

// ---- CTimeBase

namespace {

// a / b in double, normalised.
CTimeValue DoubleQuotient(const CTimeValue& a, const CTimeValue& b) {
  // The whole quotient is handed over as the fraction, and its integer part is carried from there.
  // Both operands are rounded to double first.
  return CTimeValue(int64_t{0}, a.ToDouble() / b.ToDouble());
}

}  // namespace

CTimeValue CTimeBase::TicksToUnits(int64_t t) const noexcept {
  // The era is subtracted before the conversion to double, so a large tick close to a large era
  // loses no digits.
  return DoubleQuotient(CTimeValue(t) - era, unit);
}

CTimeValue CTimeBase::TicksToUnits(const CTimeValue& t) const noexcept {
  return DoubleQuotient(t - era, unit);
}

CTimeValue CTimeBase::DurationToUnits(int64_t d) const noexcept {
  return DoubleQuotient(CTimeValue(d), unit);
}

CTimeValue CTimeBase::DurationToUnits(const CTimeValue& d) const noexcept {
  return DoubleQuotient(d, unit);
}

CTimeValue CTimeBase::DurationToUnitsByProduct(int64_t d) const noexcept {
  // Keeps d as an exact whole part but uses the rounded reciprocal of the unit, so the last digits
  // can differ from DurationToUnits.
  return CTimeValue(d) * (1.0 / unit.ToDouble());
}

int64_t CTimeBase::UnitsToTicks(const CTimeValue& position) const noexcept {
  // The position carries the large whole part; an integral unit multiplies
  // it exactly.
  return (era + position * unit.ToDouble()).whole;
}

int64_t CTimeBase::UnitsToDuration(const CTimeValue& position) const noexcept {
  // Taking whole of a normalised value rounds to the nearest tick, with halves going up: 2.5 gives
  // 3 and -2.5 gives -2.
  return (position * unit.ToDouble()).whole;
}

CTimeInterval CTimeBase::TicksToUnits(int64_t beginTick, int64_t endTick) const noexcept {
  return CTimeInterval(TicksToUnits(beginTick), TicksToUnits(endTick));
}

CTimeInterval CTimeBase::TickSpanToUnits(int64_t beginTick, int64_t durationTicks) const noexcept {
  const CTimeValue b = TicksToUnits(beginTick);
  // The end is built from the converted duration instead of an end tick, and an unset begin is
  // passed on as the end.
  return CTimeInterval(b, b.IsSet() ? b + DurationToUnits(durationTicks) : b);
}

std::pair<int64_t, int64_t> CTimeBase::UnitsToTicks(const CTimeInterval& interval) const noexcept {
  return {UnitsToTicks(interval.begin), UnitsToTicks(interval.end)};
}

std::pair<int64_t, int64_t> CTimeBase::UnitsToTickSpan(
    const CTimeInterval& interval) const noexcept {
  // Begin and length are rounded separately, so their sum can miss the rounded end by a tick. With
  // era 0 and unit 1, 0.4..1.6 gives begin 0 and length 1, while the end alone rounds to 2.
  return {UnitsToTicks(interval.begin), UnitsToDuration(interval.GetDuration())};
}

void CTimeBase::Print(CStringBuilder& text) const {
  text << "[TimeBase Era:";
  era.Print(text);
  text << " Unit:";
  unit.Print(text);
  text << "]";
}

// ---- The program clock's time base

CTimeValue ClockTicksToTimeValue(const CClockTimeBase& base, int64_t t) noexcept {
  return CTimeValue(WrapAdd(t, -base.era)) / base.unit;
}

CTimeValue ClockDurationToTimeValue(const CClockTimeBase& base, int64_t d) noexcept {
  return CTimeValue(d) / base.unit;
}

int64_t TimeValueToClockTicks(const CClockTimeBase& base, const CTimeValue& x) noexcept {
  return WrapAdd(base.era, TimeValueToClockDuration(base, x));
}

int64_t TimeValueToClockDuration(const CClockTimeBase& base, const CTimeValue& x) noexcept {
  // The whole part is multiplied in integers and only the fraction's share goes through double,
  // cut toward zero. With unit 100, 2.75 is held as 3 and -0.25 and gives 300 - 25 = 275.
  return WrapAdd(WrapMul(base.unit, x.whole),
                 TruncToInt64(static_cast<double>(base.unit) * x.fraction));
}

// ---- CTimeMapping

double CTimeMapping::GetSpeed() const noexcept {
  // Speed is sample length over presentation length: 20 units of sample presented in 10 give 2. An
  // empty presentation gives infinity if the sample has a length, and 1 if it has none.
  const CTimeValue sampleLength = sample.GetDuration();
  const CTimeValue presentationLength = presentation.GetDuration();
  const CTimeValue zero(int64_t{0});
  if (presentationLength > zero) return sampleLength.ToDouble() / presentationLength.ToDouble();
  if (sampleLength > zero) return std::numeric_limits<double>::infinity();
  return 1.0;
}

// Keeps the sample interval and the presentation start and moves only the presentation end: a
// sample length of 20 at speed 2 ends 10 after the start. The negated comparison also catches NaN,
// which like zero or a negative speed makes the presentation empty.
void CTimeMapping::SetSpeed(double x) noexcept {
  const CTimeValue sampleLength = sample.GetDuration();
  if (sampleLength <= CTimeValue(int64_t{0}) || !(x > 0.0)) {
    presentation.end = presentation.begin;
    return;
  }
  presentation.end = presentation.begin + sampleLength / x;
}

// Demands a positive source length because the callers divide by it. Equal lengths need no scaling
// and take the plain offset, which avoids a multiplication.
bool CTimeMapping::ScalesTimes(const CTimeValue& fromLength,
                               const CTimeValue& toLength) const noexcept {
  return fromLength != toLength && fromLength > CTimeValue(int64_t{0});
}

// Scales the distance from the sample start and applies it to the presentation start. With sample
// 0..20 and presentation 100..110, 10 maps to 100 + 10 x 0.5 = 105. Without scaling only the
// offset between the intervals is added.
CTimeValue CTimeMapping::SampleToPresentation(const CTimeValue& t) const noexcept {
  const CTimeValue sampleLength = sample.GetDuration();
  const CTimeValue presentationLength = presentation.GetDuration();
  if (ScalesTimes(sampleLength, presentationLength)) {
    return presentation.begin +
           (t - sample.begin) * (presentationLength.ToDouble() / sampleLength.ToDouble());
  }
  return t + GetPresentationOffset();
}

CTimeValue CTimeMapping::PresentationToSample(const CTimeValue& t) const noexcept {
  const CTimeValue sampleLength = sample.GetDuration();
  const CTimeValue presentationLength = presentation.GetDuration();
  // The arguments are swapped against SampleToPresentation, since the presentation length is the
  // divisor here. In the example there, 105 maps back to 0 + 5 x 2 = 10.
  if (ScalesTimes(presentationLength, sampleLength)) {
    return sample.begin +
           (t - presentation.begin) * (sampleLength.ToDouble() / presentationLength.ToDouble());
  }
  return t - GetPresentationOffset();
}

// Applies the same factor as the mapping of positions but no offset, as a length does not depend
// on where the intervals start.
CTimeValue CTimeMapping::SampleDurationToPresentation(const CTimeValue& d) const noexcept {
  const CTimeValue sampleLength = sample.GetDuration();
  const CTimeValue presentationLength = presentation.GetDuration();
  if (ScalesTimes(sampleLength, presentationLength)) {
    return d * (presentationLength.ToDouble() / sampleLength.ToDouble());
  }
  return d;
}

CTimeValue CTimeMapping::PresentationDurationToSample(const CTimeValue& d) const noexcept {
  const CTimeValue sampleLength = sample.GetDuration();
  const CTimeValue presentationLength = presentation.GetDuration();
  if (ScalesTimes(presentationLength, sampleLength)) {
    return d * (sampleLength.ToDouble() / presentationLength.ToDouble());
  }
  return d;
}

CTimeInterval CTimeMapping::SampleToPresentation(const CTimeInterval& interval) const noexcept {
  if (ScalesTimes(sample.GetDuration(), presentation.GetDuration())) {
    const CTimeValue b = SampleToPresentation(interval.begin);
    // Only the begin is mapped as a position; the end follows from the scaled length.
    return CTimeInterval(b, b.IsSet() ? b + SampleDurationToPresentation(interval.GetDuration()) : b);
  }
  return interval + GetPresentationOffset();
}

CTimeInterval CTimeMapping::PresentationToSample(const CTimeInterval& interval) const noexcept {
  if (ScalesTimes(presentation.GetDuration(), sample.GetDuration())) {
    const CTimeValue b = PresentationToSample(interval.begin);
    return CTimeInterval(b, b.IsSet() ? b + PresentationDurationToSample(interval.GetDuration()) : b);
  }
  return interval - GetPresentationOffset();
}

// Moves both intervals by the same distance, so lengths and speed stay as they are. An unset dts
// is left unset, and qts is not changed.
void CTimeMapping::Shift(const CTimeValue& d) noexcept {
  sample += d;
  presentation += d;
  if (dts.IsSet()) dts += d;
}

// A positive d moves both starts earlier. Both lengths grow by the same amount, so a speed other
// than 1 changes: lengths 20 and 10 extended by 10 become 30 and 20, speed 1.5 instead of 2.
void CTimeMapping::ExtendStart(const CTimeValue& d) noexcept {
  sample.begin -= d;
  presentation.begin -= d;
  if (dts.IsSet()) dts -= d;
}

void CTimeMapping::ExtendEnd(const CTimeValue& d) noexcept {
  sample.end += d;
  presentation.end += d;
}

void CTimeMapping::Shift(const CTimeValue& d, bool scale) noexcept {
  if (!scale) {
    Shift(d);
    return;
  }
  const double speed = GetSpeed();
  sample += d * speed;
  presentation += d * (1.0 / speed);
}

void CTimeMapping::ExtendStart(const CTimeValue& d, bool scale) noexcept {
  if (!scale) {
    ExtendStart(d);
    return;
  }
  // The speed has to be read before the first change, because GetSpeed derives it from the
  // interval being modified.
  const double speed = GetSpeed();
  sample.begin -= d * speed;
  presentation.begin -= d * (1.0 / speed);
  if (dts.IsSet()) dts -= d;
}

void CTimeMapping::ExtendEnd(const CTimeValue& d, bool scale) noexcept {
  if (!scale) {
    ExtendEnd(d);
    return;
  }
  const double speed = GetSpeed();
  sample.end += d * speed;
  presentation.end += d * (1.0 / speed);
}

namespace {

// Keeps the earlier of two set values; if either one is unset, dts stays as it was.
void MergeDts(CTimeValue& dts, const CTimeValue& other) {
  if (dts.IsSet() && other.IsSet() && other < dts) dts = other;
}

}  // namespace

// Treats the two intervals independently, so one can become invalid while the other stays valid.
// The speed afterwards follows from whatever lengths remain.
void CTimeMapping::Intersect(const CTimeMapping& other) noexcept {
  sample.Intersect(other.sample);
  presentation.Intersect(other.presentation);
  MergeDts(dts, other.dts);
}

void CTimeMapping::Merge(const CTimeMapping& other) noexcept {
  sample.Union(other.sample);
  presentation.Union(other.presentation);
  MergeDts(dts, other.dts);
}

void CTimeMapping::Print(CStringBuilder& text) const {
  text << "[Sample:";
  sample.Print(text);
  text << " Presentation:";
  presentation.Print(text);
  const double speed = GetSpeed();
  // Speed, dts and qts are printed only when they carry information: a speed other than exactly 1,
  // or a value that is set.
  if (speed != 1.0) {
    text << " Speed:";
    text.AppendFormat(63, "%.3f", speed);
  }
  if (dts.IsSet()) {
    text << " DTS:";
    dts.Print(text);
  }
  if (qts.IsSet()) {
    text << " QTS:";
    qts.Print(text);
  }
  text << "]";
}
