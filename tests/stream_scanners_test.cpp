// The pattern matcher and the keyed piece finder on their own, fed spans cut
// every which way: whatever the cuts, each must stop at the byte that a
// direct model names and read nothing beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "guarded_memory.h"
#include "streams/byte_search.h"
#include "streams/keyed_pieces.h"
#include "streams/pattern_matcher.h"
#include "stream_models.h"
#include "vector_forms.h"

namespace {

using brisalun::keyed_piece_finder;
using brisalun::pattern_matcher;
using brisalun::search_planner;

// The scanners' tests run in every form of the pair search that the
// processor has, each form held in turn (vector_forms.h).
class PatternMatcher : public in_every_vector_form {};
class KeyedPieceFinder : public in_every_vector_form {};
INSTANTIATE_TEST_SUITE_P(Forms, PatternMatcher, ::testing::ValuesIn(vector_forms_here()), vector_form_test_name);
INSTANTIATE_TEST_SUITE_P(Forms, KeyedPieceFinder, ::testing::ValuesIn(vector_forms_here()),
                         vector_form_test_name);

// A matcher with a table of masks of its own, as the pattern seek gives it
// one.
struct owned_matcher {
  std::uint64_t masks[pattern_matcher::mask_words(pattern_matcher::kMaxLength)];
  pattern_matcher matcher;
  explicit owned_matcher(const std::string &pattern)
      : matcher(reinterpret_cast<const unsigned char *>(pattern.data()), pattern.size(), masks) {}
};
std::unique_ptr<owned_matcher> matcher_for(const std::string &pattern) {
  return std::make_unique<owned_matcher>(pattern);
}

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

// The byte searches find the first occurrence (and the last), and nothing
// outside their span, for every start (aligned or not), length and place of
// the byte, the byte's twins just outside the span included.
TEST(ByteSearch, FindsTheFirstAndTheLastOccurrenceInsideTheSpanOnly) {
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
      EXPECT_EQ(brisalun::find_last_byte(begin, end, 'z'), nullptr) << from << "+" << length;
      for (const std::size_t at : {std::size_t{0}, length / 2, length > 0 ? length - 1 : 0}) {
        if (at >= length) continue;
        text[from + at] = 'z';
        if (at + 1 < length) text[from + at + 1] = 'z';  // a later one too
        if (at > 0) text[from + at - 1] = 'z';           // and an earlier one
        ASSERT_EQ(brisalun::find_byte(begin, end, 'z'), begin + (at > 0 ? at - 1 : 0))
            << from << "+" << length << " at " << at;
        ASSERT_EQ(brisalun::find_last_byte(begin, end, 'z'), begin + (at + 1 < length ? at + 1 : at))
            << from << "+" << length << " at " << at;
        text[from + at] = 'a';
        if (at + 1 < length) text[from + at + 1] = 'a';
        if (at > 0) text[from + at - 1] = 'a';
      }
    }
  }
}

// The pair searches, each of them: the byte loop, SSE2, AVX2 and AVX-512 where
// the build and the processor have them, and the one the scanners call.
using brisalun::pair_query;
struct pair_searches {
  std::string name;
  brisalun::pair_search_function search;
};
std::vector<pair_searches> all_pair_searches() {
  std::vector<pair_searches> searches = {
      {"chosen", [](const unsigned char *from, const unsigned char *to, const pair_query &query, bool *long_run) {
         return long_run != nullptr ? brisalun::find_pair_watching_runs(from, to, query, long_run)
                                    : brisalun::find_pair(from, to, query);
       }}};
  for (const brisalun::vector_form form : brisalun::kVectorForms) {
    if (const brisalun::pair_search_function search = brisalun::pair_search_in(form))
      searches.push_back({brisalun::vector_form_name(form), search});
  }
  return searches;
}

// The first q in [from, to) where the query's bytes lie, one by one.
const unsigned char *first_pair(const unsigned char *from, const unsigned char *to, const pair_query &query) {
  for (; from < to; ++from) {
    if (from[0] == query.first && from[query.distance] == query.second &&
        (!query.check || from[query.third_distance] == query.third))
      return from;
  }
  return nullptr;
}

pair_query query_of(unsigned char first, std::size_t distance, unsigned char second) {
  pair_query query;
  query.first = first;
  query.distance = distance;
  query.second = second;
  return query;
}

