// Keyed line lookups: GetStringItem and GetStringItem_mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "brisalun_dll.h"
#include "test_files.h"

namespace {

using test_files::position;
using test_files::seek;
using test_files::temp_file;

constexpr char kFill = '\x5A';

// A destination of 256 bytes filled with a marker, to see what was written.
struct destination {
  char bytes[256];
  destination() { std::memset(bytes, kFill, sizeof bytes); }
  std::string value() const { return std::string(bytes); }
  // Bytes from `from` on that still hold the marker.
  bool untouched_from(std::size_t from) const {
    for (std::size_t i = from; i < sizeof bytes; ++i)
      if (bytes[i] != kFill) return false;
    return true;
  }
};

const std::string kStation =
    "alpha=1\n"
    "beta=two words \t \n"
    "GAMMA=3\n"
    "gamma=x\n"
    " gamma=indented\n"
    "Delta=\n"
    "alphabet=abc\n"
    "dos=crlf\r\n"
    "key=last";  // no line feed at the end

struct lookup_case {
  const char *key;
  const char *value;
};

class GetStringItemTable : public ::testing::TestWithParam<lookup_case> {};

TEST_P(GetStringItemTable, ValueOfTheFirstMatchingLineAndPositionRestored) {
  const temp_file file(kStation);
  auto stream = file.open();
  seek(stream.get(), 13);  // somewhere inside the second line
  destination out;
  char *result = GetStringItem(stream.get(), GetParam().key, out.bytes);
  EXPECT_EQ(result, out.bytes);
  EXPECT_EQ(out.value(), GetParam().value);
  EXPECT_EQ(position(stream.get()), 13);
  EXPECT_EQ(test_files::read_char(stream.get()), kStation[13]);
}

INSTANTIATE_TEST_SUITE_P(
    Station, GetStringItemTable,
    ::testing::Values(
        lookup_case{"alpha=", "1"},
        lookup_case{"beta=", "two words \t "},    // blanks and tabs stay
        lookup_case{"beta", "=two words \t "},    // the separator belongs to the key or the value
        lookup_case{"GAMMA=", "3"},
        lookup_case{"gamma=", "x"},               // case matters
        lookup_case{" gamma=", "indented"},       // leading blank is part of the key
        lookup_case{"Delta=", ""},                // key is the whole line
        lookup_case{"alpha", "=1"},               // prefix of a longer name: first line wins
        lookup_case{"alphab", "et=abc"},
        lookup_case{"dos=", "crlf\r"},            // binary stream: CR stays
        lookup_case{"key=", "last"},              // last line without a line feed
        lookup_case{"", "alpha=1"},               // empty key: the first piece
        lookup_case{"ALPHA=", ""},
        lookup_case{"missing=", ""},
        lookup_case{"key=last\n", ""},            // the line feed is part of no key match here
        lookup_case{"alpha=1\n", ""}));

TEST(GetStringItem, EmptyStreamGivesTheEmptyStringEvenForTheEmptyKey) {
  const temp_file file("");
  auto stream = file.open();
  destination out;
  GetStringItem(stream.get(), "", out.bytes);
  EXPECT_EQ(out.value(), "");
  EXPECT_TRUE(out.untouched_from(1));
}

TEST(GetStringItem, NoMatchWritesOnlyTheFirstByte) {
  const temp_file file(kStation);
  auto stream = file.open();
  destination out;
  GetStringItem(stream.get(), "nothing", out.bytes);
  EXPECT_EQ(out.bytes[0], '\0');
  EXPECT_TRUE(out.untouched_from(1));
}

TEST(GetStringItem, WritesValueAndTerminatorWithTheLineFeedReplaced) {
  // The rest of the piece is copied with its line feed, which is then
  // overwritten: two NULs after the value, nothing beyond.
  const temp_file file("k=abc\n");
  auto stream = file.open();
  destination out;
  GetStringItem(stream.get(), "k=", out.bytes);
  EXPECT_EQ(std::string(out.bytes, 5), std::string("abc\0\0", 5));
  EXPECT_TRUE(out.untouched_from(5));
}

TEST(GetStringItem, NulBytesInLines) {
  // A NUL within the key's length prevents the match; after the key it ends
  // the value.
  const temp_file file(std::string("ke\0y=1\nkey=2\0tail\nkey=3\n", 24));
  auto stream = file.open();
  destination out;
  GetStringItem(stream.get(), "key=", out.bytes);
  EXPECT_EQ(out.value(), "2");
}

TEST(GetStringItem, RestoresPositionAndClearsEndOfFileAfterMatch) {
  const temp_file file(kStation);
  auto stream = file.open();
  while (test_files::read_char(stream.get()) != EOF) {
  }
  ASSERT_TRUE(test_files::at_end(stream.get()));
  destination out;
  GetStringItem(stream.get(), "GAMMA=", out.bytes);
  EXPECT_EQ(out.value(), "3");
  EXPECT_FALSE(test_files::at_end(stream.get()));
  EXPECT_EQ(position(stream.get()), static_cast<std::int64_t>(kStation.size()));
}

// Long lines are read in pieces of 255 characters.
TEST(GetStringItem, LongLineMatchesOnlyThroughItsFirstPiece) {
  std::string line = "LONG=" + std::string(295, 'v');  // 300 characters
  const temp_file file(line + "\n");
  auto stream = file.open();
  destination out;
  GetStringItem(stream.get(), "LONG=", out.bytes);
  EXPECT_EQ(out.value(), std::string(250, 'v'));
  EXPECT_TRUE(out.untouched_from(251));
}

TEST(GetStringItem, LongLineMatchesThroughALaterPiece) {
  // Characters 256 onward begin a new piece, which is tested like a line.
  std::string line = std::string(255, '-') + "KEY=" + std::string(41, 'w');
  ASSERT_EQ(line.size(), 300u);
  const temp_file file(line + "\nKEY=second\n");
  auto stream = file.open();
  destination out;
  GetStringItem(stream.get(), "KEY=", out.bytes);
  EXPECT_EQ(out.value(), std::string(41, 'w'));
}

TEST(GetStringItem, KeyOfTwoHundredFiftySixCharactersNeverMatches) {
  const temp_file file(std::string(400, 'a') + "\n");
  auto stream = file.open();
  destination out;
  GetStringItem(stream.get(), std::string(256, 'a').c_str(), out.bytes);
  EXPECT_EQ(out.value(), "");
  GetStringItem(stream.get(), std::string(300, 'a').c_str(), out.bytes);
  EXPECT_EQ(out.value(), "");
  GetStringItem(stream.get(), std::string(255, 'a').c_str(), out.bytes);
  EXPECT_EQ(out.value(), "");  // found: the first piece is exactly the key
  EXPECT_EQ(GetStringItem(stream.get(), std::string(254, 'a').c_str(), out.bytes),
            out.bytes);
  EXPECT_EQ(out.value(), "a");
}

TEST(GetStringItem, EveryByteValueIsAnOrdinaryCharacterInABinaryStream) {
  // 0x1A ends a text file for some C runtimes, and 0xFF is EOF as a signed
  // char; in a stream opened "rb" both are characters like any other, in
  // keys and values alike.
  const std::string text = "A\x1A" "B END\n" "X\x1A" "Y\n" "K=\xFF\x1A\xFF" "v\n" "\xFF=last\n";
  const temp_file file(text);
  const struct {
    const char *key;
    const char *value;
    std::int64_t after;  // where GetStringItem_mode leaves the stream
  } rows[] = {
      {"A", "\x1A" "B END", 8},
      {"X\x1A", "Y", 12},
      {"K=", "\xFF\x1A\xFF" "v", 19},
      {"\xFF=", "last", 26},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.key);
    auto stream = file.open();
    seek(stream.get(), 3);
    destination out;
    GetStringItem(stream.get(), row.key, out.bytes);
    EXPECT_EQ(out.value(), row.value);
    EXPECT_EQ(position(stream.get()), 3);
    GetStringItem_mode(stream.get(), row.key, out.bytes, 0);
    EXPECT_EQ(out.value(), row.value);
    EXPECT_EQ(position(stream.get()), row.after);
  }
}

