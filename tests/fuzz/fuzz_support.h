// Shared pieces of the fuzz targets: a reader over the fuzzer's bytes, an
// in-memory stream that delivers any bytes (NUL included) and reports every
// position, and exact-size heap buffers so that any overrun is reported.
#ifndef BRISALUN_FUZZ_SUPPORT_H
#define BRISALUN_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

// Takes fields off the front of the input; missing bytes read as zero.
class input {
 public:
  input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  std::string bytes(std::size_t n) {
    n = n < size_ - used_ ? n : size_ - used_;
    std::string s(reinterpret_cast<const char *>(data_ + used_), n);
    used_ += n;
    return s;
  }
  // A string without NUL bytes of at most `n` bytes.
  std::string text(std::size_t n) {
    std::string s = bytes(n);
    for (char &c : s)
      if (c == '\0') c = '\x01';
    return s;
  }
  std::string rest() { return bytes(size_ - used_); }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

// A read-only stream over `content`.  With a `chunk` size, each read
// delivers at most that many bytes, as a pipe may, so that the stream's
// buffer holds short pieces and matches run across refills.  With a list of
// `reads`, the reads deliver at most those sizes in turn, the last size
// repeating (0: as many bytes as the stream asks for), so that a long read
// may be followed by shorter ones.
class memory_stream {
 public:
  explicit memory_stream(std::string content, std::size_t chunk = 0)
      : memory_stream(std::move(content), std::vector<std::size_t>{chunk}) {}
  memory_stream(std::string content, std::vector<std::size_t> reads)
      : content_(std::move(content)), reads_(std::move(reads)) {
    cookie_io_functions_t io{};
    io.read = [](void *cookie, char *buffer, std::size_t size) -> ssize_t {
      auto *self = static_cast<memory_stream *>(cookie);
      const std::size_t left = self->content_.size() - self->offset_;
      if (!self->reads_.empty()) {
        const std::size_t limit = self->reads_[std::min(self->reads_done_, self->reads_.size() - 1)];
        ++self->reads_done_;
        if (limit != 0 && size > limit) size = limit;
      }
      const std::size_t n = size < left ? size : left;
      std::memcpy(buffer, self->content_.data() + self->offset_, n);
      self->offset_ += n;
      return static_cast<ssize_t>(n);
    };
    io.seek = [](void *cookie, off64_t *offset, int whence) -> int {
      auto *self = static_cast<memory_stream *>(cookie);
      off64_t target = *offset;
      if (whence == SEEK_CUR) target += static_cast<off64_t>(self->offset_);
      if (whence == SEEK_END) target += static_cast<off64_t>(self->content_.size());
      if (target < 0 || target > static_cast<off64_t>(self->content_.size())) return -1;
      self->offset_ = static_cast<std::size_t>(target);
      *offset = target;
      return 0;
    };
    stream_ = fopencookie(this, "r", io);
    if (stream_ == nullptr) std::abort();
  }
  ~memory_stream() { std::fclose(stream_); }
  memory_stream(const memory_stream &) = delete;
  memory_stream &operator=(const memory_stream &) = delete;

  std::FILE *get() const { return stream_; }
  long long position() const { return ftello(stream_); }
  void seek(long long where) const { fseeko(stream_, where, SEEK_SET); }

 private:
  std::string content_;
  std::vector<std::size_t> reads_;
  std::size_t reads_done_ = 0;
  std::size_t offset_ = 0;
  std::FILE *stream_ = nullptr;
};

// `size` bytes on the heap and not one more.
struct heap_buffer {
  explicit heap_buffer(std::size_t size, char fill = '\x5A')
      : bytes(static_cast<char *>(std::malloc(size == 0 ? 1 : size))), size(size) {
    std::memset(bytes.get(), fill, size);
  }
  struct freer {
    void operator()(char *p) const { std::free(p); }
  };
  std::unique_ptr<char, freer> bytes;
  std::size_t size;
  char *data() { return bytes.get(); }
  std::string contents() const { return std::string(bytes.get(), size); }
};

inline heap_buffer heap_string(const std::string &s) {
  heap_buffer b(s.size() + 1);
  std::memcpy(b.data(), s.c_str(), s.size() + 1);
  return b;
}

// Ends the run with a message the fuzzer shows next to the input.
[[noreturn]] inline void mismatch(const char *what) {
  std::fprintf(stderr, "model mismatch: %s\n", what);
  std::abort();
}

inline void expect(bool ok, const char *what) {
  if (!ok) mismatch(what);
}

}  // namespace fuzz

#endif
