// The pattern seek's matcher: finds where a pattern first ends in a byte
// stream that arrives in spans of any size (a stream buffer's contents, one
// character, or a piece of a longer buffer), carrying its state from one
// span to the next.  It knows nothing of streams.
//
// Within a span it looks only at the places where an occurrence may begin,
// and compares the whole pattern there.  It finds those places with one of
// three searches, whichever the stream shows to cost least (see
// choose_search()):
//  - the rare byte: the next place of the pattern's rarest byte
//    (find_byte(), byte_search.h);
//  - the pair: the next place where two of the pattern's bytes lie at their
//    distance, 16 to 64 places at a time (find_pair()), for text in which no
//    single byte of the pattern is rare (a timestamp in a log of them);
//  - the skip, for patterns of kMinSkipLength bytes and more: where the 16
//    bytes at the end of the window the pattern would fill are none of the
//    pattern's own 16-byte strings, no occurrence can hold them, and the
//    window moves past them at once, so that most bytes are never looked at
//    (long patterns over a two-letter alphabet, where even pairs are
//    common).
//
// A bit-parallel automaton (shift-and) reads the rest: short spans, the
// bytes of a stream with no buffer to lend, and any stretch where the
// searches would cost more than it does.  Bit i of its state is set when
// the latest i + 1 bytes equal the pattern's first i + 1 bytes; every byte
// costs the same few word operations whatever the pattern and the text, so
// the matcher's cost stays linear in the text in every case.
#ifndef BRISALUN_PATTERN_MATCHER_H
#define BRISALUN_PATTERN_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "byte_search.h"

namespace brisalun {

class pattern_matcher {
 public:
  static constexpr std::size_t kMaxLength = 256;
  // The skip hashes windows' last 16 bytes; a pattern shorter than twice
  // that leaves it too little to skip.
  static constexpr std::size_t kGram = 16;
  static constexpr std::size_t kMinSkipLength = 2 * kGram;

  enum class search { rare_byte, pair, skip, automaton };

  // `pattern` holds `length` bytes, 1 to kMaxLength; it must outlive the
  // matcher.
  pattern_matcher(const unsigned char *pattern, std::size_t length);

  // Reads `bytes` in order and stops right after the byte that completes
  // the first occurrence.  Returns how many bytes it read: all of them
  // while the occurrence is still incomplete.
  std::size_t feed(std::span<const unsigned char> bytes);

  // Reads bytes one at a time from `next` (a callable that returns the
  // next byte as 0 to 255, or EOF) until the occurrence is complete (true)
  // or the bytes run out (false), for streams with no buffer to lend.
  template <typename NextByte>
  bool read_from(NextByte &&next);

  bool found() const { return found_; }

  // The search in use, and, for tests, a search fixed instead of chosen
  // from the stream: for the rare byte, `first` is its offset; for the
  // pair, `first` and `second` (first < second) are its bytes' offsets, and
  // `third` that of a byte looked at where they lie (kNoThird: none).
  static constexpr std::size_t kNoThird = ~std::size_t{0};
  search current_search() const { return search_; }
  void fix_search(search kind, std::size_t first = 0, std::size_t second = 0, std::size_t third = kNoThird);

 private:
  static constexpr std::size_t kWords = kMaxLength / 64;
  static constexpr std::size_t kGramBits = 15;
  static constexpr long long kNoRate = static_cast<long long>(~0ull >> 2);
  using state = std::uint64_t[kWords];

  template <std::size_t W, typename NextByte>
  bool read_words(NextByte &next);

  // One byte through the automaton: every partial match that the byte
  // continues grows by one, the rest end, and a new one starts where the
  // byte begins the pattern.  `mask` is the byte's row of masks_.
  template <std::size_t W>
  static void step(std::uint64_t *d, const std::uint64_t *mask) {
    std::uint64_t carry = 1;
    for (std::size_t w = 0; w < W; ++w) {
      const std::uint64_t grown = ((d[w] << 1) | carry) & mask[w];
      carry = d[w] >> 63;
      d[w] = grown;
    }
  }

