#include "keyed_pieces.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "byte_search.h"
#include "filter_choice.h"

namespace brisalun {

namespace {

// The last line feed in [from, to), or null.
const unsigned char *last_line_feed(const unsigned char *from, const unsigned char *to) {
  return find_last_byte(from, to, '\n');
}

// Whether the `n` bytes at `a` and at `b` are equal.  A key is short, and
// a loop of our own costs less than a call into the C runtime; eight bytes
// at a time, since in a log every line agrees with a timestamp's first
// eleven.
bool same_bytes(const unsigned char *a, const unsigned char *b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < n; ++i)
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

// The search in use is judged every kJudgeCandidates candidates: closer
// than kDenseSpacing bytes apart, another may cost less.  A new choice
// costs about as much as kChoiceWait candidates, and is made only once as
// many have been met since the last one, and twice as many as before (up
// to four times kChoiceWait) when the last one did not help (its
// candidates came on average less than twice as far apart as those that
// made it due: in some texts no choice helps for long), so that choosing
// never costs much more than it may save.
constexpr std::size_t kJudgeCandidates = 64;
constexpr std::size_t kDenseSpacing = 1024;
constexpr std::size_t kChoiceWait = 200;
constexpr std::size_t kMaxChoiceWait = kChoiceWait << 2;

// The sample a choice is made on: the bytes ahead in the span.
constexpr std::size_t kSample = 2048;
constexpr std::size_t kMinSample = 512;

// Costs, in units of about a hundredth of a nanosecond: a byte searched for
// one byte value and for a pair, and a candidate (the search stopped, the
// key compared).
constexpr double kAnchorScanCost = 2;
constexpr double kPairScanCost = 5;
constexpr double kCandidateCost = 1000;

}  // namespace

keyed_piece_finder::keyed_piece_finder(const char *key, std::size_t key_length)
    : key_(reinterpret_cast<const unsigned char *>(key)),
      key_length_(key_length),
      key_fits_(key_length <= kPieceChars),
      choice_wait_(kChoiceWait),
      key_matches_(key_fits_) {
  if (key_fits_ && key_length_ > 0) choose_anchors();
}

void keyed_piece_finder::fix_filter(filter kind, std::size_t first, std::size_t second, std::size_t third) {
  filter_ = kind;
  filter_fixed_ = true;
  if (kind == filter::anchor) {
    anchor_ = best_anchor_ = first;
    anchor_tried_ = anchor_count_;
  } else {
    use_pair(first, second, third);
  }
}

// The pair's bytes: the key's at offsets first < second, or for the line
// start a line feed before the key and its byte at `second`; and a third of
// the key's bytes (or kNoThird) looked at before a place is compared.
void keyed_piece_finder::use_pair(std::size_t first, std::size_t second, std::size_t third) {
  const bool line_start = filter_ == filter::line_start;
  pair_first_ = first;
  pair_query_.first = line_start ? '\n' : key_[first];
  pair_query_.distance = line_start ? second + 1 : second - first;
  pair_query_.second = key_[second];
  pair_query_.check = third != kNoThird;
  pair_reach_ = second;
  if (pair_query_.check) {
    pair_query_.third_distance = line_start ? static_cast<std::ptrdiff_t>(third) + 1
                                            : static_cast<std::ptrdiff_t>(third) - static_cast<std::ptrdiff_t>(first);
    pair_query_.third = key_[third];
    pair_reach_ = std::max(second, third);
  }
}

bool keyed_piece_finder::agrees(const unsigned char *at, const unsigned char *end) const {
  return same_bytes(at, key_, std::min(key_length_, static_cast<std::size_t>(end - at)));
}

// The first position in [p, end) whose bytes agree with the key as far as
// the span goes: the candidates among a span's last positions, beyond which
// the searches' bytes would lie.
const unsigned char *keyed_piece_finder::next_agreeing(const unsigned char *p,
                                                       const unsigned char *end) const {
  for (p = find_byte(p, end, key_[0]); p != nullptr; p = find_byte(p + 1, end, key_[0]))
    if (agrees(p, end)) return p;
  return nullptr;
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
  offsets_ = offsets;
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

// Counts what the search in use met, and judges it: when its candidates
// come close together, another search may cost less (choose_filter_on()).
void keyed_piece_finder::judge(std::size_t candidates, std::size_t bytes) {
  if (filter_fixed_) return;
  judged_candidates_ += candidates;
  judged_bytes_ += bytes;
  candidates_since_choice_ += candidates;
  bytes_since_choice_ += bytes;
  if (judged_candidates_ < kJudgeCandidates) return;
  if (judged_bytes_ < judged_candidates_ * kDenseSpacing && candidates_since_choice_ >= choice_wait_) {
    choice_due_ = true;
    due_spacing_ = judged_bytes_ / judged_candidates_;
  }
  judged_candidates_ = judged_bytes_ = 0;
}

// Chooses the search that would cost least on `sample`, the text just
// ahead: the anchor, the pair or the line start, with the byte or bytes
// that turn up least there.  It ends the anchors' trial.
void keyed_piece_finder::choose_filter_on(const unsigned char *sample, std::size_t length) {
  const std::size_t spacing_since = bytes_since_choice_ / std::max<std::size_t>(candidates_since_choice_, 1);
  choice_wait_ = spacing_since > 2 * last_due_spacing_ ? kChoiceWait : std::min(choice_wait_ * 2, kMaxChoiceWait);
  last_due_spacing_ = due_spacing_;
  choice_due_ = false;
  candidates_since_choice_ = 0;
  bytes_since_choice_ = 0;
  // A pair in use is chosen again only when it came to cost too much: its
  // partner has drifted.
  if (filter_ != filter::anchor) drifted_[pair_partner_ / 64] |= std::uint64_t{1} << (pair_partner_ % 64);
  const filter_choice choice =
      brisalun::choose_filter(key_, offsets_, key_length_, sample, length, true, drifted_);
  const double bytes = static_cast<double>(length);
  const double anchor_cost = kAnchorScanCost * bytes + choice.rare_hits * kCandidateCost;
  const double pair_cost = kPairScanCost * bytes + choice.pair_hits * kCandidateCost;
  filter chosen = filter::anchor;
  if (pair_cost < anchor_cost) chosen = choice.line_start ? filter::line_start : filter::pair;
  filter_ = chosen;
  if (chosen == filter::anchor) {
    anchor_ = best_anchor_ = choice.rare_offset;
    anchor_tried_ = anchor_count_;
  } else {
    // No third byte here: the candidates that it would keep inside the
    // search are what tells drifting pairs apart (judge()).
    use_pair(choice.first, choice.second, kNoThird);
    pair_partner_ = choice.partner;
  }
}

// The next position at or after `p` where a piece that begins with the key
// may begin, as far as the span shows, or null when the span has none: p
// begins a piece (piece_length_ is 0), or lies in one that cannot match.
const unsigned char *keyed_piece_finder::next_candidate(const unsigned char *p,
                                                        const unsigned char *end) {
  if (choice_due_ && static_cast<std::size_t>(end - p) >= kMinSample)
    choose_filter_on(p, std::min(static_cast<std::size_t>(end - p), kSample));
  switch (filter_) {
    case filter::pair: return next_pair_candidate(p, end);
    case filter::line_start: return next_line_candidate(p, end);
    case filter::anchor: break;
  }
  return next_anchor_candidate(p, end);
}

// Where the key's anchor byte lies anchor_ bytes further on, or, among the
// span's last anchor_ positions (whose anchor byte lies beyond the span),
// where the key's bytes agree as far as the span goes.
const unsigned char *keyed_piece_finder::next_anchor_candidate(const unsigned char *p,
                                                               const unsigned char *end) {
  const std::size_t offset = anchor_;
  if (static_cast<std::size_t>(end - p) > offset) {
    const unsigned char *from = p + offset;
    const unsigned char *hit = find_byte(from, end, key_[offset]);
    std::size_t hits = 0;
    // A hit where the key's bytes in the span differ from those around it
    // is passed over at once: only a position that holds the key (as far as
    // the span goes) is a candidate, at a piece's start or not.
    while (hit != nullptr) {
      ++hits;
      if (agrees(hit - offset, end)) break;
      if (anchor_tried_ < anchor_count_) ++window_hits_;
      hit = find_byte(hit + 1, end, key_[offset]);
    }
    judge(hits, static_cast<std::size_t>((hit != nullptr ? hit + 1 : end) - from));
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
  return offset == 0 ? nullptr : next_agreeing(p, end);
}

// Where the pair's bytes (and the third) lie, or, among the span's last
// positions (whose bytes lie beyond the span), where the key's bytes agree
// as far as the span goes.
const unsigned char *keyed_piece_finder::next_pair_candidate(const unsigned char *p,
                                                             const unsigned char *end) {
  const std::size_t first = pair_first_;
  const std::size_t reach = pair_reach_;
  if (static_cast<std::size_t>(end - p) > reach) {
    const unsigned char *const last = end - reach;  // positions whose bytes lie in the span
    const unsigned char *candidate = p;
    std::size_t hits = 0;
    for (;;) {
      const unsigned char *hit = find_pair(candidate + first, last + first, pair_query_);
      candidate = hit != nullptr ? hit - first : nullptr;
      if (candidate == nullptr) break;
      ++hits;
      if (agrees(candidate, end)) break;
      ++candidate;
    }
    judge(hits, static_cast<std::size_t>((candidate != nullptr ? candidate + 1 : last) - p));
    if (candidate != nullptr) return candidate;
    p = last;
  }
  return next_agreeing(p, end);
}

// Where a piece begins whose first bytes agree with the key: after a line
// feed that the key's chosen byte follows at its distance (and the third),
// and, piece by piece, at the starts that the search cannot show: p
// itself, the pieces that begin 255 bytes into a longer line (where the
// search meets a long run without line feeds), and the span's last
// positions.
const unsigned char *keyed_piece_finder::next_line_candidate(const unsigned char *p,
                                                             const unsigned char *end) {
  const std::size_t reach = pair_reach_;
  const unsigned char *x = p;
  std::size_t length = piece_length_;  // bytes of x's piece before x
  std::size_t hits = 0;
  const unsigned char *result = nullptr;
  while (x < end) {
    if (length > 0) {
      // Inside a piece: it ends at its line feed, or after 255 bytes.
      const std::size_t room = kPieceChars - length;
      const bool ends_in_span = static_cast<std::size_t>(end - x) > room;
      const unsigned char *line_feed = find_byte(x, ends_in_span ? x + room : end, '\n');
      if (line_feed != nullptr) {
        x = line_feed + 1;
      } else if (ends_in_span) {
        x += room;
      } else {
        break;
      }
      length = 0;
      continue;
    }
    // A piece begins at x.
    if (agrees(x, end)) {
      result = x;
      break;
    }
    if (static_cast<std::size_t>(end - x) > reach + 1) {
      // The next line start (a line feed at q) with the key's byte at its
      // distance, unless a long run without line feeds comes first.
      bool long_run = false;
      const unsigned char *q = find_pair_watching_runs(x, end - reach - 1, pair_query_, &long_run);
      if (q != nullptr && !long_run) {
        ++hits;
        x = q + 1;
        continue;
      }
      // No line start up to `to` can begin the key: go on from there, where
      // the piece that x begins has run on, or a later one began.  (A long
      // run right at x: x's piece goes on past its first byte.)
      const unsigned char *to = q != nullptr ? q : end - reach - 1;
      if (to == x) {
        length = 1;
        ++x;
        continue;
      }
      const unsigned char *line_feed = last_line_feed(x, to);
      length = static_cast<std::size_t>(to - (line_feed != nullptr ? line_feed + 1 : x)) % kPieceChars;
      x = to;
      continue;
    }
    // Too near the span's end for the pair: piece by piece.
    length = *x == '\n' ? 0 : 1;
    ++x;
  }
  judge(hits, static_cast<std::size_t>((result != nullptr ? result : end) - p));
  return result;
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
