// Pattern seek: Move_File_Pointer_next_string.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "brisalun_dll.h"
#include "stream_models.h"
#include "test_files.h"

namespace {

using test_files::position;
using test_files::seek;
using test_files::temp_file;

struct seek_case {
  std::string stream;
  std::string pattern;
  std::int32_t mode;
  std::int64_t start;     // position at entry
  int result;
  std::int64_t position;  // position after the call
};

void PrintTo(const seek_case &c, std::ostream *os) {
  // Bytes outside printable ASCII as \xHH, so that the name stays on one line.
  std::string shown;
  for (const char ch : c.pattern) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += ch;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    }
  }
  *os << "pattern '" << shown << "' mode " << c.mode << " from " << c.start;
}

class PatternSeekTable : public ::testing::TestWithParam<seek_case> {};

TEST_P(PatternSeekTable, ResultAndPosition) {
  const seek_case &c = GetParam();
  const temp_file file(c.stream);
  auto stream = file.open();
  seek(stream.get(), c.start);
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), c.pattern.c_str(), c.mode), c.result);
  EXPECT_EQ(position(stream.get()), c.position);
  // The stream reads on from where it stands.
  const int next = test_files::read_char(stream.get());
  if (c.position < static_cast<std::int64_t>(c.stream.size()))
    EXPECT_EQ(next, static_cast<unsigned char>(c.stream[static_cast<std::size_t>(c.position)]));
  else
    EXPECT_EQ(next, EOF);
}

const std::string k256 = std::string(255, 'p') + "q";
const std::string kControlZ = "A\x1A" "B END\nX\x1A" "Y\n\xFF\x1A\xFF" "v";

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternSeekTable,
    ::testing::Values(
        // A broken partial match is re-examined: the occurrence may begin inside it.
        seek_case{"aaab", "aab", 0, 0, 1, 4},
        seek_case{"aaxab", "aab", 0, 0, 0, 0},
        seek_case{"abaabab", "abab", 0, 0, 1, 7},
        seek_case{"xxabcabcabd", "abcabd", 1, 0, 1, 11},
        seek_case{"aabaabaaab", "aabaaab", 0, 0, 1, 10},
        // Start mode 0 searches the whole stream; failure returns to the entry.
        seek_case{"marker....", "marker", 0, 7, 1, 6},
        seek_case{"marker....", "absent", 0, 7, 0, 7},
        seek_case{"marker....", "marker", 1, 7, 0, 7},
        // Any nonzero mode searches from the current position.
        seek_case{"ab_ab_ab", "ab", 5, 1, 1, 5},
        seek_case{"ab_ab_ab", "ab", -1, 1, 1, 5},
        seek_case{"ab_ab_ab", "ab", INT32_MIN, 1, 1, 5},
        // At the very end of the stream.
        seek_case{"the end", "end", 0, 0, 1, 7},
        seek_case{"the end", "end", 1, 7, 0, 7},
        seek_case{"", "x", 0, 0, 0, 0},
        // Line ends are ordinary characters; patterns may span lines.
        seek_case{"one\ntwo\r\nthree", "two\r\nth", 0, 0, 1, 11},
        seek_case{"ab\ncd", "b\nc", 0, 0, 1, 4},
        // Every byte value is ordinary: 0xFF does not end the search, NUL breaks a match.
        seek_case{"\xff\xff" "abc", "abc", 0, 0, 1, 5},
        seek_case{"x\xffy\xff\xfez", "\xff\xfe", 0, 0, 1, 5},
        // 0x1A, which ends a text file for some C runtimes, is ordinary in a binary stream.
        seek_case{kControlZ, "END", 0, 0, 1, 7},
        seek_case{kControlZ, "X\x1AY", 0, 0, 1, 11},
        seek_case{kControlZ, "\x1A\xFFv", 1, 2, 1, 16},
        seek_case{kControlZ, "Y\n\xFF", 1, 0, 1, 13},
        seek_case{std::string("ab\0abc", 6), "abc", 0, 0, 1, 6},
        seek_case{std::string("ab\0c", 4), "abc", 0, 0, 0, 0},
        // Case matters.
        seek_case{"KEY=1", "Key", 0, 0, 0, 0},
        // Empty pattern: never found, stream unchanged.
        seek_case{"abc", "", 0, 2, 0, 2},
        seek_case{"abc", "", 1, 1, 0, 1},
        // 256 characters is the longest pattern, 257 is refused.
        seek_case{"xx" + k256 + "yy", k256, 0, 0, 1, 258},
        seek_case{"xx" + k256 + "yy", "x" + std::string(255, 'p'), 1, 1, 1, 257},
        seek_case{"xx" + k256 + "yy", "xx" + k256, 0, 3, 0, 3}));

