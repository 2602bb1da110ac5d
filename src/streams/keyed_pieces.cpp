#include "keyed_pieces.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "byte_search.h"

namespace brisalun {

namespace {

// The last line feed in [from, to), or null.
const unsigned char *last_line_feed(const unsigned char *from, const unsigned char *to) {
  return find_last_byte(from, to, '\n');
}

// What the walk spends at a piece's start besides the comparison (5.9 ns a
// piece of a 5-byte line on an AVX2 processor, two thirds of a stop).
constexpr std::uint64_t kPieceTicks = 2 * search_planner::kStopTicks / 3;

// The first line feed in [from, to), or null; the first 16 bytes looked at
// in place (the walk's pieces are often short lines, and a call costs more
// than they do).
[[gnu::always_inline]] inline const unsigned char *next_line_feed(const unsigned char *from, const unsigned char *to) {
#if defined(BRISALUN_SSE2_SEARCH)
  if (to - from >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    if (hits != 0) return from + __builtin_ctz(hits);
    from += 16;
  }
#endif
  return find_byte(from, to, '\n');
}

// The start of the piece after the one that `x` lies `length` bytes into
// (length > 0): after its line feed, or 255 bytes from its start; null
// where that lies beyond `end`.
[[gnu::always_inline]] inline const unsigned char *after_piece(const unsigned char *x, const unsigned char *end,
                                                              std::size_t length) {
  const std::size_t room = kPieceChars - length;
  const bool ends_in_span = static_cast<std::size_t>(end - x) > room;
  if (const unsigned char *line_feed = next_line_feed(x, ends_in_span ? x + room : end)) return line_feed + 1;
  return ends_in_span ? x + room : nullptr;
}

}  // namespace

bool keyed_piece_finder::never_begins_a_piece(const char *key, std::size_t key_length) {
  return key_length > kPieceChars || (key_length >= 2 && std::memchr(key, '\n', key_length - 1) != nullptr);
}

keyed_piece_finder::keyed_piece_finder(const char *key, std::size_t key_length)
    : key_(reinterpret_cast<const unsigned char *>(key)),
      key_length_(key_length),
      never_(never_begins_a_piece(key, key_length)),
      plain_bytes_(key_length > 0 && key[key_length - 1] == '\n' ? key_length - 1 : key_length),
      // (An empty key is never searched for; its planner looks at its
      // terminator.)
      planner_(reinterpret_cast<const unsigned char *>(key), std::clamp<std::size_t>(key_length, 1, kPieceChars),
               std::clamp<std::size_t>(key_length, 1, kPieceChars), true, nullptr),
      key_matches_(!never_) {}

keyed_piece_finder::filter keyed_piece_finder::current_filter() const {
  if (planner_.inert()) return filter::walk;
  switch (planner_.filter().what) {
    case prefilter::kind::pair: return filter::pair;
    case prefilter::kind::line_start: return filter::line_start;
    case prefilter::kind::byte:
    case prefilter::kind::grams: break;
  }
  return filter::anchor;
}

void keyed_piece_finder::fix_filter(filter kind, std::size_t first, std::size_t second, std::size_t third) {
  const std::size_t fixed_third = third == kNoThird ? search_planner::kNoThird : third;
  switch (kind) {
    case filter::anchor: planner_.fix_byte(first); break;
    case filter::pair: planner_.fix_pair(first, second, fixed_third, false); break;
    case filter::line_start: planner_.fix_pair(0, second, fixed_third, true); break;
    case filter::walk: planner_.fix_fallback(); break;
  }
}

// How many of the key's bytes agree with those at `at`, as far as the span
// goes.
std::size_t keyed_piece_finder::agreement(const unsigned char *at, const unsigned char *end) const {
  return agreeing(at, key_, std::min(key_length_, static_cast<std::size_t>(end - at)));
}

// The first position in [p, end) whose bytes agree with the key as far as
// the span goes: the candidates among a span's last positions, beyond which
// the searches' bytes would lie.
const unsigned char *keyed_piece_finder::next_agreeing(const unsigned char *p, const unsigned char *end,
                                                       std::size_t *agreed) {
  for (p = find_byte(p, end, key_[0]); p != nullptr; p = find_byte(p + 1, end, key_[0])) {
    const std::size_t a = agreement(p, end);
    if (a == std::min(key_length_, static_cast<std::size_t>(end - p))) {
      *agreed = a;
      return p;
    }
  }
  return nullptr;
}

// The next position at or after `p` where a piece that begins with the key
// may begin, as far as the span shows, or null when the span has none: p
// begins a piece (piece_length_ is 0), or lies in one that cannot match.
// Sets *agreed to how many of the key's bytes agree there (as far as the
// span goes: all that lie in it).
const unsigned char *keyed_piece_finder::next_candidate(const unsigned char *p, const unsigned char *end,
                                                        std::size_t *agreed) {
  if (planner_.wants_sample() && static_cast<std::size_t>(end - p) >= search_planner::kMinSample)
    planner_.choose(p, std::min(static_cast<std::size_t>(end - p), search_planner::kSample));
  if (planner_.inert()) return walk(p, end, agreed);
  switch (planner_.filter().what) {
    case prefilter::kind::pair: return next_pair_candidate(p, end, agreed);
    case prefilter::kind::line_start: return next_line_candidate(p, end, agreed);
    case prefilter::kind::byte:
    case prefilter::kind::grams: break;
  }
  return next_anchor_candidate(p, end, agreed);
}

// Where the key's anchor byte lies `offset` bytes further on and the key's
// bytes around it agree, or, among the span's last positions (whose anchor
// byte lies beyond the span), where they agree as far as the span goes.
// A hit where they differ is passed over at once: only a position that
// holds the key (as far as the span goes) is a candidate, at a piece's
// start or not.
const unsigned char *keyed_piece_finder::next_anchor_candidate(const unsigned char *p, const unsigned char *end,
                                                               std::size_t *agreed) {
  const std::size_t offset = planner_.filter().offset;
  if (static_cast<std::size_t>(end - p) > offset) {
    const unsigned char *searched_from = p + offset;
    for (const unsigned char *hit = find_byte(searched_from, end, key_[offset]); hit != nullptr;
         hit = find_byte(searched_from, end, key_[offset])) {
      const unsigned char *at = hit - offset;
      const std::size_t a = agreement(at, end);
      planner_.stopped(static_cast<std::size_t>(hit + 1 - searched_from), a + 1);
      if (a == std::min(key_length_, static_cast<std::size_t>(end - at))) {
        *agreed = a;
        return at;
      }
      searched_from = hit + 1;
    }
    planner_.passed(static_cast<std::size_t>(end - searched_from));
    p = end - offset;
  }
  return offset == 0 ? nullptr : next_agreeing(p, end, agreed);
}

// Where the pair's bytes (and the third) lie and the key agrees, or, among
// the span's last positions (whose bytes lie beyond the span), where the
// key's bytes agree as far as the span goes.
const unsigned char *keyed_piece_finder::next_pair_candidate(const unsigned char *p, const unsigned char *end,
                                                             std::size_t *agreed) {
  const prefilter &pair = planner_.filter();
  const std::size_t first = pair.offset;
  if (static_cast<std::size_t>(end - p) > pair.reach) {
    const unsigned char *const last = end - pair.reach;  // positions whose bytes lie in the span
    const unsigned char *searched_from = p;
    for (;;) {
      const unsigned char *hit = planner_.find_pair(searched_from + first, last + first);
      if (hit == nullptr) break;
      const unsigned char *at = hit - first;
      const std::size_t a = agreement(at, end);
      planner_.stopped(static_cast<std::size_t>(at + 1 - searched_from), a + 1);
      if (a == std::min(key_length_, static_cast<std::size_t>(end - at))) {
        *agreed = a;
        return at;
      }
      searched_from = at + 1;
    }
    planner_.passed(static_cast<std::size_t>(last - searched_from));
    p = last;
  }
  return next_agreeing(p, end, agreed);
}

// Where a piece begins whose first bytes agree with the key: after a line
// feed that the key's chosen byte follows at its distance (and the third),
// and, piece by piece, at the starts that the search cannot show: p
// itself, the pieces that begin 255 bytes into a longer line (where the
// search meets a long run without line feeds), and the span's last
// positions.
const unsigned char *keyed_piece_finder::next_line_candidate(const unsigned char *p, const unsigned char *end,
                                                             std::size_t *agreed) {
  const prefilter &line_start = planner_.filter();
  const std::size_t reach = line_start.reach;
  const unsigned char *x = p;
  const unsigned char *searched_from = p;
  std::size_t length = piece_length_;  // bytes of x's piece before x
  const unsigned char *result = nullptr;
  while (x < end) {
    if (length > 0) {
      // Inside a piece: on to the next.
      x = after_piece(x, end, length);
      if (x == nullptr) break;
      length = 0;
      continue;
    }
    // A piece begins at x.
    const std::size_t a = agreement(x, end);
    planner_.stopped(static_cast<std::size_t>(x + 1 - searched_from), a + 1);
    searched_from = x + 1;
    if (a == std::min(key_length_, static_cast<std::size_t>(end - x))) {
      *agreed = a;
      result = x;
      break;
    }
    if (static_cast<std::size_t>(end - x) > reach + 1) {
      // The next line start (a line feed at q) with the key's byte at its
      // distance, unless a long run without line feeds comes first.
      bool long_run = false;
      const unsigned char *q = planner_.find_pair_watching_runs(x, end - reach - 1, &long_run);
      if (q != nullptr && long_run) {
        planner_.stopped(static_cast<std::size_t>(q - searched_from + 1), 0);
        searched_from = q + 1;
      }
      if (q != nullptr && !long_run) {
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
  if (result == nullptr && end > searched_from) planner_.passed(static_cast<std::size_t>(end - searched_from));
  return result;
}

// The walk, where no prefilter pays: from piece to piece, the key compared
// once at each piece's start, the piece's end looked for from where the
// comparison stopped (the bytes that agreed are the key's, which holds no
// line feed before its last byte).
const unsigned char *keyed_piece_finder::walk(const unsigned char *p, const unsigned char *end,
                                              std::size_t *agreed) {
  const unsigned char *x = p;
  std::size_t length = piece_length_;  // bytes of x's piece before x
  std::uint64_t ticks = 0;
  const unsigned char *result = nullptr;
  while (x < end) {
    if (length > 0) {
      // Inside a piece that cannot match: on to the next.
      const unsigned char *const next = after_piece(x, end, length);
      ticks += static_cast<std::uint64_t>((next != nullptr ? next : end) - x);
      if (next == nullptr) break;
      x = next;
      length = 0;
      continue;
    }
    // A piece begins at x.
    const std::size_t n = std::min(key_length_, static_cast<std::size_t>(end - x));
    const std::size_t a = agreeing(x, key_, n);
    ticks += kPieceTicks + search_planner::compare_ticks(a + 1);
    if (a == n) {
      *agreed = a;
      result = x;
      break;
    }
    // x + a, the first byte that differs, lies in the piece (a is less
    // than the key's length, so the bytes before it are no line feed).
    const unsigned char *const differs = x + a;
    length = *differs == '\n' || a + 1 == kPieceChars ? 0 : a + 1;
    x = differs + 1;
  }
  planner_.fell_back(static_cast<std::size_t>((result != nullptr ? result + 1 : end) - p), ticks);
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
  if (never_) return bytes.size();
  const unsigned char *const begin = bytes.data();
  const unsigned char *const end = begin + bytes.size();
  const unsigned char *p = begin;
  while (p < end) {
    if (key_length_ > 0 && (piece_length_ == 0 || !key_matches_)) {
      key_from_ = 0;  // a mark matters only to a first piece that may still match
      // At the start of a piece, or inside one that cannot match.  Jump to
      // the next candidate, keeping count of where pieces begin (after each
      // line feed, and every 255 bytes along a longer line).
      std::size_t agreed = 0;
      const unsigned char *first = next_candidate(p, end, &agreed);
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
        key_matches_ = into == 0;
        agreed_ = 0;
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
      p = first;  // a piece begins here, with the key's first `agreed` bytes
      piece_length_ = 0;
      key_matches_ = true;
      agreed_ = agreed;
    }
    // The rest of the current piece within this span.  Its bytes that
    // agreed with the key's plain bytes hold no line feed: the search for
    // it starts after them.
    const std::size_t room = std::min(kPieceChars - piece_length_, static_cast<std::size_t>(end - p));
    const std::size_t keyed = piece_length_ - key_from_;  // the key's byte at p
    const std::size_t plain_agreed = key_matches_ ? std::min(agreed_, plain_bytes_) : 0;
    const std::size_t known = plain_agreed > keyed ? std::min(plain_agreed - keyed, room) : 0;
    const unsigned char *line_feed = find_byte(p + known, p + room, '\n');
    const std::size_t take = line_feed != nullptr ? static_cast<std::size_t>(line_feed - p) + 1 : room;
    if (key_matches_ && keyed < key_length_) {
      // Only the key's bytes not compared yet.
      const std::size_t upto = std::min(key_length_, keyed + take);
      const std::size_t from = std::max(keyed, agreed_);
      if (from < upto) {
        key_matches_ = agreeing(p + (from - keyed), key_ + from, upto - from) == upto - from;
        if (key_matches_) agreed_ = upto;
      }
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
      key_matches_ = true;
      agreed_ = 0;
    }
  }
  return static_cast<std::size_t>(p - begin);
}

void keyed_piece_finder::after_byte_order_mark(std::size_t mark_length) {
  piece_length_ = key_from_ = mark_length;
}

void keyed_piece_finder::finish(bool failed) {
  if (!found_ && !failed && piece_length_ > 0 && key_matches_ && piece_length_ - key_from_ >= key_length_)
    complete_match();
}

}  // namespace brisalun
