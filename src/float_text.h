// A float as printf's "%g" writes it once widened to a double: six
// significant digits, correctly rounded (an exact tie goes to the even
// digit), in plain decimal notation when the decimal exponent lies from -4
// to 5 and in exponent notation otherwise, trailing zeros of the fraction
// removed.  Written here instead of through the C library's formatter so
// that every build gives the same text and none of them links a formatter
// that also writes to streams.
#ifndef BRISALUN_FLOAT_TEXT_H
#define BRISALUN_FLOAT_TEXT_H

#include <cstddef>

namespace brisalun {

// The longest text: a NaN's "-nan" is shorter than "-1.17549e-38" (12).
inline constexpr std::size_t kFloatTextMax = 12;

// Writes the text of `value` to `out` (room for kFloatTextMax characters,
// no terminator) and returns its length.  Infinities are "inf" and "-inf",
// NaNs "nan" or "-nan" after their sign bit, zeros "0" or "-0".
std::size_t write_float_text(float value, char *out);

}  // namespace brisalun

#endif
