// Keyed text-file reading: keyed line lookups and the pattern seek.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "brisalun_dll.h"
#include "streams/keyed_pieces.h"
#include "streams/pattern_matcher.h"
#include "streams/stream_io.h"

namespace {

namespace sio = brisalun::stream_io;

// Lends the reader's bytes to `scanner` (the piece finder or the pattern
// matcher) until it has found what it looks for or the stream ends.  Only
// the bytes the scanner used are taken from the stream.
template <typename Reader, typename Scanner>
sio::fill scan(Reader &reader, Scanner &scanner) {
  for (;;) {
    const sio::bytes buffered = reader.available();
    if (buffered.empty()) {
      const sio::fill more = reader.refill();
      if (more != sio::fill::more) return more;
      continue;
    }
    reader.consume(scanner.feed(buffered));
    if (scanner.found()) return sio::fill::more;
  }
}

// Writes the rest of a matching piece, as a line read copied it, to `value`
// without its line feed: the copy and its terminator, then a terminator in
// the line feed's place.
void write_value(char *value, const char *rest) {
  std::strcpy(value, rest);
  // A piece holds at most one line feed, and only as its last character; a
  // NUL byte read from the line may end the rest before it.
  for (char *c = value; *c != '\0'; ++c) {
    if (*c == '\n') {
      *c = '\0';
      break;
    }
  }
}

// UTF-8's signature, which editors put at the start of a file: a byte order
// mark at offset 0 is not text of the first line, so a key is matched after
// it there.  The first piece still counts its bytes, as a line read does.
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
constexpr std::size_t kByteOrderMarkLength = sizeof kByteOrderMark;

bool begins_with_byte_order_mark(const char *piece) {
  std::size_t i = 0;
  while (i < kByteOrderMarkLength && static_cast<unsigned char>(piece[i]) == kByteOrderMark[i]) ++i;
  return i == kByteOrderMarkLength;
}

// Takes the bytes of a byte order mark off the stream as long as they come:
// all three, fewer where the stream's first bytes only begin one, or none.
// Sets `ended` when the stream ends on the way.
template <typename Reader>
std::size_t take_byte_order_mark(Reader &reader, sio::fill &ended) {
  std::size_t taken = 0;
  while (taken < kByteOrderMarkLength) {
    const sio::bytes buffered = reader.available();
    if (buffered.empty()) {
      ended = reader.refill();
      if (ended != sio::fill::more) break;
      continue;
    }
    if (buffered[0] != kByteOrderMark[taken]) break;
    reader.consume(1);
    ++taken;
  }
  return taken;
}

// Reads pieces from the stream's current position until one begins with the
// key, then writes the rest of that piece, without its line feed, to `value`.
// Reading stops right after the matching piece.  `at_start`: the reading
// begins at offset 0, where a byte order mark may stand.
template <typename Reader>
bool read_to_keyed_piece(Reader &reader, const char *key, char *value, bool at_start) {
  const std::size_t key_length = std::strlen(key);
  if constexpr (requires(Reader &r, char *buffer) { r.read_piece(buffer, 0); }) {
    // Pieces straight from the C library's line read.
    constexpr int kPieceBufferBytes = brisalun::keyed_piece_finder::kPieceChars + 1;
    char piece[kPieceBufferBytes];
    if (brisalun::keyed_piece_finder::never_begins_a_piece(key, key_length)) {
      // Read as a line read reads, to the end, for nothing.
      while (reader.read_piece(piece, kPieceBufferBytes) != nullptr) {
      }
      return false;
    }
    for (bool first = at_start; reader.read_piece(piece, kPieceBufferBytes) != nullptr; first = false) {
      const char *line = piece;
      if (first && begins_with_byte_order_mark(piece)) line += kByteOrderMarkLength;
      if (std::strncmp(line, key, key_length) != 0) continue;
      write_value(value, line + key_length);
      return true;
    }
    return false;
  } else {
    if constexpr (requires(Reader &r) { r.begin_line_reads(); }) reader.begin_line_reads();
    brisalun::keyed_piece_finder finder(key, key_length);
    sio::fill ended = sio::fill::more;
    if (at_start) {
      const std::size_t mark = take_byte_order_mark(reader, ended);
      if (mark == kByteOrderMarkLength) {
        finder.after_byte_order_mark(mark);
      } else if (mark > 0) {
        // Only the mark's first bytes: ordinary bytes of the first piece,
        // none of them a line feed, so the finder takes them all.
        finder.feed(sio::bytes(kByteOrderMark, mark));
      }
    }
    if (ended == sio::fill::more) ended = scan(reader, finder);
    if (!finder.found()) finder.finish(ended == sio::fill::error);
    if (!finder.found()) return false;
    write_value(value, finder.rest());
    return true;
  }
}

// Reads until the matcher has found its pattern (true) or the stream ends:
// through the lent spans, or a character at a time where nothing is lent
// (W: the matcher's words).
template <std::size_t W, typename Reader>
bool read_past_pattern(Reader &reader, brisalun::pattern_matcher &matcher) {
  if constexpr (requires(Reader &r) { r.next_byte(); }) {
    return matcher.read_from<W>([&reader] { return reader.next_byte(); });
  } else {
    scan(reader, matcher);
    return matcher.found();
  }
}

// The matcher for a pattern whose automaton has W words of state, with a
// table of masks as large as that takes: a short pattern's seek takes no
// more stack than it needs.
template <std::size_t W, typename Reader>
[[gnu::noinline]] bool seek_with_words(Reader &reader, const unsigned char *pattern, std::size_t length) {
  std::uint64_t masks[256 * W];
  static_assert(sizeof masks / sizeof masks[0] == brisalun::pattern_matcher::mask_words(W * 64));
  brisalun::pattern_matcher matcher(pattern, length, masks);
  return read_past_pattern<W>(reader, matcher);
}

enum class position_on_match { restore, leave_after_piece };

char *keyed_lookup(std::FILE *stream, const char *key, char *value,
                   bool from_beginning, position_on_match on_match) {
  sio::stream_reader reader(stream);
  const sio::position entry = reader.tell();
  value[0] = '\0';
  if (from_beginning) reader.seek_to(0);
  const bool found = read_to_keyed_piece(reader, key, value, from_beginning || entry == 0);
  if (!found || on_match == position_on_match::restore) reader.seek_to(entry);
  return value;
}

}  // namespace