// Every search finds the first pair of its span (with a third byte at a
// distance before, between or after the two, or none), for spans of every
// length up to a few rounds at every distance around the blocks of 16 and
// 32 bytes, and reads nothing beyond the span and its distances: the bytes
// it may read are placed against an unreadable page, after them or before.
TEST(PairSearch, FindsTheFirstPairAndReadsNothingBeyondTheSpan) {
  std::mt19937 random(11);
  for (const pair_searches &search : all_pair_searches()) {
    for (const std::size_t distance : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 255u}) {
      const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(distance);
      for (const std::ptrdiff_t third : {std::ptrdiff_t{0}, -d - 3, d / 2, d + 17}) {
        pair_query query = query_of('x', distance, 'y');
        query.check = third != 0;
        query.third_distance = third;
        query.third = 'z';
        // The bytes the search may read: from `before` bytes before the
        // span to `after` bytes after it.
        const std::size_t before = third < 0 ? static_cast<std::size_t>(-third) : 0;
        const std::size_t after = std::max<std::size_t>(distance, third > 0 ? static_cast<std::size_t>(third) : 0);
        for (std::size_t length = 0; length <= 400; length += length < 200 ? 1 : 7) {
          for (const guard_side side : {guard_side::after, guard_side::before}) {
            SCOPED_TRACE(search.name + ", distance " + std::to_string(distance) + ", third at " +
                         std::to_string(third) + ", length " + std::to_string(length) + ", " + side_name(side));
            guarded_block block(before + length + after, 'a', side);
            auto *from = reinterpret_cast<unsigned char *>(block.data()) + before;
            for (int round = 0; round < 3; ++round) {
              // Few pairs, many halves of one (and no run of 128 places
              // without the first byte, which the watch would stop at).
              for (std::size_t i = 0; i < block.size(); ++i) {
                const unsigned r = random() % 64;
                block.data()[i] = static_cast<char>(r < 8 ? 'x' : r < 9 ? 'y' : r < 40 ? 'z' : 'a');
              }
              if (round == 2 && length > 0) {
                from[length - 1] = 'x';  // a pair at the very last place
                from[length - 1 + distance] = 'y';
                if (query.check) from[static_cast<std::ptrdiff_t>(length) - 1 + third] = 'z';
              }
              const unsigned char *expected = first_pair(from, from + length, query);
              ASSERT_EQ(search.search(from, from + length, query, nullptr), expected);
              bool long_run = true;
              ASSERT_EQ(search.search(from, from + length, query, &long_run), expected);
              EXPECT_FALSE(long_run);  // no run of 128 positions without 'x' here
            }
          }
        }
      }
    }
  }
}

// Checks what the watch stopped at in [from, to) (for the query's first
// byte): it lies before the end of the first run of 255 positions without
// that byte in the span, no pair lies before it, and a stop for a run has
// 128 positions without the first byte after it, in the span.
void expect_watch_kept(const unsigned char *from, const unsigned char *to, const pair_query &query,
                       const unsigned char *stop, bool long_run) {
  constexpr std::size_t kPiece = 255;
  const unsigned char *pair = first_pair(from, to, query);
  const unsigned char *deadline = nullptr;  // the end of the first run of 255
  for (const unsigned char *run = from; run < to && deadline == nullptr;) {
    const unsigned char *end = run;
    while (end < to && *end != query.first) ++end;
    if (static_cast<std::size_t>(end - run) >= kPiece) deadline = run + kPiece;
    run = end + 1;
  }
  if (deadline != nullptr) {
    ASSERT_NE(stop, nullptr);
    EXPECT_LT(stop, deadline);
  }
  if (stop == nullptr) {
    EXPECT_EQ(pair, nullptr);
    return;
  }
  if (!long_run) {
    EXPECT_EQ(stop, pair);
    return;
  }
  EXPECT_TRUE(pair == nullptr || pair >= stop);
  ASSERT_LE(stop + 128, to);
  EXPECT_EQ(std::memchr(stop, query.first, 128), nullptr);
}

// The watch for long runs (a run of positions without the first byte), on
// text with line feeds every 40 bytes but in the runs: one run, or two
// with a single line feed between them (a watch that remembered the first
// would stop for the two together, or one that forgot it too late), of
// every length around the rounds of 64 and the piece of 255, starting at
// every offset of a round; with more text after the runs or none (the
// runs reaching the span's end), and a pair ("\n" and 'y' 5 bytes on) only
// after them, if at all.
TEST(PairSearch, TheWatchStopsBeforeTheEndOfEveryRunOf255) {
  const pair_query query = query_of('\n', 5, 'y');
  const std::size_t lengths[] = {0, 63, 64, 100, 127, 128, 129, 190, 191, 192, 254, 255, 256, 400};
  for (const pair_searches &search : all_pair_searches()) {
    for (const std::size_t first_run : lengths) {
      for (const std::size_t second_run : {std::size_t{0}, std::size_t{100}, std::size_t{128},
                                           std::size_t{200}, std::size_t{255}, std::size_t{300}}) {
        for (std::size_t start = 0; start < 70; ++start) {
          for (const std::size_t after : {std::size_t{0}, std::size_t{200}}) {
            for (const bool pair_after : {false, true}) {
              if (pair_after && after == 0) continue;
              SCOPED_TRACE(search.name + ", runs of " + std::to_string(first_run) + " and " +
                           std::to_string(second_run) + " at " + std::to_string(start) + ", " +
                           std::to_string(after) + " bytes after" + (pair_after ? ", a pair after them" : ""));
              const std::size_t runs = first_run + (second_run > 0 ? 1 + second_run : 0);
              std::string text(start + runs + after + 5, 'a');
              for (std::size_t i = 0; i < text.size(); i += 40)
                if (i < start || i >= start + runs) text[i] = '\n';
              if (second_run > 0) text[start + first_run] = '\n';
              if (after > 0) text[start + runs] = '\n';
              if (pair_after) text[start + runs + 5] = 'y';
              const auto *from = reinterpret_cast<const unsigned char *>(text.data());
              const unsigned char *to = from + text.size() - 5;
              bool long_run = false;
              const unsigned char *stop = search.search(from, to, query, &long_run);
              expect_watch_kept(from, to, query, stop, long_run);
            }
          }
        }
      }
    }
  }
}

