#include "pattern_matcher.h"

#include <algorithm>
#include <cstring>

#include "byte_search.h"
#include "filter_choice.h"

namespace brisalun {

namespace {

// How common a byte is in text files, from 0 (most) to 4 (least): the
// first guess at the rare byte, before the stream has shown anything.
// Among equals, the latest.
constexpr int commonness(unsigned char c) {
  if (c == ' ' || c == '\n' || (c >= 'a' && c <= 'z')) return 0;
  if ((c >= '0' && c <= '9') || c == '\t' || c == '\r' || c == '.' || c == ',' || c == '-' ||
      c == '_' || c == '=' || c == ':' || c == '/' || c == '\\' || c == '"' || c == '\'')
    return 1;
  if (c >= 'A' && c <= 'Z') return 2;
  if (c > ' ' && c < 0x7F) return 3;
  return 4;
}

// Spans this short (single characters from a stream whose buffer is out of
// reach), or shorter than the pattern, go straight to the automaton.
constexpr std::size_t kShortSpan = 16;

// Costs, in units of about a hundredth of a nanosecond (measured on the
// development machine, roughly): one byte through the automaton, per word
// of its state; a place that a search stops at and compares, besides 8
// bytes compared at a time; one window of the skip; and one byte passed
// over by each search.
constexpr long long kStepCost = 60;
constexpr long long kCandidateCost = 1000;
constexpr long long kCompareCost = 10;
constexpr long long kGramCost = 400;
constexpr long long kRareByteScanCost = 2;
constexpr long long kPairScanCost = 5;

// The automaton takes over for this many bytes (or twice the pattern)
// when a search has spent its budget; the budget saved up in a sparse
// stretch is capped, so that a dense one is noticed soon.
constexpr std::size_t kAutomatonRun = 512;
constexpr long long kMaxBudget = 64 * kCandidateCost;

// A search is judged after it has spent this much, and found too costly
// above kCostlyPerByte a byte (the skip above twice what it was expected to
// spend); a new choice, which costs about
// kChoiceCost, is made only once as much again has been spent since the
// last one, and twice as much as before (up to four times kChoiceCost)
// when the last one did not help (its search spent on average since more
// than half of what made it due: in some texts no choice helps for long),
// so that choosing never costs much more than what it may save.
constexpr long long kJudgeCost = 16 * kCandidateCost;
constexpr long long kCostlyPerByte = 1;
constexpr long long kChoiceCost = 200 * kCandidateCost;
constexpr long long kMaxChoiceCost = kChoiceCost << 2;

// The sample a choice is made on: the bytes ahead in the span.
constexpr std::size_t kSample = 2048;
constexpr std::size_t kMinSample = 512;

// The offset of the first byte in which `a` and `b` differ, or `n`: eight
// bytes at a time (a place in a log agrees with a timestamp's first eleven).
std::size_t mismatch(const unsigned char *a, const unsigned char *b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / 8;
#else
      break;
#endif
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

// memmove() for the few bytes held between spans (fewer than a pattern's):
// most patterns are short, and then two loads and two stores copy them
// without a call.  Every byte is loaded before any is stored, so [to,
// to + n) may overlap [from, from + n).
void move_bytes(unsigned char *to, const unsigned char *from, std::size_t n) {
  const auto move_pair = [to, from, n](auto word) {
    decltype(word) head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
  };
  struct block16 {
    unsigned char bytes[16];
  };
  if (n > 32) {
    std::memmove(to, from, n);
  } else if (n >= 16) {
    move_pair(block16{});
  } else if (n >= 8) {
    move_pair(std::uint64_t{});
  } else if (n >= 4) {
    move_pair(std::uint32_t{});
  } else if (n > 0) {
    const unsigned char a = from[0], b = from[n / 2], c = from[n - 1];
    to[0] = a;
    to[n / 2] = b;
    to[n - 1] = c;
  }
}

// The 16 bytes at `at`, hashed to kGramBits bits.
std::uint32_t gram_hash(const unsigned char *at, std::size_t bits) {
  std::uint32_t w[4];
  std::memcpy(w, at, sizeof w);
  const std::uint32_t h = (w[0] * 0x9E3779B1u) ^ (w[1] * 0x85EBCA77u) ^ (w[2] * 0xC2B2AE3Du) ^
                          (w[3] * 0x27D4EB2Fu);
  return h >> (32 - bits);
}

// The length of the longest partial match in the automaton's state `d`
// (its highest bit), 0 when there is none.
std::size_t longest_partial_match(const std::uint64_t *d, std::size_t words) {
  for (std::size_t w = words; w-- > 0;) {
    if (d[w] != 0) return w * 64 + 64 - static_cast<std::size_t>(__builtin_clzll(d[w]));
  }
  return 0;
}

}  // namespace

pattern_matcher::pattern_matcher(const unsigned char *pattern, std::size_t length)
    : pattern_(pattern),
      length_(length),
      words_((length + 63) / 64),
      accept_bit_(std::uint64_t{1} << ((length - 1) % 64)),
      first_byte_(pattern[0]),
      choice_cost_(kChoiceCost) {
  std::memset(masks_, 0, 256 * words_ * sizeof masks_[0]);
  int rarest = -1;
  for (std::size_t i = 0; i < length; ++i) {
    masks_[pattern[i] * words_ + i / 64] |= std::uint64_t{1} << (i % 64);
    if (commonness(pattern[i]) >= rarest) {
      rarest = commonness(pattern[i]);
      rare_index_ = i;
    }
  }
}

void pattern_matcher::fix_search(search kind, std::size_t first, std::size_t second, std::size_t third) {
  search_ = kind;
  search_fixed_ = true;
  if (kind == search::rare_byte) rare_index_ = first;
  if (kind == search::pair) use_pair(first, second, third);
  if (kind == search::skip) prepare_skip();
}

// The pair's bytes at offsets first < second, and a third (any other
// offset, or kNoThird) looked at before a place is compared.
void pattern_matcher::use_pair(std::size_t first, std::size_t second, std::size_t third) {
  pair_first_ = first;
  pair_query_.first = pattern_[first];
  pair_query_.distance = second - first;
  pair_query_.second = pattern_[second];
  pair_query_.check = third != kNoThird;
  if (pair_query_.check) {
    pair_query_.third_distance = static_cast<std::ptrdiff_t>(third) - static_cast<std::ptrdiff_t>(first);
    pair_query_.third = pattern_[third];
  }
}

void pattern_matcher::prepare_skip() {
  if (grams_ready_) return;
  std::memset(grams_, 0, sizeof grams_);
  for (std::size_t offset = 0; offset + kGram <= length_; ++offset) {
    const std::uint32_t h = gram_hash(pattern_ + offset, kGramBits);
    grams_[h / 64] |= std::uint64_t{1} << (h % 64);
  }
  grams_ready_ = true;
}

bool pattern_matcher::gram_in_pattern(const unsigned char *at) const {
  const std::uint32_t h = gram_hash(at, kGramBits);
  return (grams_[h / 64] >> (h % 64)) & 1;
}

// Feeds [p, end) to the automaton; returns the position after the byte that
// completes the pattern, or null.  The state lives in locals here, so that
// the compiler keeps it in registers.
template <std::size_t W>
const unsigned char *pattern_matcher::run(std::uint64_t *live, const unsigned char *p,
                                          const unsigned char *end) const {
  std::uint64_t d[W];
  std::copy(live, live + W, d);
  const std::uint64_t accept = accept_bit_;
  const std::uint64_t *const masks = masks_;
  const unsigned char *hit = nullptr;
  for (; p < end; ++p) {
    step<W>(d, &masks[*p * W]);
    if (d[W - 1] & accept) {
      hit = p + 1;
      break;
    }
  }
  std::copy(d, d + W, live);
  return hit;
}

// The automaton's partial matches as held bytes: the longest of them is
// the pattern's beginning, and the others lie within it.
void pattern_matcher::hold_partial_matches() {
  held_length_ = longest_partial_match(state_, words_);
  std::memcpy(junction_, pattern_, held_length_);
  std::fill(state_, state_ + kWords, std::uint64_t{0});
}

// The held bytes through the automaton (none completes the pattern: they
// are fewer than its bytes).
void pattern_matcher::take_up_held_bytes() {
  if (held_length_ == 0) return;
  switch (words_) {
    case 1: run<1>(state_, junction_, junction_ + held_length_); break;
    case 2: run<2>(state_, junction_, junction_ + held_length_); break;
    case 3: run<3>(state_, junction_, junction_ + held_length_); break;
    default: run<4>(state_, junction_, junction_ + held_length_); break;
  }
  held_length_ = 0;
}

// Holds [from, to), fewer bytes than the pattern's, for the next span, from
// the first that can begin an occurrence.  [from, to) may lie in the
// junction itself.
void pattern_matcher::hold(const unsigned char *from, const unsigned char *to) {
  const unsigned char *first = find_byte(from, to, first_byte_);
  held_length_ = first != nullptr ? static_cast<std::size_t>(to - first) : 0;
  move_bytes(junction_, first, held_length_);
}

// Books what a search spent to pass `advanced` bytes, and judges it.
void pattern_matcher::spend(long long cost, std::size_t advanced) {
  const long long earned = static_cast<long long>(advanced * words_) * kStepCost;
  budget_ = std::min(budget_ + earned - cost, kMaxBudget);
  spent_ += cost;
  spent_since_choice_ += cost;
  advanced_ += advanced;
  advanced_since_choice_ += advanced;
  if (spent_ >= kJudgeCost) {
    const long long allowed = std::max(kCostlyPerByte, 2 * skip_per_byte_);
    if (spent_ > static_cast<long long>(advanced_) * allowed && spent_since_choice_ >= choice_cost_ &&
        !search_fixed_) {
      choice_due_ = true;
      due_rate_ = spent_ / static_cast<long long>(std::max<std::size_t>(advanced_, 1));
    }
    spent_ = 0;
    advanced_ = 0;
  }
}

// Chooses the search that would cost least on `sample`, the text just
// ahead: the rare byte, the pair (both of them the least frequent in the
// sample), the skip, or the automaton alone.
void pattern_matcher::choose_search(const unsigned char *sample, std::size_t length) {
  const long long rate_since =
      spent_since_choice_ / static_cast<long long>(std::max<std::size_t>(advanced_since_choice_, 1));
  choice_cost_ = 2 * rate_since < last_due_rate_ ? kChoiceCost : std::min(choice_cost_ * 2, kMaxChoiceCost);
  last_due_rate_ = due_rate_;
  choice_due_ = false;
  spent_since_choice_ = 0;
  advanced_since_choice_ = 0;
  // A pair in use is chosen again only when it came to cost too much: its
  // partner has drifted.
  if (search_ == search::pair) drifted_[pair_partner_ / 64] |= std::uint64_t{1} << (pair_partner_ % 64);
  const filter_choice choice = choose_filter(pattern_, length_, length_, sample, length, false, drifted_);
  const long long bytes = static_cast<long long>(length);
  search best = search::rare_byte;
  long long best_cost = kRareByteScanCost * bytes + static_cast<long long>(choice.rare_hits * kCandidateCost);
  if (length_ >= 2) {
    const long long pair_cost = kPairScanCost * bytes + static_cast<long long>(choice.pair_hits * kCandidateCost);
    if (pair_cost < best_cost) {
      best = search::pair;
      best_cost = pair_cost;
    }
  }
  const long long automaton_cost = bytes * static_cast<long long>(words_) * kStepCost;
  if (length_ >= kMinSkipLength && best_cost > automaton_cost / 8) {
    // The skip's windows: what share of them hold one of the pattern's
    // 16-byte strings at their end (a hash of it), measured at every 4th
    // place of the sample; a window passes over length_ - 15 bytes, but
    // the automaton reads on where two strings in a row are there.
    prepare_skip();
    std::size_t places = 0, present = 0;
    for (std::size_t at = 0; at + kGram <= length; at += 4) {
      ++places;
      present += gram_in_pattern(sample + at) ? 1 : 0;
    }
    const double share = places > 0 ? static_cast<double>(present) / static_cast<double>(places) : 1.0;
    const double windows = static_cast<double>(length) / static_cast<double>(length_ - kGram + 1);
    const double per_window =
        kGramCost * (1 + share) +
        share * share * static_cast<double>(kAutomatonRun * words_) * kStepCost;
    const long long skip_cost = static_cast<long long>(windows * per_window);
    if (skip_cost < best_cost) {
      best = search::skip;
      best_cost = skip_cost;
    }
  }
  // The skip spends on every window, however well it goes: it is too
  // costly only beyond twice what the sample showed.
  skip_per_byte_ = best == search::skip ? best_cost / std::max<long long>(bytes, 1) : 0;
  if (automaton_cost < best_cost) best = search::automaton;
  search_ = best;
  if (best == search::rare_byte) rare_index_ = choice.rare_offset;
  if (best == search::pair) {
    use_pair(choice.first, choice.second, choice.has_third ? choice.third : kNoThird);
    pair_partner_ = choice.partner;
  }
}

// The automaton from `p` (no occurrence begins before it) for a stretch:
// returns where occurrences may begin after it, or, with *hit set to its
// end, where the first one begins.
template <std::size_t W>
const unsigned char *pattern_matcher::automaton_run(const unsigned char *p, const unsigned char *end,
                                                    const unsigned char **hit) {
  std::uint64_t d[W] = {};
  const std::size_t stretch = std::max(kAutomatonRun, 2 * length_);
  const unsigned char *const stop = static_cast<std::size_t>(end - p) > stretch ? p + stretch : end;
  const unsigned char *const completed = run<W>(d, p, stop);
  const unsigned char *const read_to = completed != nullptr ? completed : stop;
  const unsigned char *const next = completed != nullptr ? completed - length_ : stop - longest_partial_match(d, W);
  spend(static_cast<long long>(static_cast<std::size_t>(read_to - p) * W) * kStepCost,
        static_cast<std::size_t>(next - p));
  budget_ = 0;
  if (completed != nullptr) *hit = completed;
  return next;
}

// Searches [p, end) for the first occurrence that begins before `limit`
// (no occurrence begins before p).  Returns it, with *hit set to its end;
// or else the first place where an occurrence may still begin, one that
// [p, end) is too short to decide: all before it are ruled out.
template <std::size_t W>
const unsigned char *pattern_matcher::search_span(const unsigned char *p, const unsigned char *end,
                                                  const unsigned char *limit, const unsigned char **hit) {
  const std::size_t m = length_;
  while (p < limit) {
    if (static_cast<std::size_t>(end - p) < m) return p;
    if (choice_due_ && static_cast<std::size_t>(end - p) >= kMinSample)
      choose_search(p, std::min(static_cast<std::size_t>(end - p), kSample));
    if (search_ == search::automaton || (budget_ < 0 && !search_fixed_)) {
      p = automaton_run<W>(p, end, hit);
      if (*hit != nullptr) return p;
      continue;
    }
    // Places with the whole window in the span, up to the limit.
    const unsigned char *const last = std::min(limit, end - m + 1);
    const unsigned char *candidate = nullptr;
    switch (search_) {
      case search::rare_byte: {
        const unsigned char *found = find_byte(p + rare_index_, last + rare_index_, pattern_[rare_index_]);
        candidate = found != nullptr ? found - rare_index_ : nullptr;
        break;
      }
      case search::pair: {
        const unsigned char *found = find_pair(p + pair_first_, last + pair_first_, pair_query_);
        candidate = found != nullptr ? found - pair_first_ : nullptr;
        break;
      }
      case search::skip: {
        // Every occurrence that begins in [p, p + m - 16] holds the
        // window's last 16 bytes; one that begins in [p, p + m - 32] also
        // holds the 16 before them.
        const unsigned char *const window_end = p + m;
        std::size_t step = 0;
        long long cost = kGramCost;
        if (!gram_in_pattern(window_end - kGram)) {
          step = m - kGram + 1;
        } else if (m >= 3 * kGram) {
          cost += kGramCost;
          if (!gram_in_pattern(window_end - 2 * kGram)) step = m - 2 * kGram + 1;
        }
        if (step == 0) {
          spend(cost, 0);
          p = automaton_run<W>(p, end, hit);
          if (*hit != nullptr) return p;
        } else {
          spend(cost, step);
          p += step;
        }
        continue;
      }
      case search::automaton:
        break;
    }
    if (candidate == nullptr) {
      spend(0, static_cast<std::size_t>(last - p));
      p = last;
      continue;
    }
    const std::size_t agreed = mismatch(candidate, pattern_, m);
    spend(kCandidateCost + static_cast<long long>(agreed / 8) * kCompareCost,
          static_cast<std::size_t>(candidate + 1 - p));
    if (agreed == m) {
      *hit = candidate + m;
      return candidate;
    }
    p = candidate + 1;
  }
  return p;
}

template <std::size_t W>
std::size_t pattern_matcher::feed_words(const unsigned char *begin, const unsigned char *end) {
  const std::size_t n = static_cast<std::size_t>(end - begin);
  if (search_ == search::automaton && choice_due_ && n >= kMinSample)
    choose_search(begin, std::min(n, kSample));
  if (search_ == search::automaton || n < std::max(kShortSpan, length_)) {
    // The whole span through the automaton, its state carried on.
    take_up_held_bytes();
    const unsigned char *const hit = run<W>(state_, begin, end);
    if (search_ == search::automaton) spend(static_cast<long long>(n * W) * kStepCost, n);
    if (hit == nullptr) return n;
    found_ = true;
    return static_cast<std::size_t>(hit - begin);
  }
  if (held_length_ == 0) hold_partial_matches();
  const unsigned char *p = begin;
  if (held_length_ > 0 && search_ == search::rare_byte) {
    // An occurrence that begins among the held bytes has its rare byte
    // rare_index_ bytes on: among the held bytes themselves, or within the
    // span's first rare_index_ bytes (the span is longer than the pattern).
    // Where neither holds it, none begins there, and the held bytes are
    // dropped without joining them to the span (in long stretches without
    // the rare byte, every span would otherwise be searched twice at its
    // start); the same search of the span then tells where the first
    // occurrence in it can begin.
    const std::size_t held = held_length_;
    const std::size_t r = rare_index_;
    const unsigned char rare = pattern_[r];
    if (r >= held || find_byte(junction_ + r, junction_ + held, rare) == nullptr) {
      const unsigned char *rare_at = find_byte(begin + (r > held ? r - held : 0), end, rare);
      if (rare_at == nullptr) {
        // Not in the span at all: an occurrence can begin only among its
        // last r bytes, which are held as they are, unsearched for the
        // first byte, so that a stretch without the rare byte costs one
        // search a span.
        spend(0, n - r);
        held_length_ = r;
        move_bytes(junction_, end - r, r);
        return n;
      }
      if (rare_at >= begin + r) {
        held_length_ = 0;
        p = rare_at - r;
        spend(0, static_cast<std::size_t>(p - begin));
      }
    }
  }
  const unsigned char *hit = nullptr;
  if (held_length_ > 0) {
    // Occurrences that begin among the held bytes end within the span's
    // first length_ - 1 bytes: search the two together.
    const std::size_t held = held_length_;
    const std::size_t taken = std::min(n, length_ - 1);
    move_bytes(junction_ + held, begin, taken);
    held_length_ = 0;
    const unsigned char *const joined_end = junction_ + held + taken;
    const unsigned char *const from = search_span<W>(junction_, joined_end, junction_ + held, &hit);
    if (hit != nullptr) {
      found_ = true;
      return static_cast<std::size_t>(hit - (junction_ + held));
    }
    if (from < junction_ + held) {
      // The span is too short to decide them all (a span that reaches here
      // is as long as the pattern, but to be sure): hold on.
      hold(from, joined_end);
      return n;
    }
    p = begin + (from - (junction_ + held));
  }
  const unsigned char *from = search_span<W>(p, end, end, &hit);
  if (hit != nullptr) {
    found_ = true;
    return static_cast<std::size_t>(hit - begin);
  }
  // The undecided places run past the span's end, so an occurrence that
  // begins at one of them 16 bytes or more before the end holds the span's
  // last 16 bytes: with the skip's table at hand, rule them out when those
  // bytes are none of the pattern's.
  if (grams_ready_ && static_cast<std::size_t>(end - from) > kGram && !gram_in_pattern(end - kGram))
    from = end - kGram + 1;
  hold(from, end);
  return n;
}

std::size_t pattern_matcher::feed(std::span<const unsigned char> bytes) {
  if (found_ || bytes.empty()) return 0;
  const unsigned char *begin = bytes.data();
  const unsigned char *end = begin + bytes.size();
  switch (words_) {
    case 1: return feed_words<1>(begin, end);
    case 2: return feed_words<2>(begin, end);
    case 3: return feed_words<3>(begin, end);
    default: return feed_words<4>(begin, end);
  }
}

}  // namespace brisalun
