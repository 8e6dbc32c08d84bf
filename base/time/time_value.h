#pragma once
// Media time values: positions counted in units of a stream (frames, samples,
// ticks of a time base), kept as a whole number of units plus a double
// fraction in [-0.5, 0.5). The whole part is therefore the nearest integer to
// the value (halves go up), and the double's precision is spent on the
// sub-unit part only, so positions near 2^62 keep exact whole units.
//
// A whole part below 0 marks a position as unset (intervals, time stamps); the
// mark written here is -1 with fraction 0, which is also what a time value made
// without arguments holds. Durations (differences) may be negative.
#include <compare>
#include <concepts>
#include <cstdint>
#include <utility>

class CStringBuilder;
struct CClockTimeBase;

class CTimeValue {
 public:
  int64_t whole = -1;
  double fraction = 0.0;

  // The unset mark (-1, 0).
  constexpr CTimeValue() noexcept = default;
  // (n, 0).
  template <std::integral I>
  constexpr explicit CTimeValue(I n) noexcept : whole(static_cast<int64_t>(n)), fraction(0.0) {}
  // (0, x), normalised.
  template <std::floating_point F>
  explicit CTimeValue(F x) noexcept : whole(0), fraction(static_cast<double>(x)) {
    Normalize();
  }
  // (n, x), normalised.
  CTimeValue(int64_t n, double x) noexcept : whole(n), fraction(x) { Normalize(); }

  // Moves the integral part of the fraction into the whole part and brings the
  // fraction into [-0.5, 0.5). Returns the whole part. A fraction that is not
  // a finite number, or whose integral part does not fit in 64 bits, is
  // clamped instead of being converted with undefined behaviour.
  int64_t Normalize() noexcept {
    // Inline for the common case, a fraction in range already (a NaN fails
    // both tests and takes the full path).
    if (fraction >= -0.5 && fraction < 0.5) return whole;
    return NormalizeOutOfRange();
  }

  bool IsSet() const noexcept { return whole >= 0; }
  // whole + fraction as a double (loses precision beyond 2^53).
  double ToDouble() const noexcept { return static_cast<double>(whole) + fraction; }

  // The whole parts wrap like the machine's (see WrapAdd in the source).
  CTimeValue& operator+=(const CTimeValue& other) noexcept {
    whole = static_cast<int64_t>(static_cast<uint64_t>(whole) + static_cast<uint64_t>(other.whole));
    fraction += other.fraction;
    Normalize();
    return *this;
  }
  CTimeValue& operator-=(const CTimeValue& other) noexcept {
    whole = static_cast<int64_t>(static_cast<uint64_t>(whole) - static_cast<uint64_t>(other.whole));
    fraction -= other.fraction;
    Normalize();
    return *this;
  }
  // The split product: the integral parts are multiplied in integer
  // arithmetic, the rest is carried in the fraction.
  CTimeValue& MultiplyBy(double x) noexcept;
  // whole x n and fraction x n, normalised.
  CTimeValue& MultiplyBy(int64_t n) noexcept;
  // whole / n toward zero, the remainder and the fraction divided in double.
  CTimeValue& DivideBy(int64_t n) noexcept;
  // MultiplyBy(1 / x).
  CTimeValue& DivideBy(double x) noexcept;

  // The operators pick the integer or the double form by the operand's type.
  template <class N>
    requires std::integral<N> || std::floating_point<N>
  CTimeValue& operator*=(N n) noexcept {
    if constexpr (std::integral<N>) return MultiplyBy(static_cast<int64_t>(n));
    else return MultiplyBy(static_cast<double>(n));
  }
  template <class N>
    requires std::integral<N> || std::floating_point<N>
  CTimeValue& operator/=(N n) noexcept {
    if constexpr (std::integral<N>) return DivideBy(static_cast<int64_t>(n));
    else return DivideBy(static_cast<double>(n));
  }

  friend CTimeValue operator+(CTimeValue a, const CTimeValue& b) noexcept { return a += b; }
  friend CTimeValue operator-(CTimeValue a, const CTimeValue& b) noexcept { return a -= b; }
  template <class N>
    requires std::integral<N> || std::floating_point<N>
  friend CTimeValue operator*(CTimeValue a, N n) noexcept {
    return a *= n;
  }
  template <class N>
    requires std::integral<N> || std::floating_point<N>
  friend CTimeValue operator/(CTimeValue a, N n) noexcept {
    return a /= n;
  }

