// Hours split and typed-array maximum and minimum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "brisalun_dll.h"

namespace {

// Checks the split of decimal hours into hours, minutes and seconds, and the maximum and minimum
// search over typed arrays. Both library calls answer through pointers, so split() and fold() wrap
// them and return plain structs that the tests can compare. The hours are checked by a table of
// single values and then by sweeps over properties such as sign symmetry. The array tests hand in
// starting values and look at what the call made of them, including for NaN, ties and empty input.
struct hms {
  std::int32_t h, m, s;
  bool operator==(const hms &) const = default;
};

std::ostream &operator<<(std::ostream &os, const hms &t) {
  return os << t.h << " h " << t.m << " min " << t.s << " s";
}

hms split(double hours) {
  // The outputs start at 23130 (0x5A5A), which no table row expects, so a field the call failed to
  // write shows up as a mismatch.
  hms t{0x5A5A, 0x5A5A, 0x5A5A};
  Extract_HMS_from_Htime(hours, &t.h, &t.m, &t.s);
  return t;
}

struct hms_case {
  const char *what;
  double hours;
  hms expected;
};

void PrintTo(const hms_case &c, std::ostream *os) { *os << c.what; }

class HoursSplitTable : public ::testing::TestWithParam<hms_case> {};

TEST_P(HoursSplitTable, TruncatedHoursMinutesSeconds) {
  EXPECT_EQ(split(GetParam().hours), GetParam().expected);
}

// The largest double below 1.0, the hardest case for truncation: rounding up anywhere would give
// 60 minutes or a full hour.
const double kBelowOne = std::nextafter(1.0, 0.0);

// Each part is cut toward zero, not rounded. 1.2575 leaves 0.2575 h, which is 15.45 min, and the
// 0.45 min left is 27 s. Where the double falls just short of the decimal value, a whole second is
// lost: 61/60 gives 0 min 59 s instead of 1 min, and -2.7525 gives -8 s instead of -9.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoursSplitTable,
    ::testing::Values(
        hms_case{"0.1", 0.1, {0, 6, 0}},
        hms_case{"1/3", 1.0 / 3.0, {0, 20, 0}},
        hms_case{"2/3", 2.0 / 3.0, {0, 40, 0}},
        hms_case{"0.25", 0.25, {0, 15, 0}},
        hms_case{"1.75", 1.75, {1, 45, 0}},
        hms_case{"1.2575", 1.2575, {1, 15, 27}},
        hms_case{"12.345", 12.345, {12, 20, 42}},
        hms_case{"23.999999", 23.999999, {23, 59, 59}},
        hms_case{"61/60", 61.0 / 60.0, {1, 0, 59}},
        hms_case{"13/3600", 13.0 / 3600.0, {0, 0, 12}},
        // These three need a double product; extended precision gives 35, 0, 45.
        hms_case{"0.01", 0.01, {0, 0, 36}},
        hms_case{"1/3600", 1.0 / 3600.0, {0, 0, 1}},
        hms_case{"286/3600", 286.0 / 3600.0, {0, 4, 46}},
        hms_case{"below 1.0", kBelowOne, {0, 59, 59}},
        hms_case{"-1.5", -1.5, {-1, -30, 0}},
        hms_case{"-0.25", -0.25, {0, -15, 0}},
        hms_case{"-2.7525", -2.7525, {-2, -45, -8}},
        hms_case{"0.0", 0.0, {0, 0, 0}},
        hms_case{"-0.0", -0.0, {0, 0, 0}},
        hms_case{"int32 max + 0.5", 2147483647.5, {2147483647, 30, 0}},
        hms_case{"int32 min - 0.5", -2147483648.5, {-2147483647 - 1, -30, 0}},
        // Beyond 32 bits the hours wrap: each step keeps the low 32 bits of
        // the value truncated to 64 bits, and the fraction is taken from the
        // wrapped hours, which leaves a multiple of 2^32 on top of the true
        // fraction (gone again from the low 32 bits of the minutes).
        hms_case{"2^31", 2147483648.0, {-2147483647 - 1, 0, 0}},
        hms_case{"2^31 + 0.5", 2147483648.5, {-2147483647 - 1, 30, 0}},
        hms_case{"-2^31", -2147483648.0, {-2147483647 - 1, 0, 0}},
        hms_case{"-2^31 - 1.5", -2147483649.5, {2147483647, -30, 0}},
        hms_case{"2^32 - 0.5", 4294967295.5, {-1, 30, 0}},
        hms_case{"2^32", 4294967296.0, {0, 0, 0}},
        hms_case{"2^32 + 1.25", 4294967297.25, {1, 15, 0}},
        hms_case{"-(2^32 - 0.5)", -4294967295.5, {1, -30, 0}},
        hms_case{"-(2^32 + 0.75)", -4294967296.75, {0, -45, 0}},
        // Near 2^53 the doubles round: for 2^51 + 0.5 the minutes value,
        // 60 * 2^51 + 30, rounds to 60 * 2^51 + 32 (low 32 bits: 32); for
        // 2^52 - 0.5 the fraction, 2^52 - 0.5 less the wrapped hours (-1),
        // rounds to 2^52, a whole number.  From 2^52 on every double is a
        // whole number: minutes and seconds are 0.
        hms_case{"2^51 + 0.5", 2251799813685248.5, {0, 32, 0}},
        hms_case{"2^52 - 0.5", 4503599627370495.5, {-1, 0, 0}},
        hms_case{"2^53 - 1", 9007199254740991.0, {-1, 0, 0}},
        hms_case{"2^53 + 2", 9007199254740994.0, {2, 0, 0}},
        hms_case{"-(2^53 + 2)", -9007199254740994.0, {-2, 0, 0}},
        // Up to 2^63 the hours still wrap.
        hms_case{"below 2^62", 4611686018427387392.0, {-512, 0, 0}},
        hms_case{"2^62 + 2^31", 4611686020574871552.0, {-2147483647 - 1, 0, 0}},
        hms_case{"5e18", 5e18, {1156841472, 0, 0}},
        hms_case{"-5e18", -5e18, {-1156841472, 0, 0}},
        hms_case{"below 2^63", 9223372036854774784.0, {-1024, 0, 0}},
        hms_case{"above -2^63", -9223372036854774784.0, {1024, 0, 0}},
        // Magnitudes of 2^63 and more, infinities and NaN give 0.
        hms_case{"2^63", 9223372036854775808.0, {0, 0, 0}},
        hms_case{"-2^63", -9223372036854775808.0, {0, 0, 0}},
        hms_case{"above 2^63", 9223372036854777856.0, {0, 0, 0}},
        hms_case{"below -2^63", -9223372036854777856.0, {0, 0, 0}},
        hms_case{"below 2^64", 18446744073709549568.0, {0, 0, 0}},
        hms_case{"2^64", 18446744073709551616.0, {0, 0, 0}},
        hms_case{"-2^64", -18446744073709551616.0, {0, 0, 0}},
        hms_case{"1e300", 1e300, {0, 0, 0}},
        hms_case{"+inf", std::numeric_limits<double>::infinity(), {0, 0, 0}},
        hms_case{"-inf", -std::numeric_limits<double>::infinity(), {0, 0, 0}},
        hms_case{"nan", std::numeric_limits<double>::quiet_NaN(), {0, 0, 0}}));

