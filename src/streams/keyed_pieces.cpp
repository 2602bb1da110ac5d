#include "keyed_pieces.h"

#include <algorithm>
#include <cstring>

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

// How common a byte value is in keyed text files, roughly (higher: more
// common): line ends, blanks and '=' most, then digits, lower-case letters,
// punctuation, upper-case letters, other bytes least; letters in the order
// of their frequency in English.  Only a first guess at which of a key's
// bytes is rare in the stream: the finder measures the ones it tries.
int commonness(unsigned char c) {
  static const char kLetters[] = "etaoinshrdlcumwfgypbvkjxqz";  // most common first
  if (c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '=') return 100;
  if (c >= '0' && c <= '9') return 80;
  if (c >= 'a' && c <= 'z') return 50 + 26 - static_cast<int>(std::strchr(kLetters, c) - kLetters);
  if (c >= 'A' && c <= 'Z')
    return 20 + (26 - static_cast<int>(std::strchr(kLetters, c - 'A' + 'a') - kLetters)) / 2;
  if (c == '.' || c == ',' || c == ':' || c == '_' || c == '-' || c == '/' || c == '"') return 40;
  if (c < 0x20 || c >= 0x7F) return 0;
  return 30;
}

// Candidates counted before an anchor byte is judged, and the spacing of
// candidates (bytes per candidate) that needs no better.
constexpr std::size_t kTrialCandidates = 16;
constexpr std::size_t kSparseEnough = 4096;

}  // namespace

keyed_piece_finder::keyed_piece_finder(const char *key, std::size_t key_length)
    : key_(reinterpret_cast<const unsigned char *>(key)),
      key_length_(key_length),
      key_fits_(key_length <= kPieceChars),
      key_matches_(key_fits_) {
  if (key_fits_ && key_length_ > 0) choose_anchors();
}

// In keyed files many lines may begin with the key's first bytes (keys
// named CH1_GAIN, CH1_OFFSET, ...), and a search that skips to the key's
// first byte then stops at every line.  So the search skips to one of the
// key's bytes that is rare in the stream instead: a few of them, the
// rarest-looking first, are each tried for a few candidates, and the one
// with the fewest candidates per byte is kept.  Only offsets up to the
// key's first line feed are taken: the bytes before an anchor then lie in
// the same piece as it.
void keyed_piece_finder::choose_anchors() {
  const unsigned char *line_feed =
      static_cast<const unsigned char *>(std::memchr(key_, '\n', key_length_));
  const std::size_t offsets = line_feed != nullptr ? static_cast<std::size_t>(line_feed - key_) + 1
                                                   : key_length_;
  anchor_count_ = 0;
  for (std::size_t round = 0; round < kAnchorChoices; ++round) {
    std::size_t best = offsets;
    for (std::size_t j = 0; j < offsets; ++j) {
      bool taken = false;  // as an anchor, or the same byte value as one
      for (std::size_t a = 0; a < anchor_count_; ++a) taken = taken || key_[anchors_[a]] == key_[j];
      if (!taken && (best == offsets || commonness(key_[j]) < commonness(key_[best]))) best = j;
    }
    if (best == offsets) break;
    anchors_[anchor_count_++] = best;
  }
  anchor_ = best_anchor_ = anchors_[0];
}

// The next position at or after `p` where a piece that begins with the key
// may begin: where the key's anchor byte lies anchor_ bytes further on, or,
// among the span's last anchor_ positions (whose anchor byte lies beyond
// the span), where its first byte lies.  Null when the span has none.
const unsigned char *keyed_piece_finder::next_candidate(const unsigned char *p,
                                                        const unsigned char *end) {
  const std::size_t offset = anchor_;
  if (static_cast<std::size_t>(end - p) > offset) {
    const unsigned char *from = p + offset;
    const unsigned char *hit = find_byte(from, end, key_[offset]);
    // A hit where the key's bytes in the span differ from those around it
    // is passed over at once: only a position that holds the key (as far as
    // the span goes) is a candidate, at a piece's start or not.
    while (hit != nullptr) {
      const unsigned char *candidate = hit - offset;
      const std::size_t available = std::min(key_length_, static_cast<std::size_t>(end - candidate));
      if (same_bytes(candidate, key_, available)) break;
      if (anchor_tried_ < anchor_count_) ++window_hits_;
      hit = find_byte(hit + 1, end, key_[offset]);
    }
    if (anchor_tried_ < anchor_count_) {
      window_bytes_ += static_cast<std::size_t>((hit != nullptr ? hit + 1 : end) - from);
      if (hit != nullptr) ++window_hits_;
      if (window_hits_ >= kTrialCandidates) {
        // Judge this anchor; try the next, or keep the best once all are tried.
        const std::size_t spacing = window_bytes_ / window_hits_;
        if (spacing > best_spacing_) {
          best_spacing_ = spacing;
          best_anchor_ = anchor_;
        }
        window_hits_ = window_bytes_ = 0;
        if (++anchor_tried_ < anchor_count_ && best_spacing_ < kSparseEnough) {
          anchor_ = anchors_[anchor_tried_];
        } else {
          anchor_ = best_anchor_;
          anchor_tried_ = anchor_count_;
        }
      }
    }
    if (hit != nullptr) return hit - offset;
    p = end - offset;
  }
  return offset == 0 ? nullptr : find_byte(p, end, key_[0]);
}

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
      key_from_ = 0;  // a mark matters only to a first piece that may still match
      // At the start of a piece, or inside one that cannot match.  Only a
      // piece that holds the key's anchor byte at the anchor's offset can
      // match: jump to the next candidate, keeping count of where pieces
      // begin (after each line feed, and every 255 bytes along a longer
      // line).
      const unsigned char *first = key_fits_ ? next_candidate(p, end) : nullptr;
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
      p = first;  // a piece begins here, and may begin with the key
      piece_length_ = 0;
      key_matches_ = true;
      if (static_cast<std::size_t>(end - p) >= key_length_ && !same_bytes(p, key_, key_length_)) {
        // The whole key is here and differs: pass over the piece's first
        // byte.  (This spares a search for the line's end of each
        // candidate that differs.)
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
    const std::size_t keyed = piece_length_ - key_from_;  // the piece's bytes at the key's place
    if (key_matches_ && keyed < key_length_) {
      const std::size_t compared = std::min(key_length_, keyed + take) - keyed;
      key_matches_ = same_bytes(p, key_ + keyed, compared);
    }
    if (key_matches_ && keyed + take > key_length_)
      take_rest(p + (key_length_ > keyed ? key_length_ - keyed : 0), p + take);
    piece_length_ += take;
    p += take;
    if (line_feed != nullptr || piece_length_ == kPieceChars) {
      if (key_matches_ && piece_length_ - key_from_ >= key_length_) {
        complete_match();
        break;
      }
      piece_length_ = 0;
      key_from_ = 0;
      key_matches_ = key_fits_;
    }
  }
  return static_cast<std::size_t>(p - begin);
}

void keyed_piece_finder::after_byte_order_mark(std::size_t mark_length) {
  piece_length_ = key_from_ = mark_length;
}

void keyed_piece_finder::finish(bool failed) {
  if (!found_ && !failed && piece_length_ > 0 && key_matches_ &&
      piece_length_ - key_from_ >= key_length_)
    complete_match();
}

}  // namespace brisalun
