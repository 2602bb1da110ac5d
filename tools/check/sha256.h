// SHA-256 (FIPS 180-4) from the platform, for the check of an installed
// release against the hashes its archive or package lists: Windows' CNG
// (BCrypt* of bcrypt.dll, loaded from the system folder), elsewhere
// OpenSSL's libcrypto.  No digest code of our own.
#ifndef BRISALUN_CHECK_SHA256_H
#define BRISALUN_CHECK_SHA256_H

#include <cstddef>
#include <memory>
#include <string>

namespace brisalun_check {

class sha256 {
 public:
  sha256();
  ~sha256();
  sha256(const sha256 &) = delete;
  sha256 &operator=(const sha256 &) = delete;
  void add(const void *bytes, std::size_t size);
  // The digest as 64 lower-case hexadecimal digits, or "" when the
  // platform's hash failed (error() says why); the object is done.
  std::string hex_digest();
  const std::string &error() const { return error_; }

 private:
  struct state;
  std::unique_ptr<state> state_;
  std::string error_;
};

// Who computes the digests: "Windows CNG (bcrypt.dll 10.0...)",
// "OpenSSL 3.0.11 ... (libcrypto)".
std::string sha256_provider();

struct file_digest {
  std::string hex;     // "" when the file could not be read or hashed
  std::string error;   // then why, in the system's words
};
file_digest sha256_of_file(const std::string &path);

}  // namespace brisalun_check

#endif