// A search fixed on a matcher or a finder before it reads anything; none
// leaves the choice to the scanner.
using matcher_setup = std::function<void(pattern_matcher &)>;

void expect_matcher_agrees(const std::string &pattern, const std::string &text,
                           const matcher_setup &setup = nullptr) {
  const std::int64_t after = stream_models::seek(text, pattern, 0);
  for (const std::size_t size : kSpanSizes) {
    const auto owned = matcher_for(pattern);
    pattern_matcher &matcher = owned->matcher;
    if (setup) setup(matcher);
    const std::size_t read = feed_all(matcher, text, cutter{size});
    ASSERT_EQ(matcher.found(), after >= 0) << "pattern " << pattern.size() << " bytes, spans of " << size;
    if (matcher.found()) ASSERT_EQ(static_cast<std::int64_t>(read), after) << "spans of " << size;
  }
}

// Each of the matcher's searches fixed in turn: the rare byte at the
// pattern's start, middle and end, the pair of its first and last bytes,
// of its first two, and of its middle and last, the skip where the
// pattern is long enough, the automaton alone, and the fallback (Two-Way)
// alone.
struct named_setup {
  std::string name;
  matcher_setup setup;
};
std::vector<named_setup> matcher_searches(std::size_t length) {
  using search = pattern_matcher::search;
  const std::size_t last = length - 1;
  const std::size_t middle = length / 2;
  std::vector<named_setup> setups = {
      {"chosen", nullptr},
      {"rare byte first", [](pattern_matcher &m) { m.fix_search(search::rare_byte, 0); }},
      {"rare byte middle", [middle](pattern_matcher &m) { m.fix_search(search::rare_byte, middle); }},
      {"rare byte last", [last](pattern_matcher &m) { m.fix_search(search::rare_byte, last); }},
      {"automaton", [](pattern_matcher &m) { m.fix_search(search::automaton); }},
      {"fallback", [](pattern_matcher &m) { m.fix_search(search::fallback); }},
  };
  if (length >= 2) {
    setups.push_back({"pair first, last", [last](pattern_matcher &m) { m.fix_search(search::pair, 0, last); }});
    setups.push_back({"pair first two", [](pattern_matcher &m) { m.fix_search(search::pair, 0, 1); }});
    // The third byte the furthest the search reads: against a guard page,
    // a read of it beyond the span faults.
    if (length >= 3)
      setups.push_back(
          {"pair first two, third last", [last](pattern_matcher &m) { m.fix_search(search::pair, 0, 1, last); }});
    if (middle < last) {
      setups.push_back(
          {"pair middle, last", [middle, last](pattern_matcher &m) { m.fix_search(search::pair, middle, last); }});
      setups.push_back({"pair middle, last, third first", [middle, last](pattern_matcher &m) {
                          m.fix_search(search::pair, middle, last, 0);
                        }});
    }
    if (length >= 3) {
      setups.push_back({"pair first, last, third middle", [middle, last](pattern_matcher &m) {
                          m.fix_search(search::pair, 0, last, middle);
                        }});
    }
  }
  if (length >= pattern_matcher::kMinSkipLength)
    setups.push_back({"skip", [](pattern_matcher &m) { m.fix_search(search::skip); }});
  return setups;
}

void expect_every_search_agrees(const std::string &pattern, const std::string &text) {
  for (const named_setup &s : matcher_searches(pattern.size())) {
    SCOPED_TRACE(s.name);
    expect_matcher_agrees(pattern, text, s.setup);
  }
}

TEST_P(PatternMatcher, StopsAfterTheFirstOccurrenceWhateverTheSpans) {
  std::mt19937 random(1);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const std::string alphabet = round % 3 == 0 ? "ab" : round % 3 == 1 ? "abc" : "aZ[ \n";
    const std::string pattern = random_text(random, 1 + random() % 12, alphabet);
    const std::string text = random_text(random, random() % 3000, alphabet);
    expect_every_search_agrees(pattern, text);
  }
}

