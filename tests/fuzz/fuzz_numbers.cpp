// Hours split and typed maximum/minimum against models written with the
// math library and explicit NaN tests.
#include <cmath>
#include <cstring>

#include "brisalun_dll.h"
#include "fuzz_support.h"

namespace {

// Truncation keeping the low 32 bits; 0 outside (-2^63, 2^63) and for NaN.
std::int32_t model_truncate(double x) {
  // This test comes first because fmod of an infinity is NaN, and converting NaN to an integer is
  // undefined.
  if (std::isnan(x) || std::fabs(x) >= std::ldexp(1.0, 63)) return 0;
  // The remainder keeps its sign, so it is moved into [0, 2^32) and then into the signed range.
  // For example 3000000000 becomes -1294967296, and -4294967297.5 goes through -1 and 4294967295
  // back to -1.
  double wrapped = std::fmod(std::trunc(x), std::ldexp(1.0, 32));  // exact
  if (wrapped < 0) wrapped += std::ldexp(1.0, 32);
  if (wrapped >= std::ldexp(1.0, 31)) wrapped -= std::ldexp(1.0, 32);
  return static_cast<std::int32_t>(wrapped);
}

// Comparing bytes tells +0 from -0, which == would not. Two NaNs count as equal whatever their
// payload.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::input in(data, size);
  {
    // The zero padding gives the copy below its 8 bytes even when the input runs out.
    const std::string raw = in.bytes(8) + std::string(8, '\0');
    double hours;
    std::memcpy(&hours, raw.data(), sizeof hours);
    fuzz::heap_buffer h(4), m(4), s(4);
    Extract_HMS_from_Htime(hours, reinterpret_cast<std::int32_t *>(h.data()),
                           reinterpret_cast<std::int32_t *>(m.data()),
                           reinterpret_cast<std::int32_t *>(s.data()));
    const std::int32_t eh = model_truncate(hours);
    // Each remainder is taken from the truncated part before it: 2.2578125 hours gives 2, then
    // 15.46875 minutes, then 28.125 seconds, so 2, 15, 28. Volatile makes the product a stored
    // double, so extra register precision cannot change the truncation.
    const volatile double minutes = (hours - static_cast<double>(eh)) * 60.0;
    const std::int32_t em = model_truncate(minutes);
    const volatile double seconds = (minutes - static_cast<double>(em)) * 60.0;
    const std::int32_t es = model_truncate(seconds);
    std::int32_t got[3];
    std::memcpy(&got[0], h.data(), 4);
    std::memcpy(&got[1], m.data(), 4);
    std::memcpy(&got[2], s.data(), 4);
    fuzz::expect(got[0] == eh && got[1] == em && got[2] == es, "Extract_HMS_from_Htime");
    // From 2^31 on the hour may wrap and no longer cancel the whole part: 4294967296 hours gives
    // hour 0 and a huge minute value.
    if (!std::isnan(hours) && std::fabs(hours) < 2147483648.0) {
      fuzz::expect(got[1] > -60 && got[1] < 60 && got[2] > -60 && got[2] < 60, "minutes and seconds in range");
    }
  }
  {
    // The remainder keeps its sign, so codes run from -7 to 7 and include unknown ones on both
    // sides of 1 to 5.
    const std::int32_t code = static_cast<std::int8_t>(in.byte()) % 8;
    const std::size_t element_size[] = {0, 1, 4, 4, 4, 8, 0, 0};
    // Unknown codes use one byte per element, which keeps the division below away from zero.
    const std::size_t per = code >= 1 && code <= 5 ? element_size[code] : 1;
    const std::string seeds = in.bytes(16) + std::string(16, '\0');
    double running[2];
    std::memcpy(running, seeds.data(), sizeof running);
    const std::string elements = in.rest();
    // Bytes that do not fill an element are dropped: 11 bytes with code 4 make 2 elements.
    const std::int32_t count = static_cast<std::int32_t>(elements.size() / per);
    fuzz::heap_buffer array(static_cast<std::size_t>(count) * per);
    std::memcpy(array.data(), elements.data(), array.size);

    double expected_max = running[0], expected_min = running[1];
    if (code >= 1 && code <= 5) {
      for (std::int32_t i = 0; i < count; ++i) {
        const char *at = elements.data() + static_cast<std::size_t>(i) * per;
        double v;
        if (code == 1) v = static_cast<std::int8_t>(*at);
        else if (code == 4) { float f; std::memcpy(&f, at, 4); v = f; }
        else if (code == 5) std::memcpy(&v, at, 8);
        else { std::int32_t n; std::memcpy(&n, at, 4); v = n; }
        // NaN is treated differently on the two sides. The maximum skips NaN elements, while the
        // minimum takes a NaN and lets the next element replace it. Starting from maximum 1 and
        // minimum 9, the elements 5, NaN, 7 leave 7 in both.
        if (!std::isnan(v) && !std::isnan(expected_max) && v > expected_max) expected_max = v;
        if (std::isnan(v) || std::isnan(expected_min) || v < expected_min) expected_min = v;
      }
    }
    fuzz::heap_buffer maximum(8), minimum(8);
    // The outputs are also inputs: they carry the starting values, and an unknown code must return
    // both unchanged.
    std::memcpy(maximum.data(), &running[0], 8);
    std::memcpy(minimum.data(), &running[1], 8);
    Find_Max_Min_value(array.data(), code, count, reinterpret_cast<double *>(maximum.data()),
                       reinterpret_cast<double *>(minimum.data()));
    double got_max, got_min;
    std::memcpy(&got_max, maximum.data(), 8);
    std::memcpy(&got_min, minimum.data(), 8);
    fuzz::expect(same(got_max, expected_max), "Find_Max_Min_value maximum");
    fuzz::expect(same(got_min, expected_min), "Find_Max_Min_value minimum");
  }
  return 0;
}
