// The pattern seek's matcher: finds where a pattern first ends in a byte
// stream that arrives in spans of any size (a stream buffer's contents, one
// character, or a piece of a longer buffer), carrying its state from one
// span to the next.  It knows nothing of streams.
//
// Within a span it looks only at the places where an occurrence may begin,
// found by the prefilter that the planner chooses from what the stream
// shows (search_planner.h: the byte, the pair, the grams), and compares
// the whole pattern there; where no prefilter pays, the Two-Way search
// (two_way.h) decides the places instead, at a cost linear in the text
// whatever the text and the pattern.
//
// A bit-parallel automaton (shift-and) reads short spans and the bytes of
// a stream with no buffer to lend: bit i of its state is set when the
// latest i + 1 bytes equal the pattern's first i + 1 bytes, and every byte
// costs the same few word operations whatever the pattern and the text.
#ifndef BRISALUN_PATTERN_MATCHER_H
#define BRISALUN_PATTERN_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <type_traits>

#include "search_limits.h"
#include "search_planner.h"
#include "two_way.h"

namespace brisalun {

class pattern_matcher {
 public:
  static constexpr std::size_t kMaxLength = brisalun::kMaxLength;
  static constexpr std::size_t kMaxWords = words_for(kMaxLength);
  static constexpr std::size_t kMinSkipLength = gram_set::kMinNeedle;

  // The words of the automaton's state for a pattern of `length` bytes; its
  // table of masks takes 256 times as many, which the caller provides, so
  // that a short pattern's takes no more room than it needs.
  static constexpr std::size_t words(std::size_t length) { return words_for(length); }
  static constexpr std::size_t mask_words(std::size_t length) { return 256 * words(length); }

  // Calls `f` with std::integral_constant<std::size_t, W> for the `words`
  // (1 to kMaxWords) at hand: the automaton's loops are compiled for each
  // number of words.
  template <std::size_t W = 1, typename F>
  static decltype(auto) with_words(std::size_t words, F &&f) {
    if constexpr (W < kMaxWords) {
      if (words != W) return with_words<W + 1>(words, static_cast<F &&>(f));
    }
    return f(std::integral_constant<std::size_t, W>{});
  }

  // `pattern` holds `length` bytes, 1 to kMaxLength; `masks`, at least
  // mask_words(length) words.  Both must outlive the matcher.
  pattern_matcher(const unsigned char *pattern, std::size_t length, std::uint64_t *masks);
  pattern_matcher(const pattern_matcher &) = delete;
  pattern_matcher &operator=(const pattern_matcher &) = delete;

  // Reads `bytes` in order and stops right after the byte that completes
  // the first occurrence.  Returns how many bytes it read: all of them
  // while the occurrence is still incomplete.
  std::size_t feed(std::span<const unsigned char> bytes);

  // Reads bytes one at a time from `next` (a callable that returns the
  // next byte as 0 to 255, or EOF) until the occurrence is complete (true)
  // or the bytes run out (false), for streams with no buffer to lend.  W
  // is words(length): the loop is compiled into the caller, for `next`'s
  // state to stay in registers across the C library's calls.
  template <std::size_t W, typename NextByte>
  [[gnu::always_inline]] inline bool read_from(NextByte &&next);

  bool found() const { return found_; }

  // The search in use, and, for tests, a search fixed instead of chosen
  // from the stream: for the rare byte, `first` is its offset; for the
  // pair, `first` and `second` (first < second) are its bytes' offsets, and
  // `third` that of a byte looked at where they lie (kNoThird: none); the
  // fallback alone; or the automaton for every span.
  enum class search { rare_byte, pair, skip, fallback, automaton };
  static constexpr std::size_t kNoThird = ~std::size_t{0};
  search current_search() const;
  const search_planner &planner() const { return planner_; }
  void fix_search(search kind, std::size_t first = 0, std::size_t second = 0, std::size_t third = kNoThird);

 private:
  template <std::size_t W, typename NextByte>
  [[gnu::always_inline]] inline bool read_words(NextByte &next);

  // One byte through the automaton: every partial match that the byte
  // continues grows by one, the rest end, and a new one starts where the
  // byte begins the pattern.  `mask` is the byte's row of masks_.
  template <std::size_t W>
  static void step(std::uint64_t *d, const std::uint64_t *mask) {
    std::uint64_t carry = 1;
#pragma GCC unroll 16
    for (std::size_t w = 0; w < W; ++w) {
      const std::uint64_t grown = ((d[w] << 1) | carry) & mask[w];
      carry = d[w] >> 63;
      d[w] = grown;
    }
  }

  void build_masks();
  template <std::size_t W>
  std::size_t feed_words(const unsigned char *begin, const unsigned char *end);
  template <std::size_t W>
  [[gnu::always_inline]] inline const unsigned char *run(const unsigned char *p, const unsigned char *end);
  template <std::size_t W>
  void take_up_held_bytes();
  void take_up_held_bytes();
  void hold_partial_matches();
  const unsigned char *search_span(const unsigned char *p, const unsigned char *end, const unsigned char *limit,
                                   const unsigned char **hit);
  const unsigned char *fall_back(const unsigned char *p, const unsigned char *end, const unsigned char *limit,
                                 const unsigned char **hit, std::uint64_t *ticks);
  void hold(const unsigned char *from, const unsigned char *to);

  const unsigned char *pattern_;
  std::size_t length_;
  std::size_t words_;
  std::uint64_t accept_bit_;
  unsigned char first_byte_;
  // masks_[byte * words_ + w]: the pattern positions that hold `byte`;
  // made when the automaton first runs.
  std::uint64_t *masks_;
  bool masks_built_ = false;
  bool automaton_fixed_ = false;
  // The automaton's state, while it holds the partial matches (otherwise
  // zero: then the held bytes are those they lie in).
  std::uint64_t state_[kMaxWords] = {};
  // The held bytes, junction_'s first held_length_: the latest bytes,
  // fewer than the pattern's, where an occurrence may still begin (all the
  // bytes before them are ruled out).  The next span's first bytes are
  // put after them, and the two searched together for occurrences that
  // begin among them.
  std::size_t held_length_ = 0;
  unsigned char junction_[2 * kMaxLength];

  gram_set grams_;
  two_way two_way_;
  search_planner planner_;
  bool found_ = false;
};

template <std::size_t W, typename NextByte>
bool pattern_matcher::read_from(NextByte &&next) {
  take_up_held_bytes();
  return read_words<W>(next);
}

template <std::size_t W, typename NextByte>
bool pattern_matcher::read_words(NextByte &next) {
  if (!masks_built_) build_masks();
  // Everything the loop reads in locals: `next` calls the C library, which
  // could, for all the compiler knows, change the matcher.
  std::uint64_t d[W];
  for (std::size_t w = 0; w < W; ++w) d[w] = state_[w];
  const unsigned char first = first_byte_;
  const std::uint64_t accept = accept_bit_;
  const std::uint64_t *const masks = masks_;
  for (int c = next(); c != EOF; c = next()) {
    bool live = false;
#pragma GCC unroll 16
    for (std::size_t w = 0; w < W; ++w) live |= d[w] != 0;
    if (!live) {
      // No partial match: only the pattern's first byte starts one.
      while (c != first && c != EOF) c = next();
      if (c == EOF) break;
    }
    step<W>(d, &masks[static_cast<unsigned>(c) * W]);
    if (d[W - 1] & accept) {
      found_ = true;
      return true;
    }
  }
  for (std::size_t w = 0; w < W; ++w) state_[w] = d[w];
  return false;
}

}  // namespace brisalun

#endif
