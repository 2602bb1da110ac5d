// The text of the benchmarks' keyed files, shared by the Linux and the
// Windows benchmarks.
#ifndef BRISALUN_BENCH_TEXT_H
#define BRISALUN_BENCH_TEXT_H

#include <cstddef>
#include <cstdio>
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

}  // namespace bench_text

#endif