TEST(PatternSeek, SteppingSkipsOccurrencesThatOverlapOneFound) {
  const temp_file file("aaaa");
  auto stream = file.open();
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "aa", 1), 1);
  EXPECT_EQ(position(stream.get()), 2);
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "aa", 1), 1);
  EXPECT_EQ(position(stream.get()), 4);
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "aa", 1), 0);
  EXPECT_EQ(position(stream.get()), 4);
}

TEST(PatternSeek, FailureClearsEndOfFileSoTheCallerReadsOn) {
  const temp_file file("abcdef");
  auto stream = file.open();
  seek(stream.get(), 3);
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "zz", 1), 0);
  EXPECT_FALSE(test_files::at_end(stream.get()));
  EXPECT_EQ(test_files::read_char(stream.get()), 'd');
}

TEST(PatternSeek, TooLongPatternLeavesTheStreamUntouched) {
  const temp_file file("abcdef");
  auto stream = file.open();
  while (test_files::read_char(stream.get()) != EOF) {
  }
  ASSERT_TRUE(test_files::at_end(stream.get()));
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), std::string(257, 'a').c_str(), 0), 0);
  EXPECT_TRUE(test_files::at_end(stream.get()));  // no seek happened
  EXPECT_EQ(position(stream.get()), 6);
}

// `path` rewritten to hold exactly `text`, opened for reading.
test_files::stream rewritten(const std::string &path, const std::string &text) {
  {
    test_files::c_file out(std::fopen(path.c_str(), "wb"));
    if (!out) return nullptr;
    std::fwrite(text.data(), 1, text.size(), out.get());
  }
  return test_files::open_stream(path);
}

TEST(PatternSeek, AgreesWithABruteForceModelOnRandomStreams) {
  // Small alphabets make partial matches break in every possible way.
  std::mt19937 random(20261216);
  const std::string path = test_files::unique_path("seek-model");
  for (int round = 0; round < 3000; ++round) {
    const char alphabet = round % 3 == 0 ? 'c' : 'b';
    std::uniform_int_distribution<int> letter('a', alphabet);
    std::string text(static_cast<std::size_t>(random() % 40), 'a');
    for (char &c : text) c = static_cast<char>(letter(random));
    std::string pattern(1 + random() % 7, 'a');
    for (char &c : pattern) c = static_cast<char>(letter(random));
    const std::size_t start = text.empty() ? 0 : random() % (text.size() + 1);

    test_files::stream in = rewritten(path, text);
    ASSERT_TRUE(in);
    seek(in.get(), static_cast<std::int64_t>(start));
    const std::int64_t expected = stream_models::seek(text, pattern, start);
    const int found = Move_File_Pointer_next_string(in.get(), pattern.c_str(), 1);
    ASSERT_EQ(found, expected >= 0 ? 1 : 0) << text << " / " << pattern << " @" << start;
    ASSERT_EQ(position(in.get()), expected >= 0 ? expected : static_cast<std::int64_t>(start))
        << text << " / " << pattern << " @" << start;
  }
  std::remove(path.c_str());
}

TEST(PatternSeek, AgreesWithTheModelOnLongRunsAndPeriodicPatterns) {
  // Long partial matches that break inside runs and periods, patterns up to
  // the 256-character limit.
  std::mt19937 random(7);
  const std::string path = test_files::unique_path("seek-runs");
  auto runs = [&random](std::size_t length, int max_run) {
    std::string s;
    while (s.size() < length)
      s += std::string(1 + random() % static_cast<unsigned>(max_run), random() % 4 == 0 ? 'b' : 'a');
    s.resize(length);
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    const int max_run = 1 + round % 300;
    std::string text = runs(2000 + random() % 2000, max_run);
    std::string pattern = runs(1 + random() % 256, max_run);
    if (round % 4 == 0) {  // periodic: (ab)^k then a different end
      pattern.clear();
      while (pattern.size() < 1 + round % 255) pattern += "ab";
      pattern.back() = 'c';
      for (std::size_t i = 0; i < text.size(); ++i) text[i] = i % 2 ? 'b' : 'a';
      if (round % 8 == 0) text.insert(random() % text.size(), pattern);
    } else if (round % 3 == 0) {
      text.insert(random() % text.size(), pattern);
    }
    const std::size_t start = random() % (text.size() + 1);
    test_files::stream in = rewritten(path, text);
    ASSERT_TRUE(in);
    seek(in.get(), static_cast<std::int64_t>(start));
    const std::int64_t expected = stream_models::seek(text, pattern, start);
    ASSERT_EQ(Move_File_Pointer_next_string(in.get(), pattern.c_str(), 1), expected >= 0 ? 1 : 0)
        << "round " << round;
    ASSERT_EQ(position(in.get()), expected >= 0 ? expected : static_cast<std::int64_t>(start))
        << "round " << round;
  }
  std::remove(path.c_str());
}

}  // namespace
