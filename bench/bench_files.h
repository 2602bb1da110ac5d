// Files for the benchmarks, in the temporary directory.
#ifndef BRISALUN_BENCH_FILES_H
#define BRISALUN_BENCH_FILES_H

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "bench_text.h"

namespace bench_files {

using bench_text::keyed_lines;
using bench_text::prefixed_lines;

// Owns one file on disk: the constructor writes it in full and the destructor removes it.
class file {
 public:
  // The process id and a counter keep names apart: process 812 gets brisalun-bench-812-0, then
  // brisalun-bench-812-1.
  explicit file(const std::string &content)
      : path_((std::filesystem::temp_directory_path() /
               ("brisalun-bench-" + std::to_string(getpid()) + "-" + std::to_string(counter()++)))
                  .string()),
        size_(content.size()) {
    std::FILE *f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size())
      throw std::runtime_error("cannot write " + path_);
    std::fclose(f);
  }
  ~file() { std::remove(path_.c_str()); }
  // A copy would share the path, and the first destructor to run would remove the other's file.
  file(const file &) = delete;
  file &operator=(const file &) = delete;
  // Each call opens a separate stream, which the caller must close; the result is null if opening
  // fails.
  std::FILE *open() const { return std::fopen(path_.c_str(), "rb"); }
  const std::string &path() const { return path_; }
  std::size_t size() const { return size_; }

 private:
  static int &counter() {
    static int n = 0;
    return n;
  }
  std::string path_;
  std::size_t size_;
};

}  // namespace bench_files

#endif
