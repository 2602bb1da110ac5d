// The text of the benchmarks' keyed files, shared by the Linux and the
// Windows benchmarks.
#ifndef BRISALUN_BENCH_TEXT_H
#define BRISALUN_BENCH_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace bench_text {

// `lines` keyed lines of about 40 bytes, then `last` as the last line.
inline std::string keyed_lines(int lines, const std::string &last) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "KEY" + std::to_string(i % 97) + "=value " + std::to_string(i) + " of the file\n";
  return text + last + "\n";
}

// Keyed lines as configuration files name them, with common prefixes:
// about 40 bytes each up to `bytes`, every line beginning with "KEY" and
// every tenth with "KEY_CHANNEL_"; then three last lines, "KEY_3=found",
// "KEY_CHANNEL_X=found" and `last`; each line ended by `line_end`.
inline std::string prefixed_lines(std::size_t bytes, const std::string &last,
                                  const char *line_end = "\n") {
  const std::string tail = std::string("KEY_3=found") + line_end + "KEY_CHANNEL_X=found" + line_end +
                           last + line_end;
  std::string text;
  text.reserve(bytes + 64);
  for (int i = 0; text.size() + tail.size() + 48 < bytes; ++i) {
    text += i % 10 == 9 ? "KEY_CHANNEL_" + std::to_string(i % 97) + "=value " + std::to_string(i)
                        : "KEY" + std::to_string(i % 97) + "=value " + std::to_string(i) + " of the file";
    text += line_end;
  }
  return text + tail;
}

// A log as test stands write them: lines of 66 bytes (with their line feed)
// that each begin with a timestamp, one day's worth stepping evenly from
// "2026-12-17 00:00:00.000", and carry numbered fields, so that digits,
// '-', ':', '.', blanks and '=' are in every line several times; up to
// about `bytes`, then one last line, the first of the next day, that
// begins with kLogLastTimestamp.  Each line ended by `line_end`.
constexpr const char *kLogLastTimestamp = "2026-12-18 00:00:00.012";
constexpr const char *kLogNextDay = "2026-12-18";
// A timestamp of the day that no line carries (log_lines() leaves it out).
constexpr const char *kLogMissingTimestamp = "2026-12-17 12:34:56.789";
// A key of 37 bytes, all of them common in the log, that no line begins with.
constexpr const char *kLogMissingLongKey = "2026-12-17 12:34:56.789 level=1 pump=";

inline std::string log_line(const char *date, long long milliseconds, long long number) {
  char line[96];
  std::snprintf(line, sizeof line, "%s %02lld:%02lld:%02lld.%03lld level=%lld pump=%lld flow=%08.2f temp=%07.2f",
                date, milliseconds / 3600000, milliseconds / 60000 % 60, milliseconds / 1000 % 60,
                milliseconds % 1000, number % 4, number % 7, static_cast<double>(number % 100000) / 7.0,
                static_cast<double>(number % 4000) / 37.0);
  return line;
}

inline std::string log_lines(std::size_t bytes, const char *line_end = "\n") {
  const std::string line_end_text = line_end;
  const std::size_t line_bytes = 65 + line_end_text.size();
  const long long lines = static_cast<long long>(bytes / line_bytes) - 1;
  const std::string last = log_line("2026-12-18", 12, lines) + line_end_text;
  std::string text;
  text.reserve(bytes + 2 * line_bytes);
  for (long long i = 0; i < lines; ++i) {
    long long milliseconds = i * 86400000LL / lines;
    std::string line = log_line("2026-12-17", milliseconds, i);
    if (line.compare(0, 23, kLogMissingTimestamp) == 0) line = log_line("2026-12-17", milliseconds + 1, i);
    text += line;
    text += line_end_text;
  }
  return text + last;
}


// ---- Inputs that no search was tuned for ------------------------------------
//
// Each is hostile to some way of searching: text that agrees with the
// pattern almost everywhere, strings of the pattern's own in an order it
// never has, a head unlike the rest of the file, lines that each begin
// almost with the key.  The benchmarks run them beside the friendly files.

