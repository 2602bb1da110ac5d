// Stream primitives shared by the keyed-text exports: 64-bit positions, so a
// stream beyond 2 GiB is put back exactly, and a character reader that takes
// the stream's lock once per call instead of once per character.
#ifndef BRISALUN_STREAM_IO_H
#define BRISALUN_STREAM_IO_H

#include <cstdint>
#include <cstdio>

#if !defined(_WIN32)
#include <sys/types.h>
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
#endif

namespace brisalun::stream_io {

using position = std::int64_t;

inline position tell(std::FILE *stream) {
#if defined(_WIN32)
  return _ftelli64(stream);
#else
  return ftello(stream);
#endif
}

// Absolute seek.  Like every seek it also clears the end-of-file indicator.
// The outcome is not examined by any caller: a stream that cannot be
// repositioned stays where it is.
inline void seek_to(std::FILE *stream, position where) {
#if defined(_WIN32)
  // Not every Windows C runtime clears the end-of-file indicator in its
  // 64-bit seek (Wine's msvcrt does not).  Clear it here; with no error
  // indicator set, clearerr() clears exactly that.
  if (_fseeki64(stream, where, SEEK_SET) == 0 && !std::ferror(stream)) std::clearerr(stream);
#else
  (void)fseeko(stream, where, SEEK_SET);
#endif
}

// Reads from a stream with its lock taken once for the reader's lifetime,
// instead of once per character or piece.
class locked_reader {
 public:
  explicit locked_reader(std::FILE *stream) : stream_(stream) {
#if !defined(_WIN32)
    flockfile(stream_);
#endif
  }
  ~locked_reader() {
#if !defined(_WIN32)
    funlockfile(stream_);
#endif
  }
  locked_reader(const locked_reader &) = delete;
  locked_reader &operator=(const locked_reader &) = delete;

  // Reads one piece as fgets() does: up to and including a line feed, at
  // most `size` - 1 bytes, NUL-terminated.  Null at the end of the stream or
  // on a read error.
  char *get_piece(char *buffer, int size) {
#if defined(__GLIBC__)
    return fgets_unlocked(buffer, size, stream_);
#else
    return std::fgets(buffer, size, stream_);
#endif
  }

  // The next byte as 0..255, or EOF at the end of the stream or on a read
  // error (the two end a search alike).
  int get() {
#if defined(_WIN32)
    return std::getc(stream_);
#else
    return getc_unlocked(stream_);
#endif
  }

 private:
  std::FILE *stream_;
};

}  // namespace brisalun::stream_io

#endif
