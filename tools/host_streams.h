// Stream helpers shared by the host's subcommands and its tour.  The host
// hands the library streams of the supplier that the library reads: the C
// library, or in the engine flavour (BRISALUN_ENGINE_STREAMS) the run-time
// engine, whose fopen the engine's hosts open their files with.
#ifndef BRISALUN_TOOLS_HOST_STREAMS_H
#define BRISALUN_TOOLS_HOST_STREAMS_H

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "library_loader.h"

#if defined(BRISALUN_ENGINE_STREAMS)
#include "platform/engine_streams.h"
#endif

namespace brisalun_host {

struct stream_closer {
  void operator()(std::FILE *stream) const {
#if defined(BRISALUN_ENGINE_STREAMS)
    engine_fclose(stream);
#else
    std::fclose(stream);
#endif
  }
};
using stream = std::unique_ptr<std::FILE, stream_closer>;

// `path` opened for reading in binary mode; null when it cannot be opened.
inline stream open_stream(const char *path) {
#if defined(BRISALUN_ENGINE_STREAMS)
  return stream(engine_fopen(path, "rb"));
#else
  return stream(std::fopen(path, "rb"));
#endif
}

// 64-bit position of a stream.
inline std::int64_t position_of(std::FILE *stream) {
#if defined(BRISALUN_ENGINE_STREAMS)
  return engine_ftell(stream);
#elif defined(_WIN32)
  return _ftelli64(stream);
#else
  return ftello(stream);
#endif
}

// Absolute seek; false when the stream cannot be moved there.
inline bool move_to(std::FILE *stream, std::int64_t where) {
#if defined(BRISALUN_ENGINE_STREAMS)
  return where <= LONG_MAX && engine_fseek(stream, static_cast<long>(where), SEEK_SET) == 0;
#elif defined(_WIN32)
  return _fseeki64(stream, where, SEEK_SET) == 0;
#else
  return fseeko(stream, static_cast<off_t>(where), SEEK_SET) == 0;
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
