// The pattern matcher and the keyed piece finder on their own, fed spans cut
// every which way: whatever the cuts, each must stop at the byte that a
// direct model names and read nothing beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "guarded_memory.h"
#include "streams/byte_search.h"
#include "streams/keyed_pieces.h"
#include "streams/pattern_matcher.h"
#include "stream_models.h"

namespace {

using brisalun::keyed_piece_finder;
using brisalun::pattern_matcher;

std::span<const unsigned char> bytes_of(const std::string &s, std::size_t from, std::size_t n) {
  return {reinterpret_cast<const unsigned char *>(s.data()) + from, n};
}

// Span sizes: fixed, or drawn at random when `size` is 0.
struct cutter {
  std::size_t size;
  std::mt19937 random{7};
  std::size_t next(std::size_t left) {
    const std::size_t n = size != 0 ? size : 1 + random() % 300;
    return n < left ? n : left;
  }
};

// Feeds `text` in spans; returns the bytes read in all (the offset just
// after the occurrence when found).
template <typename Scanner>
std::size_t feed_all(Scanner &scanner, const std::string &text, cutter cuts) {
  std::size_t at = 0;
  while (at < text.size() && !scanner.found()) {
    const std::size_t n = cuts.next(text.size() - at);
    const std::size_t used = scanner.feed(bytes_of(text, at, n));
    EXPECT_TRUE(used == n || scanner.found()) << "stopped early without a match";
    at += used;
  }
  return at;
}

const std::size_t kSpanSizes[] = {1, 2, 3, 7, 16, 17, 64, 255, 256, 4096, 0};

std::string random_text(std::mt19937 &random, std::size_t length, const std::string &alphabet) {
  std::string s(length, ' ');
  for (char &c : s) c = alphabet[random() % alphabet.size()];
  return s;
}

// The byte search finds the first occurrence, and nothing outside its span,
// for every start (aligned or not), length and place of the byte, the
// byte's twin just outside the span included.
TEST(ByteSearch, FindsTheFirstOccurrenceInsideTheSpanOnly) {
  std::string text(200, 'a');
  const auto *base = reinterpret_cast<const unsigned char *>(text.data());
  for (std::size_t from = 0; from < 20; ++from) {
    for (std::size_t length = 0; from + length <= 180; ++length) {
      const unsigned char *begin = base + from;
      const unsigned char *end = begin + length;
      text.assign(200, 'a');
      if (from > 0) text[from - 1] = 'z';  // just before the span
      text[from + length] = 'z';           // just after it
      EXPECT_EQ(brisalun::find_byte(begin, end, 'z'), nullptr) << from << "+" << length;
      for (const std::size_t at : {std::size_t{0}, length / 2, length > 0 ? length - 1 : 0}) {
        if (at >= length) continue;
        text[from + at] = 'z';
        if (at + 1 < length) text[from + at + 1] = 'z';  // a later one too
        ASSERT_EQ(brisalun::find_byte(begin, end, 'z'), begin + at) << from << "+" << length << " at " << at;
        text[from + at] = 'a';
        if (at + 1 < length) text[from + at + 1] = 'a';
      }
    }
  }
}

void expect_matcher_agrees(const std::string &pattern, const std::string &text) {
  const std::int64_t after = stream_models::seek(text, pattern, 0);
  for (const std::size_t size : kSpanSizes) {
    pattern_matcher matcher(reinterpret_cast<const unsigned char *>(pattern.data()), pattern.size());
    const std::size_t read = feed_all(matcher, text, cutter{size});
    ASSERT_EQ(matcher.found(), after >= 0) << "pattern " << pattern.size() << " bytes, spans of " << size;
    if (matcher.found()) ASSERT_EQ(static_cast<std::int64_t>(read), after) << "spans of " << size;
  }
}

TEST(PatternMatcher, StopsAfterTheFirstOccurrenceWhateverTheSpans) {
  std::mt19937 random(1);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const std::string alphabet = round % 3 == 0 ? "ab" : round % 3 == 1 ? "abc" : "aZ[ \n";
    const std::string pattern = random_text(random, 1 + random() % 12, alphabet);
    const std::string text = random_text(random, random() % 3000, alphabet);
    expect_matcher_agrees(pattern, text);
  }
}

