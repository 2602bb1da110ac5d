#include "keyed_pieces.h"

#include <algorithm>

#include "byte_search.h"

namespace brisalun {

namespace {

// The last line feed in [from, to), or null.  Lines are short in keyed
// files, so the walk back is short.
const unsigned char *last_line_feed(const unsigned char *from, const unsigned char *to) {
  while (to > from) {
    if (*--to == '\n') return to;
  }
  return nullptr;
}

// Whether the `n` bytes at `a` and at `b` are equal.  A key is short and
// mostly differs from a line within its first bytes, where a loop of our own
// costs less than a call into the C runtime.
bool same_bytes(const unsigned char *a, const unsigned char *b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

keyed_piece_finder::keyed_piece_finder(const char *key, std::size_t key_length)
    : key_(reinterpret_cast<const unsigned char *>(key)),
      key_length_(key_length),
      key_fits_(key_length <= kPieceChars),
      key_matches_(key_fits_) {}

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
    if (key_length_ > 0 && (piece_length_ == 0 || !key_matches_)) {
      // At the start of a piece, or inside one that cannot match.  Only a
      // piece that begins with the key's first byte can match: jump to the
      // next such byte, keeping count of where pieces begin (after each
      // line feed, and every 255 bytes along a longer line).
      const unsigned char *first = key_fits_ ? find_byte(p, end, key_[0]) : nullptr;
      const unsigned char *limit = first != nullptr ? first : end;
      const unsigned char *line_feed = last_line_feed(p, limit);
      // How far into its piece `limit` lies.
      const std::size_t into =
          (line_feed != nullptr ? static_cast<std::size_t>(limit - line_feed - 1)
                                : piece_length_ + static_cast<std::size_t>(limit - p)) %
          kPieceChars;
      if (first == nullptr) {
        // The span ends `into` bytes into a piece that cannot match.
        piece_length_ = into;
        key_matches_ = into == 0 && key_fits_;
        p = end;
        break;
      }
      if (into != 0) {
        // `first` lies inside a piece: pass over it.
        piece_length_ = *first == '\n' || into + 1 == kPieceChars ? 0 : into + 1;
        key_matches_ = false;
        p = first + 1;
        continue;
      }
      p = first;  // a piece begins here with the key's first byte
      piece_length_ = 0;
      key_matches_ = true;
      if (static_cast<std::size_t>(end - p) >= key_length_ && !same_bytes(p, key_, key_length_)) {
        // The whole key is here and differs: pass over the piece's first
        // byte.  (In keyed files most lines may begin with the key's first
        // byte; this spares a search for each such line's end.)
        piece_length_ = *p == '\n' ? 0 : 1;
        key_matches_ = false;
        ++p;
        continue;
      }
    }
    // The rest of the current piece within this span.
    const std::size_t room = std::min(kPieceChars - piece_length_, static_cast<std::size_t>(end - p));
    const unsigned char *line_feed = find_byte(p, p + room, '\n');
    const std::size_t take = line_feed != nullptr ? static_cast<std::size_t>(line_feed - p) + 1 : room;
    if (key_matches_ && piece_length_ < key_length_) {
      const std::size_t compared = std::min(key_length_, piece_length_ + take) - piece_length_;
      key_matches_ = same_bytes(p, key_ + piece_length_, compared);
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
      piece_length_ = 0;
      key_matches_ = key_fits_;
    }
  }
  return static_cast<std::size_t>(p - begin);
}

void keyed_piece_finder::finish(bool failed) {
  if (!found_ && !failed && piece_length_ > 0 && key_matches_ && piece_length_ >= key_length_)
    complete_match();
}

}  // namespace brisalun