TEST(HoursSplit, WholeSecondTimesOfADayAndAnHour) {
  // Of the 90,000 whole-second times up to 24:59:59, passed as the double
  // nearest seconds/3600, 44,541 come out one second short, none further.
  int exact = 0;
  int one_short = 0;
  for (std::int32_t total = 0; total < 90000; ++total) {
    const hms t = split(static_cast<double>(total) / 3600.0);
    const std::int32_t got = t.h * 3600 + t.m * 60 + t.s;
    // The ranges are checked before the total is trusted, because adding the parts up would hide a
    // bad carry: 0 min 60 s and 1 min 0 s both make 60.
    ASSERT_GE(t.m, 0);
    ASSERT_LT(t.m, 60);
    ASSERT_GE(t.s, 0);
    ASSERT_LT(t.s, 60);
    if (got == total) ++exact;
    else if (got == total - 1) ++one_short;
    else FAIL() << total << " gave " << t;
  }
  // The two counts add up to 90000, the number of inputs. They are exact, so a change in the order
  // or precision of the arithmetic shows here even if every result stays within one second.
  EXPECT_EQ(one_short, 44541);
  EXPECT_EQ(exact, 45459);
}

// Holds because the parts are cut toward zero. Rounding down would split -1.5 into -2 h and +30
// min instead of -1 h and -30 min.
TEST(HoursSplit, NegativeInputGivesTheNegatedResults) {
  for (const double x : {0.1, 1.2575, 12.345, 23.999999, 1.0 / 3.0, 0.01, 1000.987654}) {
    const hms positive = split(x);
    EXPECT_EQ(split(-x), (hms{-positive.h, -positive.m, -positive.s})) << x;
  }
}