  // Equal whole parts and equal fractions; ordered by whole part, then by
  // fraction.
  friend bool operator==(const CTimeValue& a, const CTimeValue& b) noexcept {
    return a.whole == b.whole && a.fraction == b.fraction;
  }
  friend std::partial_ordering operator<=>(const CTimeValue& a, const CTimeValue& b) noexcept {
    if (a.whole != b.whole) return a.whole <=> b.whole;
    return a.fraction <=> b.fraction;
  }

  // "3", "2.250", "-2.750": the whole part alone when the fraction is 0,
  // otherwise the value with three decimals (truncated, 0.9995 and above
  // rounds the magnitude up).
  void Print(CStringBuilder& text) const;

 private:
  // Normalize for a fraction outside [-0.5, 0.5) or NaN.
  int64_t NormalizeOutOfRange() noexcept;
};

void PrintTimeValue(CStringBuilder& text, const CTimeValue& value);
CStringBuilder& operator<<(CStringBuilder& text, const CTimeValue& value);

// A span [begin, end]; valid when both ends are set and begin <= end. The
// invalid interval written here is begin = end = -1 (the default).
class CTimeInterval {
 public:
  CTimeValue begin;
  CTimeValue end;

  constexpr CTimeInterval() noexcept = default;
  CTimeInterval(const CTimeValue& b, const CTimeValue& e) noexcept : begin(b), end(e) {}
  // end = begin + duration when begin is set, else end = begin.
  static CTimeInterval FromDuration(const CTimeValue& b, const CTimeValue& duration) noexcept;

  bool IsValid() const noexcept { return begin.whole >= 0 && end.whole >= 0 && begin <= end; }
  void Invalidate() noexcept { *this = CTimeInterval(); }

  // Invalid stays unchanged; an invalid other or an empty overlap makes this
  // invalid; otherwise the later begin and the earlier end.
  void Intersect(const CTimeInterval& other) noexcept;
  // An invalid other changes nothing; an invalid this becomes other;
  // otherwise the earlier begin and the later end.
  void Union(const CTimeInterval& other) noexcept;

  CTimeValue GetDuration() const noexcept { return end - begin; }
  void SetDuration(const CTimeValue& duration) noexcept { end = begin + duration; }
  void ExtendEnd(const CTimeValue& d) noexcept { end += d; }

  // Both ends moved.
  CTimeInterval& operator+=(const CTimeValue& d) noexcept {
    begin += d;
    end += d;
    return *this;
  }
  CTimeInterval& operator-=(const CTimeValue& d) noexcept {
    begin -= d;
    end -= d;
    return *this;
  }
  friend CTimeInterval operator+(CTimeInterval a, const CTimeValue& d) noexcept { return a += d; }
  friend CTimeInterval operator-(CTimeInterval a, const CTimeValue& d) noexcept { return a -= d; }

  friend bool operator==(const CTimeInterval& a, const CTimeInterval& b) noexcept {
    return a.begin == b.begin && a.end == b.end;
  }

  // "InvalidInterval"; the begin alone when begin equals end; else
  // begin ".." end.
  void Print(CStringBuilder& text) const;
};

// Stream or clock ticks <-> positions: position = (tick - era) / unit. Era is
// the tick count at position 0, unit the ticks per position. A unit of 0 is
// never made by the system; dividing by it is the caller's to avoid.
class CTimeBase {
 public:
  CTimeValue era = CTimeValue(int64_t{0});
  CTimeValue unit = CTimeValue(int64_t{1});

  CTimeBase() noexcept = default;
  CTimeBase(int64_t eraTicks, int64_t unitTicks) noexcept : era(eraTicks), unit(unitTicks) {}

  // ((t - era) as a time value) / unit, the division in double.
  CTimeValue TicksToUnits(int64_t t) const noexcept;
  CTimeValue TicksToUnits(const CTimeValue& t) const noexcept;
  // d / unit, the division in double.
  CTimeValue DurationToUnits(int64_t d) const noexcept;
  CTimeValue DurationToUnits(const CTimeValue& d) const noexcept;
  // d x (1 / unit) by the split product.
  CTimeValue DurationToUnitsByProduct(int64_t d) const noexcept;

  // The whole part of era + unit x position: the nearest tick.
  int64_t UnitsToTicks(const CTimeValue& position) const noexcept;
  // The whole part of unit x position.
  int64_t UnitsToDuration(const CTimeValue& position) const noexcept;

