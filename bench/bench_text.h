// The text of the benchmarks' keyed files, shared by the Linux and the
// Windows benchmarks.
#ifndef BRISALUN_BENCH_TEXT_H
#define BRISALUN_BENCH_TEXT_H

#include <cstddef>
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

}  // namespace bench_text

#endif
