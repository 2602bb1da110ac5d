// Which of a needle's bytes the scanners filter the text on, judged on a
// sample of the text itself: the needle's byte that turns up least, and the
// pair of its bytes (at their distance in the needle) that turns up least
// together.  In a log every byte of a timestamp is common, but two of them
// at their distance are not: the date and the hour of one line rarely
// agree with the needle's at once, and the line feed before a key (its
// line start) is rarer than any of the key's own bytes.
#ifndef BRISALUN_FILTER_CHOICE_H
#define BRISALUN_FILTER_CHOICE_H

#include <cstddef>
#include <cstdint>

namespace brisalun {

struct filter_choice {
  std::size_t rare_offset = 0;  // the needle's byte that turns up least
  double rare_hits = 0;         // how often it does in the sample
  // The pair: the needle's bytes at `first` and `second` (first < second),
  // or, with `line_start`, a line feed just before the needle and its byte
  // at `second`.
  bool line_start = false;
  std::size_t first = 0;
  std::size_t second = 0;
  std::size_t partner = 0;  // first or second: the one chosen to go with the other
  double pair_hits = 0;     // estimated places in the sample where both agree
  // The byte that would have come next as the partner: the searches look
  // at it where the pair lies, before they stop there.
  bool has_third = false;
  std::size_t third = 0;
};

// Judges the needle's first `offsets` bytes (of `length`) on the
// `sample_length` bytes at `sample`.  With `line_start`, pairs of a line
// start and one of the needle's bytes are judged too.
//
// A sample shows how often a byte agrees with the needle's in it, and no
// more: the fields of a log's lines that change slowly (the hour, the
// minute) hold one value all through a sample, and may hold the needle's
// for a while later on, where the pair then stops at every line.  The
// scanners mark the offsets of a pair that did so in `drifted` (bit j of
// drifted[j / 64] for offset j), and a later choice passes them over where
// it can.
filter_choice choose_filter(const unsigned char *needle, std::size_t offsets, std::size_t length,
                            const unsigned char *sample, std::size_t sample_length, bool line_start,
                            const std::uint64_t *drifted);

}  // namespace brisalun

#endif
