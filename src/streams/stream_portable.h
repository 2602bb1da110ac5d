// Portable adapter of the stream layer (see stream_io.h), for C libraries
// whose FILE keeps its buffer out of reach.  It lends no spans: the pattern
// seek reads one character at a time (next_byte(), getc), and the keyed
// lookups read whole pieces (read_piece(), fgets).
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
#if defined(_WIN32)
    _unlock_file(stream_);
#else
    funlockfile(stream_);
#endif
  }
  stream_reader(const stream_reader &) = delete;
  stream_reader &operator=(const stream_reader &) = delete;

  // The next byte as 0 to 255, or EOF at the end of the stream or on a read
  // error (the two end a search alike).
  int next_byte() {
#if defined(_WIN32)
    return _getc_nolock(stream_);
#else
    return getc_unlocked(stream_);
#endif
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
};

}  // namespace brisalun::stream_io

#endif