// Every length around a word of the automaton's state, up to the longest
// pattern (whatever kMaxLength is).
std::vector<std::size_t> word_boundaries() {
  std::vector<std::size_t> lengths;
  for (std::size_t word = 64; word <= pattern_matcher::kMaxLength + 64; word += 64) {
    for (const std::size_t length : {word - 1, word, word + 1})
      if (length <= pattern_matcher::kMaxLength) lengths.push_back(length);
  }
  return lengths;
}

TEST_P(PatternMatcher, LongPatternsOnEveryWordBoundary) {
  std::mt19937 random(2);
  for (const std::size_t length : word_boundaries()) {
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
      expect_every_search_agrees(pattern, text);
      expect_every_search_agrees(pattern, std::string(6000, 'a'));
      std::string alternating(6000, 'a');
      for (std::size_t i = 1; i < alternating.size(); i += 2) alternating[i] = 'b';
      expect_every_search_agrees(pattern, alternating + pattern);
    }
  }
}

TEST_P(PatternMatcher, SkippingToTheRareByteLosesNoOccurrence) {
  // The rare byte sits at the start, inside or at the end of the pattern,
  // the text holds it often or never, and partial matches straddle it.
  const std::string texts[] = {
      std::string(3000, 'a') + "[a]", "[[[[[[[[a]]]]]]]]" + std::string(2000, 'x') + "[ab]",
      std::string(500, ']') + "a]b]" + std::string(500, 'a') + "]b", "aaa[aa[aaa[aaa[a]",
  };
  for (const std::string &pattern : {"[a]", "[ab]", "a]b", "aa[aaa", "]b", "[a", "a]"}) {
    for (const std::string &text : texts) {
      SCOPED_TRACE(pattern + " in " + text.substr(0, 20));
      expect_every_search_agrees(pattern, text);
    }
  }
}

TEST_P(PatternMatcher, EveryByteValueIsAnOrdinaryByte) {
  std::string text;
  for (int i = 0; i < 256; ++i) text += static_cast<char>(i);
  text += text;
  for (const std::string &pattern :
       {std::string("\xFF"), std::string("\xFE\xFF\x00\x01", 4), std::string("\x7F\x80"),
        std::string("\xFF\x00", 2)}) {
    expect_every_search_agrees(pattern, text);
  }
}

// Feeds `text` to `scanner` in spans of `size` bytes, each copied into a
// block whose readable bytes end (or begin) at an unreadable page, so that
// the span ends where they end or begins where they begin; until the
// scanner has found what it looks for or the text ends.  Returns the bytes
// it took.
template <typename Scanner>
std::size_t feed_against_the_guard(Scanner &scanner, const std::string &text, std::size_t size,
                                   guard_side side) {
  guarded_block page(size, '\x5A', side);
  std::size_t at = 0;
  while (at < text.size() && !scanner.found()) {
    const std::size_t n = std::min(size, text.size() - at);
    unsigned char *span =
        reinterpret_cast<unsigned char *>(side == guard_side::after ? page.data() + (size - n) : page.data());
    std::memcpy(span, text.data() + at, n);
    at += scanner.feed({span, n});
  }
  return at;
}

// A log whose lines all begin with a timestamp, and texts over two letters:
// each pattern placed at every offset of a 64-byte block (in a text that
// holds it but for its last byte all over), searched by every search in
// spans of every size around the searches' blocks of 16, 32 and 64 bytes,
// each span copied against an unreadable page (after it, then before it),
// so that the refills fall at every offset too and a read outside a span
// faults.
TEST_P(PatternMatcher, EverySearchAtEveryOffsetOfABlockAndARefill) {
  std::mt19937 random(5);
  std::string log;
  for (int i = 0; log.size() < 1500; ++i)
    log += "2026-12-17 10:0" + std::to_string(i % 10) + ":1" + std::to_string(i % 7) + ".5" +
           std::to_string(10 + i % 90) + " level=" + std::to_string(i % 4) + " flow=00" + std::to_string(i) + "\n";
  const std::string timestamp = "2026-12-17 10:03:14.577";
  std::string near_timestamp = timestamp;
  near_timestamp.back() = '8';
  const std::string two_letters_32 = random_text(random, 32, "ab");
  const std::string two_letters_256 = random_text(random, 256, "ab");
  struct text_case {
    std::string pattern;
    std::string near;   // the pattern but for its last byte
    std::string filler;
  };
  const auto but_last = [](std::string p) {
    p.back() = p.back() == 'a' ? 'b' : 'a';
    return p;
  };
  const text_case cases[] = {
      {timestamp, near_timestamp, log},
      {"\n" + timestamp.substr(0, 10), "\n2026-12-1#", log},
      {two_letters_32, but_last(two_letters_32), random_text(random, 1500, "ab")},
      {two_letters_256, but_last(two_letters_256), random_text(random, 1500, "ab")},
  };
  const std::size_t span_sizes[] = {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 4096};
  for (const text_case &c : cases) {
    for (const named_setup &s : matcher_searches(c.pattern.size())) {
      for (std::size_t offset = 0; offset < 64; ++offset) {
        const std::string text = c.filler.substr(0, 700) + c.near + std::string(offset, '=') + c.near +
                                 c.pattern + c.near + c.filler.substr(700);
        const std::int64_t after = stream_models::seek(text, c.pattern, 0);
        ASSERT_GE(after, 0);
        for (const std::size_t size : span_sizes) {
          for (const guard_side side : {guard_side::after, guard_side::before}) {
            SCOPED_TRACE(std::to_string(c.pattern.size()) + "-byte pattern, " + s.name + ", at " +
                         std::to_string(offset) + ", spans of " + std::to_string(size) + ", page " +
                         side_name(side));
            const auto owned = matcher_for(c.pattern);
    pattern_matcher &matcher = owned->matcher;
            if (s.setup) s.setup(matcher);
            const std::size_t at = feed_against_the_guard(matcher, text, size, side);
            ASSERT_TRUE(matcher.found());
            ASSERT_EQ(static_cast<std::int64_t>(at), after);
          }
        }
      }
    }
  }
}

