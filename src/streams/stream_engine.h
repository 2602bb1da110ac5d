// Run-time engine adapter of the stream layer (see stream_io.h), for the
// engine flavour of the Windows DLL.  A host of the engine opens its files
// with the engine's fopen, and only the engine's own functions can read
// such a FILE: it is opaque (nothing is lent) and has no lock to take.  The
// pattern seek reads one character at a time (next_byte(), the engine's
// fgetc) and the keyed lookups whole pieces (read_piece(), its fgets);
// positions are the engine's longs.
#ifndef BRISALUN_STREAM_ENGINE_H
#define BRISALUN_STREAM_ENGINE_H

#include <cstdio>

#include "platform/engine_streams.h"

namespace brisalun::stream_io {

class stream_reader {
 public:
  static constexpr const char *kAdapter = "engine";

  explicit stream_reader(std::FILE *stream) : stream_(stream) {}
  stream_reader(const stream_reader &) = delete;
  stream_reader &operator=(const stream_reader &) = delete;

  // The next byte as 0 to 255, or EOF at the end of the stream or on a read
  // error (the two end a search alike).
  int next_byte() { return engine_fgetc(stream_); }

  // One piece as fgets() delivers it: up to and including a line feed, at
  // most `size` - 1 bytes, NUL-terminated.  Null at the end of the stream or
  // on a read error.
  char *read_piece(char *buffer, int size) { return engine_fgets(buffer, size, stream_); }

  position tell() const { return engine_ftell(stream_); }

  // Every position comes from tell(), so it fits the engine's long.  The
  // engine's seek clears the end-of-file indicator, as every seek does.
  void seek_to(position where) { (void)engine_fseek(stream_, static_cast<long>(where), SEEK_SET); }

 private:
  std::FILE *stream_;
};

}  // namespace brisalun::stream_io

#endif
