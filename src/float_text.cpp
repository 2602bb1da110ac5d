#include "float_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace brisalun {

namespace {

constexpr int kSignificantDigits = 6;  // "%g" without a precision

// A float's magnitude is its 24-bit significand times a power of two from
// 2^-149 to 2^104: an integer times 2^e, or an integer times 5^-e over
// 10^-e.  That integer has at most 112 decimal digits (2^24 * 5^149), held
// here exactly in base 10^9 limbs, least significant first.
class exact_integer {
 public:
  explicit exact_integer(std::uint32_t value) : limbs_{value % kBase, value / kBase}, count_(2) {}

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (int i = 0; i < count_; ++i) {
      const std::uint64_t product = std::uint64_t{limbs_[i]} * factor + carry;
      limbs_[i] = static_cast<std::uint32_t>(product % kBase);
      carry = product / kBase;
    }
    for (; carry != 0; carry /= kBase) limbs_[count_++] = static_cast<std::uint32_t>(carry % kBase);
  }

  // Writes the decimal digits, most significant first and without leading
  // zeros, and returns how many there are.
  int write_digits(char *out) const {
    int top = count_ - 1;
    while (top > 0 && limbs_[top] == 0) --top;
    char first[10];
    int first_count = 0;
    for (std::uint32_t v = limbs_[top]; v != 0 || first_count == 0; v /= 10)
      first[first_count++] = static_cast<char>('0' + v % 10);
    int n = 0;
    while (first_count > 0) out[n++] = first[--first_count];
    for (int i = top - 1; i >= 0; --i) {
      std::uint32_t v = limbs_[i];
      for (int d = 8; d >= 0; --d, v /= 10) out[n + d] = static_cast<char>('0' + v % 10);
      n += 9;
    }
    return n;
  }

  static constexpr int kMaxDigits = 13 * 9;

 private:
  static constexpr std::uint32_t kBase = 1000000000;
  std::uint32_t limbs_[13];
  int count_;
};

// Whether the digits after the first six round the six up: more than half
// a unit of the last, or exactly half and the last one odd.
bool rounds_up(const char *digits, int count) {
  const char next = digits[kSignificantDigits];
  if (next != '5') return next > '5';
  for (int i = kSignificantDigits + 1; i < count; ++i)
    if (digits[i] != '0') return true;
  return (digits[kSignificantDigits - 1] - '0') % 2 != 0;
}

std::size_t write_word(char *out, std::size_t n, const char *word) {
  while (*word != '\0') out[n++] = *word++;
  return n;
}

}  // namespace

std::size_t write_float_text(float value, char *out) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  std::size_t n = 0;
  if ((bits >> 31) != 0) out[n++] = '-';
  const std::uint32_t biased_exponent = (bits >> 23) & 0xFF;
  std::uint32_t significand = bits & 0x7FFFFF;
  if (biased_exponent == 0xFF) return write_word(out, n, significand == 0 ? "inf" : "nan");
  if (biased_exponent == 0 && significand == 0) return write_word(out, n, "0");
  int binary_exponent = -149;  // subnormal
  if (biased_exponent != 0) {
    significand |= 0x800000;
    binary_exponent = static_cast<int>(biased_exponent) - 150;
  }

  // The magnitude is `exact` times 10^-decimal_shift.
  exact_integer exact(significand);
  for (int e = binary_exponent; e > 0; e -= 29) exact.multiply(std::uint32_t{1} << std::min(e, 29));
  constexpr std::uint32_t kPowersOfFive[] = {1,       5,        25,        125,        625,
                                             3125,    15625,    78125,     390625,     1953125,
                                             9765625, 48828125, 244140625, 1220703125};
  for (int e = -binary_exponent; e > 0; e -= 13) exact.multiply(kPowersOfFive[std::min(e, 13)]);
  const int decimal_shift = binary_exponent < 0 ? -binary_exponent : 0;

  char all[exact_integer::kMaxDigits];
  const int count = exact.write_digits(all);
  int exponent = count - 1 - decimal_shift;  // of the leading digit

  char digits[kSignificantDigits];
  for (int i = 0; i < kSignificantDigits; ++i) digits[i] = i < count ? all[i] : '0';
  if (count > kSignificantDigits && rounds_up(all, count)) {
    int i = kSignificantDigits - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {  // 999999.5 and the like carry into a new leading digit
      digits[0] = '1';
      ++exponent;
    }
  }
  int used = kSignificantDigits;  // without the trailing zeros
  while (used > 1 && digits[used - 1] == '0') --used;

  if (exponent < -4 || exponent >= kSignificantDigits) {
    out[n++] = digits[0];
    if (used > 1) out[n++] = '.';
    for (int i = 1; i < used; ++i) out[n++] = digits[i];
    out[n++] = 'e';
    out[n++] = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;  // 45 at most
    out[n++] = static_cast<char>('0' + magnitude / 10);
    out[n++] = static_cast<char>('0' + magnitude % 10);
  } else if (exponent >= 0) {
    for (int i = 0; i <= exponent; ++i) out[n++] = digits[i];
    if (used > exponent + 1) out[n++] = '.';
    for (int i = exponent + 1; i < used; ++i) out[n++] = digits[i];
  } else {
    out[n++] = '0';
    out[n++] = '.';
    for (int i = -1; i > exponent; --i) out[n++] = '0';
    for (int i = 0; i < used; ++i) out[n++] = digits[i];
  }
  return n;
}

}  // namespace brisalun