// Left to choose, the matcher takes the pair in a log of timestamps and the
// skip for a long pattern over two letters (the searches these texts are
// there for), and finds the same as the model, wherever the text changes
// its kind.
TEST_P(PatternMatcher, ChoosesThePairInALogAndTheSkipOverTwoLetters) {
  std::mt19937 random(9);
  std::string log;
  for (int i = 0; log.size() < 300000; ++i) {
    log += "2026-12-17 " + std::to_string(10 + i / 36000 % 10) + ":" + std::to_string(10 + i / 600 % 50) + ":" +
           std::to_string(10 + i / 10 % 50) + "." + std::to_string(100 + i % 900) + " level=" + std::to_string(i % 4) +
           " flow=" + std::to_string(100000 + i * 7 % 900000) + "\n";
  }
  const std::string two_letters = random_text(random, 300000, "ab");
  const std::string pattern_256 = random_text(random, 256, "ab");
  struct choice_case {
    std::string pattern;
    std::string text;
    std::optional<pattern_matcher::search> expected;
  };
  const choice_case cases[] = {
      {"2026-12-17 19:59:59.999", log, pattern_matcher::search::pair},
      {"2026-12-17 10:10:10.100 level=3", log + "2026-12-17 10:10:10.100 level=3\n", pattern_matcher::search::pair},
      {"\n2026-12-18", log + "2026-12-18 00:00:00.000\n", pattern_matcher::search::pair},
      {pattern_256, two_letters, pattern_matcher::search::skip},
      {pattern_256, two_letters + pattern_256, pattern_matcher::search::skip},
      {pattern_256, log + two_letters + log + pattern_256, std::nullopt},
  };
  for (const choice_case &c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 24));
    const std::int64_t after = stream_models::seek(c.text, c.pattern, 0);
    for (const std::size_t size : {std::size_t{4096}, std::size_t{0}}) {
      const auto owned = matcher_for(c.pattern);
    pattern_matcher &matcher = owned->matcher;
      const std::size_t read = feed_all(matcher, c.text, cutter{size});
      ASSERT_EQ(matcher.found(), after >= 0) << "spans of " << size;
      if (after >= 0) EXPECT_EQ(static_cast<std::int64_t>(read), after) << "spans of " << size;
      if (size == 4096 && c.expected) EXPECT_EQ(matcher.current_search(), *c.expected);
    }
  }
}

// Texts that no search is made for: near-periodic text (a period of five
// bytes, one byte in 61 changed), text over two letters built of slices of
// the pattern, and a head of 4 KiB of '=' lines before a log.
std::string near_periodic(std::size_t bytes) {
  std::string text(bytes, ' ');
  for (std::size_t i = 0; i < bytes; ++i) text[i] = i % 61 == 60 ? 'Z' : "abcde"[i % 5];
  return text;
}
std::string periodic(std::size_t length) {
  std::string pattern(length, ' ');
  for (std::size_t i = 0; i < length; ++i) pattern[i] = "abcde"[i % 5];
  return pattern;
}
std::string slices_of(const std::string &pattern, std::size_t bytes, std::mt19937 &random) {
  std::string text;
  while (text.size() < bytes) {
    const std::size_t from = random() % (pattern.size() - 24);
    text += pattern.substr(from, 8 + random() % 16);
  }
  return text;
}
std::string banner_then_log(std::size_t log_bytes) {
  std::string text;
  while (text.size() < 4096) text += std::string(63, '=') + "\n";
  for (int i = 0; text.size() < 4096 + log_bytes; ++i)
    text += "2026-12-17 10:" + std::to_string(10 + i / 600 % 50) + ":" + std::to_string(10 + i / 10 % 50) + "." +
            std::to_string(100 + i % 900) + " level=" + std::to_string(i % 4) + " flow=" + std::to_string(i) + "\n";
  return text;
}

