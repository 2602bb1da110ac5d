#include "test_files.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>

#if defined(_WIN32)
#include <process.h>
#define brisalun_getpid _getpid
#else
#include <unistd.h>
#define brisalun_getpid getpid
#endif

namespace test_files {

std::string unique_path(std::string_view stem) {
  static std::atomic<unsigned> counter{0};
  const auto name = std::string(stem) + "-" + std::to_string(brisalun_getpid()) +
                    "-" + std::to_string(counter++) + ".tmp";
  return (std::filesystem::temp_directory_path() / name).string();
}

temp_file::temp_file(std::string_view content, std::string_view stem)
    : path_(unique_path(stem)) {
  std::FILE *f = std::fopen(path_.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path_);
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  if (std::fclose(f) != 0 || !written) throw std::runtime_error("cannot write " + path_);
}

temp_file::~temp_file() { std::remove(path_.c_str()); }

stream temp_file::open(const char *mode) const {
  stream s(std::fopen(path_.c_str(), mode));
  if (!s) throw std::runtime_error("cannot open " + path_);
  return s;
}

std::int64_t position(std::FILE *f) {
#if defined(_WIN32)
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

void seek(std::FILE *f, std::int64_t where) {
#if defined(_WIN32)
  _fseeki64(f, where, SEEK_SET);
#else
  fseeko(f, where, SEEK_SET);
#endif
}

}  // namespace test_files
