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
// matches it skips with memchr() to the next occurrence of the pattern's
// rarest byte, which no occurrence can do without.
#ifndef BRISALUN_PATTERN_MATCHER_H
#define BRISALUN_PATTERN_MATCHER_H

#include <cstddef>
#include <cstdint>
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

  bool found() const { return found_; }

 private:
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

}  // namespace brisalun

#endif
