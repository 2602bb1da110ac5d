// Files for the benchmarks, in the temporary directory.
#ifndef BRISALUN_BENCH_FILES_H
#define BRISALUN_BENCH_FILES_H

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace bench_files {

// `lines` keyed lines of about 40 bytes, then `last` as the last line.
inline std::string keyed_lines(int lines, const std::string &last) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "KEY" + std::to_string(i % 97) + "=value " + std::to_string(i) + " of the file\n";
  return text + last + "\n";
}

// Keyed lines as configuration files name them, with common prefixes:
// about 40 bytes each up to `bytes`, every line beginning with "KEY" and
// every tenth with "KEY_CHANNEL_"; then three last lines, "KEY_3=found",
// "KEY_CHANNEL_X=found" and `last`.
inline std::string prefixed_lines(std::size_t bytes, const std::string &last,
                                  const char *line_end = "\n") {
  const std::string tail = std::string("KEY_3=found") + line_end + "KEY_CHANNEL_X=found" + line_end +
                           last + line_end;
  std::string text;
  text.reserve(bytes + 64);
  for (int i = 0; text.size() + tail.size() + 48 < bytes; ++i) {
    text += i % 10 == 9 ? "KEY_CHANNEL_" + std::to_string(i % 97) + "=value " + std::to_string(i)
                        : "KEY" + std::to_string(i % 97) + "=value " + std::to_string(i) + " of the file";
    text += line_end;
  }
  return text + tail;
}

class file {
 public:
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
  file(const file &) = delete;
  file &operator=(const file &) = delete;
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
