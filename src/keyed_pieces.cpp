/*
 * Finds the first piece, meaning a line or a kPieceChars stretch of one, that begins with the key.
 * Spans may split a piece or key anywhere, because progress carries over between feed() calls.
 * After the last span, finish() settles a piece that no line feed closed.
 */
#include "keyed_pieces.h"

#include <algorithm>
#include <cstring>

namespace brisalun {

keyed_piece_finder::keyed_piece_finder(const char *key, std::size_t key_length)
    : key_(reinterpret_cast<const unsigned char *>(key)),
      key_length_(key_length),
      key_fits_(key_length <= kPieceChars),
      key_matches_(key_fits_) {}

// A NUL cuts the value for good, even when later spans continue the piece.
void keyed_piece_finder::take_rest(const unsigned char *from, const unsigned char *to) {
  for (; from < to && !rest_cut_; ++from) {
    if (*from == '\0') rest_cut_ = true;
    else rest_[rest_length_++] = static_cast<char>(*from);
  }
}

void keyed_piece_finder::complete_match() {
  rest_[rest_length_] = '\0';
  found_ = true;
}

std::size_t keyed_piece_finder::feed(std::span<const unsigned char> bytes) {
  if (found_) return 0;
  const unsigned char *const begin = bytes.data();
  const unsigned char *const end = begin + bytes.size();
  const unsigned char *p = begin;
  while (p < end) {
    // The rest of the current piece within this span.
    const std::size_t room = std::min(kPieceChars - piece_length_, static_cast<std::size_t>(end - p));
    const auto *line_feed = static_cast<const unsigned char *>(std::memchr(p, '\n', room));
    const std::size_t take = line_feed != nullptr ? static_cast<std::size_t>(line_feed - p) + 1 : room;
    // Key "STATION=" over spans "STA" and "TION=X\n" compares 3 bytes, then min(8, 3 + 7) - 3 = 5.
    if (key_matches_ && piece_length_ < key_length_) {
      const std::size_t compared = std::min(key_length_, piece_length_ + take) - piece_length_;
      key_matches_ = p[0] == key_[piece_length_] &&
                     std::memcmp(p, key_ + piece_length_, compared) == 0;
    }
    if (key_matches_ && piece_length_ + take > key_length_)
      take_rest(p + (key_length_ > piece_length_ ? key_length_ - piece_length_ : 0), p + take);
    piece_length_ += take;
    p += take;
    if (line_feed != nullptr || piece_length_ == kPieceChars) {
      if (key_matches_ && piece_length_ >= key_length_) {
        complete_match();
        break;
      }
      // The rest needs no reset: it fills only after the whole key matched, and such a piece ends
      // the search.
      piece_length_ = 0;
      key_matches_ = key_fits_;
    }
  }
  return static_cast<std::size_t>(p - begin);
}

void keyed_piece_finder::finish(bool failed) {
  // A read error discards the partial piece; the nonzero length keeps an empty key from matching
  // at a bare end of stream.
  if (!found_ && !failed && piece_length_ > 0 && key_matches_ && piece_length_ >= key_length_)
    complete_match();
}

}  // namespace brisalun
