#include "pattern_matcher.h"

#include <algorithm>
#include <cstring>

#include "byte_search.h"

namespace brisalun {

namespace {

// Spans this short (single characters from a stream whose buffer is out of
// reach), or shorter than the pattern, go straight to the automaton.
constexpr std::size_t kShortSpan = 16;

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

// The length of the longest partial match in the automaton's state `d`
// (its highest bit), 0 when there is none.
std::size_t longest_partial_match(const std::uint64_t *d, std::size_t words) {
  for (std::size_t w = words; w-- > 0;) {
    if (d[w] != 0) return w * 64 + 64 - static_cast<std::size_t>(__builtin_clzll(d[w]));
  }
  return 0;
}

}  // namespace

pattern_matcher::pattern_matcher(const unsigned char *pattern, std::size_t length, std::uint64_t *masks)
    : pattern_(pattern),
      length_(length),
      words_(words(length)),
      accept_bit_(std::uint64_t{1} << ((length - 1) % 64)),
      first_byte_(pattern[0]),
      masks_(masks),
      planner_(pattern, length, length, false, &grams_) {}

void pattern_matcher::build_masks() {
  std::memset(masks_, 0, mask_words(length_) * sizeof masks_[0]);
  for (std::size_t i = 0; i < length_; ++i) masks_[pattern_[i] * words_ + i / 64] |= std::uint64_t{1} << (i % 64);
  masks_built_ = true;
}

pattern_matcher::search pattern_matcher::current_search() const {
  if (automaton_fixed_) return search::automaton;
  if (planner_.inert()) return search::fallback;
  switch (planner_.filter().what) {
    case prefilter::kind::pair:
    case prefilter::kind::line_start: return search::pair;
    case prefilter::kind::grams: return search::skip;
    case prefilter::kind::byte: break;
  }
  return search::rare_byte;
}

void pattern_matcher::fix_search(search kind, std::size_t first, std::size_t second, std::size_t third) {
  switch (kind) {
    case search::rare_byte: planner_.fix_byte(first); break;
    case search::pair: planner_.fix_pair(first, second, third == kNoThird ? search_planner::kNoThird : third, false); break;
    case search::skip: planner_.fix_grams(); break;
    case search::fallback: planner_.fix_fallback(); break;
    case search::automaton:
      planner_.fix_fallback();
      automaton_fixed_ = true;
      break;
  }
}

// Feeds [p, end) to the automaton; returns the position after the byte that
// completes the pattern, or null.  The state lives in locals here, so that
// the compiler keeps it in registers.
template <std::size_t W>
const unsigned char *pattern_matcher::run(const unsigned char *p, const unsigned char *end) {
  if (!masks_built_) build_masks();
  std::uint64_t d[W];
  std::copy(state_, state_ + W, d);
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
  std::copy(d, d + W, state_);
  return hit;
}

// The automaton's partial matches as held bytes: the longest of them is
// the pattern's beginning, and the others lie within it.
void pattern_matcher::hold_partial_matches() {
  held_length_ = longest_partial_match(state_, words_);
  std::memcpy(junction_, pattern_, held_length_);
  std::fill(state_, state_ + kMaxWords, std::uint64_t{0});
}

// The held bytes through the automaton (none completes the pattern: they
// are fewer than its bytes).
template <std::size_t W>
void pattern_matcher::take_up_held_bytes() {
  if (held_length_ == 0) return;
  run<W>(junction_, junction_ + held_length_);
  held_length_ = 0;
}

void pattern_matcher::take_up_held_bytes() {
  with_words(words_, [this](auto w) { take_up_held_bytes<decltype(w)::value>(); });
}

// Holds [from, to), fewer bytes than the pattern's, for the next span, from
// the first that can begin an occurrence.  [from, to) may lie in the
// junction itself.
void pattern_matcher::hold(const unsigned char *from, const unsigned char *to) {
  const unsigned char *first = find_byte(from, to, first_byte_);
  held_length_ = first != nullptr ? static_cast<std::size_t>(to - first) : 0;
  move_bytes(junction_, first, held_length_);
}

// Two-Way over the places [p, limit) of [p, end), as two_way::find().
const unsigned char *pattern_matcher::fall_back(const unsigned char *p, const unsigned char *end,
                                                const unsigned char *limit, const unsigned char **hit,
                                                std::uint64_t *ticks) {
  if (!two_way_.prepared()) {
    two_way_.prepare(pattern_, length_);
    *ticks += 64 * length_;
  }
  return two_way_.find(p, end, limit, hit, ticks);
}

// Searches [p, end) for the first occurrence that begins before `limit`
// (no occurrence begins before p).  Returns it, with *hit set to its end;
// or else the first place where an occurrence may still begin, one that
// [p, end) is too short to decide: all before it are ruled out.
const unsigned char *pattern_matcher::search_span(const unsigned char *p, const unsigned char *end,
                                                  const unsigned char *limit, const unsigned char **hit) {
  const std::size_t m = length_;
  while (p < limit) {
    if (static_cast<std::size_t>(end - p) < m) return p;
    if (planner_.wants_sample() && static_cast<std::size_t>(end - p) >= search_planner::kMinSample)
      planner_.choose(p, std::min(static_cast<std::size_t>(end - p), search_planner::kSample));
    if (planner_.inert()) {
      const unsigned char *const stop =
          static_cast<std::size_t>(limit - p) > planner_.inert_left() ? p + planner_.inert_left() : limit;
      std::uint64_t ticks = 0;
      const unsigned char *const next = fall_back(p, end, stop, hit, &ticks);
      planner_.fell_back(static_cast<std::size_t>((*hit != nullptr ? next + 1 : next) - p), ticks);
      if (*hit != nullptr) return next;
      p = next;
      continue;
    }
    const prefilter &filter = planner_.filter();
    // Places with the whole window in the span, up to the limit.
    const unsigned char *const last = std::min(limit, end - m + 1);
    const unsigned char *candidate = nullptr;
    switch (filter.what) {
      case prefilter::kind::byte: {
        const std::size_t at = filter.offset;
        const unsigned char *found = find_byte(p + at, last + at, pattern_[at]);
        candidate = found != nullptr ? found - at : nullptr;
        break;
      }
      case prefilter::kind::pair:
      case prefilter::kind::line_start: {
        const std::size_t at = filter.offset;
        const unsigned char *found = planner_.find_pair(p + at, last + at);
        candidate = found != nullptr ? found - at : nullptr;
        break;
      }
      case prefilter::kind::grams: {
        // Every occurrence that begins in [p, p + m - 16k] holds the 16
        // bytes at p + m - 16k: the window's last 16, and those before
        // them, looked at from its end back, rule out the places up to
        // the first that the pattern does not hold (in near-periodic text
        // the first change there is).  Where it holds them all, Two-Way
        // decides the places.  The windows passed over are booked
        // together.
        constexpr std::size_t kGram = gram_set::kGram;
        std::size_t skipped = 0;
        std::uint64_t skip_ticks = 0;
        while (p < limit && static_cast<std::size_t>(end - p) >= m) {
          const unsigned char *const window_end = p + m;
          std::uint64_t ticks = search_planner::kWindowTicks / 2;
          std::size_t step = 0;
          for (std::size_t back = kGram; back <= m; back += kGram) {
            ticks += search_planner::kWindowTicks / 2;
            if (!grams_.may_hold(window_end - back)) {
              step = m - back + 1;
              break;
            }
          }
          if (step != 0) {
            skipped += step;
            skip_ticks += ticks;
            p += step;
            continue;
          }
          planner_.skipped_window(skipped, skip_ticks);
          skipped = 0;
          skip_ticks = 0;
          const unsigned char *const next = fall_back(p, end, std::min(limit, p + m - kGram + 1), hit, &ticks);
          planner_.searched_window(static_cast<std::size_t>((*hit != nullptr ? next + 1 : next) - p), ticks);
          if (*hit != nullptr) return next;
          p = next;
          if (planner_.inert() || planner_.wants_sample() || planner_.filter().what != prefilter::kind::grams) break;
        }
        if (skipped != 0) planner_.skipped_window(skipped, skip_ticks);
        continue;
      }
    }
    if (candidate == nullptr) {
      planner_.passed(static_cast<std::size_t>(last - p));
      p = last;
      continue;
    }
    const std::size_t agreed = agreeing(candidate, pattern_, m);
    planner_.stopped(static_cast<std::size_t>(candidate + 1 - p), agreed + 1);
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
  if (automaton_fixed_ || n < std::max(kShortSpan, length_)) {
    // The whole span through the automaton, its state carried on.
    take_up_held_bytes<W>();
    const unsigned char *const hit = run<W>(begin, end);
    if (hit == nullptr) return n;
    found_ = true;
    return static_cast<std::size_t>(hit - begin);
  }
  if (held_length_ == 0) hold_partial_matches();
  const unsigned char *p = begin;
  if (held_length_ > 0 && !planner_.inert() && planner_.filter().what == prefilter::kind::byte) {
    // An occurrence that begins among the held bytes has its rare byte
    // r bytes on: among the held bytes themselves, or within the span's
    // first r bytes (the span is longer than the pattern).  Where neither
    // holds it, none begins there, and the held bytes are dropped without
    // joining them to the span (in long stretches without the rare byte,
    // every span would otherwise be searched twice at its start); the same
    // search of the span then tells where the first occurrence in it can
    // begin.
    const std::size_t held = held_length_;
    const std::size_t r = planner_.filter().offset;
    const unsigned char rare = pattern_[r];
    if (r >= held || find_byte(junction_ + r, junction_ + held, rare) == nullptr) {
      const unsigned char *rare_at = find_byte(begin + (r > held ? r - held : 0), end, rare);
      if (rare_at == nullptr) {
        // Not in the span at all: an occurrence can begin only among its
        // last r bytes, which are held as they are, unsearched for the
        // first byte, so that a stretch without the rare byte costs one
        // search a span.
        planner_.passed(n - r);
        held_length_ = r;
        move_bytes(junction_, end - r, r);
        return n;
      }
      if (rare_at >= begin + r) {
        held_length_ = 0;
        p = rare_at - r;
        planner_.passed(static_cast<std::size_t>(p - begin));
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
    const unsigned char *const from = search_span(junction_, joined_end, junction_ + held, &hit);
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
  const unsigned char *from = search_span(p, end, end, &hit);
  if (hit != nullptr) {
    found_ = true;
    return static_cast<std::size_t>(hit - begin);
  }
  // The undecided places run past the span's end, so an occurrence that
  // begins at one of them 16 bytes or more before the end holds the span's
  // last 16 bytes: with the pattern's strings at hand, rule them out when
  // those bytes are none of them.
  constexpr std::size_t kGram = gram_set::kGram;
  if (grams_.built() && static_cast<std::size_t>(end - from) > kGram && !grams_.may_hold(end - kGram))
    from = end - kGram + 1;
  hold(from, end);
  return n;
}

std::size_t pattern_matcher::feed(std::span<const unsigned char> bytes) {
  if (found_ || bytes.empty()) return 0;
  const unsigned char *begin = bytes.data();
  const unsigned char *end = begin + bytes.size();
  return with_words(words_, [&](auto w) { return feed_words<decltype(w)::value>(begin, end); });
}

}  // namespace brisalun
