// Two exports of the library with their behaviour changed, for the tests of
// brisalun check: the check must fail on this library, naming them, and a
// comparison with the right library must list exactly their differences.
//   VQL_RTrim           leaves one trailing space of those it removes;
//   GetStringItem_mode  leaves the stream one byte further after a match.
// The library's own exports of these names are compiled as unchanged_*.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "brisalun_dll.h"
#include "streams/stream_io.h"

extern "C" void BRISALUN_CALL unchanged_VQL_RTrim(char *text);
extern "C" char *BRISALUN_CALL unchanged_GetStringItem_mode(std::FILE *stream, const char *key,
                                                            char *value, std::int32_t start_mode);

extern "C" void BRISALUN_CALL VQL_RTrim(char *text) {
  const std::size_t before = std::strlen(text);
  unchanged_VQL_RTrim(text);
  const std::size_t after = std::strlen(text);
  if (after < before) text[after] = ' ';
}

extern "C" char *BRISALUN_CALL GetStringItem_mode(std::FILE *stream, const char *key, char *value,
                                                  std::int32_t start_mode) {
  brisalun::stream_io::position entry = 0, after = 0;
  {
    brisalun::stream_io::stream_reader reader(stream);
    entry = reader.tell();
  }
  char *result = unchanged_GetStringItem_mode(stream, key, value, start_mode);
  brisalun::stream_io::stream_reader reader(stream);
  after = reader.tell();
  if (after != entry) reader.seek_to(after + 1);
  return result;
}
