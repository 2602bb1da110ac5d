// Buffers whose last byte lies right before an inaccessible page, so that
// reading or writing one byte past them faults at once.
#ifndef BRISALUN_TESTS_GUARDED_MEMORY_H
#define BRISALUN_TESTS_GUARDED_MEMORY_H

#include <cstddef>
#include <string>

class guarded_block {
 public:
  // `size` usable bytes, filled with `fill`; size 0 is allowed.
  explicit guarded_block(std::size_t size, char fill = '\x5A');
  ~guarded_block();
  guarded_block(const guarded_block &) = delete;
  guarded_block &operator=(const guarded_block &) = delete;

  char *data() { return data_; }
  const char *data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string contents() const { return std::string(data_, size_); }

 private:
  void *mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  char *data_ = nullptr;
  std::size_t size_ = 0;
};

// A string and its NUL, the NUL being the last accessible byte.
class guarded_string : public guarded_block {
 public:
  explicit guarded_string(const std::string &text);
  const char *c_str() const { return data(); }
  char *c_str() { return data(); }
};

#endif
