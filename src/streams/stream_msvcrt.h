// msvcrt.dll adapter of the stream layer (see stream_io.h).  msvcrt's FILE
// shows its buffer: _cnt bytes from _ptr are the stream's next bytes, and
// _filbuf() refills the buffer and takes its first byte, as getc() does
// when _cnt runs out (its own getc is that very macro).  In text mode the
// buffer holds the characters already translated (CR LF read as LF), and
// ftell() accounts for that, so taking bytes by moving _ptr and _cnt is
// what getc() does.
//
// A seek back to where this call's own seek began reading, while the
// buffer still holds the block read from there, only moves _ptr and _cnt
// back to the block's start: the typical lookup from the beginning of a
// stream that stands at its beginning then seeks once instead of twice.
// Other bytes in the buffer may not be the file's: msvcrt's ungetc()
// writes a pushed-back byte into the buffer itself and leaves no mark, and
// a seek must drop it.  Those seeks go to the runtime.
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
  // an error ends the stream here as its end does.  A refill that reads
  // nothing leaves the buffer's bytes as they were.
  fill refill() {
    const position start = sought_;
    sought_ = -1;
    const int next = _filbuf(stream_);
    if (next == EOF) return fill::end;
    lent_.take(next);
    block_ = {};
    if (start >= 0 && (stream_->_flag & kBuffered) != 0 && stream_->_base != nullptr)
      block_ = {stream_->_base, stream_->_cnt + 1, start};
    return fill::more;
  }

  position tell() const { return stream_io::tell(stream_); }

  void seek_to(position where) {
    lent_.use();  // a seek drops it, as it drops every pushed-back byte
    if (block_.base != nullptr && where == block_.start && stream_->_base == block_.base &&
        (stream_->_flag & (_IOREAD | _IOWRT)) == _IOREAD) {
      stream_->_ptr = block_.base;
      stream_->_cnt = block_.length;
      stream_->_flag &= ~_IOEOF;
      return;
    }
    block_ = {};
    sought_ = library_seek(stream_, where) ? where : -1;
  }

 private:
  // The stream reads into a buffer, its own (_IOMYBUF) or one that setvbuf()
  // gave it (0x0100), not a byte at a time.
  static constexpr int kBuffered = _IOMYBUF | 0x0100;

  // The block that the first refill after this call's own seek read into
  // the buffer: `length` bytes from `base`, the stream's bytes from `start`.
  struct block {
    char *base = nullptr;
    int length = 0;
    position start = 0;
  };

  std::FILE *stream_;
  lent_byte lent_;
  position sought_ = -1;  // this call's latest seek, until the next refill
  block block_;
};

}  // namespace brisalun::stream_io

#endif