// Quarters are exact in binary and so is 60 times a quarter, so truncation loses nothing here:
// 17.75 gives 17 h 45 min 0 s, with no second missing.
TEST(HoursSplit, QuarterHoursGiveWholeMinutes) {
  for (const double whole : {0.0, 1.0, 17.0, 100000.0}) {
    for (const double fraction : {0.0, 0.25, 0.5, 0.75}) {
      const hms t = split(whole + fraction);
      EXPECT_EQ(t, (hms{static_cast<std::int32_t>(whole),
                        static_cast<std::int32_t>(fraction * 60), 0}));
    }
  }
}

// The double next to a whole hour has the largest fraction possible at that size, so its minutes
// and seconds come closest to 60. The negated value checks the same bound from the other side,
// where they must stay above -60.
TEST(HoursSplit, NeverReachesSixtyBelowAWholeHour) {
  for (const double whole : {1.0, 2.0, 24.0, 1000.0, 2147483647.0}) {
    const hms below = split(std::nextafter(whole, 0.0));
    EXPECT_LT(below.m, 60);
    EXPECT_LT(below.s, 60);
    const hms above = split(-std::nextafter(whole, 0.0));
    EXPECT_GT(above.m, -60);
    EXPECT_GT(above.s, -60);
  }
}

// ---- Find_Max_Min_value ------------------------------------------------------

struct running {
  // Both members are input as well as output: the call compares the elements with what is already
  // here.
  double max;
  double min;
};

// `code` names the element type for the library and nothing ties it to T, so the caller must keep
// them in step: the tests here pass 1 for bytes, 2 or 3 for 32-bit integers, 4 for float and 5 for
// double. The seed is a copy, so the result comes back only through the return value.
template <typename T>
running fold(const std::vector<T> &values, std::int32_t code, running seed) {
  Find_Max_Min_value(values.data(), code, static_cast<std::int32_t>(values.size()),
                     &seed.max, &seed.min);
  return seed;
}

bool same_double(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;  // tells -0.0 from +0.0, NaN equals NaN
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MaxMin, SignedBytesCountNegative) {
  // Read as signed, 0xFB is 251 - 256 = -5. Unsigned reading would make it the maximum, 251, and
  // leave the minimum at the seed 0.
  const std::vector<std::uint8_t> bytes = {0x05, 0xFB, 0x7F};
  const running r = fold(bytes, 1, {0.0, 0.0});
  EXPECT_EQ(r.max, 127.0);
  EXPECT_EQ(r.min, -5.0);
  const running extremes = fold(std::vector<std::uint8_t>{0x80, 0xFF, 0x00}, 1, {0.0, 0.0});
  EXPECT_EQ(extremes.min, -128.0);
  EXPECT_EQ(extremes.max, 0.0);
}

TEST(MaxMin, CodesTwoAndThreeAreTheSameType) {
  const std::vector<std::int32_t> values = {7, -2147483647 - 1, 2147483647, 0, -9};
  for (const std::int32_t code : {2, 3}) {
    const running r = fold(values, code, {0.0, 0.0});
    EXPECT_EQ(r.max, 2147483647.0);
    EXPECT_EQ(r.min, -2147483648.0);
  }
}

// A caller that wants the true extremes must seed them itself. From a seed of 0 the maximum of -3,
// -10 and -7 stays 0, a value that is not in the array, and a seed of 1000 outlives every element.
TEST(MaxMin, TheRunningValuesAreNotSeeded) {
  const std::vector<std::int32_t> values = {-3, -10, -7};
  const running r = fold(values, 2, {0.0, 0.0});
  EXPECT_EQ(r.max, 0.0);
  EXPECT_EQ(r.min, -10.0);
  EXPECT_EQ(fold(values, 2, {1000.0, 0.0}).max, 1000.0);
}

TEST(MaxMin, NothingIsReadForCountZeroNegativeOrUnknownCode) {
  const std::vector<double> values = {1e9, -1e9};
  for (const std::int32_t count : {0, -1, INT32_MIN}) {
    running r{1.0, 2.0};
    // The null data pointer makes a read of even one element likely to crash the test.
    Find_Max_Min_value(nullptr, 5, count, &r.max, &r.min);
    EXPECT_EQ(r.max, 1.0);
    EXPECT_EQ(r.min, 2.0);
  }
  // The data would move both running values if an unknown code were taken for doubles: 1e9 is
  // above 1 and -1e9 is below 2.
  for (const std::int32_t code : {0, 6, -1, 100}) {
    const running r = fold(values, code, {1.0, 2.0});
    EXPECT_EQ(r.max, 1.0);
    EXPECT_EQ(r.min, 2.0);
  }
}

