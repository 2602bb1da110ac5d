// Value popups: the composed message reaches the engine's popup once.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "brisalun_dll.h"
#include "fake_engine.h"
#include "float_text.h"

namespace {

using fake_engine::call_kind;

// The one popup a call made: its title and message.
fake_engine::call only_popup() {
  // The fake engine keeps recording calls until fake_engine::reset(), so a test that makes several
  // exports resets before each one; otherwise the count here exceeds one.
  const auto &calls = fake_engine::calls();
  EXPECT_EQ(calls.size(), 1u);
  // The EXPECT above reports a failure but doesn't stop the function, so this return keeps
  // calls[0] from indexing an empty list.
  if (calls.empty()) return {};
  EXPECT_EQ(calls[0].kind, call_kind::popup);
  return calls[0];
}

struct number_case {
  float value;
  const char *second_line;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of number_case. A failing case is then shown by its expected text.
void PrintTo(const number_case &c, std::ostream *os) { *os << c.second_line; }

class ValuePopupTable : public ::testing::TestWithParam<number_case> {};

TEST_P(ValuePopupTable, SecondLineIsTheGFormattedValue) {
  fake_engine::reset();
  VQL_ValuePopup("Reading", "Voltage", GetParam().value);
  const auto popup = only_popup();
  EXPECT_EQ(popup.title, "Reading");
  EXPECT_EQ(popup.message, std::string("Voltage\n") + GetParam().second_line);
}

// The %g style changes with the decimal exponent: 0.0001 (exponent -4) and 123456 (exponent 5)
// stay in fixed notation, while 0.00001 and 1234567 go to exponent form. In the ties, 1234565
// keeps the even 6 and 1234575 rounds its 7 up to 8. 999999.5 carries to 1000000, whose exponent 6
// gives "1e+06".
INSTANTIATE_TEST_SUITE_P(
    Cases, ValuePopupTable,
    ::testing::Values(number_case{3.3f, "3.3"}, number_case{0.1f, "0.1"},
                      number_case{1.5e7f, "1.5e+07"}, number_case{0.0001f, "0.0001"},
                      number_case{0.00001f, "1e-05"}, number_case{2.5f, "2.5"},
                      number_case{0.0f, "0"}, number_case{-42.125f, "-42.125"},
                      number_case{123456.0f, "123456"}, number_case{1234567.0f, "1.23457e+06"},
                      number_case{-FLT_MIN, "-1.17549e-38"},
                      number_case{FLT_MAX, "3.40282e+38"},
                      // exact ties go to the even digit; a carry can add a digit
                      number_case{1234565.0f, "1.23456e+06"}, number_case{1234575.0f, "1.23458e+06"},
                      number_case{100000.5f, "100000"}, number_case{999999.5f, "1e+06"},
                      number_case{-0.0f, "-0"}, number_case{1e-45f, "1.4013e-45"},
                      number_case{std::numeric_limits<float>::infinity(), "inf"},
                      number_case{-std::numeric_limits<float>::infinity(), "-inf"}));

// The number's text against the C++ library's own exact "%.6g" conversion,
// over float bit patterns spread across every exponent.
TEST(FloatText, AgreesWithAnExactGConversion) {
  // The counter is 64 bits wide because a 32-bit one would wrap before it could exceed 0xFFFFFFFF,
  // and the loop would never end. The odd step varies the low bits too, and gives about 2049
  // patterns for each exponent and sign, NaNs included.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4093) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    char ours[brisalun::kFloatTextMax];
    const std::string text(ours, brisalun::write_float_text(value, ours));
    char exact[64];
    // Widening float to double is exact, so the six-digit rounding starts from the same value.
    const auto end = std::to_chars(exact, exact + sizeof exact, static_cast<double>(value),
                                   std::chars_format::general, 6).ptr;
    // An ASSERT ends the loop at the first mismatch rather than reporting up to a million of them.
    ASSERT_EQ(text, std::string(exact, end)) << "bits " << std::hex << bits;
  }
}

TEST(ValuePopup, EmptyLabelStartsWithTheLineFeed) {
  fake_engine::reset();
  VQL_ValuePopup("", "", 1.0f);
  EXPECT_EQ(only_popup().message, "\n1");
}

TEST(StrValuePopup, LabelLineFeedValue) {
  fake_engine::reset();
  VQL_StrValuePopup("Station", "Serial", "NRW-0042");
  const auto popup = only_popup();
  EXPECT_EQ(popup.title, "Station");
  EXPECT_EQ(popup.message, "Serial\nNRW-0042");
}

TEST(StrValuePopup, EmptyPartsAndFormatCharactersAreCopiedUnchanged) {
  fake_engine::reset();
  VQL_StrValuePopup("t", "", "");
  EXPECT_EQ(only_popup().message, "\n");
  fake_engine::reset();
  // Used as a printf format, these strings would consume arguments that don't exist, and %n would
  // even write through one.
  VQL_StrValuePopup("t", "100%s", "%d%n");
  EXPECT_EQ(only_popup().message, "100%s\n%d%n");
}

TEST(Popups, CompositionIsCutAt99Characters) {
  // A finite float's second line is at most 12 characters: an 86-character
  // label always fits.
  fake_engine::reset();
  const std::string label86(86, 'L');
  // 86 + 1 + 12 = 99, with the longest second line a finite float can give.
  VQL_ValuePopup("t", label86.c_str(), -FLT_MIN);
  EXPECT_EQ(only_popup().message, label86 + "\n-1.17549e-38");

  fake_engine::reset();
  const std::string label(60, 'L');
  const std::string value(38, 'V');  // 60 + 1 + 38 = 99: fits exactly
  VQL_StrValuePopup("t", label.c_str(), value.c_str());
  EXPECT_EQ(only_popup().message, label + "\n" + value);

  fake_engine::reset();
  // The label alone passes the limit, so the cut also drops the line feed and the value.
  const std::string long_label(300, 'L');
  VQL_StrValuePopup("a title that is not limited", long_label.c_str(), "value");
  const auto popup = only_popup();
  EXPECT_EQ(popup.message, std::string(99, 'L'));
  EXPECT_EQ(popup.title, "a title that is not limited");

  fake_engine::reset();
  VQL_ValuePopup("t", long_label.c_str(), 1.0f);
  EXPECT_EQ(only_popup().message, std::string(99, 'L'));

  fake_engine::reset();
  // 60 + 1 + 41 = 102, so the cut falls inside the value and removes just "XYZ".
  VQL_StrValuePopup("t", label.c_str(), (value + "XYZ").c_str());
  EXPECT_EQ(only_popup().message, label + "\n" + value);
}

}  // namespace