// Blocks of 16 KiB of random letters, 'X' every fourth byte in one, 'Y' in
// the next, and so on: each block makes the byte that the one before
// showed rare a common one, and the search has to be chosen again.
std::string taking_turns(std::size_t bytes, std::mt19937 &random) {
  std::string text(bytes, ' ');
  for (std::size_t i = 0; i < bytes; ++i)
    text[i] = i % 4 == 3 ? ((i >> 14) % 2 == 0 ? 'X' : 'Y') : "abcdefgh"[random() % 8];
  return text;
}

// A head unlike the rest of the text does not keep its search: where a run
// of '=' lines opens a log, the search that the lines took (the byte-wise
// fallback) gives way again to a prefilter once the log begins.
TEST_P(PatternMatcher, AHeadUnlikeTheRestDoesNotKeepItsSearch) {
  const std::string pattern(64, '=');
  const std::string text = banner_then_log(600000) + pattern + "\n";
  const std::int64_t after = stream_models::seek(text, pattern, 0);
  const auto owned = matcher_for(pattern);
  EXPECT_EQ(static_cast<std::int64_t>(feed_all(owned->matcher, text, cutter{4096})), after);
  EXPECT_NE(owned->matcher.current_search(), pattern_matcher::search::fallback);
  EXPECT_NE(owned->matcher.current_search(), pattern_matcher::search::automaton);
}

// Choosing a search costs a bounded share of the search's work however
// often the text defeats the searches chosen: each choice waits for at
// least four times its own cost of work since the last, so choices never
// take more than a fifth of the ticks the planner books (each choice booked
// at what it does: its sample counted, its comparisons, the stops of the
// pair it tries on the sample).
void expect_choosing_bounded(const search_planner::account &spent) {
  SCOPED_TRACE(std::to_string(spent.choices) + " choices");
  EXPECT_LE(spent.choosing * 5, spent.ticks);
}

TEST_P(PatternMatcher, ChoosingIsABoundedShareOfTheWorkOnTextsNoSearchSuits) {
  std::mt19937 random(21);
  const std::string two = random_text(random, 256, "ab");
  struct hostile_case {
    std::string name, pattern, text;
  };
  std::string near_periodic_missing = periodic(256);
  std::string near_periodic_last = periodic(256);
  near_periodic_last.back() = 'Z';
  const hostile_case cases[] = {
      {"near-periodic text, periodic pattern", near_periodic_missing, near_periodic(1 << 20)},
      {"near-periodic text, last byte changed", near_periodic_last, near_periodic(1 << 20)},
      {"slices of the pattern", two, slices_of(two, 1 << 20, random)},
      {"a head of = lines", std::string(64, '='), banner_then_log(1 << 20)},
      {"blocks that take turns at which of the pattern's bytes is common", "XabcdefghabcdefghY",
       taking_turns(1 << 20, random)},
  };
  for (const hostile_case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto owned = matcher_for(c.pattern);
    const std::size_t read = feed_all(owned->matcher, c.text, cutter{4096});
    const std::int64_t after = stream_models::seek(c.text, c.pattern, 0);
    EXPECT_EQ(owned->matcher.found(), after >= 0);
    if (after >= 0) EXPECT_EQ(static_cast<std::int64_t>(read), after);
    expect_choosing_bounded(owned->matcher.planner().spent());
  }
}

using finder_setup = std::function<void(keyed_piece_finder &)>;

void expect_finder_agrees(const std::string &key, const std::string &text, const finder_setup &setup = nullptr) {
  const stream_models::lookup_result expected = stream_models::lookup(text, key);
  for (const std::size_t size : kSpanSizes) {
    keyed_piece_finder finder(key.data(), key.size());
    if (setup) setup(finder);
    const std::size_t read = feed_all(finder, text, cutter{size});
    if (!finder.found()) finder.finish(false);
    ASSERT_EQ(finder.found(), expected.found) << "spans of " << size;
    if (!expected.found) continue;
    EXPECT_EQ(finder.rest(), expected.rest) << "spans of " << size;
    // A last piece without a line feed ends at the end of the text.
    EXPECT_EQ(read, expected.end) << "spans of " << size;
  }
}

