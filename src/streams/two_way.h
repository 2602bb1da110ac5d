// The pattern matcher's fallback, for text where no prefilter pays: the
// Two-Way search of Crochemore and Perrin, whose cost is linear in the
// text whatever the text and the pattern (it compares each byte of the
// text at most about twice, and remembers, for a periodic pattern, how
// much of the window it already knows to agree), with a shift table on
// the window's last bytes, as Horspool's search has one: where they are
// no string of the pattern's, the window moves past them without a
// comparison, so that periodic and near-periodic text is skipped wherever
// its last bytes and the pattern's part.
#ifndef BRISALUN_TWO_WAY_H
#define BRISALUN_TWO_WAY_H

#include <cstddef>
#include <cstdint>

#include "search_limits.h"

namespace brisalun {

class two_way {
 public:
  // Prepares the search for `needle` (`length` bytes, 1 to kMaxLength),
  // which must outlive it.
  void prepare(const unsigned char *needle, std::size_t length);
  bool prepared() const { return needle_ != nullptr; }

  // Looks for the first occurrence in [p, end) that begins before `limit`
  // (<= end), where none begins before p.  Returns it, with *hit set to its
  // end; or else the first place where an occurrence may still begin (at
  // `limit` or after it, or one whose window runs past `end`): every place
  // before it is ruled out.  Adds what it spent to *ticks (in the
  // planner's ticks, search_planner.h).
  const unsigned char *find(const unsigned char *p, const unsigned char *end, const unsigned char *limit,
                            const unsigned char **hit, std::uint64_t *ticks) const;

 private:
  // The table hashes the window's last kTail bytes (two for patterns
  // shorter than kLongNeedle, whose windows move on less): the distance to
  // the next window whose end could hold them.
  static constexpr std::size_t kLongNeedle = 32;
  static constexpr std::size_t kShifts = 256;
  using shift = holding<kMaxLength>;
  std::size_t tail_of(const unsigned char *window_end) const;

  const unsigned char *needle_ = nullptr;
  std::size_t length_ = 0;
  std::size_t tail_ = 2;       // the bytes the table hashes
  std::size_t critical_ = 0;   // the needle splits into [0, critical_) and [critical_, length_)
  std::size_t period_ = 0;     // its period, when `periodic_`; otherwise the shift after a full match fails
  bool periodic_ = false;
  shift shifts_[kShifts];
};

}  // namespace brisalun

#endif
