// Portable adapter of the stream layer (see stream_io.h), for C libraries
// whose FILE keeps its buffer out of reach: bytes come one at a time from
// getc(), each lent as a span of one, and the keyed lookups read whole
// pieces with fgets() instead (read_piece()).
#ifndef BRISALUN_STREAM_PORTABLE_H
#define BRISALUN_STREAM_PORTABLE_H

#include <cstdio>

namespace brisalun::stream_io {

class stream_reader {
 public:
  static constexpr const char *kAdapter = "portable";

  // The stream's lock is taken once for the call, instead of once per
  // character or piece.
  explicit stream_reader(std::FILE *stream) : stream_(stream) {
#if defined(_WIN32)
    _lock_file(stream_);
#else
    flockfile(stream_);
#endif
  }
  ~stream_reader() {
    lent_.give_back(stream_);
#if defined(_WIN32)
    _unlock_file(stream_);
#else
    funlockfile(stream_);
#endif
  }
  stream_reader(const stream_reader &) = delete;
  stream_reader &operator=(const stream_reader &) = delete;

  bytes available() const { return lent_.held() ? lent_.span() : bytes(); }
  void consume(std::size_t n) {
    if (n > 0) lent_.use();
  }

  // End of the stream and read errors end a search alike.
  fill refill() {
#if defined(_WIN32)
    const int next = _getc_nolock(stream_);
#else
    const int next = getc_unlocked(stream_);
#endif
    if (next == EOF) return fill::end;
    lent_.take(next);
    return fill::more;
  }

  // One piece as fgets() delivers it: up to and including a line feed, at
  // most `size` - 1 bytes, NUL-terminated.  Null at the end of the stream or
  // on a read error.
  char *read_piece(char *buffer, int size) {
#if defined(__GLIBC__)
    return fgets_unlocked(buffer, size, stream_);
#else
    return std::fgets(buffer, size, stream_);
#endif
  }

  position tell() const { return stream_io::tell(stream_); }
  void seek_to(position where) { library_seek(stream_, where); }

 private:
  std::FILE *stream_;
  lent_byte lent_;
};

}  // namespace brisalun::stream_io

#endif
