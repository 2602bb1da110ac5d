// Small files on disk for the tests, removed again with their fixture.
#ifndef BRISALUN_TESTS_TEST_FILES_H
#define BRISALUN_TESTS_TEST_FILES_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_files {

// The temporary directory, without a trailing separator.
std::string temp_directory();

// A fresh path in the temporary directory; nothing is created.
std::string unique_path(std::string_view stem = "brisalun");

struct file_closer {
  void operator()(std::FILE *f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using stream = std::unique_ptr<std::FILE, file_closer>;

// A file holding exactly `content` (written in binary mode).
class temp_file {
 public:
  explicit temp_file(std::string_view content, std::string_view stem = "brisalun");
  ~temp_file();
  temp_file(const temp_file &) = delete;
  temp_file &operator=(const temp_file &) = delete;

  const std::string &path() const { return path_; }
  // Opens the file; "rb" delivers the bytes unchanged on every system.
  stream open(const char *mode = "rb") const;

 private:
  std::string path_;
};

// The whole content of a file ("" when it cannot be read).  C stdio, not
// <fstream>: libstdc++ built on msvcrt.dll lays out its file streams for
// that runtime's mbstate_t, not the Universal C Runtime's.
std::string read_text(const std::string &path);

// The library's contract: each export's plain name and argument bytes, from
// the "NAME BYTES" lines of `path`, in file order.
std::vector<std::pair<std::string, int>> export_list(const std::string &path);

// 64-bit position of a stream.
std::int64_t position(std::FILE *f);
void seek(std::FILE *f, std::int64_t where);

}  // namespace test_files

#endif
