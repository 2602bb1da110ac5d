#include "pattern_matcher.h"

#include <algorithm>
#include <cstring>

#include "byte_search.h"

namespace brisalun {

namespace {

// How common a byte is in text files, from 0 (most) to 4 (least).  The
// matcher skips to the pattern's least common byte; among equals, to the
// latest, which lets it skip past longer partial matches.
constexpr int commonness(unsigned char c) {
  if (c == ' ' || c == '\n' || (c >= 'a' && c <= 'z')) return 0;
  if ((c >= '0' && c <= '9') || c == '\t' || c == '\r' || c == '.' || c == ',' || c == '-' ||
      c == '_' || c == '=' || c == ':' || c == '/' || c == '\\' || c == '"' || c == '\'')
    return 1;
  if (c >= 'A' && c <= 'Z') return 2;
  if (c > ' ' && c < 0x7F) return 3;
  return 4;
}

// A skip over fewer bytes than this does not pay for its search call;
// after one, the automaton reads kPlainRun bytes before the next attempt,
// which bounds the cost of skipping on text full of the rare byte.
constexpr std::size_t kMinSkip = 32;
constexpr std::size_t kPlainRun = 512;

// Spans this short (single characters from a stream whose buffer is out of
// reach) go straight to the automaton.
constexpr std::size_t kShortSpan = 16;

}  // namespace

pattern_matcher::pattern_matcher(const unsigned char *pattern, std::size_t length)
    : words_((length + 63) / 64),
      accept_bit_(std::uint64_t{1} << ((length - 1) % 64)),
      first_byte_(pattern[0]),
      rare_index_(0),
      rare_byte_(pattern[0]) {
  std::memset(masks_, 0, 256 * words_ * sizeof masks_[0]);
  int rarest = -1;
  for (std::size_t i = 0; i < length; ++i) {
    masks_[pattern[i] * words_ + i / 64] |= std::uint64_t{1} << (i % 64);
    if (commonness(pattern[i]) >= rarest) {
      rarest = commonness(pattern[i]);
      rare_index_ = i;
    }
  }
  rare_byte_ = pattern[rare_index_];
  for (std::size_t i = rare_index_; i < words_ * 64; ++i)
    past_rare_[i / 64] |= std::uint64_t{1} << (i % 64);
}

// Feeds [p, end) to the automaton; returns the position after the byte that
// completes the pattern, or null.  The state lives in locals here, so that
// the compiler keeps it in registers.
template <std::size_t W>
const unsigned char *pattern_matcher::run(std::uint64_t *live, const unsigned char *p,
                                          const unsigned char *end) {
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

// Keeps the last rare_index_ bytes of the held bytes followed by [p, end).
void pattern_matcher::hold(const unsigned char *p, const unsigned char *end) {
  const std::size_t n = static_cast<std::size_t>(end - p);
  if (n >= rare_index_) {
    std::memcpy(held_, end - rare_index_, rare_index_);
    held_length_ = rare_index_;
    return;
  }
  const std::size_t kept = std::min(held_length_, rare_index_ - n);
  std::memmove(held_, held_ + held_length_ - kept, kept);
  std::memcpy(held_ + kept, p, n);
  held_length_ = kept + n;
}

template <std::size_t W>
std::size_t pattern_matcher::feed_words(const unsigned char *begin, const unsigned char *end) {
  std::uint64_t d[W];
  std::copy(state_, state_ + W, d);
  const unsigned char *p = begin;
  const unsigned char *hit = nullptr;
  if (held_length_ > 0) {
    // The held bytes matter only to an occurrence whose rare byte comes
    // within rare_index_ bytes of them; the state is empty at their start.
    const unsigned char *rare = find_byte(p, end, rare_byte_);
    if (rare == nullptr) {
      hold(p, end);
      return static_cast<std::size_t>(end - begin);
    }
    const std::size_t reach = static_cast<std::size_t>(rare - p);
    if (reach < rare_index_) {
      const std::size_t from =
          held_length_ + reach >= rare_index_ ? held_length_ + reach - rare_index_ : 0;
      run<W>(d, held_ + from, held_ + held_length_);  // no rare byte: completes nothing
    }
    held_length_ = 0;
  }
  if (static_cast<std::size_t>(end - begin) < kShortSpan) {
    hit = run<W>(d, p, end);
    p = end;
  }
  while (hit == nullptr && p < end) {
    if (plain_left_ > 0) {
      const std::size_t n = std::min(plain_left_, static_cast<std::size_t>(end - p));
      plain_left_ -= n;
      hit = run<W>(d, p, p + n);
      p += n;
      continue;
    }
    bool past_rare = false;
    for (std::size_t w = 0; w < W; ++w) past_rare |= (d[w] & past_rare_[w]) != 0;
    if (past_rare) {
      // A partial match has passed the rare byte and needs no other: follow
      // it byte by byte.
      hit = run<W>(d, p, p + 1);
      ++p;
      continue;
    }
    // Every live or future occurrence still needs the rare byte at its
    // place: none starts before (next rare byte) - rare_index_, and without
    // a rare byte in this span, none before (span end) - rare_index_.
    // Partial matches that began earlier are dead; later ones live on.
    const unsigned char *rare = find_byte(p, end, rare_byte_);
    const std::size_t reach = static_cast<std::size_t>((rare != nullptr ? rare : end) - p);
    if (reach >= rare_index_) {
      const std::size_t skip = reach - rare_index_;
      if (skip > 0) {
        std::fill(d, d + W, std::uint64_t{0});
        p += skip;
      }
      if (rare == nullptr && rare_index_ > 0) {
        // No rare byte up to the span's end: hold the bytes an occurrence
        // could still begin in until the next span shows its rare byte.
        std::fill(d, d + W, std::uint64_t{0});
        hold(p, end);
        p = end;
        break;
      }
      if (skip < kMinSkip) plain_left_ = kPlainRun;
    } else {
      const std::size_t live = rare_index_ - reach;  // lengths below this may still complete
      for (std::size_t w = 0; w < W; ++w) {
        const std::size_t low = w * 64;
        if (live <= low) d[w] = 0;
        else if (live < low + 64) d[w] &= (std::uint64_t{1} << (live - low)) - 1;
      }
      plain_left_ = kPlainRun;
    }
    const unsigned char *stop = rare != nullptr ? rare + 1 : end;
    hit = run<W>(d, p, stop);
    p = stop;
  }
  std::copy(d, d + W, state_);
  if (hit == nullptr) return static_cast<std::size_t>(end - begin);
  found_ = true;
  return static_cast<std::size_t>(hit - begin);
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
