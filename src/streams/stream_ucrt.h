// Universal C Runtime adapter of the stream layer (see stream_io.h).  The
// UCRT's FILE is opaque, but under the stream's lock its unlocked block read
// (_fread_nolock) delivers the stream's bytes exactly as its character read
// would, text-mode translation, ^Z and pushed-back bytes included, and many
// at a time.  The adapter reads blocks into a buffer of its own and lends
// them to the scanners.
//
// A block runs ahead of the bytes that the scanners use.  When a call ends
// with the stream left after what it found, the adapter puts the stream
// exactly there: it seeks back to the block's start (where the call's own
// seek went, or what ftell gave: a position valid in text mode too) and
// reads exactly the bytes used again, so the stream stands where a
// character read would have left it.  A call that puts the stream back
// where it began skips that, since its own seek undoes everything.
//
// Where the call begins reading without a seek of its own, its first byte
// is read alone (_getc_nolock): a byte that the caller pushed back comes
// first, and the position of a pushed-back byte is not one to seek to
// (Wine's runtime reports it wrongly for an unbuffered stream).  A stream
// whose position cannot be told (a pipe, a console) is read a character at
// a time throughout: a block read would wait for a whole block, and the
// bytes read ahead could not be given back.
#ifndef BRISALUN_STREAM_UCRT_H
#define BRISALUN_STREAM_UCRT_H

#include <cstdio>

namespace brisalun::stream_io {

class stream_reader {
 public:
  static constexpr const char *kAdapter = "ucrt";

  explicit stream_reader(std::FILE *stream) : stream_(stream) { _lock_file(stream_); }
  ~stream_reader() {
    settle();
    _unlock_file(stream_);
  }
  stream_reader(const stream_reader &) = delete;
  stream_reader &operator=(const stream_reader &) = delete;

  bytes available() const { return bytes(block_ + used_, filled_ - used_); }
  void consume(std::size_t n) { used_ += n; }

  // A read error ends the stream here as its end does: the UCRT's fgets()
  // keeps the characters it read before one.
  fill refill() {
    used_ = filled_ = 0;
    if (read_past_use_) {
      // The last block was cut short, by the end of the stream or a read
      // error, and every byte of it is used: so is the stream.
      read_past_use_ = false;
      return fill::end;
    }
    if (next_start_ < 0 && !read_yet_) {
      read_yet_ = true;
      return read_one_byte();
    }
    block_start_ = next_start_ >= 0 ? next_start_ : _ftelli64_nolock(stream_);
    next_start_ = -1;
    if (block_start_ < 0) return read_one_byte();
    filled_ = _fread_nolock(block_, 1, sizeof block_, stream_);
    block_read_ = true;
    // A block cut short by the end of the stream has set the end-of-file
    // indicator, which a character read stopping inside it would not.
    read_past_use_ = filled_ < sizeof block_;
    return filled_ > 0 ? fill::more : fill::end;
  }

  position tell() const { return _ftelli64_nolock(stream_); }

  // Any seek undoes the block's read-ahead.
  void seek_to(position where) {
    used_ = filled_ = 0;
    read_past_use_ = false;
    next_start_ = library_seek(stream_, where) ? where : -1;
    read_yet_ = true;
  }

 private:
  fill read_one_byte() {
    block_read_ = false;
    const int next = _getc_nolock(stream_);
    if (next == EOF) return fill::end;
    block_[0] = static_cast<unsigned char>(next);
    filled_ = 1;
    return fill::more;
  }

  // Puts the stream right after the last byte used.
  void settle() {
    if (used_ == filled_ && !read_past_use_) return;
    if (!block_read_) {
      // The scanners use every byte lent alone; should one be left, it goes
      // back as a pushed-back byte.
      _ungetc_nolock(block_[used_], stream_);
    } else {
      _fseeki64_nolock(stream_, block_start_, SEEK_SET);
      if (used_ > 0) _fread_nolock(block_, 1, used_, stream_);
    }
    filled_ = used_;
    read_past_use_ = false;
  }

  std::FILE *stream_;
  position next_start_ = -1;   // where the next block begins, when this call sought there
  position block_start_ = -1;  // where the block in block_ began
  bool read_yet_ = false;      // the call has read, or sought, already
  bool block_read_ = false;    // block_ holds a block, not a byte read alone
  bool read_past_use_ = false;
  std::size_t used_ = 0;
  std::size_t filled_ = 0;
  // Four times the runtime's default buffer: a block read of at least the
  // stream's buffer size goes straight from the file into this one when the
  // stream's own is empty, and each block costs a position report (ftell)
  // besides its read, which blocks of 4096 bytes would make a third of the
  // cost of reading a file.
  unsigned char block_[16384];
};

}  // namespace brisalun::stream_io

#endif
