// The pattern seek's matcher: finds where a pattern first ends in a byte
// stream that arrives in spans of any size (a stream buffer's contents, one
// character, or a piece of a longer buffer), carrying its state from one
// span to the next.  It knows nothing of streams.
//
// It is a bit-parallel automaton (shift-and): bit i of the state is set when
// the latest i + 1 bytes equal the pattern's first i + 1 bytes.  Every byte
// costs the same few word operations whatever the pattern and the text, so
// periodic patterns and two-letter alphabets, where partial matches break
// at unpredictable places, cost no more than any other.  Between partial
// matches it skips (find_byte(), byte_search.h) to the next occurrence of
// the pattern's rarest byte, which no occurrence can do without.
#ifndef BRISALUN_PATTERN_MATCHER_H
#define BRISALUN_PATTERN_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace brisalun {

class pattern_matcher {
 public:
  static constexpr std::size_t kMaxLength = 256;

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

 private:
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
  static constexpr std::size_t kWords = kMaxLength / 64;
  using state = std::uint64_t[kWords];

  template <std::size_t W>
  std::size_t feed_words(const unsigned char *begin, const unsigned char *end);
  template <std::size_t W>
  const unsigned char *run(std::uint64_t *live, const unsigned char *p, const unsigned char *end);
  void hold(const unsigned char *p, const unsigned char *end);

  // masks_[byte * words_ + w]: the pattern positions that hold `byte`.
  std::uint64_t masks_[256 * kWords];
  state state_{};
  state past_rare_{};  // the positions after the rare byte's
  std::size_t words_;
  std::uint64_t accept_bit_;
  unsigned char first_byte_;
  std::size_t rare_index_;
  unsigned char rare_byte_;
  std::size_t plain_left_ = 0;  // bytes to match before trying to skip again
  // The latest bytes, none of them the rare byte, that the automaton has
  // not seen yet: an occurrence may begin among them, but only one whose
  // rare byte is still to come decides.  The state is empty at their start.
  unsigned char held_[kMaxLength];
  std::size_t held_length_ = 0;
  bool found_ = false;
};

template <typename NextByte>
bool pattern_matcher::read_from(NextByte &&next) {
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
