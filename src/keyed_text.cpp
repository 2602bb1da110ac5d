// Keyed text-file reading: keyed line lookups and the pattern seek.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "brisalun_dll.h"
#include "stream_io.h"

namespace {

namespace sio = brisalun::stream_io;

// Lines are read in pieces as fgets() delivers them with this buffer size:
// at most 255 characters, the line feed counting as one.
constexpr int kPieceBufferBytes = 256;

// Reads pieces from the stream's current position until one begins with the
// key, then writes the rest of that piece, without its line feed, to `value`.
// Reading stops right after the matching piece.
bool read_to_keyed_piece(std::FILE *stream, const char *key, char *value) {
  const std::size_t key_length = std::strlen(key);
  char piece[kPieceBufferBytes];
  sio::locked_reader reader(stream);
  while (reader.get_piece(piece, kPieceBufferBytes) != nullptr) {
    if (std::strncmp(piece, key, key_length) != 0) continue;
    std::strcpy(value, piece + key_length);
    // fgets() keeps at most one line feed, and only as the last character;
    // a NUL byte read from the line may end the value before it.
    for (char *c = value; *c != '\0'; ++c) {
      if (*c == '\n') {
        *c = '\0';
        break;
      }
    }
    return true;
  }
  return false;
}

enum class position_on_match { restore, leave_after_piece };

char *keyed_lookup(std::FILE *stream, const char *key, char *value,
                   bool from_beginning, position_on_match on_match) {
  const sio::position entry = sio::tell(stream);
  value[0] = '\0';
  if (from_beginning) sio::seek_to(stream, 0);
  const bool found = read_to_keyed_piece(stream, key, value);
  if (!found || on_match == position_on_match::restore)
    sio::seek_to(stream, entry);
  return value;
}

// Longest pattern the seek accepts; longer ones are refused unread.
constexpr std::size_t kMaxPatternLength = 256;

// Matches the stream against the pattern, reading each character once and
// never going back.  After every character `matched` is the longest run of
// the latest characters that begins the pattern; on a mismatch it falls
// back along the pattern's own borders (border[m]: the longest proper
// prefix of the first m characters that is also their suffix), which is the
// same as re-examining the broken partial match character by character.
bool read_past_pattern(std::FILE *stream, const unsigned char *pattern,
                       std::size_t length) {
  unsigned char border[kMaxPatternLength];  // border[m] < m <= 255
  border[0] = 0;
  if (length > 1) border[1] = 0;
  for (std::size_t i = 1, b = 0; i + 1 < length; ++i) {
    while (b > 0 && pattern[i] != pattern[b]) b = border[b];
    if (pattern[i] == pattern[b]) ++b;
    border[i + 1] = static_cast<unsigned char>(b);
  }

  sio::locked_reader reader(stream);
  const int first = pattern[0];
  std::size_t matched = 0;
  int c = reader.get();
  for (;;) {
    if (matched == 0) {
      // Most characters start nothing: pass over them in a tight loop.
      while (c != first && c != EOF) c = reader.get();
      if (c == EOF) return false;
    } else if (c != pattern[matched]) {
      if (c == EOF) return false;
      const std::size_t broken = matched;
      do matched = border[matched];
      while (matched > 0 && c != pattern[matched]);
      if (c != pattern[matched]) {
        c = reader.get();  // matched is 0
        continue;
      }
      if (matched + 1 == broken) {
        // This character leads from the broken state straight back to it,
        // so every repetition of it does too: pass over the whole run
        // (the classic worst case, a run of 'a' against "aa...ab").
        matched = broken;
        const int repeated = c;
        do c = reader.get();
        while (c == repeated);
        continue;
      }
    }
    if (++matched == length) return true;
    c = reader.get();
  }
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
  std::size_t length = 0;
  while (length <= kMaxPatternLength && pattern[length] != '\0') ++length;
  if (length > kMaxPatternLength) return 0;

  const sio::position entry = sio::tell(stream);
  if (start_mode == 0) sio::seek_to(stream, 0);
  const bool found =
      length > 0 &&
      read_past_pattern(stream, reinterpret_cast<const unsigned char *>(pattern),
                        length);
  if (!found) sio::seek_to(stream, entry);
  return found ? 1 : 0;
}
