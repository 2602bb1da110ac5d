#include "two_way.h"

#include <algorithm>
#include <cstring>

#include "byte_search.h"
#include "search_planner.h"

namespace brisalun {

namespace {

// Where the maximal suffix of `x` begins, for the order of bytes or
// (`reverse`) its opposite, and its period (Crochemore and Perrin).  The
// suffix at `best` is the largest so far; the one at `j` agrees with it for
// `k` bytes, repeating its period `period`.
std::size_t maximal_suffix(const unsigned char *x, std::size_t m, bool reverse, std::size_t *period) {
  std::ptrdiff_t best = -1;
  std::size_t j = 0, k = 1, p = 1;
  while (j + k < m) {
    const unsigned char a = x[j + k];
    const unsigned char b = x[static_cast<std::size_t>(best + static_cast<std::ptrdiff_t>(k))];
    if (reverse ? a > b : a < b) {
      // The suffix at j is smaller: its period is all of it so far.
      j += k;
      k = 1;
      p = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(j) - best);
    } else if (a == b) {
      // On through a repetition of the period.
      if (k != p) {
        ++k;
      } else {
        j += p;
        k = 1;
      }
    } else {
      // A larger suffix begins at j.
      best = static_cast<std::ptrdiff_t>(j);
      j = j + 1;
      k = p = 1;
    }
  }
  *period = p;
  return static_cast<std::size_t>(best + 1);
}

}  // namespace

std::size_t two_way::tail_of(const unsigned char *window_end) const {
  if (tail_ == 4) {
    std::uint32_t last;
    std::memcpy(&last, window_end - 4, 4);
    return static_cast<std::size_t>((last * 0x9E3779B1u) >> 24);
  }
  return static_cast<std::size_t>((window_end[-1] + 59u * window_end[-2]) & 0xFF);
}

void two_way::prepare(const unsigned char *needle, std::size_t length) {
  needle_ = needle;
  length_ = length;
  // The critical factorization: the later of the two maximal suffixes.
  std::size_t period = 1, reverse_period = 1;
  const std::size_t forward = maximal_suffix(needle, length, false, &period);
  const std::size_t backward = maximal_suffix(needle, length, true, &reverse_period);
  critical_ = std::max(forward, backward);
  if (backward > forward) period = reverse_period;
  // Periodic: the left part recurs a period on, and a window that agreed
  // over its right part moves a period on, knowing all but the last
  // period's bytes to agree.  Otherwise a window moves past either part.
  periodic_ = critical_ + period <= length && std::memcmp(needle, needle + period, critical_) == 0;
  period_ = periodic_ ? period : std::max(critical_, length - critical_) + 1;

  tail_ = length >= kLongNeedle ? 4 : length >= 2 ? 2 : 0;
  if (tail_ == 0) return;
  static_assert(kMaxLength <= static_cast<shift>(~shift{0}), "a shift fits the table");
  std::fill(shifts_, shifts_ + kShifts, static_cast<shift>(length - tail_ + 1));
  for (std::size_t i = 0; i + tail_ <= length; ++i)
    shifts_[tail_of(needle + i + tail_)] = static_cast<shift>(length - tail_ - i);
}

const unsigned char *two_way::find(const unsigned char *p, const unsigned char *end, const unsigned char *limit,
                                   const unsigned char **hit, std::uint64_t *ticks) const {
  const std::size_t m = length_;
  const unsigned char *const needle = needle_;
  std::size_t memory = 0;  // the window's first bytes known to agree (periodic needles)
  std::uint64_t spent = 0;
  const unsigned char *j = p;
  const auto whole = static_cast<std::ptrdiff_t>(m);
  while (j < limit && end - j >= whole) {
    spent += search_planner::kWindowTicks;
    if (memory == 0 && tail_ != 0) {
      // The table, only where nothing is remembered: a shift forgets, and
      // a remembered window moving a period at a time must not, for the
      // search to stay linear.
      if (const std::size_t skip = shifts_[tail_of(j + m)]; skip > 0) {
        j += skip;
        continue;
      }
    }
    // The right part, from where nothing is known.
    const std::size_t from = std::max(critical_, memory);
    const std::size_t right = from + agreeing(needle + from, j + from, m - from);
    spent += search_planner::compare_ticks(right - from + 1);
    if (right < m) {
      j += right - critical_ + 1;
      memory = 0;
      continue;
    }
    // The left part, down to what is known.
    std::size_t left = critical_;
    while (left > memory && needle[left - 1] == j[left - 1]) --left;
    spent += search_planner::compare_ticks(critical_ - left + 1);
    if (left <= memory) {
      *hit = j + m;
      *ticks += spent;
      return j;
    }
    j += period_;
    memory = periodic_ ? m - period_ : 0;
  }
  *ticks += spent;
  // A window moves on at most a pattern's length and one: past `end` only
  // when it held the stream's last bytes.
  return j < end ? j : end;
}

}  // namespace brisalun
