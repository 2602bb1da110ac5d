// Direct models of what the stream exports find, for the tests and the fuzz
// targets to check the library against.
#ifndef BRISALUN_TESTS_STREAM_MODELS_H
#define BRISALUN_TESTS_STREAM_MODELS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace stream_models {

// The first occurrence of a non-empty `pattern` that begins at or after
// `start`: the offset just after it, or -1.
inline std::int64_t seek(const std::string &text, const std::string &pattern, std::size_t start) {
  if (pattern.empty()) return -1;
  const std::size_t at = text.find(pattern, start);
  return at == std::string::npos ? -1 : static_cast<std::int64_t>(at + pattern.size());
}

struct lookup_result {
  bool found = false;
  std::string rest;   // the piece after the key, to a NUL byte or the piece's end
  std::string value;  // the rest without its line feed
  std::size_t end = 0;  // offset just after the matching piece
};

// UTF-8's byte order mark.
inline const std::string kByteOrderMark = "\xEF\xBB\xBF";

// The first piece at or after `start` that begins with `key`, the pieces cut
// as a line read with a 256-byte buffer cuts them: up to and including a
// line feed, at most 255 bytes.  A search from offset 0 matches the key
// after a byte order mark that begins the text.
inline lookup_result lookup(const std::string &text, const std::string &key, std::size_t start = 0) {
  std::size_t at = start;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && end - at < 255) {
      if (text[end++] == '\n') break;
    }
    std::string piece = text.substr(at, end - at);
    if (at == 0 && piece.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
      piece.erase(0, kByteOrderMark.size());
    if (key.size() <= piece.size() && piece.compare(0, key.size(), key) == 0) {
      lookup_result found{true, piece.substr(key.size()), "", end};
      found.rest = found.rest.substr(0, found.rest.find('\0'));
      found.value = found.rest.substr(0, found.rest.find('\n'));
      return found;
    }
    at = end;
  }
  return {};
}

}  // namespace stream_models

#endif
