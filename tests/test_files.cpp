#include "test_files.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define brisalun_getpid _getpid
#else
#include <unistd.h>
#define brisalun_getpid getpid
#endif

namespace test_files {

// Not std::filesystem: libstdc++ built on msvcrt.dll lacks the path
// conversions for the Universal C Runtime's headers.
std::string temp_directory() {
#if defined(_WIN32)
  char buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof buffer, buffer);
  std::string dir = length > 0 && length < sizeof buffer ? std::string(buffer, length) : ".";
#else
  const char *tmpdir = std::getenv("TMPDIR");
  std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
#endif
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

std::string unique_path(std::string_view stem) {
  static std::atomic<unsigned> counter{0};
  const auto name = std::string(stem) + "-" + std::to_string(brisalun_getpid()) +
                    "-" + std::to_string(counter++) + ".tmp";
#if defined(_WIN32)
  return temp_directory() + "\\" + name;
#else
  return temp_directory() + "/" + name;
#endif
}

temp_file::temp_file(std::string_view content, std::string_view stem)
    : path_(unique_path(stem)) {
  std::FILE *f = std::fopen(path_.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path_);
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  if (std::fclose(f) != 0 || !written) throw std::runtime_error("cannot write " + path_);
}

temp_file::~temp_file() { std::remove(path_.c_str()); }

std::string read_text(const std::string &path) {
  std::string text;
  if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
    std::fclose(f);
  }
  return text;
}

std::vector<std::pair<std::string, int>> export_list(const std::string &path) {
  std::vector<std::pair<std::string, int>> exports;
  const std::string text = read_text(path);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t blank = line.find(' ');
    if (blank != std::string::npos)
      exports.emplace_back(line.substr(0, blank), std::atoi(line.c_str() + blank + 1));
    at = end + 1;
  }
  return exports;
}

}  // namespace test_files