// Each of the finder's searches fixed in turn: the walk from piece to
// piece, the anchor at the key's first and last bytes, the pair of its
// first and last and of its first two, and the line start with its first
// and with its last byte.
struct named_finder_setup {
  std::string name;
  finder_setup setup;
};
std::vector<named_finder_setup> finder_filters(std::size_t length) {
  using filter = keyed_piece_finder::filter;
  std::vector<named_finder_setup> setups = {
      {"chosen", nullptr},
      {"walk", [](keyed_piece_finder &f) { f.fix_filter(filter::walk); }},
  };
  if (length == 0) return setups;
  const std::size_t last = length - 1;
  setups.push_back({"anchor first", [](keyed_piece_finder &f) { f.fix_filter(filter::anchor, 0); }});
  setups.push_back({"anchor last", [last](keyed_piece_finder &f) { f.fix_filter(filter::anchor, last); }});
  setups.push_back({"line start, first", [](keyed_piece_finder &f) { f.fix_filter(filter::line_start, 0, 0); }});
  setups.push_back(
      {"line start, last", [last](keyed_piece_finder &f) { f.fix_filter(filter::line_start, 0, last); }});
  if (length >= 2) {
    setups.push_back({"pair first, last", [last](keyed_piece_finder &f) { f.fix_filter(filter::pair, 0, last); }});
    setups.push_back({"pair first two", [](keyed_piece_finder &f) { f.fix_filter(filter::pair, 0, 1); }});
    // The third byte the furthest the search reads (see matcher_searches()).
    if (length >= 3) {
      setups.push_back(
          {"pair first two, third last", [last](keyed_piece_finder &f) { f.fix_filter(filter::pair, 0, 1, last); }});
      setups.push_back({"line start, first, third last",
                        [last](keyed_piece_finder &f) { f.fix_filter(filter::line_start, 0, 0, last); }});
    }
    setups.push_back({"line start, last, third first",
                      [last](keyed_piece_finder &f) { f.fix_filter(filter::line_start, 0, last, 0); }});
  }
  if (length >= 3) {
    setups.push_back({"pair middle, last, third first", [last](keyed_piece_finder &f) {
                        f.fix_filter(filter::pair, last / 2, last, 0);
                      }});
  }
  return setups;
}

void expect_every_filter_agrees(const std::string &key, const std::string &text) {
  for (const named_finder_setup &s : finder_filters(key.size())) {
    SCOPED_TRACE(s.name);
    expect_finder_agrees(key, text, s.setup);
  }
}

TEST_P(KeyedPieceFinder, CutsPiecesAsALineReadWhateverTheSpans) {
  std::mt19937 random(3);
  const std::string alphabet("k=ab\n\n\0", 7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string text = random_text(random, random() % 2000, alphabet);
    if (round % 4 == 0) text.insert(random() % (text.size() + 1), std::string(300 + random() % 300, 'k'));
    std::string key = random_text(random, random() % 5, "k=a");
    expect_every_filter_agrees(key, text);
  }
}

TEST_P(KeyedPieceFinder, LongLinesKeysAndPieceEdges) {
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
    expect_every_filter_agrees(row[0], row[1]);
  }
}

// The line start finds no piece that begins 255 bytes into a longer line
// by itself: it watches for runs without line feeds and goes piece by
// piece there.  Lines of every length around the watch's rounds and the
// piece's 255 bytes, each holding the key at the start of a later piece,
// or the key's near miss only; the key found through the line start with
// each of its bytes, and the pair and the anchor besides.
TEST_P(KeyedPieceFinder, PiecesOfLongLinesAreFoundWhateverTheSearch) {
  const std::string key = "K7=";
  for (const std::size_t line : {126u, 127u, 128u, 190u, 191u, 192u, 253u, 254u, 255u, 256u, 257u, 300u, 509u,
                                 510u, 511u, 764u, 765u, 1000u}) {
    for (const std::size_t at : {std::size_t{255}, std::size_t{510}, std::size_t{0}}) {
      std::string long_line(line, 'v');
      if (at + key.size() <= line) long_line.replace(at, key.size(), key);
      for (std::size_t i = 0; i < long_line.size(); i += 50)
        if (long_line[i] == 'v') long_line[i] = 'K';  // the key's first byte, often
      std::string text;
      for (int i = 0; i < 20; ++i) text += "K" + std::to_string(i % 7 == 6 ? 8 : i % 7) + "#x\n";
      text += long_line + "\n";
      for (int i = 0; i < 20; ++i) text += "K" + std::to_string(i % 7) + "#y\n";
      text += "K7=last\n";
      SCOPED_TRACE("line of " + std::to_string(line) + ", key at " + std::to_string(at));
      std::vector<named_finder_setup> setups = finder_filters(key.size());
      setups.push_back({"line start, middle", [](keyed_piece_finder &f) {
                          f.fix_filter(keyed_piece_finder::filter::line_start, 0, 1);
                        }});
      for (const named_finder_setup &s : setups) {
        SCOPED_TRACE(s.name);
        expect_finder_agrees(key, text, s.setup);
      }
    }
  }
}

