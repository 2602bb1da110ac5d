// Stream helpers shared by the host's subcommands and its tour.
#ifndef BRISALUN_TOOLS_HOST_STREAMS_H
#define BRISALUN_TOOLS_HOST_STREAMS_H

#include <cstdint>
#include <cstdio>

#include "library_loader.h"

namespace brisalun_host {

// 64-bit position of a stream.
inline std::int64_t position_of(std::FILE *stream) {
#if defined(_WIN32)
  return _ftelli64(stream);
#else
  return ftello(stream);
#endif
}

// One step of the stepping lookup.  A match leaves the stream after the
// matching line and a miss puts it back, so a moved position tells a found
// empty value from a missing key.
inline bool next_keyed_value(const library_exports &lib, std::FILE *stream, const char *key,
                             char *value, std::int32_t start_mode) {
  const std::int64_t before = position_of(stream);
  lib.GetStringItem_mode(stream, key, value, start_mode);
  return position_of(stream) != before;
}

}  // namespace brisalun_host

#endif