// ---- GetStringItem_mode ----------------------------------------------------

const std::string kRepeated =
    "STATION=north\n"      // 0..13
    "SENSOR=temp\n"        // 14..25
    "X=1\n"                // 26..29
    "SENSOR=wind\n"        // 30..41
    "SENSOR=rain\n"        // 42..53
    "END=1\n";             // 54..59

TEST(GetStringItemMode, StepsThroughARepeatedKeyInFileOrder) {
  const temp_file file(kRepeated);
  auto stream = file.open();
  seek(stream.get(), 35);
  destination out;
  struct step {
    std::int32_t mode;
    const char *value;
    std::int64_t position;
  };
  const step steps[] = {{0, "temp", 26}, {1, "wind", 42}, {1, "rain", 54}, {1, "", 54}};
  for (const step &s : steps) {
    SCOPED_TRACE(s.value);
    EXPECT_EQ(GetStringItem_mode(stream.get(), "SENSOR=", out.bytes, s.mode), out.bytes);
    EXPECT_EQ(out.value(), s.value);
    EXPECT_EQ(position(stream.get()), s.position);
  }
}

TEST(GetStringItemMode, LastLineThatIsExactlyTheKeyIsFoundAtTheEnd) {
  // No line feed, nothing after the key: found with the empty value, which
  // a missing key gives as well.  Only the position tells the two apart.
  const std::string long_last = std::string(255, 'x') + "B=";  // the second piece is the key
  const struct {
    std::string text;
    std::int32_t mode;
    std::int64_t entry;
    std::int64_t after;  // -1: not found, back at the entry
  } rows[] = {
      {"A=1\nB=", 0, 0, 6},
      {"A=1\nB=", 1, 4, 6},
      {"A=1\nB=", 0, 2, 6},
      {"B=", 0, 0, 2},
      {long_last, 0, 0, 257},
      {"A=1\nB", 0, 3, -1},  // shorter than the key
      {"A=1\nb=", 0, 3, -1},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text.substr(0, 8) + " from " + std::to_string(row.entry) + " mode " + std::to_string(row.mode));
    const temp_file file(row.text);
    auto stream = file.open();
    const std::int64_t after = row.after >= 0 ? row.after : row.entry;
    seek(stream.get(), row.entry);
    destination out;
    GetStringItem_mode(stream.get(), "B=", out.bytes, row.mode);
    EXPECT_EQ(out.value(), "");
    EXPECT_EQ(position(stream.get()), after);
    EXPECT_EQ(test_files::read_char(stream.get()),
              after < static_cast<std::int64_t>(row.text.size()) ? row.text[static_cast<std::size_t>(after)] : EOF);
    // GetStringItem puts the stream back either way.
    seek(stream.get(), row.entry);
    GetStringItem(stream.get(), "B=", out.bytes);
    EXPECT_EQ(out.value(), "");
    EXPECT_EQ(position(stream.get()), row.entry);
  }
}

