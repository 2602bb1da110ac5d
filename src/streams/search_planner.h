// The planner of the stream searches, which the pattern matcher and the
// keyed piece finder share: which prefilter finds the places where a
// needle (a pattern, or a key) may begin, judged on what the stream shows,
// and when the scanner's own search, whose cost is bounded whatever the
// text, runs instead.
//
// A prefilter is one of:
//  - the byte: the next place of one of the needle's bytes (find_byte());
//  - the pair: the next place where two of them lie at their distance,
//    and a third where they do (find_pair()), for text in which no single
//    byte of the needle is rare (a timestamp in a log of them);
//  - the line start (keyed lookups): a line feed followed, at the key's
//    distance, by one of the key's bytes, where line starts are rarer than
//    any of the key's bytes;
//  - the grams (patterns of gram_set::kMinNeedle bytes and more): the last
//    16 bytes of the window that the pattern would fill, then the 16
//    before them and so on back, are looked up among the pattern's own
//    16-byte strings, and the window moves past the first that the pattern
//    does not hold, so that most bytes are never looked at.
// Each scanner also has a search that needs no prefilter: the matcher
// Two-Way (two_way.h), the finder the walk from piece to piece.
//
// One account of what the search spends, in ticks (what a vector search
// spends to pass over a byte): the bytes a prefilter passes over (one tick
// a byte for the byte, two for the pair), each place it stops at
// (kStopTicks: the vector loop left and entered again, the place's
// bookkeeping) and the bytes compared there (four ticks a byte); the
// fallback's windows (kWindowTicks) and comparisons, as the scanner counts
// them; and a choice's own: its sample (kHistogramTicks a byte) and its
// comparisons.  The ticks are the searches' operations counted, weighed by
// what each costs beside a byte of vector search (on an AVX2 processor, in
// the first-level cache: a byte passed over 0.012 to 0.024 ns, a stop 10
// to 17, a window of Two-Way about 5, a byte compared 0.04, a byte of a
// sample counted 0.38); no figure comes from a clock, so that a stream is
// searched the same way on every machine.
//
// The prefilter in use is judged every kJudgeTicks of what its stops cost:
//  - cheap, when its stops cost at most a quarter of a tick a byte (about
//    one place in every three thousand bytes): it stays;
//  - costly otherwise: a new choice is made on a sample of the text ahead
//    when the work since the last choice has been at least choice_wait_
//    times what that one cost (so that choosing is never more than a
//    fifth of the work), the wait doubling each time a choice does not
//    help; otherwise, when the prefilter costs more a byte than the
//    fallback did, it goes inert for a stretch, which doubles each time,
//    as long as it does not come to pay again.
#ifndef BRISALUN_SEARCH_PLANNER_H
#define BRISALUN_SEARCH_PLANNER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_search.h"
#include "search_limits.h"

namespace brisalun {

// How common a byte value is in text files, from 0 (rarest) to 255 (most
// common): the first guess at which of a needle's bytes is rare, before a
// sample of the stream shows which.
std::uint8_t byte_commonness(unsigned char c);

// The pattern's 16-byte strings (its grams), as a bit set of their hashes:
// where a window's 16 bytes hash to no bit of the set, no occurrence that
// holds them can begin.  A string that hashes to one, the pattern's own or
// not, only makes the skip look further (pattern_matcher.cpp): a text
// whose strings all collide with the pattern's is searched by the
// fallback, as the planner finds the skip costly there.
class gram_set {
 public:
  static constexpr std::size_t kGram = 16;
  // Shorter patterns leave the skip too little to skip.
  static constexpr std::size_t kMinNeedle = 2 * kGram;

  void build(const unsigned char *needle, std::size_t length);
  bool built() const { return built_; }
  bool may_hold(const unsigned char *at) const {
    const std::size_t bit = hash(at);
    return (bits_[bit / 64] >> (bit % 64)) & 1;
  }

