// glibc adapter of the stream layer (see stream_io.h).  glibc's FILE shows
// its read buffer in public fields: the bytes from _IO_read_ptr to
// _IO_read_end are the stream's next bytes, and _offset is the underlying
// position just after the last byte read into the buffer (-1 when
// unknown).  __underflow(), the function getc() falls back on, refills the
// buffer without taking a byte.  glibc's own getc and fgets work on exactly
// these fields, so moving _IO_read_ptr is taking bytes, as getc does.
#ifndef BRISALUN_STREAM_GLIBC_H
#define BRISALUN_STREAM_GLIBC_H

#include <cstdio>
#include <cwchar>

extern "C" int __underflow(FILE *);

namespace brisalun::stream_io {

class stream_reader {
 public:
  static constexpr const char *kAdapter = "glibc";

  explicit stream_reader(std::FILE *stream) : stream_(stream) { flockfile(stream_); }
  ~stream_reader() { funlockfile(stream_); }
  stream_reader(const stream_reader &) = delete;
  stream_reader &operator=(const stream_reader &) = delete;

  bytes available() const {
    // Writing: the read pointers are stale.  Wide-oriented: the buffer holds
    // bytes not yet converted, which byte reads never see.
    if ((stream_->_flags & kCurrentlyPutting) != 0 || stream_->_mode > 0) return {};
    const auto *from = reinterpret_cast<const unsigned char *>(stream_->_IO_read_ptr);
    const auto *to = reinterpret_cast<const unsigned char *>(stream_->_IO_read_end);
    return from < to ? bytes(from, static_cast<std::size_t>(to - from)) : bytes();
  }

  void consume(std::size_t n) { stream_->_IO_read_ptr += n; }

  // The keyed lookups read as fgets() does, and glibc's fgets() makes a
  // stream that has no orientation yet byte-oriented even when its buffer
  // already holds the line (its character read does so only when it
  // refills, as refill() below does).  The orientation shows later: glibc
  // computes a caller's relative seek over a pushed-back byte differently
  // on a stream without one.
  void begin_line_reads() {
    if (stream_->_mode == 0) std::fwide(stream_, -1);
  }

  fill refill() {
    // The error indicator says whether this read failed, as fgets() asks it.
    const int earlier_error = stream_->_flags & kErrorSeen;
    stream_->_flags &= ~kErrorSeen;
    const bool covered = buffer_covers_position();
    const window before{stream_->_IO_read_base, stream_->_IO_read_end, stream_->_offset};

    const int next = __underflow(stream_);
    const bool failed = (stream_->_flags & kErrorSeen) != 0;
    stream_->_flags |= earlier_error;
    if (next != EOF) return fill::more;
    // At the end of the stream glibc empties its buffer and forgets the
    // descriptor's position, though the bytes stay in place and a read of
    // nothing moved nothing.  Remember both for a seek back in this call.
    if (!failed && covered && stream_->_IO_buf_base == before.base && is_emptied()) ended_ = before;
    return failed ? fill::error : fill::end;
  }

  position tell() const { return stream_io::tell(stream_); }

  // Within the bytes the buffer holds, a seek only moves the read pointer
  // and clears the end-of-file indicator (glibc's own seek does the same,
  // and then repositions the file descriptor as well, which costs a system
  // call and changes nothing here).  After this call reached the end of the
  // stream, the bytes the buffer held then still count.  Anywhere else, the
  // library seeks.
  void seek_to(position where) {
    if (ended_.base != nullptr && is_emptied() && stream_->_IO_buf_base == ended_.base &&
        within(ended_, where)) {
      stream_->_IO_read_base = ended_.base;
      stream_->_IO_read_end = ended_.end;
      stream_->_offset = ended_.offset;
    }
    ended_.base = nullptr;
    if (buffer_covers_position()) {
      const window now{stream_->_IO_read_base, stream_->_IO_read_end, stream_->_offset};
      if (within(now, where)) {
        stream_->_IO_read_ptr = now.base + (where - (now.offset - (now.end - now.base)));
        stream_->_flags &= ~kEofSeen;
        return;
      }
    }
    library_seek(stream_, where);
  }

 private:
  // Flag values of glibc's FILE (stable since glibc 2.1).
  static constexpr int kEofSeen = 0x0010;
  static constexpr int kErrorSeen = 0x0020;
  static constexpr int kInBackup = 0x0100;  // reading ungetc()'s pushed-back bytes
  static constexpr int kCurrentlyPutting = 0x0800;
  static constexpr int kMappedFile = 0x0001;  // in _flags2: a file read through mmap

  // The buffer's bytes from `base` to `end` are the stream's bytes just
  // before `offset`.
  struct window {
    char *base;
    char *end;
    position offset;
  };
  static bool within(const window &w, position where) {
    return where <= w.offset && where >= w.offset - (w.end - w.base);
  }

  // The state glibc leaves at the end of the stream: buffer empty, position
  // of the descriptor forgotten, plain read state.
  bool is_emptied() const {
    return stream_->_IO_read_base == stream_->_IO_buf_base &&
           stream_->_IO_read_ptr == stream_->_IO_buf_base &&
           stream_->_IO_read_end == stream_->_IO_buf_base && stream_->_offset == -1 &&
           (stream_->_flags & (kInBackup | kCurrentlyPutting)) == 0;
  }

  // Whether the bytes from _IO_read_base to _IO_read_end are the stream's
  // bytes just before _offset, in the plain read state.
  bool buffer_covers_position() const {
    return stream_->_offset >= 0 && stream_->_IO_buf_base != nullptr &&
           stream_->_IO_read_base == stream_->_IO_buf_base &&
           stream_->_IO_write_ptr == stream_->_IO_write_base &&
           (stream_->_flags & (kInBackup | kCurrentlyPutting)) == 0 &&
           (stream_->_flags2 & kMappedFile) == 0;
  }

  std::FILE *stream_;
  window ended_{nullptr, nullptr, 0};  // what the buffer held when the stream ended
};

}  // namespace brisalun::stream_io

#endif