TEST(PatternMatcher, LongPatternsOnEveryWordBoundary) {
  std::mt19937 random(2);
  for (const std::size_t length : {63u, 64u, 65u, 127u, 128u, 129u, 191u, 192u, 193u, 255u, 256u}) {
    SCOPED_TRACE(length);
    // Periodic (the worst case for falling back), random over two letters,
    // and a run with a different last byte.
    std::string periodic;
    while (periodic.size() < length) periodic += "ab";
    periodic.resize(length);
    const std::string two_letters = random_text(random, length, "ab");
    const std::string run = std::string(length - 1, 'a') + "b";
    for (const std::string &pattern : {periodic, two_letters, run}) {
      std::string text = random_text(random, 5000, "ab") + pattern + random_text(random, 100, "ab");
      expect_matcher_agrees(pattern, text);
      expect_matcher_agrees(pattern, std::string(6000, 'a'));
      std::string alternating(6000, 'a');
      for (std::size_t i = 1; i < alternating.size(); i += 2) alternating[i] = 'b';
      expect_matcher_agrees(pattern, alternating + pattern);
    }
  }
}

TEST(PatternMatcher, SkippingToTheRareByteLosesNoOccurrence) {
  // The rare byte sits at the start, inside or at the end of the pattern,
  // the text holds it often or never, and partial matches straddle it.
  const std::string texts[] = {
      std::string(3000, 'a') + "[a]", "[[[[[[[[a]]]]]]]]" + std::string(2000, 'x') + "[ab]",
      std::string(500, ']') + "a]b]" + std::string(500, 'a') + "]b", "aaa[aa[aaa[aaa[a]",
  };
  for (const std::string &pattern : {"[a]", "[ab]", "a]b", "aa[aaa", "]b", "[a", "a]"}) {
    for (const std::string &text : texts) {
      SCOPED_TRACE(pattern + " in " + text.substr(0, 20));
      expect_matcher_agrees(pattern, text);
    }
  }
}

TEST(PatternMatcher, EveryByteValueIsAnOrdinaryByte) {
  std::string text;
  for (int i = 0; i < 256; ++i) text += static_cast<char>(i);
  text += text;
  for (const std::string &pattern :
       {std::string("\xFF"), std::string("\xFE\xFF\x00\x01", 4), std::string("\x7F\x80"),
        std::string("\xFF\x00", 2)}) {
    expect_matcher_agrees(pattern, text);
  }
}

void expect_finder_agrees(const std::string &key, const std::string &text) {
  const stream_models::lookup_result expected = stream_models::lookup(text, key);
  for (const std::size_t size : kSpanSizes) {
    keyed_piece_finder finder(key.data(), key.size());
    const std::size_t read = feed_all(finder, text, cutter{size});
    if (!finder.found()) finder.finish(false);
    ASSERT_EQ(finder.found(), expected.found) << "spans of " << size;
    if (!expected.found) continue;
    EXPECT_EQ(finder.rest(), expected.rest) << "spans of " << size;
    // A last piece without a line feed ends at the end of the text.
    EXPECT_EQ(read, expected.end) << "spans of " << size;
  }
}

TEST(KeyedPieceFinder, CutsPiecesAsALineReadWhateverTheSpans) {
  std::mt19937 random(3);
  const std::string alphabet("k=ab\n\n\0", 7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string text = random_text(random, random() % 2000, alphabet);
    if (round % 4 == 0) text.insert(random() % (text.size() + 1), std::string(300 + random() % 300, 'k'));
    std::string key = random_text(random, random() % 5, "k=a");
    expect_finder_agrees(key, text);
  }
}