 private:
  static_assert(kMaxLength >= kMinNeedle, "the gram skip needs patterns of 32 bytes");
  // About 32 bits a string of the longest pattern: one string in 32 that
  // the pattern does not hold looks as if it did.
  static constexpr std::size_t kBits = std::bit_ceil(32 * (kMaxLength - kGram + 1));
  static std::size_t hash(const unsigned char *at) {
    std::uint64_t a, b;
    std::memcpy(&a, at, 8);
    std::memcpy(&b, at + 8, 8);
    const std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h >> 40) % kBits;
  }

  bool built_ = false;
  std::uint64_t bits_[kBits / 64];
};

// The prefilter in use.
struct prefilter {
  enum class kind : std::uint8_t { byte, pair, line_start, grams };
  kind what = kind::byte;
  std::size_t offset = 0;   // the byte's offset in the needle; the pair's first byte's
  pair_query query;         // the pair and the line start: what find_pair() looks for
  std::size_t reach = 0;    // the furthest of the needle's offsets that the search reads
  std::size_t partner = 0;  // the pair and the line start: the offset chosen to go with the other
};

class search_planner {
 public:
  // The ticks of a stop, of a window that the fallback or the grams look
  // at, and of comparing `n` bytes.
  static constexpr std::uint64_t kStopTicks = 768;
  static constexpr std::uint64_t kWindowTicks = 384;
  static constexpr std::uint64_t compare_ticks(std::size_t n) { return 4 * static_cast<std::uint64_t>(n); }

  // `needle` holds `length` bytes, 1 to kMaxNeedle, and must outlive the
  // planner; a prefilter may take its first `offsets` bytes.  With
  // `line_starts`, the line start is one of the prefilters; with `grams`
  // (for a needle of gram_set::kMinNeedle bytes or more), the grams are,
  // and the planner fills the set when it first judges them.
  search_planner(const unsigned char *needle, std::size_t length, std::size_t offsets, bool line_starts,
                 gram_set *grams);

  const prefilter &filter() const { return filter_; }

  // The pair search for the pair or the line start in use, in the form the
  // planner took when it was made (byte_search.h), with or without the
  // watch for long runs.
  const unsigned char *find_pair(const unsigned char *from, const unsigned char *to) const {
    return pair_search_(from, to, filter_.query, nullptr);
  }
  const unsigned char *find_pair_watching_runs(const unsigned char *from, const unsigned char *to,
                                               bool *long_run) const {
    return pair_search_(from, to, filter_.query, long_run);
  }

  // The fallback runs instead of the prefilter, for inert_left() more
  // bytes.
  bool inert() const { return inert_left_ > 0; }
  std::size_t inert_left() const { return static_cast<std::size_t>(inert_left_); }

  // A new choice is due: the scanner hands the planner a sample of the
  // text ahead (kMinSample to kSample bytes) when it has one.
  static constexpr std::size_t kSample = 2048;
  static constexpr std::size_t kMinSample = 512;
  bool wants_sample() const { return sample_wanted_; }
  void choose(const unsigned char *sample, std::size_t length);

  // What the scanner spent.  The prefilter passed over `bytes` without
  // stopping; or up to and including a place where it stopped and
  // compared `compared` bytes; or, the grams, looked at a window for
  // `ticks` and moved `bytes` on past it (which is their search), or had
  // the fallback decide the window's places (which is their stop).  The
  // fallback decided `bytes` places for `ticks`.
  void passed(std::size_t bytes) { book(bytes, scan_ticks(bytes), 0); }
  void stopped(std::size_t bytes, std::size_t compared) {
    book(bytes, scan_ticks(bytes), kStopTicks + compare_ticks(compared));
  }
  void skipped_window(std::size_t bytes, std::uint64_t ticks) { book(bytes, ticks, 0); }
  void searched_window(std::size_t bytes, std::uint64_t ticks) { book(bytes, 0, ticks); }
  void fell_back(std::size_t bytes, std::uint64_t ticks);

