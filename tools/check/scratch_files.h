// Files of the check and of the tests: scratch files in the temporary
// directory, and whole files read, with this program's own C library.  An
// object of its own, so that a program that opens no stream of a runtime
// (the engine flavour's load tests) does not import that runtime.
#ifndef BRISALUN_CHECK_SCRATCH_FILES_H
#define BRISALUN_CHECK_SCRATCH_FILES_H

#include <string>

namespace brisalun_check {

// A file of the temporary directory holding `content`, removed with the
// object.  Written with this program's C library, in binary mode.
class scratch_file {
 public:
  explicit scratch_file(const std::string &content, const std::string &stem = "brisalun");
  ~scratch_file();
  scratch_file(const scratch_file &) = delete;
  scratch_file &operator=(const scratch_file &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A file of the temporary directory of `gap` bytes of zeros followed by
// `tail`, as a sparse file (no blocks for the zeros), removed with the
// object; where the file system cannot leave the zeros out, none is made
// and why() says so.  For the rows beyond 2 GiB, which a site's check must
// not pay for with gigabytes of disk.
class sparse_scratch_file {
 public:
  sparse_scratch_file(long long gap, const std::string &tail);
  ~sparse_scratch_file();
  sparse_scratch_file(const sparse_scratch_file &) = delete;
  sparse_scratch_file &operator=(const sparse_scratch_file &) = delete;
  explicit operator bool() const { return made_; }
  const std::string &path() const { return path_; }
  const std::string &why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
  bool made_ = false;
};

// The whole content of a file, read with this program's C library in
// binary mode; false when it cannot be opened or read.
bool read_whole_file(const std::string &path, std::string &bytes);

// The temporary directory, without a trailing separator, and a fresh path
// in it (nothing is created).
std::string temp_directory();
std::string unique_temp_path(const std::string &stem);

}  // namespace brisalun_check

#endif
