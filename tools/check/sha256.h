// SHA-256 (FIPS 180-4) of a file's bytes, for the check of an installed
// release against the hashes its archive or package lists.
#ifndef BRISALUN_CHECK_SHA256_H
#define BRISALUN_CHECK_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace brisalun_check {

class sha256 {
 public:
  sha256();
  void add(const void *bytes, std::size_t size);
  // The digest as 64 lower-case hexadecimal digits; the object is done.
  std::string hex_digest();

 private:
  void block(const unsigned char *p);
  std::uint32_t state_[8];
  unsigned char pending_[64];
  std::size_t pending_size_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// The file's digest, or "" when it cannot be read.
std::string sha256_of_file(const std::string &path);

}  // namespace brisalun_check

#endif
