// Space trimming and item counting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brisalun_dll.h"

namespace {

using trim_function = void(BRISALUN_CALL *)(char *);

// The initialisers in the table below are positional: the input, then what VQL_All_Trim,
// VQL_LTrim, VQL_RTrim and VQL_Trim must each leave of it.
struct trim_case {
  std::string input;
  std::string all, left, right, both;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// trim_case. The quotes make leading and trailing spaces visible in a failure message.
void PrintTo(const trim_case &c, std::ostream *os) { *os << "'" << c.input << "'"; }

// Runs a trim on a copy of `input` in a larger array prefilled with a
// marker and returns the whole array, so that what lies after the result
// can be checked too.
std::vector<char> trimmed_array(trim_function trim, const std::string &input) {
  // The NUL takes one of the eight extra bytes, which leaves seven markers. An input of 7
  // characters thus gives the 15 bytes compared further down.
  std::vector<char> array(input.size() + 8, '#');
  std::memcpy(array.data(), input.c_str(), input.size() + 1);
  trim(array.data());
  return array;
}

std::string trimmed(trim_function trim, const std::string &input) {
  // Building the string from a char pointer stops at the first NUL, so leftovers of the input and
  // the markers are dropped.
  return std::string(trimmed_array(trim, input).data());
}

class TrimTable : public ::testing::TestWithParam<trim_case> {};

TEST_P(TrimTable, EachTrim) {
  const trim_case &c = GetParam();
  EXPECT_EQ(trimmed(VQL_All_Trim, c.input), c.all);
  EXPECT_EQ(trimmed(VQL_LTrim, c.input), c.left);
  EXPECT_EQ(trimmed(VQL_RTrim, c.input), c.right);
  EXPECT_EQ(trimmed(VQL_Trim, c.input), c.both);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTable,
    ::testing::Values(
        trim_case{"  a b  ", "ab", "a b  ", "  a b", "a b"},
        trim_case{" a  b ", "ab", "a  b ", " a  b", "a  b"},
        trim_case{"     ", "", "", "", ""},
        trim_case{"", "", "", "", ""},
        trim_case{"word", "word", "word", "word", "word"},
        // Only the space is removed: tab, line ends and 0xA0 stay.
        trim_case{"\tx\t", "\tx\t", "\tx\t", "\tx\t", "\tx\t"},
        trim_case{"\n x \r", "\nx\r", "\n x \r", "\n x \r", "\n x \r"},
        trim_case{"\xa0 y \xa0", "\xa0y\xa0", "\xa0 y \xa0", "\xa0 y \xa0", "\xa0 y \xa0"},
        trim_case{" \t ", "\t", "\t ", " \t", "\t"}));

TEST(Trim, BytesAfterTheResultKeepTheirContent) {
  // The compacted result and its NUL are written from the start; the rest of
  // the array is as it was.
  const std::string input = "  a b  ";
  const auto all = trimmed_array(VQL_All_Trim, input);
  // The explicit length keeps the NULs inside the literal. "ab" and its NUL take bytes 0 to 2,
  // bytes 3 to 6 still hold the old " b  ", and byte 7 is the NUL of the input.
  EXPECT_EQ(std::string(all.data(), all.size()), std::string("ab\0 b  \0#######", 15));
  const auto left = trimmed_array(VQL_LTrim, input);
  EXPECT_EQ(std::string(left.data(), left.size()), std::string("a b  \0 \0#######", 15));
}

// Comparing as C strings would stop at the first NUL, so the first six bytes are compared instead:
// two letters, then zeros where the spaces and the old terminator were.
TEST(Trim, RightTrimWritesANulOverEveryTrailingSpace) {
  const auto array = trimmed_array(VQL_RTrim, "ab   ");
  EXPECT_EQ(std::string(array.data(), 6), std::string("ab\0\0\0\0", 6));
  const auto both = trimmed_array(VQL_Trim, " ab  ");
  EXPECT_EQ(std::string(both.data(), 6), std::string("ab\0\0\0\0", 6));
}

TEST(Trim, StringsOfAnyLength) {
  // 259 characters was the old working-copy limit; nothing depends on it.
  std::string spaced;
  std::string letters;
  for (int i = 0; i < 5000; ++i) {
    // Every third character, starting with the first, is a space: 1667 spaces and 3333 letters.
    spaced += (i % 3 == 0) ? " " : "x";
    if (i % 3 != 0) letters += "x";
  }
  EXPECT_EQ(trimmed(VQL_All_Trim, spaced), letters);

  // The body begins and ends with a letter, so its inner double spaces must survive all three end
  // trims.
  const std::string body = std::string(259, 'k') + "  mid  " + std::string(300, 'k');
  EXPECT_EQ(trimmed(VQL_LTrim, std::string(500, ' ') + body + "  "), body + "  ");
  EXPECT_EQ(trimmed(VQL_RTrim, "  " + body + std::string(500, ' ')), "  " + body);
  EXPECT_EQ(trimmed(VQL_Trim, std::string(500, ' ') + body + std::string(500, ' ')), body);

  std::string exactly(300, ' ');
  // Spreads 259 letters over 300 places. The index grows with each step, so no letter overwrites
  // another; the last lands at 258 + 40 = 298, leaving 41 spaces to remove.
  for (std::size_t i = 0; i < 259; ++i) exactly[i + (i * 41) / 259] = 'n';
  EXPECT_EQ(trimmed(VQL_All_Trim, exactly), std::string(259, 'n'));
  EXPECT_EQ(trimmed(VQL_LTrim, std::string(500, ' ') + std::string(259, 'n')),
            std::string(259, 'n'));
}

struct count_case {
  std::string text;
  std::int32_t items;
};

void PrintTo(const count_case &c, std::ostream *os) { *os << "'" << c.text << "'"; }

class CountTable : public ::testing::TestWithParam<count_case> {};

// In the table, characters from '!' to '~' form items and all other bytes separate them, 0x7F and
// those from 0x80 up included. Literals such as "a\x7f" "b" are split because a hex escape would
// swallow a following hex digit.
TEST_P(CountTable, Items) {
  EXPECT_EQ(Count_item_in_string(GetParam().text.c_str()), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountTable,
    ::testing::Values(
        count_case{"", 0},
        count_case{" \t\r\n  \n", 0},
        count_case{"abc", 1},
        count_case{"  12  3.5\t-7 ", 3},
        count_case{"1,2;3", 1},
        count_case{"a\x7f" "b", 2},
        count_case{"a\r\nb", 2},
        count_case{"\x80\xa0\xff\xee", 0},
        count_case{"x\xb0\xa1y", 2},
        count_case{"na\xefve", 2},
        count_case{"!", 1},
        count_case{"~", 1},
        count_case{" ", 0},
        count_case{"\x01" "a\x1f" "b\x20" "c", 3}));

TEST(Count, LeavesTheStringUnchanged) {
  const char text[] = " a b ";
  char copy[sizeof text];
  // sizeof counts the terminator, so the comparison below covers the NUL as well.
  std::memcpy(copy, text, sizeof text);
  EXPECT_EQ(Count_item_in_string(copy), 2);
  EXPECT_EQ(std::memcmp(copy, text, sizeof text), 0);
}

}  // namespace
