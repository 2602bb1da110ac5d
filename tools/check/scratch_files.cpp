/*
 * Reads whole files, names fresh paths in the temporary directory and keeps scratch files for as
 * long as their objects live. A scratch_file takes its path from unique_temp_path, writes its
 * content in the constructor and removes the file in the destructor.
 */
#include "scratch_files.h"

#include <atomic>
#include <cstdio>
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

namespace brisalun_check {

bool read_whole_file(const std::string &path, std::string &bytes) {
  bytes.clear();
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char block[65536];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
  // fread gives 0 both at the end and on an error, and ferror tells them apart. After an error the
  // bytes read so far stay in `bytes`.
  const bool read = std::ferror(f) == 0;
  std::fclose(f);
  return read;
}

// Not std::filesystem: libstdc++ built on msvcrt.dll lacks the path
// conversions for the Universal C Runtime's headers.
std::string temp_directory() {
#if defined(_WIN32)
  char buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof buffer, buffer);
  // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small; either
  // way the current directory is used.
  std::string dir = length > 0 && length < sizeof buffer ? std::string(buffer, length) : ".";
#else
  const char *tmpdir = std::getenv("TMPDIR");
  std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
#endif
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

std::string unique_temp_path(const std::string &stem) {
  // The process id keeps concurrent processes apart, the atomic counter the calls within one.
  static std::atomic<unsigned> counter{0};
  const auto name = stem + "-" + std::to_string(brisalun_getpid()) + "-" +
                    std::to_string(counter++) + ".tmp";
#if defined(_WIN32)
  return temp_directory() + "\\" + name;
#else
  return temp_directory() + "/" + name;
#endif
}

scratch_file::scratch_file(const std::string &content, const std::string &stem)
    : path_(unique_temp_path(stem)) {
  std::FILE *f = std::fopen(path_.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path_);
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // fclose is tested first so that the file is closed even after a short write. Its own failure
  // counts, since buffered bytes may be written only then.
  if (std::fclose(f) != 0 || !written) throw std::runtime_error("cannot write " + path_);
}

scratch_file::~scratch_file() { std::remove(path_.c_str()); }

}  // namespace brisalun_check
