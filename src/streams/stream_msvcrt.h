// msvcrt.dll adapter of the stream layer (see stream_io.h and
// stream_crt_buffer.h).  msvcrt's FILE is public: _ptr and _cnt are fields
// of the structure that its headers declare.
#ifndef BRISALUN_STREAM_MSVCRT_H
#define BRISALUN_STREAM_MSVCRT_H

#include <cstdio>

#include "stream_crt_buffer.h"

namespace brisalun::stream_io {

struct msvcrt_access {
  static void buffer_fields(std::FILE *stream, char **&next, int *&count) {
    next = &stream->_ptr;
    count = &stream->_cnt;
  }
};

class stream_reader : public crt_buffer_reader<msvcrt_access> {
 public:
  static constexpr const char *kAdapter = "msvcrt";
  using crt_buffer_reader::crt_buffer_reader;
};

}  // namespace brisalun::stream_io

#endif
