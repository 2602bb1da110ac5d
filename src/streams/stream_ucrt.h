// Universal C Runtime adapter of the stream layer (see stream_io.h and
// stream_crt_buffer.h).  The UCRT's FILE is opaque, but the runtime hands
// out the addresses of its buffer fields through
// _get_stream_buffer_pointers(), as the C++ library's file streams use
// them to share the FILE's buffer.
#ifndef BRISALUN_STREAM_UCRT_H
#define BRISALUN_STREAM_UCRT_H

#include <cstdio>

#include "stream_crt_buffer.h"

extern "C" __declspec(dllimport) errno_t __cdecl _get_stream_buffer_pointers(std::FILE *stream,
                                                                              char ***base,
                                                                              char ***next,
                                                                              int **count);

namespace brisalun::stream_io {

struct ucrt_access {
  static void buffer_fields(std::FILE *stream, char **&next, int *&count) {
    _get_stream_buffer_pointers(stream, nullptr, &next, &count);
  }
};

class stream_reader : public crt_buffer_reader<ucrt_access> {
 public:
  static constexpr const char *kAdapter = "ucrt";
  using crt_buffer_reader::crt_buffer_reader;
};

}  // namespace brisalun::stream_io

#endif