// Near-periodic text: kPeriod over and over, one byte in every
// kNearPeriodicEvery changed to kNearPeriodicOdd.
constexpr const char *kPeriod = "abcde";
constexpr std::size_t kNearPeriodicEvery = 61;
constexpr char kNearPeriodicOdd = 'Z';
inline std::string near_periodic_text(std::size_t bytes) {
  const std::string period = kPeriod;
  std::string text(bytes, ' ');
  for (std::size_t i = 0; i < bytes; ++i)
    text[i] = i % kNearPeriodicEvery == kNearPeriodicEvery - 1 ? kNearPeriodicOdd : period[i % period.size()];
  return text;
}

// The period repeated to `length` bytes: the text holds no run of it that
// long when `length` exceeds kNearPeriodicEvery.
inline std::string periodic_pattern(std::size_t length) {
  const std::string period = kPeriod;
  std::string pattern(length, ' ');
  for (std::size_t i = 0; i < length; ++i) pattern[i] = period[i % period.size()];
  return pattern;
}

// The periodic pattern with the bytes at `changed` changed as the text's
// are: a pattern that agrees with the text nearly everywhere and, with two
// changed bytes closer than kNearPeriodicEvery, is not in it.
inline std::string near_periodic_pattern(std::size_t length, std::initializer_list<std::size_t> changed) {
  std::string pattern = periodic_pattern(length);
  for (const std::size_t at : changed) pattern[at] = kNearPeriodicOdd;
  return pattern;
}

// A fixed random string over {a, b}.
inline std::string random_two_letters(std::size_t length, std::uint32_t seed) {
  std::string s(length, 'a');
  for (char &c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = (seed >> 16) & 1 ? 'b' : 'a';
  }
  return s;
}

// Text made of slices of `pattern` (24 to 87 bytes each, from anywhere in
// it) one after another: nearly every string of the text of up to a few
// dozen bytes is one of the pattern's own, and the pattern itself is not
// there (for a random pattern, a slice ends before it could).
inline std::string slices_of(const std::string &pattern, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + pattern.size());
  std::uint32_t seed = 4711;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  while (text.size() < bytes) {
    const std::size_t length = 24 + next() % 64;
    const std::size_t from = next() % (pattern.size() - length);
    text.append(pattern, from, length);
  }
  text.resize(bytes);
  return text;
}

// A head unlike the rest: kBannerBytes of banner lines (40 '=' and a line
// feed each), then the log of log_lines(), then `last` as the last line.
constexpr std::size_t kBannerBytes = 4096;
inline std::string banner_then_log(std::size_t bytes, const std::string &last) {
  std::string text;
  while (text.size() + 41 <= kBannerBytes) text += std::string(40, '=') + "\n";
  text += log_lines(bytes - text.size() - last.size() - 1);
  return text + last + "\n";
}

// Lines of line feeds only.
inline std::string line_feeds(std::size_t bytes) { return std::string(bytes, '\n'); }

// Lines of kNearKey with one of its bytes changed, a different one from
// line to line (4 bytes and a line feed each): every line begins with all
// but one of the key's bytes, none with the key.
constexpr const char *kNearKey = "ab=c";
inline std::string near_key_lines(std::size_t bytes) {
  const std::string key = kNearKey;
  std::string text;
  text.reserve(bytes + 8);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    std::string line = key;
    line[i % key.size()] = 'X';
    text += line + "\n";
  }
  return text;
}

// Lines that all begin with the same 200 bytes (kSharedPrefixBytes), then
// a number of two digits and a value; and a key that shares those 200
// bytes with every line, and a digit more with every ninth, and begins
// none: each of its bytes lies at its place in most lines.
constexpr std::size_t kSharedPrefixBytes = 200;
inline std::string shared_prefix() {
  std::string prefix;
  for (std::size_t i = 0; prefix.size() < kSharedPrefixBytes; ++i)
    prefix += "SECTION_" + std::to_string(i) + ".";
  prefix.resize(kSharedPrefixBytes);
  return prefix;
}
inline std::string shared_prefix_lines(std::size_t bytes) {
  const std::string prefix = shared_prefix();
  std::string text;
  text.reserve(bytes + 256);
  for (long long i = 0; text.size() < bytes; ++i)
    text += prefix + std::to_string(10 + i % 90) + "=value\n";
  return text;
}
inline std::string shared_prefix_key() { return shared_prefix() + "7="; }

}  // namespace bench_text

#endif
