#include "search_planner.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace brisalun {

namespace {

// Text files hold blanks and line feeds most, then digits, lower-case
// letters (in the order of their frequency in English), the punctuation of
// numbers, paths and assignments, other punctuation, upper-case letters
// (all alike: in keyed files they spell names, whose letters follow no
// language), and least the bytes that are not text.  Among equals the
// planner takes the latest of the needle's bytes: a key's last bytes tell
// it from its neighbours' (CH1_GAIN, CH1_OFFSET).
constexpr std::array<std::uint8_t, 256> commonness_table() {
  std::array<std::uint8_t, 256> table{};
  constexpr const char *kLetters = "zqxjkvbpygfwmucldrhsnioate";  // least common first
  for (int c = 0; c < 256; ++c) {
    std::uint8_t value = 10;  // control bytes and bytes beyond ASCII
    if (c == ' ' || c == '\n') value = 250;
    else if (c == '\t' || c == '\r') value = 200;
    else if (c >= '0' && c <= '9') value = 175;
    else if (c == '=' || c == '.' || c == ',' || c == '-' || c == ':' || c == '/') value = 140;
    else if (c == '_' || c == '"' || c == '\'' || c == '(' || c == ')' || c == '\\' || c == ';') value = 120;
    else if (c >= 'A' && c <= 'Z') value = 80;
    else if (c > ' ' && c < 0x7F) value = 50;  // other punctuation
    for (int i = 0; i < 26; ++i)
      if (c == kLetters[i]) value = static_cast<std::uint8_t>(150 + i);
    table[static_cast<std::size_t>(c)] = value;
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kCommonness = commonness_table();

// A sample's histogram takes kHistogramTicks a byte, its tables and the
// rest of a choice kChoiceSetupTicks; the pair's estimate compares at most
// kComparisons of a needle's bytes with the sample (4 ticks each), at most
// kMaxPlaces places, and at least kMinPlaces.
constexpr std::uint64_t kHistogramTicks = 32;
constexpr std::uint64_t kChoiceSetupTicks = 4096;
constexpr std::size_t kComparisons = 2048;
constexpr std::size_t kMaxPlaces = 64;
constexpr std::size_t kMinPlaces = 8;
static_assert(kMaxPlaces <= 0xFFFF, "a count of agreements fits its 16 bits");

// A guess at what the fallback spends a byte (in 1/1024 ticks) before it
// has run: a window every 16 bytes.
constexpr std::uint64_t kFallbackGuess = 1024 * search_planner::kWindowTicks / 16;

// Rates in 1024ths of a tick a byte.
std::uint64_t rate(std::uint64_t ticks, std::uint64_t bytes) { return ticks * 1024 / std::max<std::uint64_t>(bytes, 1); }

}  // namespace

std::uint8_t byte_commonness(unsigned char c) { return kCommonness[c]; }

// ---- The grams ----------------------------------------------------------------

void gram_set::build(const unsigned char *needle, std::size_t length) {
  std::fill(bits_, bits_ + kBits / 64, std::uint64_t{0});
  for (std::size_t at = 0; at + kGram <= length; ++at) {
    const std::size_t bit = hash(needle + at);
    bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  built_ = true;
}

// ---- The planner --------------------------------------------------------------

search_planner::search_planner(const unsigned char *needle, std::size_t length, std::size_t offsets,
                               bool line_starts, gram_set *grams)
    : needle_(needle),
      length_(std::min(length, kMaxNeedle)),
      offsets_(std::max<std::size_t>(std::min(offsets, length_), 1)),
      line_starts_(line_starts),
      grams_(length >= gram_set::kMinNeedle ? grams : nullptr),
      pair_search_(pair_search_in_use()),
      choice_ticks_(kChoiceSetupTicks + kHistogramTicks * kSample + 4 * kComparisons),
      fallback_rate_(kFallbackGuess) {
  // The rarest-looking byte first; among equals, the latest.
  std::size_t rarest = 0;
  for (std::size_t i = 1; i < offsets_; ++i)
    if (kCommonness[needle[i]] <= kCommonness[needle[rarest]]) rarest = i;
  filter_.offset = rarest;
}

void search_planner::fix() {
  fixed_ = true;
  inert_left_ = 0;
  sample_wanted_ = false;
}

void search_planner::fix_byte(std::size_t offset) {
  fix();
  filter_ = prefilter{};
  filter_.offset = offset;
}

void search_planner::fix_pair(std::size_t first, std::size_t second, std::size_t third, bool line_start) {
  fix();
  use_pair(first, second, third, line_start);
}

void search_planner::fix_grams() {
  fix();
  if (!grams_->built()) grams_->build(needle_, length_);
  filter_ = prefilter{};
  filter_.what = prefilter::kind::grams;
}

void search_planner::fix_fallback() {
  fix();
  inert_left_ = ~std::uint64_t{0} >> 1;
}

void search_planner::fell_back(std::size_t bytes, std::uint64_t ticks) {
  if (fixed_) return;
  fallback_bytes_ += bytes;
  fallback_ticks_ += ticks;
  ticks_since_choice_ += ticks;
  inert_left_ -= std::min<std::uint64_t>(inert_left_, bytes);
  if (inert_left_ == 0) {
    // The stretch is over: what it cost a byte is the fallback's rate, and
    // the prefilter is tried again.
    fallback_rate_ = rate(fallback_ticks_, fallback_bytes_);
    fallback_bytes_ = fallback_ticks_ = 0;
    judged_bytes_ = scan_ticks_ = stop_ticks_ = 0;
  }
}

void search_planner::go_inert() {
  inert_left_ = stretch_;
  stretch_ *= 2;
  judged_bytes_ = scan_ticks_ = stop_ticks_ = 0;
}

void search_planner::judge() {
  const std::uint64_t stops_rate = rate(stop_ticks_, judged_bytes_);
  const std::uint64_t total_rate = rate(scan_ticks_ + stop_ticks_, judged_bytes_);
  const bool cheap = stop_ticks_ * 4 <= judged_bytes_;
  if (judging_choice_) {
    // The last choice helped if what its stops cost came to half of what
    // made it due, or less.
    judging_choice_ = false;
    choice_wait_ = cheap || 2 * stops_rate <= rate_before_choice_ ? kFirstChoiceWait : 2 * choice_wait_;
  }
  judged_bytes_ = scan_ticks_ = stop_ticks_ = 0;
  if (cheap) {
    stretch_ = kFirstStretch;
    return;
  }
  if (ticks_since_choice_ >= choice_wait_ * choice_ticks_) {
    sample_wanted_ = true;
    rate_before_choice_ = stops_rate;
    judged_rate_ = stops_rate;
  } else if (total_rate > fallback_rate_) {
    go_inert();
  }
}

// ---- A choice on a sample -----------------------------------------------------

struct search_planner::pair_estimate {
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
// drifted (see choose()) is taken to agree a quarter of the time.
search_planner::pair_estimate search_planner::best_partner(const unsigned char *sample, std::size_t length,
                                                           const std::uint32_t *counts, std::ptrdiff_t anchor,
                                                           std::uint64_t *ticks) const {
  const unsigned char value = anchor < 0 ? '\n' : needle_[anchor];
  const unsigned char *const sample_end = sample + length;
  const std::size_t places = std::clamp(kComparisons / offsets_, kMinPlaces, kMaxPlaces);
  std::uint16_t agreements[kMaxNeedle] = {};
  std::uint64_t varied[words_for(kMaxNeedle)] = {};  // the sample's byte there changed from place to place
  const unsigned char *first_place = nullptr;
  std::size_t compared = 0;
  for (const unsigned char *q = find_byte(sample, sample_end, value); q != nullptr && compared < places;
       q = find_byte(q + 1, sample_end, value)) {
    const unsigned char *needle_at = q - anchor;
    if (needle_at < sample || static_cast<std::size_t>(sample_end - needle_at) < length_) continue;
    if (first_place == nullptr) first_place = needle_at;
    ++compared;
    for (std::size_t j = 0; j < offsets_; ++j) {
      agreements[j] = static_cast<std::uint16_t>(agreements[j] + (needle_at[j] == needle_[j] ? 1 : 0));
      if (needle_at[j] != first_place[j]) varied[j / 64] |= std::uint64_t{1} << (j % 64);
    }
  }
  *ticks += 4 * static_cast<std::uint64_t>(compared * offsets_);
  pair_estimate best;
  bool any = false;
  std::size_t runner_up = 0;
  double runner_up_hits = 0;
  const double total = static_cast<double>(length);
  for (std::size_t j = 0; j < offsets_; ++j) {
    if (static_cast<std::ptrdiff_t>(j) == anchor) continue;
    // Of the bytes that never agreed, one whose place held one value all
    // through the sample (a field of the lines) is taken before one that
    // varied, and of those the earliest: in a timestamp the slowest to
    // change, so the longest to go on disagreeing.  Of those that varied,
    // the rarer.
    const bool steady = ((varied[j / 64] >> (j % 64)) & 1) == 0;
    const double prior = compared > 1 && steady ? 1e-6 * static_cast<double>(j + 1) : counts[needle_[j]] / total;
    double agreeing = (agreements[j] + prior) / (static_cast<double>(compared) + 1.0);
    if ((drifted_[j / 64] >> (j % 64)) & 1) agreeing += 0.25;
    const double hits = counts[value] * agreeing;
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
  if (!any) best.hits = counts[value];
  if (best.has_runner_up && compared > 0) {
    // Where the pair lies the search looks at the runner-up too: the
    // places where both agree, counted again (in a log, or in lines that
    // each hold all but one of a key's bytes, the two are far from
    // independent).
    std::size_t both = 0, places_again = 0;
    for (const unsigned char *q = find_byte(sample, sample_end, value); q != nullptr && places_again < compared;
         q = find_byte(q + 1, sample_end, value)) {
      const unsigned char *needle_at = q - anchor;
      if (needle_at < sample || static_cast<std::size_t>(sample_end - needle_at) < length_) continue;
      ++places_again;
      both += needle_at[best.partner] == needle_[best.partner] && needle_at[runner_up] == needle_[runner_up] ? 1 : 0;
    }
    *ticks += 4 * static_cast<std::uint64_t>(places_again);
    const double both_agreeing = (static_cast<double>(both) + 0.5) / (static_cast<double>(places_again) + 1.0);
    best.hits = std::min(best.hits, counts[value] * both_agreeing);
  }
  return best;
}

// The pair's bytes: the needle's at offsets first < second, or for the line
// start a line feed before the needle and its byte at `second`; and a third
// of the needle's bytes (or none: kNoThird) looked at before a place is
// compared.
void search_planner::use_pair(std::size_t first, std::size_t second, std::size_t third, bool line_start) {
  filter_.what = line_start ? prefilter::kind::line_start : prefilter::kind::pair;
  filter_.offset = line_start ? 0 : first;
  filter_.query.first = line_start ? '\n' : needle_[first];
  filter_.query.distance = line_start ? second + 1 : second - first;
  filter_.query.second = needle_[second];
  filter_.query.check = third != kNoThird;
  filter_.reach = second;
  if (filter_.query.check) {
    filter_.query.third_distance = line_start ? static_cast<std::ptrdiff_t>(third) + 1
                                              : static_cast<std::ptrdiff_t>(third) - static_cast<std::ptrdiff_t>(first);
    filter_.query.third = needle_[third];
    filter_.reach = std::max(second, third);
  }
}

// Chooses the prefilter that would cost least on the sample, the text
// just ahead, or the fallback when none would cost less than it did: the
// byte that turns up least there, the pair of the needle's bytes (at their
// distance in the needle) that turns up least together, the line start,
// or the grams, each costed in ticks as the account books them.  A pair in
// use is chosen again only because it came to cost too much: its partner
// has drifted (a log's minute holds one value through a sample, and the
// needle's ten minutes later on), and a later choice passes it over where
// it can.
void search_planner::choose(const unsigned char *sample, std::size_t length) {
  sample_wanted_ = false;
  judging_choice_ = true;
  const std::uint64_t partner_bit = std::uint64_t{1} << (filter_.partner % 64);
  const bool was_pair = filter_.what == prefilter::kind::pair || filter_.what == prefilter::kind::line_start;
  const bool partner_had_drifted = (drifted_[filter_.partner / 64] & partner_bit) != 0;
  if (was_pair) drifted_[filter_.partner / 64] |= partner_bit;
  std::uint64_t ticks = kChoiceSetupTicks + kHistogramTicks * static_cast<std::uint64_t>(length);

  // The bytes' frequencies, counted in two tables so that a byte's count
  // need not wait for the byte before's.
  std::uint32_t counts[256] = {};
  {
    std::uint32_t odd[256] = {};
    std::size_t at = 0;
    for (; at + 2 <= length; at += 2) {
      ++counts[sample[at]];
      ++odd[sample[at + 1]];
    }
    if (at < length) ++counts[sample[at]];
    for (std::size_t v = 0; v < 256; ++v) counts[v] += odd[v];
  }
  const auto rarer = [&](std::size_t i, std::size_t j) {  // i turns up less than j (among equals, by rank)
    return counts[needle_[i]] < counts[needle_[j]] ||
           (counts[needle_[i]] == counts[needle_[j]] && kCommonness[needle_[i]] <= kCommonness[needle_[j]]);
  };
  std::size_t rarest = 0;
  for (std::size_t i = 1; i < offsets_; ++i)
    if (rarer(i, rarest)) rarest = i;
  std::size_t second_rarest = offsets_;
  for (std::size_t i = 0; i < offsets_; ++i) {
    if (needle_[i] != needle_[rarest] && (second_rarest == offsets_ || rarer(i, second_rarest))) second_rarest = i;
  }

  // What each would spend on the sample.
  const double bytes = static_cast<double>(length);
  const double stop = static_cast<double>(kStopTicks + compare_ticks(8));
  enum class pick { byte, pair, grams, fallback, keep };
  pick best = pick::byte;
  double best_ticks = bytes + counts[needle_[rarest]] * stop;
  pair_estimate pair;
  std::ptrdiff_t pair_anchor = 0;
  const auto consider_pair = [&](std::ptrdiff_t anchor) {
    const pair_estimate estimate = best_partner(sample, length, counts, anchor, &ticks);
    const double pair_ticks = 2 * bytes + estimate.hits * stop;
    if (pair_ticks < best_ticks) {
      best = pick::pair;
      best_ticks = pair_ticks;
      pair = estimate;
      pair_anchor = anchor;
    }
  };
  if (offsets_ >= 2) {
    consider_pair(static_cast<std::ptrdiff_t>(rarest));
    if (second_rarest < offsets_) consider_pair(static_cast<std::ptrdiff_t>(second_rarest));
  }
  if (line_starts_) consider_pair(-1);
  if (grams_ != nullptr) {
    if (!grams_->built()) {
      grams_->build(needle_, length_);
      ticks += 64 * length_;
    }
    // The windows of the sample, and what share of them hold one of the
    // pattern's strings at their end (at every 4th place of the sample): a
    // window moves on length_ - 15 bytes; one that holds one, the fallback
    // searches.
    std::size_t places = 0, present = 0;
    for (std::size_t at = 0; at + gram_set::kGram <= length; at += 4) {
      ++places;
      present += grams_->may_hold(sample + at) ? 1 : 0;
    }
    ticks += kWindowTicks * places / 4;
    const double share = places > 0 ? static_cast<double>(present) / static_cast<double>(places) : 1.0;
    const double step = static_cast<double>(length_ - gram_set::kGram + 1);
    const double grams_ticks =
        bytes / step * (static_cast<double>(kWindowTicks) + share * step * static_cast<double>(fallback_rate_) / 1024.0);
    if (grams_ticks < best_ticks) {
      best = pick::grams;
      best_ticks = grams_ticks;
    }
  }
  if (bytes * static_cast<double>(fallback_rate_) / 1024.0 < best_ticks) best = pick::fallback;

  // The new pair counted on the sample (an estimate from a few dozen of
  // its places can be wrong by a stop or two), against what the prefilter
  // in use was measured to spend over the stops that made the choice due:
  // the new choice is taken only where, on the sample, it saves a stop at
  // least.  (Where the one in use stops less than once a sample, no sample
  // can show another to be better.)
  if (best == pick::pair) {
    const prefilter in_use = filter_;
    const bool line_start = pair_anchor < 0;
    const std::size_t other = line_start ? 0 : static_cast<std::size_t>(pair_anchor);
    use_pair(line_start ? 0 : std::min(other, pair.partner), line_start ? pair.partner : std::max(other, pair.partner),
             pair.has_runner_up ? pair.runner_up : kNoThird, line_start);
    std::size_t stops = 0;
    if (length > filter_.reach + 1) {
      const unsigned char *const last = sample + length - filter_.reach - 1 + filter_.offset;
      for (const unsigned char *at = find_pair(sample + filter_.offset, last); at != nullptr;
           at = find_pair(at + 1, last))
        ++stops;
    }
    ticks += 2 * static_cast<std::uint64_t>(length) + kStopTicks * stops;
    best_ticks = 2 * bytes + static_cast<double>(stops) * stop;
    filter_ = in_use;
  }
  if (judged_rate_ > 0 && best != pick::fallback) {
    const double in_use_ticks = bytes * (static_cast<double>(scan_ticks(1)) + static_cast<double>(judged_rate_) / 1024.0);
    if (best_ticks + static_cast<double>(kStopTicks) > in_use_ticks) best = pick::keep;
  }

  choice_ticks_ = ticks;
  work_before_choice_ += ticks_since_choice_;
  choosing_ += ticks;
  ++choices_;
  ticks_since_choice_ = 0;
  judged_bytes_ = scan_ticks_ = stop_ticks_ = 0;
  switch (best) {
    case pick::byte:
      filter_ = prefilter{};
      filter_.offset = rarest;
      break;
    case pick::pair: {
      const bool line_start = pair_anchor < 0;
      const std::size_t other = line_start ? 0 : static_cast<std::size_t>(pair_anchor);
      use_pair(line_start ? 0 : std::min(other, pair.partner), line_start ? pair.partner : std::max(other, pair.partner),
               pair.has_runner_up ? pair.runner_up : kNoThird, line_start);
      filter_.partner = pair.partner;
      break;
    }
    case pick::grams:
      filter_ = prefilter{};
      filter_.what = prefilter::kind::grams;
      break;
    case pick::fallback:
      judging_choice_ = false;
      go_inert();
      break;
    case pick::keep:
      // The prefilter in use is still the cheapest: the choice did not
      // help, and the next one waits twice as long.  A pair's partner did
      // not drift after all.
      if (was_pair && !partner_had_drifted) drifted_[filter_.partner / 64] &= ~partner_bit;
      judging_choice_ = false;
      choice_wait_ *= 2;
      break;
  }
}

}  // namespace brisalun
