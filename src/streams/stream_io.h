// The stream layer of the keyed-text exports.  A stream_reader holds the
// stream's lock for one call and lends out the bytes that the C library has
// already buffered, as spans, so that the pattern matcher and the piece
// finder scan them in blocks and take exactly the bytes they use:
//
//   available()  the bytes buffered from the current position (may be empty)
//   refill()     makes the C library read more; end of stream or read error
//   consume(n)   moves the position n bytes on, within available()
//   tell(), seek_to()   64-bit positions; seek_to() also clears the
//                end-of-file indicator, as every seek does
//
// One adapter per C library, chosen when the library is built:
//   glibc    the FILE's read pointers, refilled through glibc's own
//            underflow; a seek that the buffer covers moves the read
//            pointer instead of making system calls
//   msvcrt   msvcrt.dll's FILE (_ptr, _cnt), refilled through the runtime's
//   ucrt     own character read, taking bytes exactly as its getc() does, so
//            that the stream goes through a character reader's very states
//            (stream_crt_buffer.h); the UCRT's FILE reached through
//            _get_stream_buffer_pointers()
//   portable every other C library: lends nothing; the scanners read one
//            character at a time through getc (next_byte()) and whole
//            pieces through fgets (read_piece()) instead
//   engine   the run-time engine's FILE, read as the portable adapter reads
//            but only through the engine's own functions, without a lock
// Defining BRISALUN_PORTABLE_STREAMS forces the portable adapter, and
// BRISALUN_ENGINE_STREAMS (the engine flavour) the engine's.
#ifndef BRISALUN_STREAM_IO_H
#define BRISALUN_STREAM_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#if !defined(_WIN32)
#include <sys/types.h>
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
#endif

namespace brisalun::stream_io {

using position = std::int64_t;
using bytes = std::span<const unsigned char>;

// What a refill found.
enum class fill { more, end, error };

inline position tell(std::FILE *stream) {
#if defined(_WIN32)
  return _ftelli64(stream);
#else
  return ftello(stream);
#endif
}

// Absolute seek through the C library; whether it succeeded.  A stream that
// cannot be repositioned stays where it is, and the exports go on from
// there.
inline bool library_seek(std::FILE *stream, position where) {
#if defined(_WIN32)
  // A successful seek clears the end-of-file indicator and keeps the error
  // indicator.  The UCRT's 64-bit seek does so itself; Wine's msvcrt.dll
  // keeps the end-of-file indicator, whatever the error indicator says.
  // msvcrt's FILE is public: its flag is cleared alone there.
  if (_fseeki64(stream, where, SEEK_SET) != 0) return false;
#if !defined(_UCRT)
  stream->_flag &= ~_IOEOF;
#endif
  return true;
#else
  return fseeko(stream, where, SEEK_SET) == 0;
#endif
}

}  // namespace brisalun::stream_io

#if defined(BRISALUN_ENGINE_STREAMS)
#include "stream_engine.h"
#elif defined(BRISALUN_PORTABLE_STREAMS)
#include "stream_portable.h"
#elif defined(__GLIBC__)
#include "stream_glibc.h"
#elif defined(_WIN32) && defined(_UCRT)
#include "stream_ucrt.h"
#elif defined(_WIN32)
#include "stream_msvcrt.h"
#else
#include "stream_portable.h"
#endif

#endif
