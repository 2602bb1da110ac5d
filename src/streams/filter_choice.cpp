#include "filter_choice.h"

#include <algorithm>
#include <cstdint>

#include "byte_search.h"

namespace brisalun {

namespace {

// Places of a pair's first byte whose neighbourhood is compared with the
// needle, at most; fewer for long needles, so that a choice costs at most
// about kComparisons byte comparisons beside one pass over the sample.
constexpr std::size_t kComparisons = 4096;
constexpr std::size_t kMaxPlaces = 64;
constexpr std::size_t kMinPlaces = 8;

struct pair_estimate {
  std::size_t partner = 0;
  double hits = 0;
  std::size_t runner_up = 0;  // the partner that would come next
  bool has_runner_up = false;
};

// For the needle placed so that byte `anchor` (or, for -1, a line feed
// just before the needle) lies on the sample's occurrences of its value:
// which of the needle's other bytes agrees least often with the sample
// there, and how many places of the sample the pair would then stop at.
// A partner that never agreed in the sample is weighed by its own
// frequency, so that of several such the rarer byte is taken; one that
// drifted (see choose_filter()) is taken to agree a quarter of the time.
pair_estimate best_partner(const unsigned char *needle, std::size_t offsets, std::size_t length,
                           const unsigned char *sample, std::size_t sample_length,
                           const std::uint32_t *histogram, const std::uint64_t *drifted,
                           std::ptrdiff_t anchor) {
  const unsigned char value = anchor < 0 ? '\n' : needle[anchor];
  const unsigned char *const sample_end = sample + sample_length;
  const std::size_t places = std::clamp(kComparisons / offsets, kMinPlaces, kMaxPlaces);
  std::uint32_t agreements[256] = {};
  bool varied[256] = {};      // the sample's byte there changed from place to place
  const unsigned char *first_place = nullptr;
  std::size_t compared = 0;
  for (const unsigned char *q = find_byte(sample, sample_end, value); q != nullptr && compared < places;
       q = find_byte(q + 1, sample_end, value)) {
    const unsigned char *needle_at = q - anchor;
    if (needle_at < sample || static_cast<std::size_t>(sample_end - needle_at) < length) continue;
    if (first_place == nullptr) first_place = needle_at;
    ++compared;
    for (std::size_t j = 0; j < offsets; ++j) {
      agreements[j] += needle_at[j] == needle[j] ? 1 : 0;
      varied[j] = varied[j] || needle_at[j] != first_place[j];
    }
  }
  pair_estimate best;
  bool any = false;
  std::size_t runner_up = 0;
  double runner_up_hits = 0;
  const double total = static_cast<double>(sample_length);
  for (std::size_t j = 0; j < offsets; ++j) {
    if (static_cast<std::ptrdiff_t>(j) == anchor) continue;
    // Of the bytes that never agreed, one whose place held one value all
    // through the sample (a field of the lines) is taken before one that
    // varied, and of those the earliest: in a timestamp the slowest to
    // change, so the longest to go on disagreeing.  Of those that varied,
    // the rarer.
    const double prior = compared > 1 && !varied[j]
                             ? 1e-6 * static_cast<double>(j + 1)
                             : histogram[needle[j]] / total;
    double agreeing = (agreements[j] + prior) / (static_cast<double>(compared) + 1.0);
    if ((drifted[j / 64] >> (j % 64)) & 1) agreeing += 0.25;
    const double hits = histogram[value] * agreeing;
    if (!any || hits < best.hits) {
      if (any) {
        runner_up = best.partner;
        runner_up_hits = best.hits;
        best.has_runner_up = true;
      }
      best.partner = j;
      best.hits = hits;
      any = true;
    } else if (!best.has_runner_up || hits < runner_up_hits) {
      runner_up = j;
      runner_up_hits = hits;
      best.has_runner_up = true;
    }
  }
  best.runner_up = runner_up;
  return best;
}

}  // namespace

filter_choice choose_filter(const unsigned char *needle, std::size_t offsets, std::size_t length,
                            const unsigned char *sample, std::size_t sample_length, bool line_start,
                            const std::uint64_t *drifted) {
  // The bytes' frequencies in the sample, counted in four tables so that a
  // byte's count need not wait for the byte before's.
  std::uint32_t tables[4][256] = {};
  std::size_t at = 0;
  for (; at + 4 <= sample_length; at += 4) {
    ++tables[0][sample[at]];
    ++tables[1][sample[at + 1]];
    ++tables[2][sample[at + 2]];
    ++tables[3][sample[at + 3]];
  }
  for (; at < sample_length; ++at) ++tables[0][sample[at]];
  std::uint32_t histogram[256];
  for (std::size_t v = 0; v < 256; ++v) histogram[v] = tables[0][v] + tables[1][v] + tables[2][v] + tables[3][v];
  filter_choice choice;
  // The rarest byte (the latest of equals), and the rarest other value.
  std::size_t rarest = 0;
  for (std::size_t i = 1; i < offsets; ++i)
    if (histogram[needle[i]] <= histogram[needle[rarest]]) rarest = i;
  std::size_t second_rarest = offsets;
  for (std::size_t i = 0; i < offsets; ++i) {
    if (needle[i] != needle[rarest] &&
        (second_rarest == offsets || histogram[needle[i]] <= histogram[needle[second_rarest]]))
      second_rarest = i;
  }
  choice.rare_offset = rarest;
  choice.rare_hits = histogram[needle[rarest]];
  choice.pair_hits = -1;
  auto consider = [&](std::ptrdiff_t anchor) {
    const pair_estimate estimate =
        best_partner(needle, offsets, length, sample, sample_length, histogram, drifted, anchor);
    if (choice.pair_hits >= 0 && estimate.hits >= choice.pair_hits) return;
    choice.pair_hits = estimate.hits;
    choice.line_start = anchor < 0;
    const std::size_t other = anchor < 0 ? 0 : static_cast<std::size_t>(anchor);
    choice.first = std::min(other, estimate.partner);
    choice.second = anchor < 0 ? estimate.partner : std::max(other, estimate.partner);
    choice.partner = estimate.partner;
    choice.has_third = estimate.has_runner_up;
    choice.third = estimate.runner_up;
  };
  if (offsets >= 2) {
    consider(static_cast<std::ptrdiff_t>(rarest));
    if (second_rarest < offsets) consider(static_cast<std::ptrdiff_t>(second_rarest));
  }
  if (line_start) consider(-1);
  if (choice.pair_hits < 0) choice.pair_hits = choice.rare_hits;  // no pair to judge
  return choice;
}

}  // namespace brisalun