TEST(KeyedPieceFinder, LongLinesKeysAndPieceEdges) {
  const std::string line300 = "KEY=x" + std::string(295, 'v') + "\n";
  const std::string table[][2] = {
      {"KEY=", line300 + "KEY=2\n"},                       // the first piece of a long line
      {std::string(250, 'v') + "\n", line300},              // the second piece of it
      {"", std::string(255, 'e') + "\nnext\n"},            // 255 characters, then a lone line feed
      {std::string(255, 'e'), std::string(255, 'e') + "\n"},  // a key as long as a piece
      {std::string(256, 'e'), std::string(600, 'e') + "\n"},  // longer: never
      {"last=", "a=1\nlast=no line feed"},
      {"k=", std::string("k=v\0tail\n", 9)},
      {"a\nb", "a\nb\n"},                                   // a line feed in the key
      {"\nx", "a\n\nx=1\n"},                               // a key that begins with one
  };
  for (const auto &row : table) {
    SCOPED_TRACE(row[0].substr(0, 12));
    expect_finder_agrees(row[0], row[1]);
  }
}

// Lines that begin with all of the key but its last byte, the one line that
// holds the whole key put at every offset of a 64-byte block, and the text
// fed in spans of every size around the search's blocks of 16 and 64 bytes,
// each span copied against an unreadable page (after it, then before it),
// so that the refills fall at every offset too and a read outside a span
// faults.  Whatever byte of the key the search skips to, it finds the line,
// and only it.
TEST(KeyedPieceFinder, KeysThatDifferFromLinesOnlyInTheirLastByteAtEveryOffset) {
  const std::string names = "CH1_GAIN_OFFSET_SCALE=";
  const std::size_t span_sizes[] = {1, 2, 3, 5, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 4096};
  for (const std::size_t key_length : {1u, 2u, 5u, 8u, 9u, 13u, 17u, 22u}) {
    const std::string key = names.substr(0, key_length - 1) + "=";
    const std::string near = names.substr(0, key_length - 1) + "#";
    std::string lines;
    for (int i = 0; i < 6; ++i) lines += near + "value\n";
    for (std::size_t offset = 0; offset < 64; ++offset) {
      const std::string text = std::string(offset, 'x') + "\n" + lines + key + "found\n" + lines;
      const stream_models::lookup_result expected = stream_models::lookup(text, key);
      ASSERT_TRUE(expected.found);
      for (const std::size_t size : span_sizes) {
        for (const guard_side side : {guard_side::after, guard_side::before}) {
          SCOPED_TRACE("key of " + std::to_string(key_length) + ", line at " + std::to_string(offset) +
                       ", spans of " + std::to_string(size) + ", page " + side_name(side));
          guarded_block page(size, '\x5A', side);
          keyed_piece_finder finder(key.data(), key.size());
          std::size_t at = 0;
          while (at < text.size() && !finder.found()) {
            const std::size_t n = std::min(size, text.size() - at);
            // The span ends where the page's readable bytes end, or begins
            // where they begin.
            unsigned char *span = reinterpret_cast<unsigned char *>(
                side == guard_side::after ? page.data() + (size - n) : page.data());
            std::memcpy(span, text.data() + at, n);
            at += finder.feed({span, n});
          }
          ASSERT_TRUE(finder.found());
          EXPECT_EQ(finder.rest(), expected.rest);
          EXPECT_EQ(at, expected.end);
        }
      }
    }
  }
}

TEST(KeyedPieceFinder, AReadErrorDropsThePieceItInterrupted) {
  keyed_piece_finder finder("k=", 2);
  finder.feed(bytes_of(std::string("k=va"), 0, 4));
  finder.finish(true);
  EXPECT_FALSE(finder.found());
  keyed_piece_finder at_end("k=", 2);
  at_end.feed(bytes_of(std::string("k=va"), 0, 4));
  at_end.finish(false);
  EXPECT_TRUE(at_end.found());
  EXPECT_STREQ(at_end.rest(), "va");
}

}  // namespace