// The running values carry the state from one call to the next, so a long array can be handed over
// in pieces. The first three elements give 8 and -1.25, and the other four lower the minimum to
// -7.5.
TEST(MaxMin, FoldingInTwoCallsEqualsOneCall) {
  const std::vector<double> values = {3.5, -1.25, 8.0, 8.0, -7.5, 2.0, 0.0};
  const running whole = fold(values, 5, {-100.0, 100.0});
  running halves{-100.0, 100.0};
  Find_Max_Min_value(values.data(), 5, 3, &halves.max, &halves.min);
  Find_Max_Min_value(values.data() + 3, 5, 4, &halves.max, &halves.min);
  EXPECT_EQ(whole.max, halves.max);
  EXPECT_EQ(whole.min, halves.min);
  EXPECT_EQ(whole.max, 8.0);
  EXPECT_EQ(whole.min, -7.5);
}

// 0.1f widened to double is slightly more than the double 0.1, so it replaces the seed. Compared
// as floats the two would tie and the seed would stay.
TEST(MaxMin, FloatIsComparedAsItsExactDouble) {
  const running r = fold(std::vector<float>{0.1f}, 4, {0.1, 1.0});
  EXPECT_EQ(r.max, static_cast<double>(0.1f));
  EXPECT_GT(r.max, 0.1);
  EXPECT_EQ(r.min, static_cast<double>(0.1f));
}

// -0.0 and 0.0 compare equal, so the seed must stay as it was, sign included. EXPECT_EQ would
// accept either zero, hence the comparison of bytes.
TEST(MaxMin, TiesWriteNothing) {
  const running max_tie = fold(std::vector<double>{0.0}, 5, {-0.0, -0.0});
  EXPECT_TRUE(same_double(max_tie.max, -0.0));
  const running min_tie = fold(std::vector<double>{-0.0}, 5, {0.0, 0.0});
  EXPECT_TRUE(same_double(min_tie.min, 0.0));
}

// The results fit a maximum that is written only when the element is greater, and a minimum that
// is kept only when the element is greater or equal. A comparison with NaN is false, so NaN never
// becomes the maximum but does become the minimum. In the first array the minimum goes 5, NaN, 7,
// 6, and the 5 is forgotten.
TEST(MaxMin, NaNRules) {
  const running a = fold(std::vector<double>{5, kNaN, 7, 6}, 5, {-100.0, 100.0});
  EXPECT_EQ(a.max, 7.0);
  EXPECT_EQ(a.min, 6.0);  // a NaN minimum is replaced by the next element
  const running b = fold(std::vector<double>{5, 7, kNaN}, 5, {-100.0, 100.0});
  EXPECT_EQ(b.max, 7.0);
  EXPECT_TRUE(std::isnan(b.min));
  const running seeded = fold(std::vector<double>{3, 9}, 5, {kNaN, kNaN});
  EXPECT_TRUE(std::isnan(seeded.max));  // never changes
  EXPECT_EQ(seeded.min, 3.0);           // takes the first element, then keeps it
  const running floats = fold(std::vector<float>{std::nanf(""), 2.0f}, 4, {0.0, 0.0});
  EXPECT_EQ(floats.max, 2.0);
  EXPECT_EQ(floats.min, 2.0);
}

TEST(MaxMin, ElementsNeedNoAlignment) {
  // The extra leading byte moves the doubles off their natural alignment when the array itself is
  // aligned. They are copied in as bytes, since storing through a misaligned double pointer is
  // undefined.
  unsigned char raw[1 + 3 * sizeof(double)];
  const double values[3] = {1.5, -2.5, 9.25};
  std::memcpy(raw + 1, values, sizeof values);
  running r{0.0, 0.0};
  Find_Max_Min_value(raw + 1, 5, 3, &r.max, &r.min);
  EXPECT_EQ(r.max, 9.25);
  EXPECT_EQ(r.min, -2.5);
}

TEST(MaxMin, OnePairMayBeBothRunningValues) {
  // Each step reads its running value afresh.
  double both = 0.0;
  const std::vector<std::int32_t> values = {4};
  Find_Max_Min_value(values.data(), 2, 1, &both, &both);
  EXPECT_EQ(both, 4.0);  // max takes 4; 4 >= 4 so min leaves it
}

}  // namespace