TEST(GetStringItemMode, StartModeZeroFindsLinesBeforeTheEntryPosition) {
  const temp_file file(kRepeated);
  auto stream = file.open();
  seek(stream.get(), 44);
  destination out;
  GetStringItem_mode(stream.get(), "STATION=", out.bytes, 0);
  EXPECT_EQ(out.value(), "north");
  EXPECT_EQ(position(stream.get()), 14);
}

TEST(GetStringItemMode, FailureReturnsToTheEntryPositionInEveryMode) {
  const temp_file file(kRepeated);
  auto stream = file.open();
  struct attempt {
    const char *key;
    std::int32_t mode;
  };
  // STATION= lies only before the entry position.
  for (const attempt a : {attempt{"ABSENT=", 0}, attempt{"ABSENT=", 1},
                          attempt{"ABSENT=", -1}, attempt{"STATION=", 1},
                          attempt{"STATION=", 5}}) {
    SCOPED_TRACE(std::string(a.key) + " mode " + std::to_string(a.mode));
    seek(stream.get(), 30);
    destination out;
    GetStringItem_mode(stream.get(), a.key, out.bytes, a.mode);
    EXPECT_EQ(out.bytes[0], '\0');
    EXPECT_TRUE(out.untouched_from(1));
    EXPECT_EQ(position(stream.get()), 30);  // not the beginning
  }
}

