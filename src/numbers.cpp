// Numeric utilities: fractional hours to hours, minutes and seconds, and the
// running maximum and minimum of typed arrays.
//
// Every intermediate is a 64-bit double: the library is built without
// excess precision (SSE2 on 32-bit x86) and without contraction into fused
// multiply-adds, because the truncated results depend on it (0.01 h gives
// 36 s only with a double product; extended precision would give 35).
#include <cstdint>
#include <cstring>

#include "brisalun_dll.h"

namespace {

// Truncates toward zero and keeps the low 32 bits, in two's complement, of
// the 64-bit result.  NaN, infinities and magnitudes of 2^63 and above give
// 0.  Written so that no conversion is out of range (that would be undefined).
std::int32_t truncate_to_int32(double value) {
  constexpr double kTwoPow63 = 9223372036854775808.0;
  if (!(value > -kTwoPow63 && value < kTwoPow63)) return 0;
  const auto whole = static_cast<std::int64_t>(value);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(whole));
}

constexpr double kSixty = 60.0;

template <typename Element>
double element_at(const void *data, std::int32_t index) {
  Element element;
  std::memcpy(&element, static_cast<const unsigned char *>(data) +
                            static_cast<std::size_t>(index) * sizeof(Element),
              sizeof(Element));
  return static_cast<double>(element);
}

template <typename Element>
void fold(const void *data, std::int32_t count, double *maximum,
          double *minimum) {
  for (std::int32_t i = 0; i < count; ++i) {
    const double current = element_at<Element>(data, i);
    // Each step reads its running value afresh.  A tie changes nothing; a
    // NaN never becomes the maximum but always becomes the minimum, and any
    // element replaces a NaN minimum.
    if (current > *maximum) *maximum = current;
    if (!(current >= *minimum)) *minimum = current;
  }
}

}  // namespace

extern "C" void BRISALUN_CALL Extract_HMS_from_Htime(double time_in_hours,
                                                      std::int32_t *hours,
                                                      std::int32_t *minutes,
                                                      std::int32_t *seconds) {
  const std::int32_t whole_hours = truncate_to_int32(time_in_hours);
  *hours = whole_hours;
  const double minutes_value =
      (time_in_hours - static_cast<double>(whole_hours)) * kSixty;
  const std::int32_t whole_minutes = truncate_to_int32(minutes_value);
  *minutes = whole_minutes;
  *seconds = truncate_to_int32(
      (minutes_value - static_cast<double>(whole_minutes)) * kSixty);
}

extern "C" void BRISALUN_CALL Find_Max_Min_value(const void *data,
                                                  std::int32_t element_type,
                                                  std::int32_t count,
                                                  double *maximum,
                                                  double *minimum) {
  switch (element_type) {
    case 1: fold<std::int8_t>(data, count, maximum, minimum); break;
    case 2:
    case 3: fold<std::int32_t>(data, count, maximum, minimum); break;
    case 4: fold<float>(data, count, maximum, minimum); break;
    case 5: fold<double>(data, count, maximum, minimum); break;
    default: break;  // unknown element type: nothing is read or written
  }
}
