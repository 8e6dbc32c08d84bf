#include "sockets/filters/timestamp_write_translator_socket.h"

#include <cstdint>

namespace {

// The divisor of a translation: unit as a double, 0 when it is none.
double UsableUnit(const CTimeBase& base) {
  const double unit = base.unit.ToDouble();
  return std::isfinite(unit) && unit > 0 ? unit : 0.0;
}

}  // namespace

bool IsTimestampTranslationVoid(const CTimeBase& base) {
  if (UsableUnit(base) == 0.0) return true;
  return base.era == CTimeValue(int64_t{0}) && base.unit == CTimeValue(int64_t{1});
}

bool TranslateTimestamp(const CTimeBase& base, const CTimeValue& t, CTimeValue& out) {
  const double unit = UsableUnit(base);
  if (unit == 0.0) return false;
  // t - era, refused when the whole parts are too far apart for 64 bits
  // (both come from the network).
  const int64_t era = base.era.whole;
  if ((era > 0 && t.whole < INT64_MIN + era) || (era < 0 && t.whole > INT64_MAX + era)) return false;
  // The sum in double as the time base's own conversion makes it, but
  // without normalising the difference first, which would hide a fraction
  // that is not a number.
  const double x = (static_cast<double>(t.whole - era) + (t.fraction - base.era.fraction)) / unit;
  // The whole part is floor(x + 0.5): it must lie inside int64 (2^63 is
  // the first double outside).
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(x) || !(x + 0.5 < kLimit) || !(x + 0.5 >= -kLimit)) return false;
  out = CTimeValue(int64_t{0}, x);
  return true;
}

template class TTimestampWriteTranslatorSocket<CDataForwardPushSocket>;