  // For tests: a prefilter, or the fallback alone, fixed instead of
  // chosen, and never judged.  The pair and the line start as use_pair()
  // takes them (kNoThird: no third byte).
  static constexpr std::size_t kNoThird = ~std::size_t{0};
  void fix_byte(std::size_t offset);
  void fix_pair(std::size_t first, std::size_t second, std::size_t third, bool line_start);
  void fix_grams();
  void fix_fallback();

  // For tests: the ticks the search spent, and of them those its choices
  // spent, and how many choices it made.
  struct account {
    std::uint64_t ticks;
    std::uint64_t choosing;
    std::uint64_t choices;
  };
  account spent() const { return {work_before_choice_ + ticks_since_choice_ + choosing_, choosing_, choices_}; }

 private:
  static constexpr std::uint64_t kJudgeTicks = 32 * kStopTicks;
  static constexpr std::uint64_t kFirstChoiceWait = 4;
  static constexpr std::uint64_t kFirstStretch = 16 << 10;

  struct pair_estimate;
  pair_estimate best_partner(const unsigned char *sample, std::size_t length, const std::uint32_t *counts,
                             std::ptrdiff_t anchor, std::uint64_t *ticks) const;
  void use_pair(std::size_t first, std::size_t second, std::size_t third, bool line_start);
  void fix();
  void judge();
  void go_inert();
  std::uint64_t scan_ticks(std::size_t bytes) const {
    return filter_.what == prefilter::kind::byte ? bytes : 2 * static_cast<std::uint64_t>(bytes);
  }
  void book(std::size_t bytes, std::uint64_t scan_ticks, std::uint64_t stop_ticks) {
    judged_bytes_ += bytes;
    scan_ticks_ += scan_ticks;
    stop_ticks_ += stop_ticks;
    ticks_since_choice_ += scan_ticks + stop_ticks;
    // (A scanner may finish a span with the prefilter after it went inert.)
    if (stop_ticks_ >= kJudgeTicks && !fixed_ && inert_left_ == 0) judge();
  }

  const unsigned char *needle_;
  std::size_t length_;
  std::size_t offsets_;
  bool line_starts_;
  gram_set *grams_;
  pair_search_function pair_search_;
  prefilter filter_;
  bool fixed_ = false;

  // Since the last judgement: bytes, and the ticks of passing over them
  // and of the stops.
  std::uint64_t judged_bytes_ = 0;
  std::uint64_t scan_ticks_ = 0;
  std::uint64_t stop_ticks_ = 0;
  // The choices: the work since the last, what it cost, how many times
  // that the next waits for, and the stops' ticks a byte (in 1/1024) that
  // made it due.
  std::uint64_t ticks_since_choice_ = 0;
  std::uint64_t choice_ticks_;
  std::uint64_t choice_wait_ = kFirstChoiceWait;
  std::uint64_t rate_before_choice_ = 0;
  std::uint64_t judged_rate_ = 0;  // its stops' ticks a byte, kept for the choice to weigh against
  bool judging_choice_ = false;
  bool sample_wanted_ = false;
  // All the work before the last choice, and what the choices cost (only
  // counted where a choice is made).
  std::uint64_t work_before_choice_ = 0;
  std::uint64_t choosing_ = 0;
  std::uint64_t choices_ = 0;
  // The fallback: bytes left in its stretch, the next stretch, and what it
  // spent a byte (in 1/1024 ticks) in its last stretch, a guess until then.
  std::uint64_t inert_left_ = 0;
  std::uint64_t stretch_ = kFirstStretch;
  std::uint64_t fallback_bytes_ = 0;
  std::uint64_t fallback_ticks_ = 0;
  std::uint64_t fallback_rate_;
  // The offsets of pairs that came to stop often (see choose()).
  std::uint64_t drifted_[words_for(kMaxNeedle)] = {};
};

}  // namespace brisalun

#endif