TEST(GetStringItemMode, AnyNonzeroModeSearchesFromTheCurrentPosition) {
  const temp_file file(kRepeated);
  for (const std::int32_t mode : {1, 5, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(mode);
    auto stream = file.open();
    seek(stream.get(), 26);
    destination out;
    GetStringItem_mode(stream.get(), "SENSOR=", out.bytes, mode);
    EXPECT_EQ(out.value(), "wind");
    EXPECT_EQ(position(stream.get()), 42);
  }
}

TEST(GetStringItemMode, MidLineStartTestsTheRestOfTheLineAsALine) {
  const temp_file file("xxSENSOR=mid\nSENSOR=next\n");
  auto stream = file.open();
  seek(stream.get(), 2);
  destination out;
  GetStringItem_mode(stream.get(), "SENSOR=", out.bytes, 1);
  EXPECT_EQ(out.value(), "mid");
  EXPECT_EQ(position(stream.get()), 13);
}

TEST(GetStringItemMode, StreamAtItsEndFailsAndClearsEndOfFile) {
  const temp_file file(kRepeated);
  auto stream = file.open();
  while (test_files::read_char(stream.get()) != EOF) {
  }
  destination out;
  GetStringItem_mode(stream.get(), "", out.bytes, 1);
  EXPECT_EQ(out.value(), "");
  EXPECT_FALSE(test_files::at_end(stream.get()));
  EXPECT_EQ(position(stream.get()), static_cast<std::int64_t>(kRepeated.size()));
}

TEST(GetStringItemMode, LongLineLeavesTheStreamBeforeItsSecondPiece) {
  // 300 characters: the first piece matches; the last 45 characters and the
  // line feed form a piece that the next call tests as if it began a line.
  const std::string line = "LONG=" + std::string(250, 'a') + "LONG=" + std::string(40, 'b');
  ASSERT_EQ(line.size(), 300u);
  const temp_file file(line + "\n");
  auto stream = file.open();
  destination out;
  GetStringItem_mode(stream.get(), "LONG=", out.bytes, 0);
  EXPECT_EQ(out.value(), std::string(250, 'a'));
  EXPECT_EQ(position(stream.get()), 255);
  GetStringItem_mode(stream.get(), "LONG=", out.bytes, 1);
  EXPECT_EQ(out.value(), std::string(40, 'b'));
  EXPECT_EQ(position(stream.get()), 301);
}

TEST(GetStringItemMode, LineOf255CharactersIsTwoPieces) {
  const std::string line(255, 'z');
  const temp_file file(line + "\nnext\n");
  auto stream = file.open();
  destination out;
  GetStringItem_mode(stream.get(), "", out.bytes, 0);
  EXPECT_EQ(out.value(), line);
  EXPECT_EQ(position(stream.get()), 255);
  GetStringItem_mode(stream.get(), "", out.bytes, 1);  // the lone line feed
  EXPECT_EQ(out.value(), "");
  EXPECT_EQ(position(stream.get()), 256);
  GetStringItem_mode(stream.get(), "", out.bytes, 1);
  EXPECT_EQ(out.value(), "next");
}

TEST(GetStringItemMode, LineOf254CharactersIsOnePiece) {
  const std::string line(254, 'z');
  const temp_file file(line + "\nnext\n");
  auto stream = file.open();
  destination out;
  GetStringItem_mode(stream.get(), "", out.bytes, 0);
  EXPECT_EQ(out.value(), line);
  EXPECT_EQ(position(stream.get()), 255);
  GetStringItem_mode(stream.get(), "", out.bytes, 1);
  EXPECT_EQ(out.value(), "next");
}

TEST(GetStringItemMode, SeekThenLookupReadsKeyedLinesAfterAMarker) {
  const temp_file file("SENSOR=before\n[CALIBRATION]\nSENSOR=after\n");
  auto stream = file.open();
  ASSERT_EQ(Move_File_Pointer_next_string(stream.get(), "[CALIBRATION]\n", 0), 1);
  destination out;
  GetStringItem_mode(stream.get(), "SENSOR=", out.bytes, 1);
  EXPECT_EQ(out.value(), "after");
}

// ---- A byte order mark at the start of the file --------------------------

const std::string kMark = "\xEF\xBB\xBF";

struct mark_case {
  const char *what;
  std::string text;
  const char *key;
  std::int32_t mode;     // -1: GetStringItem; else GetStringItem_mode's start mode
  std::int64_t entry;    // where the stream stands at the call
  std::string value;
  std::int64_t after;    // where GetStringItem_mode leaves the stream (-1: back at the entry)
};

class ByteOrderMark : public ::testing::TestWithParam<mark_case> {};

// A file that begins with UTF-8's byte order mark: a search that starts at
// offset 0 matches the key after the mark on the first line; the mark still
// counts toward the first piece's 255 bytes, and nothing else changes.  In
// text mode (the C library's streams) the mark passes through unchanged;
// there the lines end in bare line feeds, whose positions a Windows runtime
// does not report as byte offsets, so only the rows from offset 0 run, and
// what the caller reads next stands for the position.
TEST_P(ByteOrderMark, FirstLineKeyIsMatchedAfterTheMark) {
  const mark_case &c = GetParam();
  const temp_file file(c.text);
  for (const bool text_mode : {false, true}) {
    if (text_mode && (!test_files::kLibraryStreams || c.entry != 0)) continue;
    SCOPED_TRACE(text_mode ? "text mode" : "binary mode");
    auto stream = file.open(text_mode ? "r" : "rb");
    seek(stream.get(), c.entry);
    destination out;
    char *result = c.mode < 0 ? GetStringItem(stream.get(), c.key, out.bytes)
                              : GetStringItem_mode(stream.get(), c.key, out.bytes, c.mode);
    EXPECT_EQ(result, out.bytes);
    EXPECT_EQ(out.value(), c.value);
    const std::int64_t after = c.mode < 0 || c.after < 0 ? c.entry : c.after;
    if (!text_mode) EXPECT_EQ(position(stream.get()), after);
    EXPECT_EQ(test_files::read_char(stream.get()),
              after < static_cast<std::int64_t>(c.text.size())
                  ? static_cast<unsigned char>(c.text[static_cast<std::size_t>(after)])
                  : EOF);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, ByteOrderMark,
    ::testing::Values(
        mark_case{"MarkThenKey", kMark + "STATION=North Ridge\nX=1\n", "STATION=", 0, 9,
                  "North Ridge", 23},
        mark_case{"MarkThenKeyPositionPutBack", kMark + "STATION=North Ridge\nX=1\n", "STATION=",
                  -1, 9, "North Ridge", -1},
        mark_case{"MarkThenAnotherLineKeyLater", kMark + "# station\nSTATION=North\n", "STATION=",
                  0, 0, "North", 27},
        mark_case{"MarkThenACommentLine", kMark + "# station\nSTATION=North\n", "#", 0, 0,
                  " station", 13},
        mark_case{"MarkAloneEmptyKey", kMark, "", 0, 0, "", 3},
        mark_case{"MarkAloneMissingKey", kMark, "X=", 0, 0, "", -1},
        mark_case{"MarkThenLineEmptyKey", kMark + "A=1\n", "", -1, 0, "A=1", -1},
        mark_case{"KeyHoldingTheMarkDoesNotMatchTheFirstLine", kMark + "A=1\n", "\xEF\xBB\xBF" "A=",
                  0, 0, "", -1},
        mark_case{"TwoBytesOfAMarkAreText", "\xEF\xBB" "A=1\nA=2\n", "A=", 0, 0, "2", 10},
        mark_case{"TwoBytesOfAMarkAsTheKey", "\xEF\xBB" "A=1\n", "\xEF\xBB" "A=", 0, 0, "1", 6},
        mark_case{"MarkAtOffsetThreeIsText", "B=\n" + kMark + "A=1\n", "A=", 0, 0, "", -1},
        mark_case{"MarkAtOffsetThreeInTheKey", "B=\n" + kMark + "A=1\n", "\xEF\xBB\xBF" "A=", 0, 0,
                  "1", 10},
        mark_case{"TwoMarksOnlyTheFirstIsDropped", kMark + kMark + "A=1\n", "\xEF\xBB\xBF" "A=", 0,
                  0, "1", 10},
        mark_case{"ModeOneFromOffsetZero", kMark + "A=1\nA=2\n", "A=", 1, 0, "1", 7},
        mark_case{"ModeOneFromOffsetThree", kMark + "A=1\nA=2\n", "A=", 1, 3, "1", 7},
        mark_case{"ModeOneFromTheSecondLine", kMark + "A=1\nA=2\n", "A=", 1, 7, "2", 11},
        // Pieces count from offset 0: the mark and 252 bytes make the first.
        mark_case{"MarkAndA254ByteLine", kMark + "K=" + std::string(252, 'v') + "\nK=2\n", "K=", 0,
                  0, std::string(250, 'v'), 255}),
    [](const ::testing::TestParamInfo<mark_case> &info) { return std::string(info.param.what); });

TEST(ByteOrderMark, A254ByteFirstLineIsCutAfter252OfItsBytes) {
  const std::string line = "K=" + std::string(252, 'v');
  const temp_file file(kMark + line + "\nK=2\n");
  auto stream = file.open();
  destination out;
  GetStringItem_mode(stream.get(), "K=", out.bytes, 0);
  EXPECT_EQ(out.value(), std::string(250, 'v'));
  EXPECT_EQ(position(stream.get()), 255);
  GetStringItem_mode(stream.get(), "", out.bytes, 1);  // the line's last 2 bytes
  EXPECT_EQ(out.value(), "vv");
  EXPECT_EQ(position(stream.get()), 258);
  GetStringItem_mode(stream.get(), "K=", out.bytes, 1);
  EXPECT_EQ(out.value(), "2");
}

TEST(ByteOrderMark, ThePatternSeekFindsTheMarkAndTextAfterIt) {
  const temp_file file(kMark + "A=1\n");
  auto stream = file.open();
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "\xEF\xBB\xBF" "A", 0), 1);
  EXPECT_EQ(position(stream.get()), 4);
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "A=1", 0), 1);
  EXPECT_EQ(position(stream.get()), 6);
}

}  // namespace

#if defined(_WIN32) && !defined(BRISALUN_ENGINE_STREAMS)
namespace {
// Windows streams opened in text mode deliver CRLF line ends as a line feed.
// (The stand-in engine of the tests reads every file byte for byte.)
TEST(GetStringItemWindows, TextModeDropsTheCarriageReturnBinaryModeKeepsIt) {
  const test_files::temp_file file("A=first\r\nB=second\r\n");
  char value[256];
  auto text = file.open("r");
  GetStringItem(text.get(), "B=", value);
  EXPECT_STREQ(value, "second");
  auto binary = file.open("rb");
  GetStringItem(binary.get(), "B=", value);
  EXPECT_STREQ(value, "second\r");
}
}  // namespace
#endif
