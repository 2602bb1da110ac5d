// The Windows C runtimes' adapter of the stream layer (see stream_io.h),
// shared by msvcrt.dll and the Universal C Runtime.  Both runtimes' FILE
// keeps its read buffer as a pointer to the next byte and a count of the
// bytes left (_ptr, _cnt): their own getc() takes a byte by moving the two,
// and refills the buffer when the count runs out.  The bytes there are the
// stream's next bytes as a read delivers them: in text mode already
// translated (CR LF read as LF, the end at 0x1A), with a byte pushed back by
// ungetc() written in place.
//
// So the adapter lends exactly those bytes and takes the ones the scanners
// use by moving the same two fields, and refills through the runtime's own
// fgetc(), which takes the refilled buffer's first byte: lent alone,
// it is a span of its own until used.  The stream then goes through the
// very states that a caller's getc() loop would put it in, buffer, file
// position and indicators alike, in binary and text mode; every seek goes
// to the runtime.  (A seek served from the buffer, or a position kept from
// a block read ahead, would leave the file's own position elsewhere than a
// character reader leaves it, and in text mode the runtime's positions do
// not count bytes that a caller can seek back over.)
#ifndef BRISALUN_STREAM_CRT_BUFFER_H
#define BRISALUN_STREAM_CRT_BUFFER_H

#include <cstdio>

namespace brisalun::stream_io {

// `Access` reaches one runtime's FILE: `buffer_fields(FILE *, char **&ptr,
// int *&count)` gives the addresses of the stream's next-byte pointer and
// byte count.
template <typename Access>
class crt_buffer_reader {
 public:
  explicit crt_buffer_reader(std::FILE *stream) : stream_(stream) {
    _lock_file(stream_);
    Access::buffer_fields(stream_, next_, count_);
  }
  // No lent byte is ever left over here, nor at a seek: the scan lends the
  // refill's byte at once, and the consume() that follows takes it, as
  // every scanner reads at least one byte of a span that is not empty (one
  // that read none would never end its scan, on any adapter).
  ~crt_buffer_reader() { _unlock_file(stream_); }
  crt_buffer_reader(const crt_buffer_reader &) = delete;
  crt_buffer_reader &operator=(const crt_buffer_reader &) = delete;

  // The refill's first byte comes first, on its own: an unbuffered stream
  // keeps it in no buffer.
  bytes available() const {
    if (lent_ >= 0) return bytes(&lent_byte_, 1);
    if (*count_ <= 0) return {};
    return bytes(reinterpret_cast<const unsigned char *>(*next_), static_cast<std::size_t>(*count_));
  }

  void consume(std::size_t n) {
    if (lent_ >= 0) {
      lent_ = -1;  // n is 1: available() lent this byte alone
      return;
    }
    *next_ += n;
    *count_ -= static_cast<int>(n);
  }

  // The runtimes' line reads keep the characters read before a read error,
  // so an error ends the stream here as its end does.
  fill refill() {
    // fgetc() itself, not a getc macro of the headers: Wine's runtimes
    // keep the count of an unbuffered stream as their own fgetc() leaves
    // it, which the macro's decrement would not.
    const int next = std::fgetc(stream_);
    if (next == EOF) return fill::end;
    lent_ = next;
    lent_byte_ = static_cast<unsigned char>(next);
    return fill::more;
  }

  position tell() const { return stream_io::tell(stream_); }

  void seek_to(position where) { library_seek(stream_, where); }

 private:
  std::FILE *stream_;
  char **next_ = nullptr;
  int *count_ = nullptr;
  int lent_ = -1;  // the byte the latest refill took, until it is used
  unsigned char lent_byte_ = 0;
};

}  // namespace brisalun::stream_io

#endif