extern "C" char *BRISALUN_CALL GetStringItem(std::FILE *stream,
                                             const char *key, char *value) {
  return keyed_lookup(stream, key, value, true, position_on_match::restore);
}

extern "C" char *BRISALUN_CALL GetStringItem_mode(std::FILE *stream,
                                                  const char *key, char *value,
                                                  std::int32_t start_mode) {
  return keyed_lookup(stream, key, value, start_mode == 0,
                      position_on_match::leave_after_piece);
}

extern "C" std::int32_t BRISALUN_CALL Move_File_Pointer_next_string(
    std::FILE *stream, const char *pattern, std::int32_t start_mode) {
  // Longer patterns are refused unread.
  constexpr std::size_t kMaxPatternLength = brisalun::pattern_matcher::kMaxLength;
  std::size_t length = 0;
  while (length <= kMaxPatternLength && pattern[length] != '\0') ++length;
  if (length > kMaxPatternLength) return 0;

  sio::stream_reader reader(stream);
  const sio::position entry = reader.tell();
  if (start_mode == 0) reader.seek_to(0);
  bool found = false;
  if (length > 0) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(pattern);
    found = brisalun::pattern_matcher::with_words(brisalun::pattern_matcher::words(length), [&](auto words) {
      return seek_with_words<decltype(words)::value>(reader, bytes, length);
    });
  }
  if (!found) reader.seek_to(entry);
  return found ? 1 : 0;
}
