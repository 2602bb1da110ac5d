// Files the check reads and writes (the libraries, the release's lists of
// hashes, the site's own files, the record), through the system itself,
// so that every failure comes with the system's reason: a file that is
// missing, a directory, held open by another program without sharing (on
// Windows), or unreadable.
#ifndef BRISALUN_CHECK_FILE_ACCESS_H
#define BRISALUN_CHECK_FILE_ACCESS_H

#include <cstdint>
#include <functional>
#include <string>

namespace brisalun_check {

// The system's words for its last error (errno, or GetLastError() on
// Windows), as "No such file or directory" or "The process cannot access
// the file because it is being used by another process (error 32)".
std::string last_system_error();

// Reads the whole file in blocks, handing each to `block`; false with the
// reason in `reason` when it cannot be opened or read.  A directory is
// refused, as the reason says.
bool read_blocks(const std::string &path,
                 const std::function<void(const char *bytes, std::size_t size)> &block,
                 std::string &reason);
bool read_all(const std::string &path, std::string &bytes, std::string &reason);
// Why `path` cannot be opened for reading, or "" when it can.
std::string unreadable_reason(const std::string &path);

// Opens `path` for writing (created or emptied) and keeps it open, so that
// a path the record cannot be written to is found before the run.
class output_file {
 public:
  output_file() = default;
  ~output_file();
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;
  bool open(const std::string &path, std::string &reason);
  bool write(const std::string &text, std::string &reason);  // and closes
  bool is_open() const { return handle_ != nullptr; }
  const std::string &path() const { return path_; }

 private:
  void *handle_ = nullptr;
  std::string path_;
};

// The width of a library file from its header (32 or 64; 0 when it is no
// PE or ELF image), for a message that says which build loads it.
int image_bits(const std::string &path);

}  // namespace brisalun_check

#endif