  // (begin tick, end tick) -> units interval.
  CTimeInterval TicksToUnits(int64_t beginTick, int64_t endTick) const noexcept;
  // (begin tick, duration ticks) -> units interval; the end is begin +
  // DurationToUnits(duration) when begin is set, else begin.
  CTimeInterval TickSpanToUnits(int64_t beginTick, int64_t durationTicks) const noexcept;
  // Units interval -> (begin ticks, end ticks).
  std::pair<int64_t, int64_t> UnitsToTicks(const CTimeInterval& interval) const noexcept;
  // Units interval -> (begin ticks, duration ticks).
  std::pair<int64_t, int64_t> UnitsToTickSpan(const CTimeInterval& interval) const noexcept;

  // The whole parts of era and unit.
  std::pair<int64_t, int64_t> GetTicks() const noexcept { return {era.whole, unit.whole}; }

  friend bool operator==(const CTimeBase& a, const CTimeBase& b) noexcept {
    return a.era == b.era && a.unit == b.unit;
  }

  // "[TimeBase Era:" era " Unit:" unit "]".
  void Print(CStringBuilder& text) const;
};

// The program clock's time base (integer era and unit) with time values:
// ticks t -> (t - era) / unit and durations d -> d / unit by the integer
// division of CTimeValue (exact whole part, remainder in the fraction); a
// value x back -> era + unit x x.whole + trunc(unit x x.fraction), durations
// without the era.
CTimeValue ClockTicksToTimeValue(const CClockTimeBase& base, int64_t t) noexcept;
CTimeValue ClockDurationToTimeValue(const CClockTimeBase& base, int64_t d) noexcept;
int64_t TimeValueToClockTicks(const CClockTimeBase& base, const CTimeValue& x) noexcept;
int64_t TimeValueToClockDuration(const CClockTimeBase& base, const CTimeValue& x) noexcept;

// A stretch of a stream's own time (sample) tied to a stretch of the
// presentation time line, with a decoding time stamp and one further time
// stamp (both unset when their whole part is below 0). Speed = sample length /
// presentation length.
class CTimeMapping {
 public:
  CTimeInterval sample;
  CTimeInterval presentation;
  CTimeValue dts;
  CTimeValue qts;

  // Sample length / presentation length when the presentation length > 0;
  // otherwise +infinity when the sample length > 0, else 1.
  double GetSpeed() const noexcept;
  // presentation.end = presentation.begin + sample length / x; a sample length
  // <= 0 or x <= 0 gives an empty presentation.
  void SetSpeed(double x) noexcept;

  CTimeValue SampleToPresentation(const CTimeValue& t) const noexcept;
  CTimeValue PresentationToSample(const CTimeValue& t) const noexcept;
  CTimeValue SampleDurationToPresentation(const CTimeValue& d) const noexcept;
  CTimeValue PresentationDurationToSample(const CTimeValue& d) const noexcept;
  // With scaling, begin maps as a time and the end is mapped begin + scaled
  // length (only when the mapped begin is set; else the end copies it);
  // without scaling both ends are shifted by the offset.
  CTimeInterval SampleToPresentation(const CTimeInterval& interval) const noexcept;
  CTimeInterval PresentationToSample(const CTimeInterval& interval) const noexcept;

  // presentation.begin - sample.begin.
  CTimeValue GetPresentationOffset() const noexcept { return presentation.begin - sample.begin; }

  // All four interval ends by d, DTS too when set.
  void Shift(const CTimeValue& d) noexcept;
  // sample.begin and presentation.begin back by d, DTS too when set.
  void ExtendStart(const CTimeValue& d) noexcept;
  // sample.end and presentation.end forward by d.
  void ExtendEnd(const CTimeValue& d) noexcept;
  // Scaled forms: with scale set the sample side moves by d x speed and the
  // presentation side by d x (1 / speed); ExtendStart moves a set DTS by d,
  // Shift leaves DTS alone. Without scale they are the plain forms.
  void Shift(const CTimeValue& d, bool scale) noexcept;
  void ExtendStart(const CTimeValue& d, bool scale) noexcept;
  void ExtendEnd(const CTimeValue& d, bool scale) noexcept;

  // Intervals intersected; DTS as in Merge.
  void Intersect(const CTimeMapping& other) noexcept;
  // Interval unions; a set DTS takes the other's set DTS when it is earlier;
  // QTS is not touched.
  void Merge(const CTimeMapping& other) noexcept;

  // "[Sample:" sample " Presentation:" presentation [" Speed:" %.3f]
  // [" DTS:" dts] [" QTS:" qts] "]".
  void Print(CStringBuilder& text) const;

 private:
  bool ScalesTimes(const CTimeValue& fromLength, const CTimeValue& toLength) const noexcept;
};
