// Buffers placed against an inaccessible page, so that reading or writing
// one byte outside them faults at once: the page follows the last byte (one
// byte past the buffer faults), or precedes the first (one byte before it
// faults).
#ifndef BRISALUN_TESTS_GUARDED_MEMORY_H
#define BRISALUN_TESTS_GUARDED_MEMORY_H

#include <cstddef>
#include <string>

// Where the inaccessible page lies.
enum class guard_side { after, before };

const char *side_name(guard_side side);

class guarded_block {
 public:
  // `size` usable bytes, filled with `fill`; size 0 is allowed.
  explicit guarded_block(std::size_t size, char fill = '\x5A', guard_side side = guard_side::after);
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

// A string and its NUL: the NUL is the last accessible byte, or the first
// character is the first.
class guarded_string : public guarded_block {
 public:
  explicit guarded_string(const std::string &text, guard_side side = guard_side::after);
  const char *c_str() const { return data(); }
  char *c_str() { return data(); }
};

#endif