  template <std::size_t W>
  std::size_t feed_words(const unsigned char *begin, const unsigned char *end);
  template <std::size_t W>
  const unsigned char *run(std::uint64_t *d, const unsigned char *p, const unsigned char *end) const;
  template <std::size_t W>
  const unsigned char *search_span(const unsigned char *p, const unsigned char *end,
                                   const unsigned char *limit, const unsigned char **hit);
  template <std::size_t W>
  const unsigned char *automaton_run(const unsigned char *p, const unsigned char *end,
                                     const unsigned char **hit);
  void use_pair(std::size_t first, std::size_t second, std::size_t third);
  void hold_partial_matches();
  void take_up_held_bytes();
  void hold(const unsigned char *from, const unsigned char *to);
  void spend(long long cost, std::size_t advanced);
  void choose_search(const unsigned char *sample, std::size_t length);
  void prepare_skip();
  bool gram_in_pattern(const unsigned char *at) const;

  const unsigned char *pattern_;
  std::size_t length_;
  // masks_[byte * words_ + w]: the pattern positions that hold `byte`.
  std::uint64_t masks_[256 * kWords];
  // The automaton's state, while it holds the partial matches (otherwise
  // zero: then the held bytes are those they lie in).
  state state_{};
  std::size_t words_;
  std::uint64_t accept_bit_;
  unsigned char first_byte_;
  // The held bytes, junction_'s first held_length_: the latest bytes,
  // fewer than the pattern's, where an occurrence may still begin (all the
  // bytes before them are ruled out).  The next span's first bytes are
  // put after them, and the two searched together for occurrences that
  // begin among them.
  std::size_t held_length_ = 0;
  unsigned char junction_[2 * kMaxLength];

  search search_ = search::rare_byte;
  bool search_fixed_ = false;
  std::size_t rare_index_ = 0;
  std::size_t pair_first_ = 0;
  pair_query pair_query_;  // the pair's bytes (and a third) from pair_first_ on
  std::size_t pair_partner_ = 0;
  std::uint64_t drifted_[kWords] = {};  // see choose_filter()
  // For the skip: bit h set when one of the pattern's 16-byte strings
  // hashes to h (gram_in_pattern()).  Filled when the skip is first chosen.
  std::uint64_t grams_[(std::size_t{1} << kGramBits) / 64];
  bool grams_ready_ = false;

  // What the searches have spent, in the cost units of pattern_matcher.cpp:
  // budget_ is what they may still spend before the automaton takes over
  // for a stretch (they earn what the automaton would have cost for the
  // bytes they pass over); spent_ and advanced_ judge the search in use,
  // spent_since_choice_ against choice_cost_ says when a new choice pays,
  // and the rates say whether the last one helped (choose_search()).
  long long budget_ = 0;
  long long spent_ = 0;
  std::size_t advanced_ = 0;
  long long spent_since_choice_ = 0;
  std::size_t advanced_since_choice_ = 0;
  long long skip_per_byte_ = 0;  // what the skip, when chosen, was expected to spend a byte
  long long due_rate_ = 0;  // spent per byte when a choice came due, the last time
  long long last_due_rate_ = kNoRate;  // the same for the choice before
  long long choice_cost_;
  bool choice_due_ = false;
  bool found_ = false;
};

template <typename NextByte>
bool pattern_matcher::read_from(NextByte &&next) {
  take_up_held_bytes();
  switch (words_) {
    case 1: return read_words<1>(next);
    case 2: return read_words<2>(next);
    case 3: return read_words<3>(next);
    default: return read_words<4>(next);
  }
}

template <std::size_t W, typename NextByte>
bool pattern_matcher::read_words(NextByte &next) {
  std::uint64_t d[W];
  for (std::size_t w = 0; w < W; ++w) d[w] = state_[w];
  const unsigned char first = first_byte_;
  for (int c = next(); c != EOF; c = next()) {
    bool live = false;
    for (std::size_t w = 0; w < W; ++w) live |= d[w] != 0;
    if (!live) {
      // No partial match: only the pattern's first byte starts one.
      while (c != first && c != EOF) c = next();
      if (c == EOF) break;
    }
    step<W>(d, &masks_[static_cast<unsigned>(c) * W]);
    if (d[W - 1] & accept_bit_) {
      found_ = true;
      return true;
    }
  }
  for (std::size_t w = 0; w < W; ++w) state_[w] = d[w];
  return false;
}

}  // namespace brisalun

#endif
