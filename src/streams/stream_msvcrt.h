// msvcrt.dll adapter of the stream layer (see stream_io.h).  msvcrt's FILE
// shows its buffer: _cnt bytes from _ptr are the stream's next bytes, and
// _filbuf() refills the buffer and takes its first byte, as getc() does
// when _cnt runs out (its own getc is that very macro).  In text mode the
// buffer holds the characters already translated (CR LF read as LF), and
// ftell() accounts for that, so taking bytes by moving _ptr and _cnt is
// what getc() does.
#ifndef BRISALUN_STREAM_MSVCRT_H
#define BRISALUN_STREAM_MSVCRT_H

#include <cstdio>

namespace brisalun::stream_io {

// The byte that _filbuf() took from the stream and returned, lent out as a
// span of its own until it is used, and pushed back if it never is (which
// the scanners never leave: they stop at the last byte they use).
class lent_byte {
 public:
  bool held() const { return value_ >= 0; }
  bytes span() const { return bytes(&byte_, 1); }
  void take(int value) {
    value_ = value;
    byte_ = static_cast<unsigned char>(value);
  }
  void use() { value_ = -1; }
  void give_back(std::FILE *stream) {
    if (held()) std::ungetc(value_, stream);
    value_ = -1;
  }

 private:
  int value_ = -1;
  unsigned char byte_ = 0;
};

class stream_reader {
 public:
  static constexpr const char *kAdapter = "msvcrt";

  explicit stream_reader(std::FILE *stream) : stream_(stream) { _lock_file(stream_); }
  ~stream_reader() {
    lent_.give_back(stream_);
    _unlock_file(stream_);
  }
  stream_reader(const stream_reader &) = delete;
  stream_reader &operator=(const stream_reader &) = delete;

  // _filbuf()'s byte comes first, on its own: an unbuffered stream does not
  // keep it in any buffer.
  bytes available() const {
    if (lent_.held()) return lent_.span();
    if (stream_->_cnt <= 0) return {};
    return bytes(reinterpret_cast<const unsigned char *>(stream_->_ptr),
                 static_cast<std::size_t>(stream_->_cnt));
  }

  void consume(std::size_t n) {
    if (lent_.held()) {
      lent_.use();  // n is 1: available() lent this byte alone
      return;
    }
    stream_->_ptr += n;
    stream_->_cnt -= static_cast<int>(n);
  }

  // msvcrt's fgets() keeps the characters it read before a read error, so
  // an error ends the stream here as its end does.
  fill refill() {
    const int next = _filbuf(stream_);
    if (next == EOF) return fill::end;
    lent_.take(next);
    return fill::more;
  }

  position tell() const { return stream_io::tell(stream_); }
  void seek_to(position where) { library_seek(stream_, where); }

 private:
  std::FILE *stream_;
  lent_byte lent_;
};

}  // namespace brisalun::stream_io

#endif