// Left to choose, the finder leaves the anchor for a pair or the line start
// in a log whose lines all begin with a timestamp (the searches it is there
// for), and finds what the model finds.
TEST_P(KeyedPieceFinder, ChoosesAPairOrTheLineStartInALog) {
  std::string log;
  for (int i = 0; log.size() < 300000; ++i) {
    log += "2026-12-17 " + std::to_string(10 + i / 36000 % 10) + ":" + std::to_string(10 + i / 600 % 50) + ":" +
           std::to_string(10 + i / 10 % 50) + "." + std::to_string(100 + i % 900) + " level=" + std::to_string(i % 4) +
           " flow=" + std::to_string(100000 + i * 7 % 900000) + "\n";
  }
  const std::string cases[][2] = {
      {"2026-12-18", log + "2026-12-18 00:00:00.000 level=0\n"},
      {"2026-12-17 12:34:56.789 level=1 flow=", log},
      {"2026-12-17 10:10:10.100 level=3", log + "2026-12-17 10:10:10.100 level=3\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c[0]);
    expect_finder_agrees(c[0], c[1]);
    keyed_piece_finder finder(c[0].data(), c[0].size());
    feed_all(finder, c[1], cutter{4096});
    EXPECT_NE(finder.current_filter(), keyed_piece_finder::filter::anchor);
  }
}

// The same for the lookups: lines of line feeds, 5-byte lines that each
// hold the key but one byte, lines that share 200 bytes with the key, and
// a head of '=' lines before a log.
TEST_P(KeyedPieceFinder, ChoosingIsABoundedShareOfTheWorkOnTextsNoSearchSuits) {
  const std::string shared(200, 's');
  std::string five_byte_lines;
  for (int i = 0; five_byte_lines.size() < (1 << 20); ++i) {
    std::string line = "KEY=";
    line[i % 4] = '#';
    five_byte_lines += line + "\n";
  }
  std::string sharing;
  for (int i = 0; sharing.size() < (1 << 20); ++i) sharing += shared + std::to_string(i % 10) + "=x\n";
  const std::string cases[][2] = {
      {"\n\n", std::string(1 << 20, '\n')},
      {"KEY=", five_byte_lines},
      {shared + "X=", sharing},
      {"2026-12-18", banner_then_log(1 << 20)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c[0].substr(0, 8));
    keyed_piece_finder finder(c[0].data(), c[0].size());
    feed_all(finder, c[1], cutter{4096});
    finder.finish(false);
    EXPECT_EQ(finder.found(), stream_models::lookup(c[1], c[0]).found);
    expect_choosing_bounded(finder.planner().spent());
  }
}

// Lines that begin with all of the key but its last byte, the one line that
// holds the whole key put at every offset of a 64-byte block, and the text
// fed in spans of every size around the search's blocks of 16 and 64 bytes,
// each span copied against an unreadable page (after it, then before it),
// so that the refills fall at every offset too and a read outside a span
// faults.  Whatever byte of the key the search skips to, it finds the line,
// and only it.
TEST_P(KeyedPieceFinder, KeysThatDifferFromLinesOnlyInTheirLastByteAtEveryOffset) {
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
         for (const named_finder_setup &s : finder_filters(key.size())) {
          SCOPED_TRACE("key of " + std::to_string(key_length) + ", line at " + std::to_string(offset) +
                       ", spans of " + std::to_string(size) + ", page " + side_name(side) + ", " + s.name);
          keyed_piece_finder finder(key.data(), key.size());
          if (s.setup) s.setup(finder);
          const std::size_t at = feed_against_the_guard(finder, text, size, side);
          ASSERT_TRUE(finder.found());
          EXPECT_EQ(finder.rest(), expected.rest);
          EXPECT_EQ(at, expected.end);
         }
        }
      }
    }
  }
}

// A key that no piece can begin with: one with a line feed before its last
// byte, or longer than a piece.  The finder reads every byte and finds
// nothing, even where the key's bytes are all there in a row; a key whose
// only line feed is its last can still begin one.
TEST_P(KeyedPieceFinder, AKeyNoPieceCanBeginIsNeverFound) {
  const std::string text = "a\nb=1\n\n\nk=\nv\n" + std::string(300, 'x') + "\n";
  const std::string never[] = {"a\nb", "\n\n", "k=\nv", "=1\n\n", std::string(256, 'x'), std::string(300, 'x') + "\n"};
  for (const std::string &key : never) {
    SCOPED_TRACE(key.substr(0, 8));
    EXPECT_TRUE(keyed_piece_finder::never_begins_a_piece(key.data(), key.size()));
    expect_every_filter_agrees(key, text);
    keyed_piece_finder finder(key.data(), key.size());
    EXPECT_EQ(feed_all(finder, text, cutter{0}), text.size());
    finder.finish(false);
    EXPECT_FALSE(finder.found());
  }
  for (const std::string &key : {std::string("k=\n"), std::string("\n"), std::string(255, 'x')}) {
    SCOPED_TRACE(key.substr(0, 8));
    EXPECT_FALSE(keyed_piece_finder::never_begins_a_piece(key.data(), key.size()));
    expect_every_filter_agrees(key, text);
  }
}

TEST_P(KeyedPieceFinder, AReadErrorDropsThePieceItInterrupted) {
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
